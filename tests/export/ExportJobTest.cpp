// The export job on real files: a worker thread, a host on the main thread, a real file system.

#include "export/ExportPlan.h"
#include "ExportTestHost.h"

#include <csignal>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPlace = u"遂宁市 船山区 灵泉街道"_s;
const QString kFolder = u"2016-05-01/灵泉街道/"_s;

// Detaches what a test mounted at path when the test ends.
struct Unmount
{
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
};

class ExportJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_card = m_tmp.path() + u"/card/DCIM/100MEDIA/"_s;
        m_root = m_tmp.path() + u"/out"_s;
        QDir().mkpath(m_card);
        QDir().mkpath(m_root);
        host.s.outPath = m_root;
    }

    // A row for a file written into the card; seconds make the shooting time unique.
    QString addFile(const QString &name, const QString &kind, qint64 size, int seconds,
                    qint64 srtSize = -1)
    {
        const QString path = m_card + name;
        writeFile(path, size, quint32(qHash(name)));
        if (srtSize >= 0)
            writeFile(path.left(path.lastIndexOf(u'.')) + u".SRT"_s, srtSize,
                      quint32(qHash(name)) + 1);
        const QString time = u"2016/05/01 13:45:%1"_s.arg(seconds, 2, 10, QChar(u'0'));
        host.rows.push_back({name, kind, kPlace, time, path});
        return path;
    }
    QString addVideo(const QString &name, qint64 size, int seconds, qint64 srtSize = -1)
    {
        return addFile(name, u"视频"_s, size, seconds, srtSize);
    }
    QString addPhoto(const QString &name, qint64 size, int seconds)
    {
        return addFile(name, u"图片"_s, size, seconds);
    }
    QString target(const QString &name) const { return m_root + u'/' + kFolder + name; }
    QString lastStatus(int row) const
    {
        const auto it = host.statuses.find(row);
        return it == host.statuses.end() || it->second.isEmpty() ? QString() : it->second.last();
    }
    QStringList exported() const { return filesBelow(m_root); }

    // Exports a video of this many bytes into root, a disk that fills while the copy runs
    // (another program writes there too): before it, the room looked enough. The target's path.
    QString exportOntoFillingDisk(const QString &root, qint64 bytes)
    {
        addVideo(u"clip0001.MOV"_s, bytes, 1);
        host.s.outPath = root;
        setFreeSpaceOverride([](const QString &) { return qint64(1) << 40; });
        runExport(host);
        setFreeSpaceOverride(nullptr);
        return root + u'/' + kFolder + u"V-20160501134501.MOV"_s;
    }

    QTemporaryDir m_tmp;
    QString m_card;
    QString m_root;
    TestHost host;
};

TEST_F(ExportJobTest, CopiesThenSecondRunCopiesNothing)
{
    const QString v1 = addVideo(u"clip0001.MOV"_s, 3'000'000, 1, 5000);
    const QString p1 = addPhoto(u"P0001.JPG"_s, 40'000, 2);
    const QString v2 = addVideo(u"clip0002.MP4"_s, 2'500'000, 3); // no companion

    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(host.shown, (std::vector<int>{0, 1, 2}));
    // The file, then its companion, in the same status cell.
    EXPECT_EQ(host.statuses[0],
              (QStringList{u"0"_s, u"66"_s, u"100"_s, u"100"_s, u"0"_s, u"100"_s, u"100"_s}));
    EXPECT_EQ(host.statuses[1], (QStringList{u"0"_s, u"100"_s, u"100"_s}));
    EXPECT_EQ(
        exported(),
        (QStringList{kFolder + u"I-20160501134502.JPG"_s, kFolder + u"V-20160501134501.MOV"_s,
                     kFolder + u"V-20160501134501.SRT"_s, kFolder + u"V-20160501134503.MP4"_s}));
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_s)), readAll(v1));
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_s)), readAll(m_card + u"clip0001.SRT"_s));
    EXPECT_EQ(readAll(target(u"I-20160501134502.JPG"_s)), readAll(p1));
    EXPECT_EQ(readAll(target(u"V-20160501134503.MP4"_s)), readAll(v2));

    const QStringList before = exported();
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(host.statuses[row], QStringList{u"100"_s}) << row;
    EXPECT_EQ(exported(), before);
}

TEST_F(ExportJobTest, RootsWithAndWithoutTrailingSeparatorAgree)
{
    addVideo(u"clip0001.MOV"_s, 100'000, 1, 300);
    addPhoto(u"P0001.JPG"_s, 5000, 2);
    host.s.outPath = m_root;
    runExport(host);
    const QStringList first = exported();
    ASSERT_EQ(first.size(), 3);

    for (const QString &root :
         {m_root + u'/', m_root + u"//"_s, u"  "_s + m_root + u"/ "_s, m_root + u"/./"_s}) {
        host.s.outPath = root;
        runExport(host);
        EXPECT_EQ(host.error, u""_s) << root.toStdString();
        EXPECT_EQ(host.statuses[0], QStringList{u"100"_s}) << root.toStdString();
        EXPECT_EQ(host.statuses[1], QStringList{u"100"_s}) << root.toStdString();
        EXPECT_EQ(exported(), first) << root.toStdString();
    }
}

TEST_F(ExportJobTest, ProgressOfFiveMillionBytes)
{
    addVideo(u"clip0001.MOV"_s, 5'000'000, 1);
    runExport(host);
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_s, u"40"_s, u"80"_s, u"100"_s, u"100"_s}));
}

TEST_F(ExportJobTest, EmptyFile)
{
    addPhoto(u"P0001.JPG"_s, 0, 1);
    runExport(host);
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_s, u"100"_s}));
    const QFileInfo fi(target(u"I-20160501134501.JPG"_s));
    EXPECT_TRUE(fi.isFile());
    EXPECT_EQ(fi.size(), 0);
}

TEST_F(ExportJobTest, StopDuringLargeFile)
{
    addPhoto(u"P0001.JPG"_s, 1000, 1);
    addVideo(u"clip0001.MOV"_s, 10'000'000, 2, 500);
    addPhoto(u"P0002.JPG"_s, 1000, 3);
    WorkerSlot slot;
    host.onStatus = [&](int row, const QString &text) {
        if (row == 1 && text == u"40")
            slot.worker()->requestStop();
    };
    slot.startWorker([this](WorkerThread *t) { exportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    EXPECT_EQ(slot.state(), WorkerState::Idle);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(host.statuses[0].last(), u"100"_s);
    EXPECT_EQ(host.statuses[1], (QStringList{u"0"_s, u"20"_s, u"40"_s}));
    EXPECT_FALSE(host.statuses.count(2));
    EXPECT_EQ(host.shown, (std::vector<int>{0, 1}));
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134501.JPG"_s});
}

TEST_F(ExportJobTest, StopDuringCompanionGoesOnUntilTheNextCopy)
{
    addVideo(u"clip0001.MOV"_s, 1'000'000, 1, 3'000'000);
    addPhoto(u"P0001.JPG"_s, 1000, 2);
    addPhoto(u"P0002.JPG"_s, 1000, 3);
    addPhoto(u"P0003.JPG"_s, 1000, 4);
    // Row 1 is in place from an earlier run.
    std::vector<ExportRowInput> all = host.rows;
    host.rows = {all[1]};
    runExport(host);
    host.rows = all;

    WorkerSlot slot;
    host.reset();
    int zeros = 0;
    host.onStatus = [&](int row, const QString &text) {
        if (row == 0 && text == u"0" && ++zeros == 2)
            slot.worker()->requestStop();
    };
    slot.startWorker([this](WorkerThread *t) { exportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_s, u"100"_s, u"100"_s, u"0"_s, u"66"_s}));
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_s});
    // The first copy after the stop creates its target, then deletes it and ends the job.
    EXPECT_EQ(host.statuses[2], QStringList{u"0"_s});
    EXPECT_FALSE(host.statuses.count(3));
    EXPECT_EQ(exported(), (QStringList{kFolder + u"I-20160501134502.JPG"_s,
                                       kFolder + u"V-20160501134501.MOV"_s}));
}

TEST_F(ExportJobTest, SameSecondDifferentFilesGetNumberedNames)
{
    // Two clips and their flight records shot in the same second used to overwrite each other.
    const QString a = addVideo(u"clip0001.MOV"_s, 300'000, 1, 700);
    const QString b = addVideo(u"clip0002.MOV"_s, 300'000, 1, 800);
    host.rows[1].time = host.rows[0].time;
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(exported(),
              (QStringList{kFolder + u"V-20160501134501.MOV"_s, kFolder + u"V-20160501134501.SRT"_s,
                           kFolder + u"V-20160501134501_1.MOV"_s,
                           kFolder + u"V-20160501134501_1.SRT"_s}));
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_s)), readAll(a));
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_s)), readAll(b));
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_s)), readAll(m_card + u"clip0001.SRT"_s));
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.SRT"_s)), readAll(m_card + u"clip0002.SRT"_s));

    // Found again in either order: nothing copied, no _2.
    std::swap(host.rows[0], host.rows[1]);
    const QStringList before = exported();
    runExport(host);
    EXPECT_EQ(host.statuses[0], QStringList{u"100"_s});
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_s});
    EXPECT_EQ(exported(), before);
}

TEST_F(ExportJobTest, SameSecondEqualFilesCopiedOnce)
{
    const QString a = addPhoto(u"P0001.JPG"_s, 5000, 1);
    host.rows.push_back(host.rows[0]);
    host.rows[1].name = u"P0001copy.JPG"_s;
    host.rows[1].sourcePath = m_card + u"P0001copy.JPG"_s;
    ASSERT_TRUE(QFile::copy(a, host.rows[1].sourcePath));
    runExport(host);
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_s});
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134501.JPG"_s});
}

TEST_F(ExportJobTest, QuickComparisonAtTheTarget)
{
    const QString src = addVideo(u"clip0001.MOV"_s, 100'000, 1);
    const QByteArray data = readAll(src);
    QDir().mkpath(m_root + u'/' + kFolder);

    // Equal ends, another length: a different file, kept; ours goes beside it.
    QByteArray longer = data.left(50'000) + QByteArray(7, 'x') + data.mid(50'000);
    {
        QFile f(target(u"V-20160501134501.MOV"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(longer);
    }
    runExport(host);
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_s)), longer);
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_s)), data);
    EXPECT_EQ(host.statuses[0].first(), u"0"_s);

    // Equal ends and length, other bytes between, times within 2 s (FAT keeps them to 2 s):
    // taken as present (the comparison's limit). Times further apart: a different file.
    QByteArray middle = data;
    middle[50'000] = char(~middle[50'000]);
    const QDateTime shot(QDate(2016, 5, 1), QTime(13, 45, 2));
    setModified(src, shot);
    for (const int ms : {1500, -1900, 2500, -3000}) {
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root + u'/' + kFolder);
        const QString t = target(u"V-20160501134501.MOV"_s);
        {
            QFile f(t);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(middle);
        }
        setModified(t, shot.addMSecs(ms));
        runExport(host);
        EXPECT_EQ(host.error, u""_s) << ms;
        EXPECT_EQ(readAll(t), middle) << ms;
        if (std::abs(ms) <= 2000) {
            EXPECT_EQ(host.statuses[0], QStringList{u"100"_s}) << ms;
            EXPECT_EQ(exported(), QStringList{kFolder + u"V-20160501134501.MOV"_s}) << ms;
        } else {
            EXPECT_EQ(host.statuses[0].first(), u"0"_s) << ms;
            EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_s)), data) << ms;
        }
    }
}

// Two photos of one burst second, equal in length and at both ends but not between (the quick
// comparison's blind spot), written 30 s apart: two files, not one taken for the other.
TEST_F(ExportJobTest, SameSecondEqualEndsOtherTimesAreTwoFiles)
{
    const QString a = addPhoto(u"P0001.JPG"_s, 50'000, 1);
    QByteArray other = readAll(a);
    other[25'000] = char(~other[25'000]);
    const QString b = m_card + u"P0002.JPG"_s;
    {
        QFile f(b);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(other);
    }
    host.rows.push_back({u"P0002.JPG"_s, u"图片"_s, kPlace, host.rows[0].time, b});
    setModified(a, QDateTime(QDate(2016, 5, 1), QTime(13, 45, 3)));
    setModified(b, QDateTime(QDate(2016, 5, 1), QTime(13, 45, 33)));
    for (int run = 0; run < 2; ++run) {
        runExport(host);
        EXPECT_EQ(host.error, u""_s);
        EXPECT_EQ(exported(), (QStringList{kFolder + u"I-20160501134501.JPG"_s,
                                           kFolder + u"I-20160501134501_1.JPG"_s}))
            << run;
        EXPECT_EQ(readAll(target(u"I-20160501134501.JPG"_s)), readAll(a));
        EXPECT_EQ(readAll(target(u"I-20160501134501_1.JPG"_s)), other);
    }
    // The second run found both in place.
    EXPECT_EQ(host.statuses[0], QStringList{u"100"_s});
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_s});
}

// Copies keep the source's time; a copy made without it (an export from before) is compared in
// full once, found equal, and given the source's time, never copied a second time.
TEST_F(ExportJobTest, CopiesKeepTheSourceTime)
{
    const QString v = addVideo(u"clip0001.MOV"_s, 3'000'000, 1, 500);
    const QString p = addPhoto(u"P0001.JPG"_s, 0, 2);
    const QDateTime shot(QDate(2016, 5, 1), QTime(13, 45, 2, 250));
    setModified(v, shot);
    setModified(m_card + u"clip0001.SRT"_s, shot.addSecs(1));
    setModified(p, shot.addSecs(-60));
    runExport(host);
    ASSERT_EQ(host.error, u""_s);
    EXPECT_EQ(modified(target(u"V-20160501134501.MOV"_s)), shot);
    EXPECT_EQ(modified(target(u"V-20160501134501.SRT"_s)), shot.addSecs(1));
    EXPECT_EQ(modified(target(u"I-20160501134502.JPG"_s)), shot.addSecs(-60));

    const QDateTime copiedAt(QDate(2020, 1, 1), QTime(8, 0));
    for (const QString &name : exported())
        setModified(m_root + u'/' + name, copiedAt);
    const QStringList before = exported();
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(exported(), before);
    EXPECT_EQ(host.statuses[0], QStringList{u"100"_s});
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_s});
    EXPECT_EQ(modified(target(u"V-20160501134501.MOV"_s)), shot);
    EXPECT_EQ(modified(target(u"V-20160501134501.SRT"_s)), shot.addSecs(1));
    EXPECT_EQ(modified(target(u"I-20160501134502.JPG"_s)), shot.addSecs(-60));
}

TEST_F(ExportJobTest, ForeignCompanionIsNotReplaced)
{
    const QString v = addVideo(u"clip0001.MOV"_s, 10'000, 1, 600);
    QDir().mkpath(m_root + u'/' + kFolder);
    writeFile(target(u"V-20160501134501.SRT"_s), 90, 42); // someone else's record
    const QByteArray foreign = readAll(target(u"V-20160501134501.SRT"_s));
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_s)), foreign);
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_s)), readAll(v));
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.SRT"_s)), readAll(m_card + u"clip0001.SRT"_s));
}

// The rows of a batch are compared ahead, in parallel. A row found in place that way is looked
// at again when the job reaches it after a copy: here the file in place is changed or removed
// while the row before it is copied.
TEST_F(ExportJobTest, FindingMadeAheadIsCheckedAgainAfterACopy)
{
    struct Case
    {
        const char *what;
        bool remove; // else: other bytes, same length
    };
    for (const Case c : {Case{"changed", false}, Case{"removed", true}}) {
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        host.rows.clear();
        addVideo(u"clip0001.MOV"_s, 3'000'000, 1); // two chunks: one hand-over inside
        const QString p1 = addPhoto(u"P0001.JPG"_s, 5000, 2);
        const ExportRowInput video = host.rows[0];
        host.rows = {host.rows[1]};
        runExport(host); // the photo is in place
        host.rows = {video, host.rows[0]};

        const QString t1 = target(u"I-20160501134502.JPG"_s);
        const QByteArray other(5000, 'x');
        WorkerSlot slot;
        host.reset();
        host.onStatus = [&](int row, const QString &text) {
            if (row != 0 || text != u"0")
                return;
            if (c.remove) {
                QFile::remove(t1);
            } else {
                QFile f(t1);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(other);
            }
        };
        slot.startWorker([this](WorkerThread *t) { exportJob(t, host); });
        ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
        EXPECT_EQ(host.error, u""_s) << c.what;
        // Copied, not taken as in place.
        EXPECT_EQ(host.statuses[1], (QStringList{u"0"_s, u"100"_s, u"100"_s})) << c.what;
        if (c.remove) {
            EXPECT_EQ(readAll(t1), readAll(p1)) << c.what;
        } else {
            EXPECT_EQ(readAll(t1), other) << c.what; // never replaced
            EXPECT_EQ(readAll(target(u"I-20160501134502_1.JPG"_s)), readAll(p1)) << c.what;
        }
    }
}

// Equal clips shot in the same second with different flight records share one target: each
// row rewrites the record in turn. A finding made before the first rewrite must not let the
// second row skip its own.
TEST_F(ExportJobTest, FindingMadeAheadIsCheckedAgainAfterTheJobWrote)
{
    const QString a = addVideo(u"clip0001.MOV"_s, 50'000, 1, 500);
    const QString b = addVideo(u"clip0002.MOV"_s, 50'000, 1, 600);
    ASSERT_TRUE(QFile::remove(b));
    ASSERT_TRUE(QFile::copy(a, b));
    const QString srtB = m_card + u"clip0002.SRT"_s;
    for (int run = 0; run < 2; ++run) {
        runExport(host);
        EXPECT_EQ(host.error, u""_s);
        EXPECT_EQ(host.statuses[1], (QStringList{u"100"_s, u"0"_s, u"100"_s, u"100"_s})) << run;
        EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_s)), readAll(srtB)) << run;
        EXPECT_EQ(exported(), (QStringList{kFolder + u"V-20160501134501.MOV"_s,
                                           kFolder + u"V-20160501134501.SRT"_s}));
    }
    EXPECT_EQ(host.statuses[0], (QStringList{u"100"_s, u"0"_s, u"100"_s, u"100"_s}));
}

// After a copy the next file is created straight away, without a look first: whatever is at
// its name already must still be found and kept.
TEST_F(ExportJobTest, NameTakenAfterACopyIsNeverReplaced)
{
    struct Case
    {
        const char *what;
        std::function<void(const QString &target, const QString &source)> arrange;
        QString keptAs; // where the source's copy goes; empty: found in place
    };
    const QString outside = m_tmp.path() + u"/outside/new.JPG"_s;
    const std::vector<Case> cases{
        {"another file", [](const QString &t, const QString &) { writeFile(t, 5000, 99); },
         u"I-20160501134502_1.JPG"_s},
        {"the same file",
         [](const QString &t, const QString &s) { ASSERT_TRUE(QFile::copy(s, t)); },
         {}},
        {"a dangling link",
         [&](const QString &t, const QString &) { ASSERT_TRUE(QFile::link(outside, t)); },
         u"I-20160501134502_1.JPG"_s},
        {"a folder", [](const QString &t, const QString &) { QDir().mkpath(t); },
         u"I-20160501134502_1.JPG"_s},
        // Opening a FIFO for reading used to wait for a writer: the export hung.
        {"a FIFO",
         [](const QString &t, const QString &) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(t).constData(), 0644), 0);
         },
         u"I-20160501134502_1.JPG"_s},
    };
    for (const Case &c : cases) {
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root + u'/' + kFolder);
        QDir(m_tmp.path() + u"/outside"_s).removeRecursively();
        host.rows.clear();
        addPhoto(u"P0001.JPG"_s, 4000, 1);
        const QString p2 = addPhoto(u"P0002.JPG"_s, 5000, 2);
        const QString t2 = target(u"I-20160501134502.JPG"_s);
        c.arrange(t2, p2);
        runExport(host);
        EXPECT_EQ(host.error, u""_s) << c.what;
        EXPECT_EQ(host.statuses[0], (QStringList{u"0"_s, u"100"_s, u"100"_s})) << c.what;
        EXPECT_FALSE(QFileInfo::exists(outside)) << c.what;
        if (c.keptAs.isEmpty()) {
            EXPECT_EQ(host.statuses[1], QStringList{u"100"_s}) << c.what;
            EXPECT_EQ(readAll(t2), readAll(p2)) << c.what;
        } else {
            EXPECT_EQ(host.statuses[1], (QStringList{u"0"_s, u"100"_s, u"100"_s})) << c.what;
            EXPECT_EQ(readAll(target(c.keptAs)), readAll(p2)) << c.what;
            // What was there is still there, untouched.
            EXPECT_TRUE(QFileInfo(t2).exists() || QFileInfo(t2).isSymLink()) << c.what;
            if (QFileInfo(t2).isFile()) {
                EXPECT_NE(readAll(t2), readAll(p2)) << c.what;
            }
        }
    }
}

// Many rows over several batches, found in place and new ones mixed, in three folders.
TEST_F(ExportJobTest, ManyRowsInPlaceAndNew)
{
    constexpr int kRows = 150;
    for (int k = 0; k < kRows; ++k) {
        const QString name = u"P%1.JPG"_s.arg(k, 4, 10, QChar(u'0'));
        // Sizes cross the point where a file is compared from one read.
        addPhoto(name, 4000 + 3 * k, k % 60);
        host.rows.back().time = u"2016/05/0%1 13:%2:%3"_s.arg(1 + k / 60)
                                    .arg(k / 60 % 60, 2, 10, QChar(u'0'))
                                    .arg(k % 60, 2, 10, QChar(u'0'));
    }
    const std::vector<ExportRowInput> all = host.rows;
    host.rows.clear();
    for (int k = 0; k < kRows; ++k)
        if (k % 3 == 0 || (k >= 64 && k < 128)) // a whole batch in place, others mixed
            host.rows.push_back(all[size_t(k)]);
    runExport(host);
    ASSERT_EQ(host.error, u""_s);

    host.rows = all;
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    std::vector<int> shown(kRows);
    for (int k = 0; k < kRows; ++k)
        shown[size_t(k)] = k;
    EXPECT_EQ(host.shown, shown);
    for (int k = 0; k < kRows; ++k) {
        const bool before = k % 3 == 0 || (k >= 64 && k < 128);
        EXPECT_EQ(host.statuses[k],
                  before ? QStringList{u"100"_s} : (QStringList{u"0"_s, u"100"_s, u"100"_s}))
            << k;
    }
    const QStringList files = exported();
    ASSERT_EQ(files.size(), kRows);
    for (const QString &f : files)
        EXPECT_FALSE(f.contains(u'_')) << f.toStdString();
    const QString last = m_root + u"/2016-05-03/灵泉街道/I-20160503130229.JPG"_s;
    EXPECT_EQ(readAll(last), readAll(all.back().sourcePath));
}

// Sources on another file system (a RAM disk beside the disk) cannot be copied in one call
// from file to file here: the job copies them another way.
TEST_F(ExportJobTest, SourceOnAnotherFileSystem)
{
    QTemporaryDir shm(u"/dev/shm/zor-export-XXXXXX"_s);
    struct stat a = {}, b = {};
    if (!shm.isValid() || ::stat(QFile::encodeName(shm.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(m_root).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    m_card = shm.path() + u'/';
    const QString v = addVideo(u"clip0001.MOV"_s, 5'000'000, 1, 300);
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_s, u"40"_s, u"80"_s, u"100"_s, u"100"_s, u"0"_s,
                                             u"100"_s, u"100"_s}));
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_s)), readAll(v));
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_s)), readAll(m_card + u"clip0001.SRT"_s));
}

// A source cut short while it is copied: the copy fails, naming it, and leaves no part.
TEST_F(ExportJobTest, SourceThatShrinksWhileCopied)
{
    QTemporaryDir shm(u"/dev/shm/zor-export-XXXXXX"_s);
    QStringList cards{m_card};
    if (shm.isValid())
        cards << shm.path() + u'/';
    for (const QString &card : cards) {
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        m_card = card;
        host.rows.clear();
        const QString v = addVideo(u"clip0001.MOV"_s, 7'000'000, 1);
        host.reset();
        WorkerSlot slot;
        host.onStatus = [&](int, const QString &text) {
            if (text == u"0") {
                ASSERT_TRUE(QFile::resize(v, 1'000'000));
            }
        };
        slot.startWorker([this](WorkerThread *t) { exportJob(t, host); });
        ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
        EXPECT_TRUE(host.error.contains(v)) << host.error.toStdString();
        EXPECT_TRUE(exported().isEmpty()) << card.toStdString();
    }
}

TEST_F(ExportJobTest, NeverWritesThroughLinks)
{
    const QString v = addVideo(u"clip0001.MOV"_s, 10'000, 1, 600);
    const QString outside = m_tmp.path() + u"/outside"_s;
    QDir().mkpath(outside);
    QDir().mkpath(m_root + u'/' + kFolder);
    // A dangling link on the file's name, a link to a file on its companion's next name.
    ASSERT_TRUE(QFile::link(outside + u"/new.MOV"_s, target(u"V-20160501134501.MOV"_s)));
    writeFile(outside + u"/old.SRT"_s, 50, 7);
    ASSERT_TRUE(QFile::link(outside + u"/old.SRT"_s, target(u"V-20160501134501_1.SRT"_s)));
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(readAll(target(u"V-20160501134501_2.MOV"_s)), readAll(v));
    EXPECT_EQ(readAll(target(u"V-20160501134501_2.SRT"_s)), readAll(m_card + u"clip0001.SRT"_s));
    EXPECT_EQ(filesBelow(outside), QStringList{u"old.SRT"_s});
    EXPECT_EQ(QFileInfo(outside + u"/old.SRT"_s).size(), 50);

    // A link where the companion goes (the file itself in place): refused, not followed.
    QDir(m_root).removeRecursively();
    runExport(host);
    ASSERT_TRUE(QFile::remove(target(u"V-20160501134501.SRT"_s)));
    ASSERT_TRUE(QFile::link(outside + u"/old.SRT"_s, target(u"V-20160501134501.SRT"_s)));
    runExport(host);
    EXPECT_TRUE(host.error.contains(target(u"V-20160501134501.SRT"_s))) << host.error.toStdString();
    EXPECT_EQ(QFileInfo(outside + u"/old.SRT"_s).size(), 50);
    EXPECT_TRUE(QFileInfo(target(u"V-20160501134501.SRT"_s)).isSymLink());
}

// What an interrupted export left (its own hidden temporary names) goes from the folders the
// export writes; nothing else does, whatever it looks like.
TEST_F(ExportJobTest, TemporaryFilesOfAnInterruptedRunAreRemoved)
{
    addPhoto(u"P0001.JPG"_s, 1000, 1);
    const QString dir = m_root + u'/' + kFolder;
    const QString elsewhere = m_root + u"/2016-04-30/灵泉街道/"_s;
    QDir().mkpath(dir);
    QDir().mkpath(elsewhere);
    const QStringList ours{u".I-20160501134501.JPG.part"_s, u".V-20160501134599.MOV.3.part"_s,
                           u".V-20160501134599.SRT.part"_s};
    const QStringList others{u".I-2016050113450.JPG.part"_s,     u".notes.part"_s,
                             u".I-20160501134501.JPG.partial"_s, u"I-20160501134501.JPG.part"_s,
                             u".X-20160501134501.JPG.part"_s,    u".I-2016050113450x.JPG.part"_s};
    for (const QString &name : ours + others)
        writeFile(dir + name, 100, 1);
    QDir().mkpath(dir + u".I-20160501134502.JPG.part"_s);
    writeFile(m_tmp.path() + u"/outside.JPG"_s, 10, 2);
    ASSERT_TRUE(
        QFile::link(m_tmp.path() + u"/outside.JPG"_s, dir + u".I-20160501134503.JPG.part"_s));
    writeFile(elsewhere + u".I-20160430100000.JPG.part"_s, 100, 3); // a folder not written to

    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    QStringList expected;
    for (const QString &name : others)
        expected << kFolder + name;
    expected << kFolder + u"I-20160501134501.JPG"_s << kFolder + u".I-20160501134503.JPG.part"_s
             << u"2016-04-30/灵泉街道/.I-20160430100000.JPG.part"_s;
    expected.sort();
    EXPECT_EQ(exported(), expected);
    EXPECT_TRUE(QFileInfo(dir + u".I-20160501134502.JPG.part"_s).isDir());
    EXPECT_TRUE(QFileInfo(dir + u".I-20160501134503.JPG.part"_s).isSymLink());
    EXPECT_EQ(readAll(m_tmp.path() + u"/outside.JPG"_s).size(), 10);
}

// While a copy is made under its temporary name, its real name is free: whatever appears there
// meanwhile is never replaced. A different file keeps the name and the copy (with its record)
// takes the next one; the same file makes the copy unneeded.
TEST_F(ExportJobTest, NameTakenWhileCopyingIsNeverReplaced)
{
    for (const bool same : {false, true}) {
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        host.rows.clear();
        const QString v = addVideo(u"clip0001.MOV"_s, 10'000'000, 1, 700);
        const QString t = target(u"V-20160501134501.MOV"_s);
        QByteArray foreign(2000, 'f');
        host.reset();
        bool appeared = false;
        host.onStatus = [&](int row, const QString &text) {
            if (row != 0 || text != u"40" || appeared)
                return;
            QFile f(t);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << "name taken early";
            f.write(same ? readAll(v) : foreign);
            f.close();
            appeared = true;
        };
        WorkerSlot slot;
        slot.startWorker([this](WorkerThread *th) { exportJob(th, host); });
        ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
        ASSERT_TRUE(appeared) << same;
        EXPECT_EQ(host.error, u""_s) << same;
        EXPECT_EQ(host.statuses[0].mid(host.statuses[0].size() - 2),
                  (QStringList{u"100"_s, u"100"_s}));
        EXPECT_EQ(readAll(t), same ? readAll(v) : foreign) << same;
        if (same) {
            EXPECT_EQ(exported(), (QStringList{kFolder + u"V-20160501134501.MOV"_s,
                                               kFolder + u"V-20160501134501.SRT"_s}));
        } else {
            EXPECT_EQ(exported(), (QStringList{kFolder + u"V-20160501134501.MOV"_s,
                                               kFolder + u"V-20160501134501_1.MOV"_s,
                                               kFolder + u"V-20160501134501_1.SRT"_s}));
            EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_s)), readAll(v));
        }
        // The account names where each copy went: the file found equal there, or the next name.
        const QString kept = same ? t : target(u"V-20160501134501_1.MOV"_s);
        std::vector<std::string> got;
        for (const FileDecision &d : host.account.files)
            got.push_back((d.action == FileAction::Copy ? "copied " : "not copied ") +
                          d.target.toStdString());
        const std::vector<std::string> want{"copied " + kept.toStdString(),
                                            "copied " + kept.chopped(4).toStdString() + ".SRT"};
        EXPECT_EQ(got, want) << same;
    }
}

// The export root removed while a file is copied: that file is an error of its row and never
// shows "100"; the rows after it make the folder again.
TEST_F(ExportJobTest, RootRemovedDuringTheRun)
{
    addVideo(u"clip0001.MOV"_s, 10'000'000, 1);
    const QString p1 = addPhoto(u"P0001.JPG"_s, 1000, 2);
    const QString p2 = addPhoto(u"P0002.JPG"_s, 1000, 3);
    WorkerSlot slot;
    host.onStatus = [&](int row, const QString &text) {
        if (row == 0 && text == u"40") {
            ASSERT_TRUE(QDir(m_root).removeRecursively());
        }
    };
    slot.startWorker([this](WorkerThread *th) { exportJob(th, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    EXPECT_FALSE(host.statuses[0].contains(u"100"_s)) << host.statuses[0].join(u' ').toStdString();
    EXPECT_TRUE(host.error.contains(target(u"V-20160501134501.MOV"_s))) << host.error.toStdString();
    EXPECT_EQ(lastStatus(1), u"100"_s);
    EXPECT_EQ(lastStatus(2), u"100"_s);
    EXPECT_EQ(exported(), (QStringList{kFolder + u"I-20160501134502.JPG"_s,
                                       kFolder + u"I-20160501134503.JPG"_s}));
    EXPECT_EQ(readAll(target(u"I-20160501134503.JPG"_s)), readAll(p2));
}

// A flight record that cannot be copied (a FIFO, a device, unreadable) is that record's
// failure: the job goes on with the next rows and names it at the end.
TEST_F(ExportJobTest, RecordThatCannotBeCopiedIsThatRecordsFailure)
{
    struct Case
    {
        const char *what;
        std::function<bool(const QString &record)> make; // false: not possible here
    };
    const std::vector<Case> cases{
        {"a FIFO",
         [](const QString &r) { return ::mkfifo(QFile::encodeName(r).constData(), 0644) == 0; }},
        {"a device",
         [](const QString &r) {
             return ::mknod(QFile::encodeName(r).constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
         }},
        {"unreadable",
         [](const QString &r) {
             writeFile(r, 100, 9);
             QFile::setPermissions(r, QFileDevice::Permissions{});
             QFile f(r);
             return !f.open(QIODevice::ReadOnly); // the superuser reads it anyway
         }},
    };
    for (const Case &c : cases) {
        QDir(m_root).removeRecursively();
        QDir(m_card).removeRecursively();
        QDir().mkpath(m_root);
        host.rows.clear();
        addVideo(u"clip0001.MOV"_s, 1000, 1);
        const QString record = m_card + u"clip0001.SRT"_s;
        if (!c.make(record)) {
            std::printf("skipped: a record that is %s cannot be made here\n", c.what);
            continue;
        }
        const QString v2 = addVideo(u"clip0002.MOV"_s, 1000, 2, 300);
        runExport(host);
        EXPECT_TRUE(host.error.contains(record)) << c.what << ": " << host.error.toStdString();
        EXPECT_EQ(lastStatus(1), u"100"_s) << c.what;
        EXPECT_EQ(exported(), (QStringList{kFolder + u"V-20160501134501.MOV"_s,
                                           kFolder + u"V-20160501134502.MOV"_s,
                                           kFolder + u"V-20160501134502.SRT"_s}))
            << c.what;
        EXPECT_EQ(readAll(target(u"V-20160501134502.SRT"_s)), readAll(m_card + u"clip0002.SRT"_s));
        QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// A real kill in the middle of a real copy: a program of its own exports photos and a large clip
// and is killed with SIGKILL while the clip is half copied. Nothing under a real name is
// incomplete, and the next export makes the right tree: no numbered names, no temporary files.
TEST_F(ExportJobTest, KilledMidCopyLeavesNothingHalfWritten)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    constexpr int kPhotos = 20;
    QHash<QString, QString> sourceOf; // exported name -> source
    for (int k = 0; k < kPhotos; ++k) {
        const QString p = addPhoto(u"P%1.JPG"_s.arg(k, 4, 10, QChar(u'0')), 3000 + k, k);
        sourceOf[kFolder + u"I-201605011345%1.JPG"_s.arg(k, 2, 10, QChar(u'0'))] = p;
    }
    // Ends in zeros, as clips padded by the camera do: a copy cut short looks like it at the end.
    const QString v = addVideo(u"clip0001.MOV"_s, 40'000'000, 30, 4000);
    {
        QFile f(v);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(30'000'000);
        f.write(QByteArray(10'000'000, '\0'));
    }
    sourceOf[kFolder + u"V-20160501134530.MOV"_s] = v;
    sourceOf[kFolder + u"V-20160501134530.SRT"_s] = m_card + u"clip0001.SRT"_s;

    const QString rowsFile = m_tmp.path() + u"/rows.txt"_s;
    {
        QFile f(rowsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const ExportRowInput &r : host.rows)
            f.write(
                QStringList{r.kind, r.name, r.place, r.time, r.sourcePath}.join(u'\t').toUtf8() +
                '\n');
    }
    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + u"/zor_test_export_child"_s);
    child.setArguments({m_root, rowsFile, QString::number(kPhotos), u"40"_s});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    const bool blocked = waitUntil(
        [&] {
            out += child.readAllStandardOutput();
            return out.contains("blocked") || out.contains("ended");
        },
        120000);
    ASSERT_TRUE(blocked && out.contains("blocked")) << out.constData();
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Under real names only whole copies; a part of the clip exists only under a hidden name.
    bool partSeen = false;
    for (const QString &name : exported()) {
        const QString base = name.mid(name.lastIndexOf(u'/') + 1);
        if (base.startsWith(u'.')) {
            partSeen = partSeen || base.startsWith(u".V-20160501134530.MOV"_s);
            continue;
        }
        ASSERT_TRUE(sourceOf.contains(name)) << name.toStdString();
        EXPECT_TRUE(readAll(m_root + u'/' + name) == readAll(sourceOf[name]))
            << "incomplete: " << name.toStdString();
    }
    EXPECT_TRUE(partSeen) << exported().join(u' ').toStdString();

    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    QStringList expected = sourceOf.keys();
    expected.sort();
    EXPECT_EQ(exported(), expected);
    for (const QString &name : expected)
        EXPECT_TRUE(readAll(m_root + u'/' + name) == readAll(sourceOf[name]))
            << "not the source's bytes: " << name.toStdString();
}

TEST_F(ExportJobTest, InPlaceOrNoModeCopiesNothing)
{
    addVideo(u"clip0001.MOV"_s, 10'000, 1, 100);
    addPhoto(u"P0001.JPG"_s, 1000, 2);
    const std::pair<bool, bool> modes[] = {{true, false}, {true, true}, {false, false}};
    for (auto [ck1, ck2] : modes) {
        host.s.outInPlace = ck1;
        host.s.outCopy = ck2;
        runExport(host);
        EXPECT_EQ(host.error, u""_s);
        EXPECT_EQ(host.shown, (std::vector<int>{0, 1}));
        EXPECT_TRUE(host.statuses.empty());
        EXPECT_TRUE(exported().isEmpty());
    }
}

TEST_F(ExportJobTest, EmptyListAndVanishingRows)
{
    runExport(host);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(host.error, u""_s);

    addPhoto(u"P0001.JPG"_s, 1000, 1);
    addPhoto(u"P0002.JPG"_s, 1000, 2);
    addPhoto(u"P0003.JPG"_s, 1000, 3);
    host.visibleRows = 1; // rows removed from the list after the job counted them
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_EQ(host.shown, std::vector<int>{0});
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134501.JPG"_s});
}

TEST_F(ExportJobTest, MissingSourceIsSkipped)
{
    addPhoto(u"P0001.JPG"_s, 1000, 1);
    addPhoto(u"P0002.JPG"_s, 1000, 2);
    QFile::remove(host.rows[0].sourcePath);
    host.rows.insert(host.rows.begin(), host.rows[0]);
    host.rows[0].sourcePath.clear(); // the row's record is gone
    runExport(host);
    // Both are named at the end, with the reason.
    EXPECT_TRUE(host.error.contains(u"P0001.JPG: 列表中已没有该文件的记录"_s))
        << host.error.toStdString();
    EXPECT_TRUE(host.error.contains(m_card + u"P0001.JPG: 源文件不存在"_s))
        << host.error.toStdString();
    EXPECT_EQ(host.account.count(FileAction::Fail), 2);
    EXPECT_EQ(host.account.count(FileAction::Copy), 1);
    EXPECT_FALSE(host.statuses.count(0));
    EXPECT_FALSE(host.statuses.count(1));
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134502.JPG"_s});
}

// A clip deleted after the scan leaves its flight record behind. The record may go where nothing
// is, but never over the record of another clip shot in the same second.
TEST_F(ExportJobTest, RecordOfAMissingClipNeverReplacesAnother)
{
    addVideo(u"clip0001.MOV"_s, 3000, 1, 700);
    const QString b = addVideo(u"clip0002.MOV"_s, 3000, 1, 800);
    host.rows[1].time = host.rows[0].time;
    runExport(host);
    ASSERT_EQ(host.error, u""_s);
    const QString aRecord = target(u"V-20160501134501.SRT"_s);
    const QByteArray aBytes = readAll(aRecord);
    ASSERT_EQ(aBytes, readAll(m_card + u"clip0001.SRT"_s));

    // clip0002's record changes, the clip goes: its row now aims at clip0001's names.
    QFile::remove(b);
    writeFile(m_card + u"clip0002.SRT"_s, 900, 7);
    const QStringList before = exported();
    runExport(host);
    EXPECT_EQ(host.error, b + u": 源文件不存在"_s); // named, not copied
    EXPECT_EQ(readAll(aRecord), aBytes);
    EXPECT_EQ(exported(), before);

    // Into an empty root the lone record is copied under the clip's name.
    host.s.outPath = m_tmp.path() + u"/out2"_s;
    QDir().mkpath(host.s.outPath);
    host.rows.erase(host.rows.begin());
    runExport(host);
    EXPECT_EQ(host.error, b + u": 源文件不存在"_s);
    EXPECT_EQ(filesBelow(host.s.outPath), QStringList{kFolder + u"V-20160501134501.SRT"_s});
    EXPECT_EQ(readAll(host.s.outPath + u'/' + kFolder + u"V-20160501134501.SRT"_s),
              readAll(m_card + u"clip0002.SRT"_s));
}

TEST_F(ExportJobTest, UnsafePlacesStayInsideTheRoot)
{
    addPhoto(u"P0001.JPG"_s, 1000, 1);
    addPhoto(u"P0002.JPG"_s, 1000, 2);
    addPhoto(u"P0003.JPG"_s, 1000, 3);
    host.rows[0].place = u".. .. .."_s;
    host.rows[1].place = u"../../etc x y"_s;
    host.rows[2].place = u"a\u0001:b . ."_s;
    host.s.folderRule = u"城市/区县/街道"_s;
    runExport(host);
    EXPECT_EQ(host.error, u""_s);
    // Levels of dots only are dropped, as the platform drops trailing dots.
    EXPECT_EQ(exported(), (QStringList{u"....etc/x/y/I-20160501134502.JPG"_s,
                                       u"I-20160501134501.JPG"_s, u"a__b/I-20160501134503.JPG"_s}));
    EXPECT_EQ(filesBelow(m_tmp.path()).filter(u"JPG"_s).size(), 6); // 3 sources, 3 copies
}

// A file that cannot be exported is that file's failure: the job goes on with the next rows and
// names it, with the reason, at the end.
TEST_F(ExportJobTest, FailuresOfOneFileAreNamedAndTheJobGoesOn)
{
    // Row 1 fails: rows 0 and 2 are exported, no partial target is left.
    struct Case
    {
        const char *what;
        std::function<void(TestHost &)> arrange;
        QString reason;
        bool sameFolderFails = false; // row 2 goes to row 1's folder
    };
    const QString secret = m_tmp.path() + u"/secret.JPG"_s;
    writeFile(secret, 1000, 77);
    const std::vector<Case> cases{
        {"folder not creatable (a file is in the way)",
         [&](TestHost &) { writeFile(m_root + u"/2016-05-01"_s, 10, 1); }, u"无法创建文件夹"_s,
         true},
        {"shooting time unreadable",
         [&](TestHost &h) { h.rows[1].time = u"2016-05-01 13:45:02"_s; }, u"拍摄时间"_s},
        // Sources that became something else after the scan are refused with the reason.
        {"source became a folder",
         [&](TestHost &h) {
             QFile::remove(h.rows[1].sourcePath);
             QDir().mkpath(h.rows[1].sourcePath);
         },
         u"是文件夹"_s},
        // Opening it used to wait for a writer.
        {"source became a FIFO",
         [&](TestHost &h) {
             QFile::remove(h.rows[1].sourcePath);
             ASSERT_EQ(::mkfifo(QFile::encodeName(h.rows[1].sourcePath).constData(), 0644), 0);
         },
         u"不是普通文件"_s},
        // Followed, it exported any file it pointed to under the photo's name.
        {"source became a link",
         [&](TestHost &h) {
             QFile::remove(h.rows[1].sourcePath);
             ASSERT_TRUE(QFile::link(secret, h.rows[1].sourcePath));
         },
         u"是符号链接"_s},
        {"source became a dangling link",
         [&](TestHost &h) {
             QFile::remove(h.rows[1].sourcePath);
             ASSERT_TRUE(QFile::link(m_tmp.path() + u"/none.JPG"_s, h.rows[1].sourcePath));
         },
         u"是符号链接"_s},
    };
    for (const Case &c : cases) {
        QDir(m_root).removeRecursively();
        QDir(m_card).removeRecursively();
        QDir().mkpath(m_root);
        host.rows.clear();
        addPhoto(u"P0001.JPG"_s, 1000, 1);
        addPhoto(u"P0002.JPG"_s, 1000, 2);
        addPhoto(u"P0003.JPG"_s, 1000, 3);
        host.rows[0].time = u"2016/04/30 10:00:00"_s; // another date folder
        c.arrange(host);
        runExport(host);
        EXPECT_TRUE(host.error.contains(m_card + u"P0002.JPG"_s))
            << c.what << ": " << host.error.toStdString();
        EXPECT_TRUE(host.error.contains(c.reason)) << c.what << ": " << host.error.toStdString();
        EXPECT_EQ(host.statuses[0].value(host.statuses[0].size() - 1), u"100"_s) << c.what;
        EXPECT_EQ(host.shown, (std::vector<int>{0, 1, 2})) << c.what;
        QStringList expected{u"2016-04-30/灵泉街道/I-20160430100000.JPG"_s};
        if (!c.sameFolderFails)
            expected << kFolder + u"I-20160501134503.JPG"_s;
        EXPECT_EQ(exported().filter(u"I-"_s), expected) << c.what;
        EXPECT_EQ(host.account.end, ExportAccount::End::Done) << c.what;
        EXPECT_EQ(host.account.count(FileAction::Copy), c.sameFolderFails ? 1 : 2) << c.what;
        EXPECT_EQ(host.account.count(FileAction::Fail), c.sameFolderFails ? 2 : 1) << c.what;
    }
    // The folder case names the folder too.
    QDir(m_root).removeRecursively();
    QDir(m_card).removeRecursively();
    QDir().mkpath(m_root);
    host.rows.clear();
    addPhoto(u"P0001.JPG"_s, 1000, 1);
    addPhoto(u"P0002.JPG"_s, 1000, 2);
    writeFile(m_root + u"/2016-05-01"_s, 10, 1);
    runExport(host);
    EXPECT_TRUE(host.error.contains(m_root + u"/2016-05-01/灵泉街道"_s))
        << host.error.toStdString();
}

TEST_F(ExportJobTest, RelativeRootIsAnError)
{
    addPhoto(u"P0001.JPG"_s, 1000, 1);
    host.s.outPath = u"out"_s;
    runExport(host);
    EXPECT_TRUE(host.error.contains(u"\"out\""_s)) << host.error.toStdString();
    EXPECT_TRUE(host.statuses.empty());
}

// A real full disk: a 1 MB tmpfs as the export root.
TEST_F(ExportJobTest, DiskFullDeletesThePartialTarget)
{
    const QString mnt = m_tmp.path() + u"/small"_s;
    QDir().mkpath(mnt);
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const Unmount unmount{QFile::encodeName(mnt)};

    const QString t = exportOntoFillingDisk(mnt, 3'000'000);
    EXPECT_TRUE(host.error.contains(t)) << host.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(t));
    EXPECT_EQ(host.statuses[0], QStringList{u"0"_s}); // failed in the first step's write
}

// A full disk whose file system takes writes past the page cache (an ext4 image on a loop
// device): the write fails part of the way, past the cache and then through it, and nothing of
// the copy stays.
TEST_F(ExportJobTest, DiskFullWhileWritingPastTheCache)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN(); // mkfs and mount
    const QString image = m_tmp.path() + u"/small.img"_s;
    const QString mnt = m_tmp.path() + u"/small"_s;
    QDir().mkpath(mnt);
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(8 << 20));
    }
    if (QProcess::execute(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, image}) != 0 ||
        QProcess::execute(u"mount"_s, {u"-o"_s, u"loop"_s, image, mnt}) != 0)
        GTEST_SKIP() << "cannot make and mount an ext4 image here (needs root and loop devices)";
    const Unmount unmount{QFile::encodeName(mnt)};

    const QString t = exportOntoFillingDisk(mnt, 9'000'000);
    EXPECT_TRUE(host.error.contains(t)) << host.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(t));
    EXPECT_TRUE(filesBelow(mnt).filter(u".part"_s).isEmpty())
        << filesBelow(mnt).join(u' ').toStdString();
    // Some steps went in before the disk was full; none reached the end.
    ASSERT_FALSE(host.statuses[0].isEmpty());
    EXPECT_GT(host.statuses[0].size(), 1) << host.statuses[0].join(u' ').toStdString();
    EXPECT_FALSE(host.statuses[0].contains(u"100"_s));
}

// A file size limit makes giving the target its length fail, for any user.
TEST_F(ExportJobTest, TargetThatCannotBeSizedIsDeleted)
{
    addVideo(u"clip0001.MOV"_s, 3'000'000, 1);
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore
    {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = old;
    small.rlim_cur = 1'000'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    runExport(host);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_TRUE(host.error.contains(target(u"V-20160501134501.MOV"_s))) << host.error.toStdString();
    EXPECT_TRUE(exported().isEmpty());
    EXPECT_FALSE(host.statuses.count(0));
}

TEST_F(ExportJobTest, ShutDownWhileCopying)
{
    addVideo(u"clip0001.MOV"_s, 30'000'000, 1, 100);
    addPhoto(u"P0001.JPG"_s, 1000, 2);
    WorkerSlot slot;
    bool started = false;
    host.onStatus = [&](int, const QString &text) { started = started || text == u"6"; };
    slot.startWorker([this](WorkerThread *t) { exportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return started; }, 120000));
    // The job is copying or already waits in its next hand-over; nobody serves events here.
    slot.release();
    EXPECT_EQ(slot.worker(), nullptr);
    EXPECT_TRUE(host.ended);
    EXPECT_EQ(host.error, u""_s);
    EXPECT_NE(host.statuses[0].last(), u"100"_s);
    EXPECT_TRUE(exported().isEmpty());
}

// The copy on its own: steps of 2,000,000 bytes over a longer file at the target, and a stop
// after the second step that leaves no part behind.
TEST(ExportTargetPathTest, StaysInsideTheRoot)
{
    EXPECT_EQ(exportTargetPath(u"/x/out"_s, u"a/b/"_s, u"f.JPG"_s), u"/x/out/a/b/f.JPG"_s);
    EXPECT_EQ(exportTargetPath(u" /x/out// "_s, u""_s, u"f.JPG"_s), u"/x/out/f.JPG"_s);
    EXPECT_EQ(exportTargetPath(u"/"_s, u"a/"_s, u"f"_s), u"/a/f"_s);
    // Refused: no absolute root, a way out of it, no file name.
    EXPECT_EQ(exportTargetPath(u""_s, u"a/"_s, u"f"_s), u""_s);
    EXPECT_EQ(exportTargetPath(u"out"_s, u"a/"_s, u"f"_s), u""_s);
    EXPECT_EQ(exportTargetPath(u"/x/out"_s, u"../"_s, u"f"_s), u""_s);
    EXPECT_EQ(exportTargetPath(u"/x/out"_s, u"a/../../"_s, u"f"_s), u""_s);
    EXPECT_EQ(exportTargetPath(u"/x/out"_s, u""_s, u".."_s), u""_s);
    EXPECT_EQ(exportTargetPath(u"/x/out"_s, u"a/"_s, u""_s), u""_s);
}

} // namespace
