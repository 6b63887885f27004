// A clip's record as a track, for each form the aircraft write: every real position in order,
// the decimals as written, both heights, the take-off point, the record inside the clip.
#include "metadata/FlightTrackRecord.h"
#include "tests/support/RecordForms.h"
#include "tests/support/SrtText.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

class FlightTrackRecordTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    QString path(const QString &rel) const { return m_tmp.path() + u'/' + rel; }
    // True only if the file opens and every UTF-8 byte is written; Truncate makes a second write
    // replace the old content.
    static bool write(const QString &p, const QString &text)
    {
        QFile f(p);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               f.write(text.toUtf8()) == text.toUtf8().size();
    }

    QTemporaryDir m_tmp;
};

// One record form, with what its first and last points, its home and its first time must read back
// as.
struct FormCase
{
    const char *what;
    QString text;
    int points;
    int decimals; // of latitude and longitude as written
    // The latitudes are compared after rounding to six decimals; firstLon is compared exactly.
    double firstLat, firstLon, lastLat;
    std::optional<double> altitude, gpsAltitude; // of the first point
    double homeLat, homeLon;
    // An invalid value means the first point's time is not checked.
    QDateTime firstTime;
};

} // namespace

TEST_F(FlightTrackRecordTest, EachFormGivesEveryPositionWithItsPrecision)
{
    PerFrameRecord frames;
    frames.frames = 40;
    // 40 frames, the first 3 without a fix, leave 37 points.
    frames.zeroFrames = 3;
    // The time the described form's first block must read as.
    const QDateTime t0(QDate(2016, 5, 1), QTime(10, 20, 30), Qt::UTC);
    // The described form over three blocks, the last without a fix.
    QString described = srtText(u"GPS(113.951612,22.534812,17) BAROMETER:1.9M"_s);
    // The second block's time range and clock reading are both moved one second later.
    described += u"\r\n"_s + srtText(u"GPS(113.951712,22.534912,18) BAROMETER:2.9M"_s)
                                 .replace(u"00:00:00,000 --> 00:00:01,000"_s,
                                          u"00:00:01,000 --> 00:00:02,000"_s)
                                 .replace(u"10:20:30"_s, u"10:20:31"_s);
    // A 0,0 block has no fix, so the described form yields two points, not three.
    described += u"\r\n"_s + srtText(u"GPS(0.0,0.0,0) BAROMETER:3.0M"_s)
                                 .replace(u"00:00:00,000 --> 00:00:01,000"_s,
                                          u"00:00:02,000 --> 00:00:03,000"_s);
    // For the per-frame form, the first point is frame 3, at 30.260512 + 3e-6 = 30.260515, and the
    // last is frame 39, at 30.260551. The compact forms step 0.0001 per point: 30.2605 + 4 ×
    // 0.0001 gives 30.2609 after five points. Without a home line, the home equals the first
    // position.
    const FormCase cases[] = {
        {"described", described, 2, 6, 22.534812, 113.951612, 22.534912, 17.0, 1.9, 22.53, 113.95,
         t0},
        {"per frame", perFrameRecordText(frames), 37, 6, 30.260512 + 3e-6, 120.150337,
         30.260512 + 39e-6, 45.3, 1.2, 30.260512 + 3e-6, 120.150337, frames.start.addMSecs(100)},
        {"compact with home", compactRecordText(5, 120.1503, 30.2605, true), 5, 4, 30.2605,
         120.1503, 30.2609, 15.0, 20.0, 30.2605, 120.1503, QDateTime()},
        {"compact without home", compactRecordText(4, -70.6693, -33.4489, false), 4, 4, -33.4489,
         -70.6693, -33.4486, 15.0, std::nullopt, -33.4489, -70.6693, QDateTime()},
    };
    for (const FormCase &c : cases) {
        // Labels any failure below with the form being read.
        SCOPED_TRACE(c.what);
        const QString clip = path(QString::fromLatin1(c.what) + u".MP4"_s);
        // The clip is not a real video, so the position can only come from the sidecar, and the
        // source must be Sidecar.
        ASSERT_TRUE(write(clip, u"not really a video"_s));
        ASSERT_TRUE(write(sidecarPath(clip), c.text));
        const ClipTrack got = readClipTrack(clip);
        EXPECT_EQ(got.source, FlightRecordSource::Sidecar);
        EXPECT_FALSE(got.stopped);
        EXPECT_EQ(got.track.clipFileName, QFileInfo(clip).fileName());
        ASSERT_EQ(got.track.points.size(), c.points);
        const TrackPoint &first = got.track.points.first();
        // Rounding through text makes sums such as 30.260512 + 3e-6 equal the value parsed from
        // the record's six written decimals.
        EXPECT_DOUBLE_EQ(first.position.latitude, QString::number(c.firstLat, 'f', 6).toDouble());
        EXPECT_DOUBLE_EQ(first.position.longitude, c.firstLon);
        EXPECT_DOUBLE_EQ(got.track.points.last().position.latitude,
                         QString::number(c.lastLat, 'f', 6).toDouble());
        EXPECT_EQ(first.position.latitudeDecimals, c.decimals);
        EXPECT_EQ(first.position.longitudeDecimals, c.decimals);
        EXPECT_EQ(first.altitude, c.altitude);
        EXPECT_EQ(first.gpsAltitude, c.gpsAltitude);
        if (c.firstTime.isValid()) {
            EXPECT_EQ(first.time, c.firstTime);
        }
        // Every form must give a home, including the one whose record has none.
        ASSERT_TRUE(got.track.home.has_value());
        EXPECT_DOUBLE_EQ(got.track.home->latitude, QString::number(c.homeLat, 'f', 6).toDouble());
        EXPECT_DOUBLE_EQ(got.track.home->longitude, c.homeLon);
        EXPECT_TRUE(hasTrackPosition(got.track));
    }
}

// The described form's take-off point is written with four decimals: the home keeps them.
TEST_F(FlightTrackRecordTest, WrittenHomeKeepsItsOwnDecimals)
{
    const QString clip = path(u"H.MP4"_s);
    ASSERT_TRUE(write(clip, u"x"_s));
    ASSERT_TRUE(write(sidecarPath(clip), srtText(u"GPS(113.95161,22.534812,17)"_s)));
    const ClipTrack got = readClipTrack(clip);
    ASSERT_TRUE(got.track.home.has_value());
    // The position has five and six decimals, yet the home keeps four of each.
    EXPECT_EQ(got.track.home->latitudeDecimals, 4);
    EXPECT_EQ(got.track.home->longitudeDecimals, 4);
}

TEST_F(FlightTrackRecordTest, NoRecordOrNoFixGivesNoPosition)
{
    const QString bare = path(u"BARE.MP4"_s);
    ASSERT_TRUE(write(bare, u"x"_s));
    // With no sidecar, the clip gives source None, no points and no home.
    const ClipTrack none = readClipTrack(bare);
    EXPECT_EQ(none.source, FlightRecordSource::None);
    EXPECT_TRUE(none.track.points.isEmpty());
    EXPECT_FALSE(none.track.home.has_value());

    PerFrameRecord r;
    r.frames = 10;
    // Every frame is at 0,0, so the record is read but yields no position.
    r.zeroFrames = 10;
    const QString clip = path(u"ZERO.MP4"_s);
    ASSERT_TRUE(write(clip, u"x"_s));
    ASSERT_TRUE(write(sidecarPath(clip), perFrameRecordText(r)));
    const ClipTrack zero = readClipTrack(clip);
    EXPECT_EQ(zero.source, FlightRecordSource::Sidecar);
    EXPECT_FALSE(hasTrackPosition(zero.track));
    // Even without a fix, the record's start time is still reported.
    EXPECT_EQ(zero.recorded, r.start);
}

TEST_F(FlightTrackRecordTest, RecordInsideTheClip)
{
    PerFrameRecord r;
    r.frames = 30;
    r.fps = 10;
    r.eol = u"\n"_s;
    ASSERT_TRUE(write(path(u"rec.srt"_s), perFrameRecordText(r)));
    const QString clip = path(u"in/CLIP.MP4"_s);
    ASSERT_TRUE(QDir().mkpath(path(u"in"_s)));
    // An empty string means the clip was built; otherwise the string holds the error, printed
    // below.
    const QString error = makeClipWithRecord(clip, path(u"rec.srt"_s), 3);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const ClipTrack got = readClipTrack(clip);
    EXPECT_EQ(got.source, FlightRecordSource::Embedded);
    // All 30 frames come back as points, read from inside the clip rather than from a sidecar.
    ASSERT_EQ(got.track.points.size(), 30);
    EXPECT_EQ(got.track.points.first().time, r.start);
    // The last frame is index 29: 30.260512 + 29e-6 = 30.260541.
    EXPECT_DOUBLE_EQ(got.track.points.last().position.latitude, 30.260541);
    EXPECT_EQ(got.track.points.last().position.latitudeDecimals, 6);
}

TEST(WrittenDecimalsTest, CountsDigitsAsWritten)
{
    EXPECT_EQ(writtenDecimals(u"113.9500"_s), 4);
    // Blanks are trimmed, and a number with no decimal point has zero decimals.
    EXPECT_EQ(writtenDecimals(u" -70 "_s), 0);
    EXPECT_EQ(writtenDecimals(u"30.260512"_s), 6);
    // Text that is not a number returns the second argument.
    EXPECT_EQ(writtenDecimals(u"abc"_s, 5), 5);
}
