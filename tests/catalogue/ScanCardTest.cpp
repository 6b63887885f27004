// The scan over whole cards: a generated card checked against its manifest, and the parallel
// readers (order, progress, early end, XMP packets).
#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

struct CardFile
{
    QString path; // full
    QString type;
    bool listed = false;
    QString positionRefs;
    QString time;
    QString key;
};

// Makes a card with make-card; the manifest's media files in manifest order.
bool makeCard(const QString &out, const QStringList &options, std::vector<CardFile> &files,
              QString &error)
{
    const QString tool = QString::fromUtf8(ZOR_MAKE_CARD);
    if (!QFileInfo::exists(tool)) {
        error = "make-card not found: " + tool;
        return false;
    }
    const QString manifest = out + ".manifest.json";
    QProcess proc;
    proc.start(tool, QStringList{"--out", out, "--manifest", manifest} + options);
    if (!proc.waitForFinished(240000) || proc.exitCode() != 0) {
        error = QString::fromUtf8(proc.readAllStandardError());
        return false;
    }
    QFile f(manifest);
    if (!f.open(QIODevice::ReadOnly)) {
        error = "no manifest";
        return false;
    }
    const QJsonArray all = QJsonDocument::fromJson(f.readAll()).object().value("files").toArray();
    for (const QJsonValue &v : all) {
        const QJsonObject o = v.toObject();
        if (o.value("type").toString() == "srt")
            continue;
        files.push_back({out + u'/' + o.value("path").toString(), o.value("type").toString(),
                         o.value("listed").toBool(), o.value("position_refs").toString(),
                         o.value("time").toString(), o.value("key").toString()});
    }
    return !files.empty();
}

// The card's manifest gives a video the time and position of the older rules (the file's time,
// the fourth line). A video's time is now its record's first date and time, and its position the
// first real one of the record: read from the .SRT here, by patterns of the form the card writes.
struct RecordFacts
{
    QString time;     // empty: the manifest's
    QString position; // empty: the manifest's
};
RecordFacts recordFacts(const CardFile &f)
{
    QFile srt(f.path.left(f.path.lastIndexOf(u'.')) + u".SRT"_s);
    if (!srt.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(srt.readAll());
    RecordFacts r;
    const QRegularExpressionMatch t =
        QRegularExpression(
            u"HOME\\([^)]*\\) (\\d{4})\\.(\\d\\d)\\.(\\d\\d) (\\d\\d:\\d\\d:\\d\\d)"_s)
            .match(text);
    if (t.hasMatch())
        r.time = t.captured(1) + u'/' + t.captured(2) + u'/' + t.captured(3) + u' ' + t.captured(4);
    const QRegularExpressionMatch p =
        QRegularExpression(u"\\bGPS\\((-?\\d+\\.\\d+),(-?\\d+\\.\\d+)[,)]"_s).match(text);
    r.position = p.hasMatch() ? p.captured(1) + u',' + p.captured(2) : u"0.0000,0.0000"_s;
    return r;
}

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

TEST(ScanCardTest, ResultsMatchTheCardManifest)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString card = tmp.path() + "/card";
    std::vector<CardFile> files;
    QString error;
    ASSERT_TRUE(makeCard(card,
                         {"--photos", "150", "--videos", "12", "--broken", "22", "--burst", "3",
                          "--hemisphere", "mixed", "--seed", "7"},
                         files, error))
        << error.toStdString();

    QStringList paths;
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
    const QSet<QString> listedSet(paths.begin(), paths.end());

    Catalogue cat;
    std::vector<std::pair<int, int>> progress;
    const ScanResult res = addMediaFiles(cat, paths, card, nullptr, [&](int done, int total) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        progress.emplace_back(done, total);
    });
    ASSERT_EQ(res.status, ScanResult::Done) << res.errorText.toStdString();

    QSet<QString> keys;
    int listed = 0;
    for (const CardFile &f : files) {
        EXPECT_EQ(listedSet.contains(f.path), f.listed) << f.path.toStdString();
        if (!f.listed)
            continue;
        ++listed;
        keys.insert(f.type == "video" && !recordFacts(f).time.isEmpty()
                        ? fileNameOf(f.path) + recordFacts(f).time
                        : f.key);
        const RecordFacts r = f.type == "video" ? recordFacts(f) : RecordFacts{};
        const QString key = r.time.isEmpty() ? f.key : fileNameOf(f.path) + r.time;
        const MediaItem *d = cat.item(key);
        ASSERT_NE(d, nullptr) << key.toStdString();
        EXPECT_EQ(formatShootingTime(d->shootingTime), r.time.isEmpty() ? f.time : r.time)
            << f.path.toStdString();
        EXPECT_EQ(formatPosition(d->position), r.position.isEmpty() ? f.positionRefs : r.position)
            << f.path.toStdString();
        EXPECT_EQ(formatKind(d->kind),
                  QString::fromUtf16(f.type == "photo" ? kKindPhoto : kKindVideo));
    }
    EXPECT_EQ(res.found, listed);
    EXPECT_EQ(res.added, keys.size());
    EXPECT_EQ(res.skipped, listed - keys.size());
    EXPECT_GT(res.skipped, 0); // the burst copies

    // Rows follow the listing order; a key's first file is the one listed.
    QStringList expectedOrder;
    QSet<QString> seen;
    for (const QString &p : paths) {
        const auto it = std::find_if(files.begin(), files.end(),
                                     [&](const CardFile &f) { return f.path == p; });
        ASSERT_NE(it, files.end());
        if (!seen.contains(it->key)) {
            seen.insert(it->key);
            expectedOrder << p;
        }
    }
    ASSERT_EQ(cat.list().count(), expectedOrder.size());
    for (int r = 0; r < cat.list().count(); ++r)
        EXPECT_EQ(cat.sourcePath(r), expectedOrder[r]);

    // Progress: rising, at least every ~50 files, ending at the total.
    ASSERT_FALSE(progress.empty());
    int last = 0;
    for (const auto &[done, total] : progress) {
        EXPECT_EQ(total, int(paths.size()));
        EXPECT_GT(done, last);
        EXPECT_LE(done - last, 64);
        last = done;
    }
    EXPECT_EQ(last, int(paths.size()));
}

// Many files, so several readers run: an unopenable file ends the scan exactly there.
TEST(ScanCardTest, EarlyEndKeepsListOrderWithReaders)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QStringList paths;
    for (int i = 0; i < 300; ++i) {
        const QString p = tmp.path() + u"/P%1.JPG"_s.arg(i, 4, 10, QChar(u'0'));
        if (i != 170) {
            ASSERT_TRUE(writeBytes(p, plainJpeg(i)));
        }
        paths << p;
    }
    Catalogue cat;
    const ScanResult res = addMediaFiles(cat, paths, tmp.path(), nullptr);
    EXPECT_EQ(res.status, ScanResult::OpenFailed);
    EXPECT_TRUE(res.errorText.contains(paths[170]));
    ASSERT_EQ(res.added, 170);
    for (int r = 0; r < 170; ++r)
        EXPECT_EQ(cat.sourcePath(r), paths[r]);
}

// Photos with XMP packets in namespaces this process has never seen, read on several threads.
TEST(ScanCardTest, XmpPacketsReadInParallel)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QStringList paths;
    for (int i = 0; i < 200; ++i) {
        const QString p = tmp.path() + u"/X%1.JPG"_s.arg(i, 4, 10, QChar(u'0'));
        ExifTags s;
        s.digitized = u"2019:07:08 10:%1:%2"_s.arg(i / 60, 2, 10, QChar(u'0'))
                          .arg(i % 60, 2, 10, QChar(u'0'))
                          .toStdString();
        s.latitude = {{uint32_t(i), 10}};
        s.longitude = {{uint32_t(i), 2}};
        s.latitudeRef = "S";
        s.longitudeRef = "E";
        ASSERT_TRUE(writeExifPhoto(p, s, {}, i));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray jpeg = f.readAll();
        f.close();
        const QByteArray packet =
            u"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description rdf:about='' xmlns:zt%1='http://example.org/zt%1/'"
            " zt%1:Flight='%1'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>"_s.arg(i)
                .toUtf8();
        const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
        QByteArray seg("\xFF\xE1", 2);
        seg.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
        ASSERT_TRUE(writeBytes(p, jpeg.left(2) + seg + payload + jpeg.mid(2)));
        paths << p;
    }
    Catalogue cat;
    const ScanResult res = addMediaFiles(cat, paths, tmp.path(), nullptr);
    ASSERT_EQ(res.status, ScanResult::Done);
    ASSERT_EQ(res.added, 200);
    EXPECT_TRUE(res.damaged.isEmpty());
    for (int i = 0; i < 200; ++i) {
        const MediaItem *d = cat.itemForRow(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(formatShootingTime(d->shootingTime),
                  u"2019/07/08 10:%1:%2"_s.arg(i / 60, 2, 10, QChar(u'0'))
                      .arg(i % 60, 2, 10, QChar(u'0')));
        const QString lat = i == 0 ? u"0.0000"_s : QString::number(-i / 10.0, 'f', 4);
        EXPECT_EQ(formatPosition(d->position), QString::number(i / 2.0, 'f', 4) + u',' + lat);
    }
}

} // namespace

namespace {

struct TaskRun
{
    bool ended = false;
    ScanResult result;
    std::vector<std::pair<int, int>> progress;
    bool offThread = false; // a call came on another thread than the runner's
};

// Runs a scan task over request on a runner of this thread until it tells its end.
TaskRun runScanTask(Catalogue &catalogue, ScanRequest request)
{
    TaskRunner runner;
    TaskRun run;
    ScanHandlers handlers;
    handlers.progress = [&](int done, int total) {
        run.offThread |= QThread::currentThread() != runner.thread();
        run.progress.emplace_back(done, total);
    };
    handlers.finished = [&](const ScanResult &r) {
        run.offThread |= QThread::currentThread() != runner.thread();
        run.result = r;
        run.ended = true;
    };
    startScanTask(runner, catalogue, std::move(request), std::move(handlers));
    EXPECT_TRUE(waitUntil([&] { return run.ended; }, 60000));
    return run;
}

QStringList rowsOf(const Catalogue &catalogue)
{
    QStringList rows;
    const MediaListModel &list = catalogue.list();
    for (int i = 0; i < list.count(); ++i) {
        QStringList cells;
        for (int c = 0; c < kColumnCount; ++c)
            cells << list.cellText(i, c);
        rows << cells.join(u'|');
    }
    return rows;
}

} // namespace

// The task lists a card as the scan on the calling thread does: the same rows in the same order,
// the same account, the walk's refusals first; its calls come on the runner's thread.
TEST(ScanCardTest, TaskListsTheCardAsTheDirectScanDoes)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString card = tmp.path() + "/card";
    std::vector<CardFile> files;
    QString error;
    ASSERT_TRUE(makeCard(
        card,
        {"--photos", "900", "--videos", "12", "--broken", "22", "--burst", "3", "--seed", "11"},
        files, error))
        << error.toStdString();
    // Two entries the walk cannot take: links that lead nowhere.
    ASSERT_TRUE(QFile::link(card + u"/gone.JPG"_s, card + u"/DCIM/loop.JPG"_s));
    ASSERT_TRUE(QFile::link(card + u"/nowhere.MOV"_s, card + u"/DCIM/dangling.MOV"_s));

    QStringList paths;
    UnlistedFiles walked;
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths, &walked);
    ASSERT_FALSE(walked.isEmpty());
    Catalogue direct;
    const ScanResult expected = addMediaFiles(direct, paths, card, nullptr);
    ASSERT_GT(expected.added, 900);

    Catalogue byTask;
    ScanRequest request;
    request.folder = card;
    request.scanRoot = card;
    request.filter = ScanFilter{};
    const TaskRun run = runScanTask(byTask, request);
    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(run.offThread);
    const ScanResult &got = run.result;
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.found, int(paths.size()));
    EXPECT_EQ(got.added, expected.added);
    EXPECT_EQ(got.skipped, expected.skipped);
    ASSERT_EQ(got.damaged.size(), expected.damaged.size());
    for (qsizetype i = 0; i < got.damaged.size(); ++i)
        EXPECT_EQ(got.damaged[i].path, expected.damaged[i].path);
    UnlistedFiles unlisted = walked;
    unlisted.merge(expected.unlisted);
    EXPECT_EQ(unlistedFilesText(got.unlisted), unlistedFilesText(unlisted));
    EXPECT_EQ(rowsOf(byTask), rowsOf(direct));
    ASSERT_GT(run.progress.size(), 1u); // in batches, as the rows came
    for (size_t i = 1; i < run.progress.size(); ++i)
        EXPECT_GT(run.progress[i].first, run.progress[i - 1].first);
    EXPECT_EQ(run.progress.back(), std::make_pair(int(paths.size()), int(paths.size())));

    // The same card again: every file already listed, nothing added.
    const TaskRun again = runScanTask(byTask, request);
    EXPECT_EQ(again.result.added, 0);
    EXPECT_EQ(again.result.skipped, expected.added + expected.skipped);

    // A "指定时间" text that is no time: told before any file is looked at.
    request.filter->mode = ScanFilter::Since;
    request.filter->scanTime = u"not a time"_s;
    Catalogue none;
    const TaskRun bad = runScanTask(none, request);
    EXPECT_EQ(bad.result.status, ScanResult::BadTimeFormat);
    EXPECT_EQ(bad.result.errorText, u"错误的时间格式"_s);
    EXPECT_EQ(bad.result.found, 0);
    EXPECT_TRUE(bad.result.unlisted.isEmpty());
    EXPECT_TRUE(bad.progress.empty());
    EXPECT_EQ(none.list().count(), 0);
}

// A task cancelled at any point ends: also while it waits for a chunk that the readers, seeing
// the cancel, no longer take (that wait once lasted for ever, and the window's end with it).
TEST(ScanCardTest, TaskCancelledAtAnyPointEnds)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString card = tmp.path() + u"/DCIM"_s;
    ASSERT_TRUE(QDir().mkpath(card));
    // Files that are no JPEG: each is read and judged damaged, which is work enough for readers.
    for (int i = 0; i < 3000; ++i) {
        QFile f(card + u"/P%1.JPG"_s.arg(i, 5, 10, QChar(u'0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no photo");
    }
    ScanRequest request;
    request.folder = card;
    request.scanRoot = tmp.path();
    request.filter = ScanFilter{};
    for (int delayUs = 0; delayUs < 60000; delayUs += 2000) {
        Catalogue catalogue;
        TaskRunner runner;
        bool finished = false;
        ScanHandlers handlers;
        handlers.finished = [&](const ScanResult &) { finished = true; };
        const TaskHandle task = startScanTask(runner, catalogue, request, std::move(handlers));
        // Cancel points spread over the walk and the reading; the posts wait meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        task.cancel();
        ASSERT_TRUE(task.wait(20000)) << "cancelled after " << delayUs << " us";
        QCoreApplication::processEvents();
        EXPECT_FALSE(finished);
    }
}
