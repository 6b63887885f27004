// Whole cards of current aircraft through the scan and the location pass: every record form and
// its variants, every kind of text, records beside the clip and only inside it, and copied files
// whose times name the day of the copy. Each video gets its record's first real position, its
// record's first date and time, and the place of that position.
#include "catalogue/Catalogue.h"
#include "catalogue/LocationPass.h"
#include "catalogue/Scan.h"
#include "location/LocationCache.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

struct CardVideo
{
    QString path;       // full
    QString fileTime;   // the file's time, as the manifest's "time"
    QString position;   // record_position
    QString recordTime; // record_time; empty for a record without dates
    QJsonObject record; // the manifest's "record"
};

// Makes a card with make-card; its videos, in manifest order.
bool makeCard(const QString &out, const QStringList &options, std::vector<CardVideo> &videos,
              QString &error)
{
    const QString tool = QString::fromUtf8(ZOR_MAKE_CARD);
    const QString manifest = out + u".manifest.json"_s;
    QProcess proc;
    proc.start(tool,
               QStringList{u"--out"_s, out, u"--manifest"_s, manifest, u"--quiet"_s} + options);
    if (!proc.waitForFinished(240000) || proc.exitCode() != 0) {
        error = QString::fromUtf8(proc.readAllStandardError());
        return false;
    }
    QFile f(manifest);
    if (!f.open(QIODevice::ReadOnly)) {
        error = u"no manifest"_s;
        return false;
    }
    const QJsonArray all =
        QJsonDocument::fromJson(f.readAll()).object().value(u"files"_s).toArray();
    for (const QJsonValue &v : all) {
        const QJsonObject o = v.toObject();
        if (o.value(u"type"_s).toString() != u"video"_s)
            continue;
        if (o.value(u"stub"_s).toBool()) {
            error = u"the card's videos are stubs (no ffmpeg)"_s;
            return false;
        }
        videos.push_back({out + u'/' + o.value(u"path"_s).toString(), o.value(u"time"_s).toString(),
                          o.value(u"record_position"_s).toString(),
                          o.value(u"record_time"_s).toString(), o.value(u"record"_s).toObject()});
    }
    return !videos.empty();
}

// "lon,lat" as numbers; the record may write more decimals than the manifest's four.
bool samePosition(const QString &got, const QString &expected)
{
    const QStringList g = got.split(u',');
    const QStringList e = expected.split(u',');
    if (g.size() != 2 || e.size() != 2)
        return false;
    return std::abs(g[0].toDouble() - e[0].toDouble()) < 0.00006 &&
           std::abs(g[1].toDouble() - e[1].toDouble()) < 0.00006;
}

// Distinct places, one per card video, so that a place shown can only come from its own cell.
GeoPlace placeOf(int i)
{
    return {u"测试市"_s, u"第%1区"_s.arg(i), u"航点%1号"_s.arg(i)};
}
QString placeText(int i)
{
    const GeoPlace p = placeOf(i);
    return p.city + u' ' + p.district + u' ' + p.recommend;
}

class RecordCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).status, CacheOpenStatus::Created);
        if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed: the card's clips would be stubs";
    }
    void TearDown() override { closeLocationCache(); }

    // Scans the card, runs the location pass over it against the test service (which knows the
    // cell of every video's position), and checks each video against the manifest.
    void checkCard(const QStringList &options, const QSet<QString> &formsExpected,
                   bool insideOnlyExpected)
    {
        const QString card = m_dir.filePath(u"card%1"_s.arg(m_cards++));
        std::vector<CardVideo> videos;
        QString error;
        ASSERT_TRUE(makeCard(card, options, videos, error)) << error.toStdString();

        GeoTestServer server;
        QSet<QString> forms;
        bool insideOnly = false;
        for (size_t i = 0; i < videos.size(); ++i) {
            const QStringList p = videos[i].position.split(u',');
            ASSERT_EQ(p.size(), 2);
            ASSERT_NE(videos[i].position, u"0.0000,0.0000"_s) << videos[i].path.toStdString();
            server.addCell(p[0].toDouble(), p[1].toDouble(), placeOf(int(i)));
            forms << videos[i].record.value(u"form"_s).toString();
            const bool inside = videos[i].record.value(u"in_clip"_s).toBool() &&
                                !videos[i].record.value(u"sidecar"_s).toBool();
            insideOnly = insideOnly || inside;
            EXPECT_EQ(!inside,
                      QFileInfo::exists(videos[i].path.left(videos[i].path.lastIndexOf(u'.')) +
                                        u".SRT"_s));
        }
        // The card is what the test means it to be.
        EXPECT_EQ(forms, formsExpected);
        EXPECT_EQ(insideOnly, insideOnlyExpected);

        QStringList paths;
        listFilesRecursive(card, QString::fromUtf16(kScanExtFilter), paths);
        Catalogue cat;
        const ScanResult res = addMediaFiles(cat, paths, card, nullptr);
        ASSERT_EQ(res.status, ScanResult::Done) << res.errorText.toStdString();
        ASSERT_EQ(res.added, int(videos.size()));

        LocationPassTiming timing;
        LocationPass pass(cat, timing);
        const GeocoderConfig cfg = server.config();
        bool more = true;
        for (int n = 0; more && n < 200; ++n) {
            more = pass.step(cfg);
            if (pass.requestUnderWay()) {
                ASSERT_TRUE(waitUntil([&] { return !pass.requestUnderWay(); }, 10000));
                more = pass.step(cfg);
            }
        }
        ASSERT_FALSE(more);

        for (size_t i = 0; i < videos.size(); ++i) {
            const CardVideo &v = videos[i];
            const QString what =
                v.path + u' ' +
                QString::fromUtf8(QJsonDocument(v.record).toJson(QJsonDocument::Compact).left(120));
            // The video's time is its record's first date and time; without dates in it, the
            // file's.
            const QString time = v.recordTime.isEmpty() ? v.fileTime : v.recordTime;
            const QString fileName = QFileInfo(v.path).fileName();
            const MediaItem *item = cat.item(itemKey(fileName, time));
            ASSERT_NE(item, nullptr) << what.toStdString() << " time " << time.toStdString();
            EXPECT_EQ(formatShootingTime(item->shootingTime), time) << what.toStdString();
            EXPECT_TRUE(samePosition(formatPosition(item->position), v.position))
                << what.toStdString() << ": " << formatPosition(item->position).toStdString()
                << " not " << v.position.toStdString();
            int row = -1;
            for (int r = 0; r < cat.list().count(); ++r)
                if (cat.sourcePath(r) == v.path)
                    row = r;
            ASSERT_GE(row, 0) << what.toStdString();
            EXPECT_EQ(cat.list().subItem(row, kSubPlace), placeText(int(i))) << what.toStdString();
            EXPECT_EQ(cat.list().subItem(row, kSubTime), time) << what.toStdString();
        }
    }

    QTemporaryDir m_dir;
    int m_cards = 0;
};

// Every form with both variants, every kind of text, the record beside the clip, in it too, or
// only in it; the first seconds before the satellite fix; times of a copy weeks later.
TEST_F(RecordCardTest, EveryFormTextAndPlaceScansToItsRecordsPositionTimeAndPlace)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    checkCard({u"--photos"_s,
               u"0"_s,
               u"--videos"_s,
               u"6"_s,
               u"--no-hidden"_s,
               u"--seed"_s,
               u"11"_s,
               u"--record-form"_s,
               u"mixed"_s,
               u"--record-variants"_s,
               u"--record-text"_s,
               u"mixed"_s,
               u"--record-place"_s,
               u"mixed"_s,
               u"--record-no-fix"_s,
               u"1"_s,
               u"--clip-fps"_s,
               u"10"_s,
               u"--clip-seconds"_s,
               u"3"_s,
               u"--copied-times"_s},
              {u"legacy"_s, u"bracketed"_s, u"compact"_s}, true);
}

// Each form with its record only inside the clip, no .SRT beside it.
TEST_F(RecordCardTest, EachFormOnlyInsideTheClip)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    checkCard({u"--photos"_s, u"0"_s, u"--videos"_s, u"3"_s, u"--no-hidden"_s, u"--seed"_s, u"12"_s,
               u"--record-form"_s, u"mixed"_s, u"--record-place"_s, u"inside"_s,
               u"--record-no-fix"_s, u"1"_s, u"--clip-fps"_s, u"30"_s, u"--copied-times"_s},
              {u"legacy"_s, u"bracketed"_s, u"compact"_s}, true);
}

// Each form alone on a card of its own kind of aircraft, beside the clip, in UTF-16 and with
// BOM: one form per card, as a user's card has.
TEST_F(RecordCardTest, OneCardPerKindOfAircraft)
{
    ZOR_SKIP_WITH_A_CHILD_UNDER_TSAN();
    const struct
    {
        const char *form;
        const char *text;
    } cases[] = {{"legacy", "bom"}, {"bracketed", "utf16"}, {"compact", "crlf"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        checkCard({u"--photos"_s, u"0"_s, u"--videos"_s, u"2"_s, u"--no-hidden"_s,
                   u"--record-form"_s, QString::fromLatin1(c.form), u"--record-variants"_s,
                   u"--record-text"_s, QString::fromLatin1(c.text), u"--record-no-fix"_s, u"2"_s,
                   u"--clip-fps"_s, u"30"_s, u"--clip-seconds"_s, u"3"_s, u"--copied-times"_s},
                  {QString::fromLatin1(c.form)}, false);
    }
}

} // namespace
