// A copied card of current aircraft, scanned and exported by day: each video (and its record)
// goes under the day its record was made, not the day of the copy.

#include "catalogue/Catalogue.h"
#include "catalogue/Scan.h"
#include "ExportTestHost.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

struct CardVideo
{
    QString path;
    QString fileTime;   // the manifest's "time": the copy's
    QString recordTime; // empty for a record without dates
    bool sidecar = false;
};

// Makes a card with these options and copied times, scans it, exports it by day and checks
// where each video and its record went.
void exportCardByDay(const QStringList &options)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString card = tmp.path() + u"/card"_s;
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + u"/make-card"_s,
            QStringList{u"--out"_s, card, u"--photos"_s, u"0"_s, u"--no-hidden"_s,
                        u"--copied-times"_s, u"--quiet"_s} +
                options);
    ASSERT_TRUE(p.waitForFinished(240000)) << "make-card did not finish";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile mf(card + u".manifest.json"_s);
    ASSERT_TRUE(mf.open(QIODevice::ReadOnly));
    std::vector<CardVideo> videos;
    for (const QJsonValue &v : QJsonDocument::fromJson(mf.readAll()).object()[u"files"].toArray()) {
        const QJsonObject f = v.toObject();
        if (f[u"type"].toString() != u"video")
            continue;
        videos.push_back({card + u'/' + f[u"path"].toString(), f[u"time"].toString(),
                          f[u"record_time"].toString(),
                          f[u"record"].toObject()[u"sidecar"].toBool()});
    }
    ASSERT_GE(videos.size(), 2u);

    QStringList paths;
    listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
    Catalogue cat;
    const ScanResult res = addMediaFiles(cat, paths, card, nullptr);
    ASSERT_EQ(res.status, ScanResult::Done) << res.errorText.toStdString();
    ASSERT_EQ(cat.list().count(), int(videos.size()));

    TestHost host;
    const QString out = tmp.path() + u"/out"_s;
    QDir().mkpath(out);
    host.s.outPath = out;
    host.s.folderRule = u"日期"_s;
    for (int r = 0; r < cat.list().count(); ++r) {
        const MediaItem *item = cat.itemForRow(r);
        ASSERT_NE(item, nullptr);
        host.rows.push_back({item->fileName, formatKind(item->kind), u"未知"_s,
                             cat.list().subItem(r, kSubTime), cat.sourcePath(r)});
    }
    runExport(host);
    EXPECT_EQ(host.error, u""_s) << host.error.toStdString();
    for (const FileDecision &f : host.account.files)
        EXPECT_EQ(f.action, FileAction::Copy)
            << f.source.toStdString() << ": " << f.reason.toStdString();
    EXPECT_EQ(host.account.end, ExportAccount::End::Done);

    const QStringList exported = filesBelow(out);
    for (const CardVideo &v : videos) {
        // Without dates in the record (the compact form) the file's time is all there is.
        const QString time = v.recordTime.isEmpty() ? v.fileTime : v.recordTime;
        const QDateTime at = QDateTime::fromString(time, u"yyyy/MM/dd hh:mm:ss"_s);
        ASSERT_TRUE(at.isValid()) << time.toStdString();
        const QString stem =
            at.toString(u"yyyy-MM-dd"_s) + u"/V-"_s + at.toString(u"yyyyMMddhhmmss"_s);
        const QString ext = v.path.mid(v.path.lastIndexOf(u'.'));
        EXPECT_TRUE(exported.contains(stem + ext))
            << v.path.toStdString() << " not at " << (stem + ext).toStdString() << " in "
            << exported.join(u' ').toStdString();
        EXPECT_EQ(readAll(out + u'/' + stem + ext), readAll(v.path));
        if (v.sidecar) {
            EXPECT_TRUE(exported.contains(stem + u".SRT"_s)) << v.path.toStdString();
        }
    }
    // The copy's day (the files' times) holds only the videos whose records carry no dates.
    int undated = 0;
    for (const CardVideo &v : videos)
        undated += v.recordTime.isEmpty() ? 1 : 0;
    const QString copyDay = QDateTime::fromString(videos[0].fileTime, u"yyyy/MM/dd hh:mm:ss"_s)
                                .toString(u"yyyy-MM-dd"_s);
    EXPECT_NE(videos[0].recordTime, QString());
    EXPECT_EQ(
        exported.filter(QRegularExpression(u"^"_s + copyDay + u"/V-.*\\.(MOV|MP4|mp4)$"_s)).size(),
        undated)
        << exported.join(u' ').toStdString();
}

TEST(RecordExportTest, VideosGoUnderTheDayOfTheirRecordNotOfTheCopy)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed: the card's clips would be stubs";
    exportCardByDay({u"--videos"_s, u"6"_s, u"--seed"_s, u"3"_s, u"--record-form"_s, u"mixed"_s,
                     u"--record-variants"_s, u"--record-place"_s, u"mixed"_s, u"--record-no-fix"_s,
                     u"1"_s, u"--clip-fps"_s, u"10"_s});
}

// Videos of over 32 MB: each one's copy is sent to be named on the next row, while the others
// still wait; none of them may count as failed for that.
TEST(RecordExportTest, LargeVideosAndTheirRecordsAllArrive)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    exportCardByDay({u"--videos"_s, u"3"_s, u"--seed"_s, u"4"_s, u"--stub-videos"_s,
                     u"--video-bytes"_s, u"40000000"_s, u"--padding"_s, u"sparse"_s});
}

} // namespace
