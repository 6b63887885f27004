// The export run on real files: a worker thread, a host on the main thread, a real file system.

#include "ExportTestHost.h"

#include <csignal>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

// Runs the export through a TestHost on real files in a temporary directory. Each test writes card
// files with addFile and pushes matching rows, then either calls runExport or starts the job on a
// WorkerSlot and waits for host.ended. Assertions then read host.error, the per-row progress texts
// in host.statuses, the rows in host.shown and the tree below the root. The expected names show
// the scheme: a date folder, then the place's last word, then I- or V- with the shooting time,
// with _1 or _2 added when a name is taken. kPlace is the place every added row gets, unless a
// test overrides it.
const QString kPlace = u"遂宁市 船山区 灵泉街道"_qs;
// Folder that kPlace and the date 2016/05/01 map to below the root (the date with dashes, then the
// place's last word); target() and the expectations join file names onto it.
const QString kFolder = u"2016-05-01/灵泉街道/"_qs;

class Export : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Card files sit in a camera-style folder tree; only their paths reach the rows, so the
        // layout has no effect on target names.
        m_card = m_tmp.path() + u"/card/DCIM/100MEDIA/"_qs;
        m_root = m_tmp.path() + u"/out"_qs;
        QDir().mkpath(m_card);
        QDir().mkpath(m_root);
        // Every test starts with the root as the export target; tests on a mount or a relative
        // root overwrite outPath.
        host.s.outPath = m_root;
    }

    // A row for a file written into the card; seconds make the shooting time unique.
    QString addFile(const QString &name, const QString &kind, qint64 size, int seconds,
                    qint64 srtSize = -1)
    {
        const QString path = m_card + name;
        // The content is seeded from the name's hash, so readAll comparisons can tell which source
        // ended up in which target.
        writeFile(path, size, quint32(qHash(name)));
        // srtSize -1 means no companion; zero or more writes a .SRT beside the file with the same
        // base name, e.g. clip0001.MOV gives clip0001.SRT, seeded one higher so it differs from
        // its video.
        if (srtSize >= 0)
            writeFile(path.left(path.lastIndexOf(u'.')) + u".SRT"_qs, srtSize,
                      quint32(qHash(name)) + 1);
        // Seconds are padded to two digits: 1 gives "2016/05/01 13:45:01", which the expected
        // names show as 20160501134501.
        const QString time = u"2016/05/01 13:45:%1"_qs.arg(seconds, 2, 10, QChar(u'0'));
        // Row fields in order: display name, kind, place, shooting time, source path.
        host.rows.push_back({name, kind, kPlace, time, path});
        return path;
    }
    QString addVideo(const QString &name, qint64 size, int seconds, qint64 srtSize = -1)
    {
        // The kind 视频 is what makes the expected names start with V-.
        return addFile(name, u"视频"_qs, size, seconds, srtSize);
    }
    QString addPhoto(const QString &name, qint64 size, int seconds)
    {
        // The kind 图片 is what makes the expected names start with I-.
        return addFile(name, u"图片"_qs, size, seconds);
    }
    // Absolute path a file would have under kFolder; used to read copies back and to plant files
    // before a run.
    QString target(const QString &name) const { return m_root + u'/' + kFolder + name; }
    // Paths relative to the root, which is the form the expectations are written in.
    QStringList exported() const { return filesBelow(m_root); }

    // Owns the card and the root; each test gets a fresh tree, deleted when the fixture ends.
    QTemporaryDir m_tmp;
    QString m_card;
    QString m_root;
    TestHost host;
};

TEST_F(Export, CopiesThenSecondRunCopiesNothing)
{
    const QString v1 = addVideo(u"clip0001.MOV"_qs, 3'000'000, 1, 5000);
    const QString p1 = addPhoto(u"P0001.JPG"_qs, 40'000, 2);
    const QString v2 = addVideo(u"clip0002.MP4"_qs, 2'500'000, 3); // no companion

    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    // Rows are shown in list order, each just before its work.
    EXPECT_EQ(host.shown, (std::vector<int>{0, 1, 2}));
    // The file, then its companion, in the same status cell.
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_qs, u"66"_qs, u"100"_qs, u"100"_qs, u"0"_qs,
                                             u"100"_qs, u"100"_qs}));
    // The status figures fit a step of 2,000,000 bytes with the percentage rounded down: "0" at
    // the start, one figure per step, then a closing "100". A 40,000-byte photo is one step, so it
    // reports 0, 100, 100; the 3,000,000-byte clip reports 66 after the first step.
    EXPECT_EQ(host.statuses[1], (QStringList{u"0"_qs, u"100"_qs, u"100"_qs}));
    EXPECT_EQ(
        exported(),
        (QStringList{kFolder + u"I-20160501134502.JPG"_qs, kFolder + u"V-20160501134501.MOV"_qs,
                     kFolder + u"V-20160501134501.SRT"_qs, kFolder + u"V-20160501134503.MP4"_qs}));
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_qs)), readAll(v1));
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_qs)), readAll(m_card + u"clip0001.SRT"_qs));
    EXPECT_EQ(readAll(target(u"I-20160501134502.JPG"_qs)), readAll(p1));
    EXPECT_EQ(readAll(target(u"V-20160501134503.MP4"_qs)), readAll(v2));

    // The second run must find every target in place: each row reports a single "100" with no
    // opening "0", and the tree is unchanged.
    const QStringList before = exported();
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(host.statuses[row], QStringList{u"100"_qs}) << row;
    EXPECT_EQ(exported(), before);
}

TEST_F(Export, RootsWithAndWithoutTrailingSeparatorAgree)
{
    addVideo(u"clip0001.MOV"_qs, 100'000, 1, 300);
    addPhoto(u"P0001.JPG"_qs, 5000, 2);
    host.s.outPath = m_root;
    runExport(host);
    const QStringList first = exported();
    // Three files: the clip, its 300-byte record and the photo.
    ASSERT_EQ(first.size(), 3);

    for (const QString &root :
         {m_root + u'/', m_root + u"//"_qs, u"  "_qs + m_root + u"/ "_qs, m_root + u"/./"_qs}) {
        host.s.outPath = root;
        runExport(host);
        EXPECT_EQ(host.error, u""_qs) << root.toStdString();
        EXPECT_EQ(host.statuses[0], QStringList{u"100"_qs}) << root.toStdString();
        EXPECT_EQ(host.statuses[1], QStringList{u"100"_qs}) << root.toStdString();
        EXPECT_EQ(exported(), first) << root.toStdString();
    }
}

TEST_F(Export, ProgressOfFiveMillionBytes)
{
    addVideo(u"clip0001.MOV"_qs, 5'000'000, 1);
    runExport(host);
    // 5,000,000 bytes in steps of 2,000,000: 2/5 = 40, 4/5 = 80, then the last 1,000,000 bytes
    // give 100, followed by the closing 100.
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_qs, u"40"_qs, u"80"_qs, u"100"_qs, u"100"_qs}));
}

TEST_F(Export, EmptyFile)
{
    addPhoto(u"P0001.JPG"_qs, 0, 1);
    runExport(host);
    // With no bytes there is no step, so only the opening "0" and the closing "100" appear, and
    // the empty target is still created.
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_qs, u"100"_qs}));
    const QFileInfo fi(target(u"I-20160501134501.JPG"_qs));
    EXPECT_TRUE(fi.isFile());
    EXPECT_EQ(fi.size(), 0);
}

TEST_F(Export, StopDuringLargeFile)
{
    addPhoto(u"P0001.JPG"_qs, 1000, 1);
    addVideo(u"clip0001.MOV"_qs, 10'000'000, 2, 500);
    addPhoto(u"P0002.JPG"_qs, 1000, 3);
    WorkerSlot slot;
    host.onStatus = [&](int row, const QString &text) {
        // "40" on row 1 means 4,000,000 of its 10,000,000 bytes were copied when the stop is asked
        // for.
        if (row == 1 && text == u"40")
            slot.worker()->requestStop();
    };
    slot.StartWorker([this](TMyThread *t) { ExportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    // A stop request ends the job normally: the slot goes back to idle, no error is set, and row 2
    // is never shown.
    EXPECT_EQ(slot.state(), WorkerState::Idle);
    EXPECT_EQ(host.error, u""_qs);
    EXPECT_EQ(host.statuses[0].last(), u"100"_qs);
    EXPECT_EQ(host.statuses[1], (QStringList{u"0"_qs, u"20"_qs, u"40"_qs}));
    EXPECT_FALSE(host.statuses.count(2));
    EXPECT_EQ(host.shown, (std::vector<int>{0, 1}));
    // The partly copied clip is gone and its record was never begun, so only the first photo
    // remains.
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134501.JPG"_qs});
}

TEST_F(Export, StopDuringCompanionGoesOnUntilTheNextCopy)
{
    addVideo(u"clip0001.MOV"_qs, 1'000'000, 1, 3'000'000);
    addPhoto(u"P0001.JPG"_qs, 1000, 2);
    addPhoto(u"P0002.JPG"_qs, 1000, 3);
    addPhoto(u"P0003.JPG"_qs, 1000, 4);
    // Row 1 is in place from an earlier run.
    std::vector<ExportRowInput> all = host.rows;
    // Exporting row 1 alone first puts its photo in place, so the stopped run finds it there with
    // a single "100".
    host.rows = {all[1]};
    runExport(host);
    host.rows = all;

    WorkerSlot slot;
    host.reset();
    int zeros = 0;
    host.onStatus = [&](int row, const QString &text) {
        // The first "0" on row 0 is the clip's own start and the second is its companion's, so the
        // stop is asked for just as the record begins.
        if (row == 0 && text == u"0" && ++zeros == 2)
            slot.worker()->requestStop();
    };
    slot.StartWorker([this](TMyThread *t) { ExportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return host.ended; }, 120000));
    EXPECT_EQ(host.error, u""_qs);
    // Row 0 shows the record reaching 66 (2,000,000 of 3,000,000 bytes) and no closing "100".
    EXPECT_EQ(host.statuses[0], (QStringList{u"0"_qs, u"100"_qs, u"100"_qs, u"0"_qs, u"66"_qs}));
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_qs});
    // The first copy after the stop creates its target, then deletes it and ends the job.
    EXPECT_EQ(host.statuses[2], QStringList{u"0"_qs});
    EXPECT_FALSE(host.statuses.count(3));
    EXPECT_EQ(exported(), (QStringList{kFolder + u"I-20160501134502.JPG"_qs,
                                       kFolder + u"V-20160501134501.MOV"_qs}));
}

TEST_F(Export, SameSecondDifferentFilesGetNumberedNames)
{
    // Two clips and their flight records shot in the same second used to overwrite each other.
    const QString a = addVideo(u"clip0001.MOV"_qs, 300'000, 1, 700);
    const QString b = addVideo(u"clip0002.MOV"_qs, 300'000, 1, 800);
    host.rows[1].time = host.rows[0].time;
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    // The second clip takes _1 and its record follows with the same number, so each pair keeps a
    // shared base name.
    EXPECT_EQ(exported(), (QStringList{kFolder + u"V-20160501134501.MOV"_qs,
                                       kFolder + u"V-20160501134501.SRT"_qs,
                                       kFolder + u"V-20160501134501_1.MOV"_qs,
                                       kFolder + u"V-20160501134501_1.SRT"_qs}));
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_qs)), readAll(a));
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_qs)), readAll(b));
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_qs)), readAll(m_card + u"clip0001.SRT"_qs));
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.SRT"_qs)), readAll(m_card + u"clip0002.SRT"_qs));

    // Found again in either order: nothing copied, no _2.
    std::swap(host.rows[0], host.rows[1]);
    const QStringList before = exported();
    runExport(host);
    EXPECT_EQ(host.statuses[0], QStringList{u"100"_qs});
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_qs});
    EXPECT_EQ(exported(), before);
}

TEST_F(Export, SameSecondEqualFilesCopiedOnce)
{
    const QString a = addPhoto(u"P0001.JPG"_qs, 5000, 1);
    // The duplicated row keeps the same time, so both rows want the same target; the second finds
    // equal bytes there and only reports "100".
    host.rows.push_back(host.rows[0]);
    host.rows[1].name = u"P0001copy.JPG"_qs;
    host.rows[1].sourcePath = m_card + u"P0001copy.JPG"_qs;
    ASSERT_TRUE(QFile::copy(a, host.rows[1].sourcePath));
    runExport(host);
    EXPECT_EQ(host.statuses[1], QStringList{u"100"_qs});
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134501.JPG"_qs});
}

TEST_F(Export, QuickComparisonAtTheTarget)
{
    const QString src = addVideo(u"clip0001.MOV"_qs, 100'000, 1);
    const QByteArray data = readAll(src);
    QDir().mkpath(m_root + u'/' + kFolder);

    // Equal ends, another length: a different file, kept; ours goes beside it.
    QByteArray longer = data.left(50'000) + QByteArray(7, 'x') + data.mid(50'000);
    {
        QFile f(target(u"V-20160501134501.MOV"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(longer);
    }
    runExport(host);
    EXPECT_EQ(readAll(target(u"V-20160501134501.MOV"_qs)), longer);
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_qs)), data);
    EXPECT_EQ(host.statuses[0].first(), u"0"_qs);

    // Equal ends and length, other bytes between: taken as present (the comparison's limit).
    QDir(m_root).removeRecursively();
    QDir().mkpath(m_root + u'/' + kFolder);
    QByteArray middle = data;
    // Byte 50,000 is the middle of the 100,000-byte file; inverting it guarantees a difference
    // that the comparison does not read.
    middle[50'000] = char(~middle[50'000]);
    {
        QFile f(target(u"V-20160501134501.MOV"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(middle);
    }
    runExport(host);
    EXPECT_EQ(host.statuses[0], QStringList{u"100"_qs});
    EXPECT_EQ(exported(), QStringList{kFolder + u"V-20160501134501.MOV"_qs});
}

TEST_F(Export, ForeignCompanionIsNotReplaced)
{
    const QString v = addVideo(u"clip0001.MOV"_qs, 10'000, 1, 600);
    QDir().mkpath(m_root + u'/' + kFolder);
    // A 90-byte record that does not match the source's 600-byte one makes the export move both
    // the clip and its record to _1, keeping the pair's names aligned.
    writeFile(target(u"V-20160501134501.SRT"_qs), 90, 42); // someone else's record
    const QByteArray foreign = readAll(target(u"V-20160501134501.SRT"_qs));
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    EXPECT_EQ(readAll(target(u"V-20160501134501.SRT"_qs)), foreign);
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.MOV"_qs)), readAll(v));
    EXPECT_EQ(readAll(target(u"V-20160501134501_1.SRT"_qs)), readAll(m_card + u"clip0001.SRT"_qs));
}

TEST_F(Export, NeverWritesThroughLinks)
{
    const QString v = addVideo(u"clip0001.MOV"_qs, 10'000, 1, 600);
    const QString outside = m_tmp.path() + u"/outside"_qs;
    QDir().mkpath(outside);
    QDir().mkpath(m_root + u'/' + kFolder);
    // A dangling link on the file's name, a link to a file on its companion's next name.
    ASSERT_TRUE(QFile::link(outside + u"/new.MOV"_qs, target(u"V-20160501134501.MOV"_qs)));
    writeFile(outside + u"/old.SRT"_qs, 50, 7);
    // With _1 taken by the record's link, the whole pair moves on to _2.
    ASSERT_TRUE(QFile::link(outside + u"/old.SRT"_qs, target(u"V-20160501134501_1.SRT"_qs)));
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    EXPECT_EQ(readAll(target(u"V-20160501134501_2.MOV"_qs)), readAll(v));
    EXPECT_EQ(readAll(target(u"V-20160501134501_2.SRT"_qs)), readAll(m_card + u"clip0001.SRT"_qs));
    // Outside the root, nothing new appears and the linked file keeps its 50 bytes.
    EXPECT_EQ(filesBelow(outside), QStringList{u"old.SRT"_qs});
    EXPECT_EQ(QFileInfo(outside + u"/old.SRT"_qs).size(), 50);

    // A link where the companion goes (the file itself in place): refused, not followed.
    QDir(m_root).removeRecursively();
    // A clean run first puts both files in place, so only the companion's name is then replaced by
    // a link.
    runExport(host);
    ASSERT_TRUE(QFile::remove(target(u"V-20160501134501.SRT"_qs)));
    ASSERT_TRUE(QFile::link(outside + u"/old.SRT"_qs, target(u"V-20160501134501.SRT"_qs)));
    runExport(host);
    EXPECT_TRUE(host.error.contains(target(u"V-20160501134501.SRT"_qs)))
        << host.error.toStdString();
    EXPECT_EQ(QFileInfo(outside + u"/old.SRT"_qs).size(), 50);
    // The link is left as it was: reported in the error, not removed and not followed.
    EXPECT_TRUE(QFileInfo(target(u"V-20160501134501.SRT"_qs)).isSymLink());
}

TEST_F(Export, InPlaceOrNoModeCopiesNothing)
{
    addVideo(u"clip0001.MOV"_qs, 10'000, 1, 100);
    addPhoto(u"P0001.JPG"_qs, 1000, 2);
    const std::pair<bool, bool> modes[] = {{true, false}, {true, true}, {false, false}};
    // For each of these outck1/outck2 pairs, the rows are shown but no status is set and nothing
    // appears below the root.
    for (auto [ck1, ck2] : modes) {
        host.s.outck1 = ck1;
        host.s.outck2 = ck2;
        runExport(host);
        EXPECT_EQ(host.error, u""_qs);
        EXPECT_EQ(host.shown, (std::vector<int>{0, 1}));
        EXPECT_TRUE(host.statuses.empty());
        EXPECT_TRUE(exported().isEmpty());
    }
}

TEST_F(Export, EmptyListAndVanishingRows)
{
    runExport(host);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(host.error, u""_qs);

    addPhoto(u"P0001.JPG"_qs, 1000, 1);
    addPhoto(u"P0002.JPG"_qs, 1000, 2);
    addPhoto(u"P0003.JPG"_qs, 1000, 3);
    // Rows 1 and 2 disappear before they are reached; they are skipped without an error, and only
    // row 0 is shown and copied.
    host.visibleRows = 1; // rows removed from the list after the job counted them
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    EXPECT_EQ(host.shown, std::vector<int>{0});
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134501.JPG"_qs});
}

TEST_F(Export, MissingSourceIsSkipped)
{
    addPhoto(u"P0001.JPG"_qs, 1000, 1);
    addPhoto(u"P0002.JPG"_qs, 1000, 2);
    QFile::remove(host.rows[0].sourcePath);
    // Rows are now: 0, a copy whose source path is empty; 1, P0001 whose file was removed; 2,
    // P0002. Neither of the first two gets a status.
    host.rows.insert(host.rows.begin(), host.rows[0]);
    host.rows[0].sourcePath.clear(); // the row's record is gone
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    EXPECT_FALSE(host.statuses.count(0));
    EXPECT_FALSE(host.statuses.count(1));
    EXPECT_EQ(exported(), QStringList{kFolder + u"I-20160501134502.JPG"_qs});
}

TEST_F(Export, UnsafePlacesStayInsideTheRoot)
{
    addPhoto(u"P0001.JPG"_qs, 1000, 1);
    addPhoto(u"P0002.JPG"_qs, 1000, 2);
    addPhoto(u"P0003.JPG"_qs, 1000, 3);
    host.rows[0].place = u".. .. .."_qs;
    host.rows[1].place = u"../../etc x y"_qs;
    host.rows[2].place = u"a\u0001:b . ."_qs;
    // A city setting with three parts makes each of the place's three words a folder level.
    host.s.cityText = u"城市/区县/街道"_qs;
    runExport(host);
    EXPECT_EQ(host.error, u""_qs);
    // Traced: "../../etc" loses its separators to give "....etc", a bare ".." word becomes "__", a
    // lone "." becomes "_", and the control character and the colon each become "_" in "a__b".
    EXPECT_EQ(exported(), (QStringList{u"....etc/x/y/I-20160501134502.JPG"_qs,
                                       u"__/__/__/I-20160501134501.JPG"_qs,
                                       u"a__b/_/_/I-20160501134503.JPG"_qs}));
    // Six JPG files in the whole temporary tree means no copy landed outside the root.
    EXPECT_EQ(filesBelow(m_tmp.path()).filter(u"JPG"_qs).size(), 6); // 3 sources, 3 copies
}

TEST_F(Export, ErrorsEndTheJobNamingTheFile)
{
    // Row 1 fails: row 0 keeps its status, row 2 is not reached, no partial target is left.
    struct Case
    {
        const char *what;
        std::function<void(TestHost &)> arrange;
    };
    const std::vector<Case> cases{
        {"folder not creatable (a file is in the way)",
         [&](TestHost &) { writeFile(m_root + u"/2016-05-01"_qs, 10, 1); }},
        {"shooting time unreadable",
         [&](TestHost &h) { h.rows[1].time = u"2016-05-01 13:45:02"_qs; }},
        {"source unreadable (a folder)",
         [&](TestHost &h) {
             QFile::remove(h.rows[1].sourcePath);
             // A folder at the source path exists but cannot be read as a file.
             QDir().mkpath(h.rows[1].sourcePath);
         }},
    };
    for (const Case &c : cases) {
        QDir(m_root).removeRecursively();
        QDir(m_card).removeRecursively();
        QDir().mkpath(m_root);
        host.rows.clear();
        addPhoto(u"P0001.JPG"_qs, 1000, 1);
        addPhoto(u"P0002.JPG"_qs, 1000, 2);
        addPhoto(u"P0003.JPG"_qs, 1000, 3);
        // Row 0 goes to 2016-04-30, so the file blocking 2016-05-01 does not stop it and its copy
        // can be checked in every case.
        host.rows[0].time = u"2016/04/30 10:00:00"_qs; // another date folder
        c.arrange(host);
        runExport(host);
        EXPECT_TRUE(host.error.contains(m_card + u"P0002.JPG"_qs))
            << c.what << ": " << host.error.toStdString();
        // value() gives an empty string instead of failing when row 0 has no status at all.
        EXPECT_EQ(host.statuses[0].value(host.statuses[0].size() - 1), u"100"_qs) << c.what;
        EXPECT_FALSE(host.statuses.count(2)) << c.what;
        EXPECT_EQ(host.shown, (std::vector<int>{0, 1})) << c.what;
        EXPECT_EQ(exported().filter(u"I-"_qs),
                  QStringList{u"2016-04-30/灵泉街道/I-20160430100000.JPG"_qs})
            << c.what;
    }
    // The folder case names the folder too.
    QDir(m_root).removeRecursively();
    QDir().mkpath(m_root);
    writeFile(m_root + u"/2016-05-01"_qs, 10, 1);
    runExport(host);
    // With no rows reset, this run names the place folder under the blocked date folder in its
    // error.
    EXPECT_TRUE(host.error.contains(m_root + u"/2016-05-01/灵泉街道"_qs))
        << host.error.toStdString();
}

TEST_F(Export, RelativeRootIsAnError)
{
    addPhoto(u"P0001.JPG"_qs, 1000, 1);
    host.s.outPath = u"out"_qs;
    runExport(host);
    EXPECT_TRUE(host.error.contains(u"\"out\""_qs)) << host.error.toStdString();
    EXPECT_TRUE(host.statuses.empty());
}

// A real full disk: a 1 MB tmpfs as the export root.
TEST_F(Export, DiskFullDeletesThePartialTarget)
{
    const QString mnt = m_tmp.path() + u"/small"_qs;
    QDir().mkpath(mnt);
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mnt)};

    // 3,000,000 bytes cannot fit on the 1 MB tmpfs.
    addVideo(u"clip0001.MOV"_qs, 3'000'000, 1);
    host.s.outPath = mnt;
    runExport(host);
    const QString t = mnt + u'/' + kFolder + u"V-20160501134501.MOV"_qs;
    EXPECT_TRUE(host.error.contains(t)) << host.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(t));
    EXPECT_EQ(host.statuses[0], QStringList{u"0"_qs}); // failed in the first step's write
}

// A file size limit makes giving the target its length fail, for any user.
TEST_F(Export, TargetThatCannotBeSizedIsDeleted)
{
    addVideo(u"clip0001.MOV"_qs, 3'000'000, 1);
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore
    {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = old;
    // A 1,000,000-byte cap sits below the 3,000,000-byte clip.
    small.rlim_cur = 1'000'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    runExport(host);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_TRUE(host.error.contains(target(u"V-20160501134501.MOV"_qs)))
        << host.error.toStdString();
    EXPECT_TRUE(exported().isEmpty());
    // Row 0 has no status at all, so the failure comes before the first progress report.
    EXPECT_FALSE(host.statuses.count(0));
}

TEST_F(Export, ShutDownWhileCopying)
{
    addVideo(u"clip0001.MOV"_qs, 30'000'000, 1, 100);
    addPhoto(u"P0001.JPG"_qs, 1000, 2);
    WorkerSlot slot;
    bool started = false;
    // "6" is the first step of the 30,000,000-byte clip: 2,000,000 / 30,000,000 is 6.67, rounded
    // down.
    host.onStatus = [&](int, const QString &text) { started = started || text == u"6"; };
    slot.StartWorker([this](TMyThread *t) { ExportJob(t, host); });
    ASSERT_TRUE(waitUntil([&] { return started; }, 120000));
    // The job is copying or already waits in its next hand-over; nobody serves events here.
    slot.release();
    // release() has ended the job and dropped the worker even though no events were served.
    EXPECT_EQ(slot.worker(), nullptr);
    EXPECT_TRUE(host.ended);
    EXPECT_EQ(host.error, u""_qs);
    EXPECT_NE(host.statuses[0].last(), u"100"_qs);
    // Nothing is left: the partly copied clip was removed, and the photo was never reached.
    EXPECT_TRUE(exported().isEmpty());
}

TEST(SameFileQuick, Table)
{
    QTemporaryDir tmp;
    auto file = [&](const char *name, const QByteArray &bytes) {
        const QString p = tmp.path() + u'/' + QString::fromLatin1(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    };
    // A 36-byte base; the variants change index 0, index 15 or index 35.
    const QByteArray base = "0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray middle = base;
    middle[15] = '#';
    QByteArray first = base;
    first[0] = '#';
    QByteArray last = base;
    last[35] = '#';
    struct Case
    {
        const char *what;
        QString a, b;
        bool same;
    };
    const std::vector<Case> cases{
        {"identical", file("a", base), file("b", base), true},
        {"first byte differs", file("c", base), file("d", first), false},
        {"last byte differs", file("e", base), file("f", last), false},
        {"middle differs (not read)", file("g", base), file("h", middle), true},
        // Equal ends but another length used to count as the same file.
        {"longer with equal ends", file("i", base), file("j", base.left(10) + "XX" + base.mid(10)),
         false},
        {"short equal", file("k", "abc"), file("l", "abc"), true},
        {"short differs", file("m", "abc"), file("n", "abd"), false},
        {"short prefix", file("o", "abc"), file("p", "ab"), false},
        {"both empty", file("q", ""), file("r", ""), true},
        {"one missing", file("s", base), tmp.path() + u"/none"_qs, false},
        {"a folder", file("t", base), tmp.path(), false},
    };
    for (const Case &c : cases) {
        // Each case is checked in both argument orders, so the result must not depend on which
        // file comes first.
        EXPECT_EQ(SameFileQuick(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(SameFileQuick(c.b, c.a), c.same) << c.what;
    }
}

TEST(ExportTargetPath, StaysInsideTheRoot)
{
    EXPECT_EQ(ExportTargetPath(u"/x/out"_qs, u"a/b/"_qs, u"f.JPG"_qs), u"/x/out/a/b/f.JPG"_qs);
    // Surrounding spaces and doubled separators in the root are dropped before joining.
    EXPECT_EQ(ExportTargetPath(u" /x/out// "_qs, u""_qs, u"f.JPG"_qs), u"/x/out/f.JPG"_qs);
    // A root of "/" joins without a doubled separator.
    EXPECT_EQ(ExportTargetPath(u"/"_qs, u"a/"_qs, u"f"_qs), u"/a/f"_qs);
    // Refused: no absolute root, a way out of it, no file name.
    EXPECT_EQ(ExportTargetPath(u""_qs, u"a/"_qs, u"f"_qs), u""_qs);
    EXPECT_EQ(ExportTargetPath(u"out"_qs, u"a/"_qs, u"f"_qs), u""_qs);
    EXPECT_EQ(ExportTargetPath(u"/x/out"_qs, u"../"_qs, u"f"_qs), u""_qs);
    EXPECT_EQ(ExportTargetPath(u"/x/out"_qs, u"a/../../"_qs, u"f"_qs), u""_qs);
    EXPECT_EQ(ExportTargetPath(u"/x/out"_qs, u""_qs, u".."_qs), u""_qs);
    EXPECT_EQ(ExportTargetPath(u"/x/out"_qs, u"a/"_qs, u""_qs), u""_qs);
}

} // namespace
