// The one flight-record reader: every form, its variations and damage, the encodings, large
// records, and the record inside a clip.
#include "metadata/FlightRecordParse.h"
#include "metadata/FlightRecord.h"
#include "metadata/Position.h"
#include "tests/support/FifoRescue.h"
#include "tests/support/PhotoWriter.h"
#include "tests/support/RecordForms.h"
#include "tests/support/SrtText.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds the expected recorded time in UTC, with milliseconds defaulting to 0.
QDateTime fields(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// What a text gives: the entries, the first with a position, and one chosen entry's distance.
struct Expected
{
    size_t entries = 0;
    // This index is compared exactly, so a record whose early entries lack a position must still
    // have those entries counted.
    int firstPositioned = -1; // index of the first entry with a position; -1: none
    double lon = 0, lat = 0;
    // A default (invalid) time means entry 0 is expected to carry no recorded time.
    QDateTime firstTime = {}; // recorded time of entry 0
    QString timeText = {};    // its text
    int distanceOf = -1;      // the entry whose distance is checked
    double distance = 0;
    // NAN means the altitude is not checked. The loop in the test skips these fields when they are
    // NaN.
    double absAlt = NAN, relAlt = NAN; // of the first positioned entry, where given
};

// Two blocks, each with a sequence number, a time span, a HOME line with a date, a GPS line with
// altitude and barometer, and camera settings. Both blocks share the same home.
const char *const kDescribed = "1\r\n00:00:00,000 --> 00:00:01,000\r\n"
                               "HOME(113.9500,22.5300) 2016.05.18 16:06:40\r\n"
                               "GPS(113.9516,22.5348,17) BAROMETER:30.5\r\n"
                               "ISO:100 Shutter:60 EV:0 Fnum:F2.8\r\n\r\n"
                               "2\r\n00:00:01,000 --> 00:00:02,000\r\n"
                               "HOME(113.9500,22.5300) 2016.05.18 16:06:41\r\n"
                               "GPS(113.9520,22.5350,18) BAROMETER:31.0\r\n"
                               "ISO:100 Shutter:60 EV:0 Fnum:F2.8\r\n\r\n";

TEST(FlightRecordParseTest, EveryFormAndItsVariations)
{
    // d0 is the distance from the home to the first GPS fix. The described cases expect it as
    // entry 0's distance.
    const double d0 = geoDistance(113.95, 22.53, 113.9516, 22.5348);
    const QString described = QString::fromLatin1(kDescribed);
    const QString perFrame = perFrameRecordText({});
    // 40 leading frames without a fix, and LF line ends. The expectations show latitude growing by
    // 1e-6 per frame, so frame 40 sits at 30.260512 + 40e-6.
    PerFrameRecord beforeFix;
    beforeFix.zeroFrames = 40;
    beforeFix.eol = u"\n"_s;
    const struct
    {
        const char *name;
        QString text;
        Expected x;
    } cases[] = {
        {"described",
         described,
         {2, 0, 113.9516, 22.5348, fields(2016, 5, 18, 16, 6, 40), u"2016.05.18 16:06:40"_s, 0, d0,
          17, 30.5}},
        {"described LF",
         QString(described).replace(u"\r\n"_s, u"\n"_s),
         {2, 0, 113.9516, 22.5348, fields(2016, 5, 18, 16, 6, 40), u"2016.05.18 16:06:40"_s, 0,
          d0}},
        {"described CR",
         QString(described).replace(u"\r\n"_s, u"\r"_s),
         {2, 0, 113.9516, 22.5348, fields(2016, 5, 18, 16, 6, 40), u"2016.05.18 16:06:40"_s}},
        {"altitude with unit, letter case, blanks, tags",
         u"1\n00:00:00.000-->00:00:01.000\n<font size=\"28\">home ( 113.95 , 22.53 ) "
         "2016.05.18 16:06:40\ngps( 113.9516 ,22.5348, 12.0M ) barometer : 1.9M</font>\n"_s,
         {1, 0, 113.9516, 22.5348, fields(2016, 5, 18, 16, 6, 40), u"2016.05.18 16:06:40"_s, 0, d0,
          12.0, 1.9}},
        {"described, no fix in the first block",
         QString(described).replace(u"GPS(113.9516,22.5348,17)"_s, u"GPS(0.0,0.0,0)"_s),
         {2, 1, 113.9520, 22.5350, fields(2016, 5, 18, 16, 6, 40), u"2016.05.18 16:06:40"_s}},
        {"per frame",
         perFrame,
         {60, 0, 120.150337, 30.260512, fields(2023, 5, 13, 14, 47, 6, 585),
          u"2023-05-13 14:47:06"_s, 0, 0.0, 45.3, 1.2}},
        {"per frame, 0,0 before the fix, LF",
         perFrameRecordText(beforeFix),
         // No home in this form: the first real position is the home.
         {60, 40, 120.150337, 30.260512 + 40e-6, fields(2023, 5, 13, 14, 47, 6, 585),
          u"2023-05-13 14:47:06"_s, 59,
          geoDistance(120.150337, 30.260512 + 40e-6, 120.150337, 30.260512 + 59e-6)}},
        {"per frame, comma milliseconds, \" : \"",
         u"1\r\n00:00:00,000 --> 00:00:00,016\r\nSrtCnt : 1, DiffTime : 16ms\r\n"
         "2023-05-13 14:47:06,585\r\n[iso : 100] [latitude : -33.856784] [longitude : "
         "151.215297] [rel_alt : 2.5 abs_alt : 60.1]\r\n"_s,
         {1, 0, 151.215297, -33.856784, fields(2023, 5, 13, 14, 47, 6, 585),
          u"2023-05-13 14:47:06"_s, 0, 0.0, 60.1, 2.5}},
        {"compact with home and distance",
         compactRecordText(3, 120.15, 30.26, true),
         {3, 0, 120.15, 30.26, QDateTime(), QString(), 2, 22.2, 15, 20.0}},
        {"compact without home, distance or height",
         compactRecordText(3, 120.15, 30.26, false),
         {3, 0, 120.15, 30.26, QDateTime(), QString(), 2,
          geoDistance(120.15, 30.26, 120.15, 30.2602), 15}},
        {"damaged lines: the block is passed over, the next is read",
         u"1\n00:00:00,000 --> 00:00:01,000\nHOME(113.95,22.53) 2016.05.18 16:06:40\n"
         "GPS(abc,22.5348,17)\n\n2\n00:00:01,000 --> 00:00:02,000\nHOME(113.95,22.53) "
         "2016.05.18 16:06:41\nGPS(113.9516,22.5348\n\n3\n00:00:02,000 --> 00:00:03,000\n"
         "HOME(113.95,22.53) 2016.05.18 16:06:42\nGPS(113.9516,22.5348,17)\n"_s,
         {3, 2, 113.9516, 22.5348, fields(2016, 5, 18, 16, 6, 40), u"2016.05.18 16:06:40"_s, 2,
          d0}},
        {"out of range and not a number",
         u"1\n00:00:00,000 --> 00:00:01,000\nGPS(200.5,22.5,1)\n\n2\n00:00:01,000 --> "
         "00:00:02,000\n[latitude: 95.0] [longitude: 120.1]\n\n3\n00:00:02,000 --> 00:00:03,000\n"
         "GPS(nan,inf,1)\n"_s,
         {3, -1}},
        {"missing date and time",
         u"1\n00:00:00,000 --> 00:00:01,000\nGPS(113.9516,22.5348,17)\n"_s,
         {1, 0, 113.9516, 22.5348, QDateTime(), QString()}},
        {"impossible date",
         u"1\n00:00:00,000 --> 00:00:01,000\n2023-02-30 10:00:00\n"_s,
         {1, -1, 0, 0, QDateTime(), QString()}},
        {"no time line",
         u"HOME(113.95,22.53) 2016.05.18 16:06:40\nGPS(113.9516,22.5348,17)\n"_s,
         {0, -1}},
        {"empty", QString(), {0, -1}},
    };
    // Each case checks, in order, the entry count, the index of the first entry with a position,
    // entry 0's time, that entry's position and altitudes, and one entry's distance. An empty
    // result stops after the index check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FlightEntry> entries = parseFlightRecordText(c.text);
        ASSERT_EQ(entries.size(), c.x.entries);
        int first = -1;
        for (size_t k = 0; k < entries.size() && first < 0; ++k)
            if (entries[k].position)
                first = int(k);
        ASSERT_EQ(first, c.x.firstPositioned);
        // With no entries, the index check above has already asserted that no entry has a
        // position, so nothing else can be checked.
        if (entries.empty())
            continue;
        EXPECT_EQ(entries[0].recorded, c.x.firstTime);
        EXPECT_EQ(entries[0].recordedText, c.x.timeText);
        if (first >= 0) {
            const FlightEntry &e = entries[size_t(first)];
            EXPECT_NEAR(e.position->longitude, c.x.lon, 1e-9);
            EXPECT_NEAR(e.position->latitude, c.x.lat, 1e-9);
            if (!std::isnan(c.x.absAlt)) {
                ASSERT_TRUE(e.absAltitude.has_value());
                EXPECT_NEAR(*e.absAltitude, c.x.absAlt, 1e-9);
            }
            if (!std::isnan(c.x.relAlt)) {
                ASSERT_TRUE(e.relAltitude.has_value());
                EXPECT_NEAR(*e.relAltitude, c.x.relAlt, 1e-9);
            }
        }
        if (c.x.distanceOf >= 0) {
            const FlightEntry &e = entries[size_t(c.x.distanceOf)];
            ASSERT_TRUE(e.distance.has_value());
            EXPECT_NEAR(*e.distance, c.x.distance, 1e-6);
        }
    }
}

// Spans come back as start and end milliseconds. "01:02:03,004" gives 3600000 + 120000 + 3000 + 4
// = 3723004. A fraction ".5" reads as 500 ms, so fractions are decimal seconds and not a count of
// milliseconds.
TEST(FlightRecordParseTest, TimesInTheClip)
{
    const struct
    {
        const char *line;
        qint64 start, end;
    } spans[] = {
        {"00:00:01,000 --> 00:00:02,000", 1000, 2000},
        {"00:00:01.5-->00:00:02.033", 1500, 2033},
        {" 01:02:03 , 004  -->  01:02:03,021 ", 3723004, 3723021},
        {"<b>00:10:00,000 --> 00:10:01,000</b>", 600000, 601000},
    };
    for (const auto &s : spans) {
        const auto span = parseTimeSpan(QString::fromLatin1(s.line));
        ASSERT_TRUE(span.has_value()) << s.line;
        EXPECT_EQ(span->first, s.start) << s.line;
        EXPECT_EQ(span->second, s.end) << s.line;
    }
    // A single-dash arrow, a missing start, non-numeric times and an empty line all give no span.
    for (const char *bad : {"00:00:01,000 -> 00:00:02,000", "--> 00:00:02,000", "a --> b", ""})
        EXPECT_FALSE(parseTimeSpan(QString::fromLatin1(bad)).has_value()) << bad;
}

// A stream's events are read like blocks; the sink ends the reading when it has enough.
TEST(FlightRecordParseTest, EventsAndTheSinkStopping)
{
    int seen = 0;
    // The sink returns true to go on. Returning false at the first entry with a position ends the
    // reading.
    FlightRecordParser parser([&seen](const FlightEntry &e) {
        ++seen;
        return !e.position;
    });
    // An event at 0,0 counts as no position, so the sink asks for more and addEvent returns true.
    EXPECT_TRUE(parser.addEvent(0, 33, u"[latitude: 0.0] [longitude: 0.0]"_s));
    EXPECT_FALSE(parser.addEvent(33, 66, u"[latitude: 30.1] [longitude: 120.2]"_s));
    // After the sink has stopped the reading, a further event is not handed to the sink, so seen
    // stays at 2.
    EXPECT_FALSE(parser.addEvent(66, 99, u"[latitude: 30.1] [longitude: 120.2]"_s));
    EXPECT_EQ(seen, 2);
}

// Each test gets its own temporary directory, and path joins a relative name onto it.
class FlightRecordFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    QString path(const QString &rel) const { return m_tmp.path() + u'/' + rel; }

    QTemporaryDir m_tmp;
};

// The same text is written in five byte forms, and both the decoder and the head reader must
// recover it from each. The head's time is the one srtText's block carries, as the expectations
// show.
TEST_F(FlightRecordFileTest, EncodingsByMarkThenUtf8ThenGbk)
{
    // The Chinese text shows whether the decoding was right; the position that it was read.
    const QString text = srtText(u"GPS(113.9542,22.5398,17) 备注:飞行记录"_s);
    QStringEncoder utf16le(QStringConverter::Utf16LE);
    QStringEncoder utf16be(QStringConverter::Utf16BE);
    QStringEncoder gbk("GBK");
    ASSERT_TRUE(gbk.isValid());
    const QByteArray gbkBytes = gbk.encode(text);
    // If the GBK bytes equalled the UTF-8 bytes, the GBK case would prove nothing. This check
    // makes sure they differ.
    ASSERT_NE(gbkBytes, text.toUtf8());
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"utf8", text.toUtf8()},
        {"utf8-bom", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf16le-bom", "\xFF\xFE" + QByteArray(utf16le.encode(text))},
        {"utf16be-bom", "\xFE\xFF" + QByteArray(utf16be.encode(text))},
        {"gbk", gbkBytes},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeRecordText(c.bytes), text) << c.name;
        const QString p = path(u"%1.SRT"_s.arg(QLatin1String(c.name)));
        ASSERT_TRUE(writeBytes(p, c.bytes));
        const FlightRecordHead head = readFlightRecordHead(p);
        EXPECT_EQ(head.position, u"113.9542,22.5398"_s) << c.name;
        EXPECT_EQ(head.recorded, fields(2016, 5, 1, 10, 20, 30)) << c.name;
    }
    // GBK text far into a record that begins as plain ASCII (past the first piece read).
    const QString late = QString::fromLatin1(kDescribed).repeated(2000) +
                         srtText(u"GPS(1.5,2.5,3) 备注"_s).replace(u"HOME"_s, u"主页"_s);
    std::vector<FlightEntry> entries;
    ASSERT_TRUE(writeBytes(path("late.SRT"), gbk.encode(late)));
    readFlightEntries(path("late.SRT"), [&](const FlightEntry &e) {
        entries.push_back(e);
        return true;
    });
    ASSERT_EQ(entries.size(), 4001u);
    ASSERT_TRUE(entries.back().position.has_value());
    // The longitude is kept as the text it was written as, "1.5".
    EXPECT_EQ(entries.back().position->longitudeText, u"1.5"_s);
}

// A record of 100,000 frames is read whole and in order; the scan reads only its head.
TEST_F(FlightRecordFileTest, LargePerFrameRecord)
{
    // At 50 fps each frame lasts 20 ms, so the last frame starts at 99999 × 20 = 1,999,980 ms.
    // With 3 frames lacking a fix, the first position is 30.260512 + 3e-6 = 30.260515.
    PerFrameRecord r;
    r.frames = 100000;
    r.fps = 50;
    r.zeroFrames = 3;
    const QByteArray bytes = perFrameRecordText(r).toUtf8();
    // More than 20 MiB for 100,000 frames means more than about 210 bytes a frame, which the
    // bounded read below relies on.
    ASSERT_GT(bytes.size(), 20 * 1024 * 1024);
    ASSERT_TRUE(writeBytes(path("big.SRT"), bytes));
    qint64 count = 0;
    FlightEntry last;
    const FlightRecordReading reading =
        readFlightEntries(path("big.SRT"), [&](const FlightEntry &e) {
            ++count;
            last = e;
            return true;
        });
    EXPECT_EQ(reading.source, FlightRecordSource::Sidecar);
    // cut reports whether the reading stopped at a byte bound. With no bound given, the whole file
    // is read.
    EXPECT_FALSE(reading.cut);
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(last.startMs, 99999 * 20);
    EXPECT_EQ(last.recorded, r.start.addMSecs(99999 * 20));
    ASSERT_TRUE(last.position.has_value());
    EXPECT_NEAR(last.position->latitude, r.latitude + 1e-6 * 99999, 1e-9);
    // With no home line in this form, distance is measured from the first real position, frame 3,
    // to the last frame.
    EXPECT_NEAR(*last.distance,
                geoDistance(r.longitude, r.latitude + 3e-6, r.longitude, r.latitude + 1e-6 * 99999),
                1e-6);

    const FlightRecordHead head = readFlightRecordHead(path("big.SRT"));
    EXPECT_EQ(head.position, u"120.150337,30.260515"_s);
    EXPECT_EQ(head.recorded, r.start);

    // A bound: read only so far, and said so.
    count = 0;
    // The bound here is 1 MiB. At roughly 210 bytes a frame that is at most about 5,000 frames,
    // inside the expected range of 1,000 to 10,000.
    const FlightRecordReading bounded = readFlightEntries(
        path("big.SRT"),
        [&](const FlightEntry &) {
            ++count;
            return true;
        },
        1024 * 1024);
    EXPECT_TRUE(bounded.cut);
    EXPECT_GT(count, 1000);
    EXPECT_LT(count, 10000);
}

// Endless lines without a block, and one endless line: read through, nothing kept.
TEST_F(FlightRecordFileTest, RecordsWithoutBlocksOrLineBreaks)
{
    // 200,000 four-byte lines, 800,000 bytes in all, come before the only real block, and the
    // position in that block must still be found.
    QByteArray shortLines;
    for (int i = 0; i < 200000; ++i)
        shortLines += "x 1\n";
    ASSERT_TRUE(writeBytes(path("lines.SRT"), shortLines + srtText("GPS(7.5,8.5,1)").toUtf8()));
    EXPECT_EQ(readSrtPosition(path("lines.SRT")), u"7.5,8.5"_s);
    // A 3 MiB line with no line break gives no position instead of a result.
    ASSERT_TRUE(writeBytes(path("one-line.SRT"), QByteArray(3 * 1024 * 1024, 'y')));
    EXPECT_EQ(readSrtPosition(path("one-line.SRT")), QString::fromUtf16(kNoPosition));
}

// The record inside the clip: read when no .SRT lies beside it; an .SRT beside it wins, and one
// that is no regular file counts as none.
TEST_F(FlightRecordFileTest, RecordInsideTheClip)
{
    PerFrameRecord r;
    // 45 frames at 15 fps, so frame 15 starts at 1000 ms. Two frames lack a fix, so the first
    // position is 30.260512 + 2e-6 = 30.260514.
    r.frames = 45;
    r.fps = 15;
    r.zeroFrames = 2;
    r.eol = u"\n"_s;
    ASSERT_TRUE(writeBytes(path("rec.srt"), perFrameRecordText(r).toUtf8()));
    const QString clip = path("in/CLIP.MP4");
    ASSERT_TRUE(QDir().mkpath(path("in")));
    // An empty error text means the clip with the embedded record was built.
    const QString error = makeClipWithRecord(clip, path("rec.srt"), 3);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    std::vector<FlightEntry> entries;
    const auto collect = [&entries](const FlightEntry &e) {
        entries.push_back(e);
        return true;
    };
    const FlightRecordReading inside = readFlightEntries(clip, collect);
    EXPECT_EQ(inside.source, FlightRecordSource::Embedded);
    ASSERT_EQ(entries.size(), 45u);
    EXPECT_EQ(entries[15].startMs, 1000);
    EXPECT_EQ(entries[15].recorded, r.start.addMSecs(1000));
    EXPECT_FALSE(entries[1].position.has_value());
    ASSERT_TRUE(entries[2].position.has_value());
    const FlightRecordHead head = readFlightRecordHead(clip);
    EXPECT_EQ(head.position, u"120.150337,30.260514"_s);
    EXPECT_EQ(head.recorded, r.start);

    // A FIFO beside it is no record: the stream is read, and nothing waits on the FIFO.
    ASSERT_TRUE(makeFifo(path("in/CLIP.SRT")));
    FifoRescuer rescuer({path("in/CLIP.SRT")});
    EXPECT_EQ(readFlightRecordHead(clip).position, u"120.150337,30.260514"_s);
    rescuer.finish();
    EXPECT_FALSE(rescuer.rescued());
    // The FIFO has to be removed before a real sidecar can be written under the same name.
    ASSERT_TRUE(QFile::remove(path("in/CLIP.SRT")));

    // The .SRT beside the clip wins.
    ASSERT_TRUE(writeBytes(path("in/CLIP.SRT"), srtText("GPS(113.9542,22.5398,17)").toUtf8()));
    entries.clear();
    EXPECT_EQ(readFlightEntries(clip, collect).source, FlightRecordSource::Sidecar);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(readSrtPosition(clip), u"113.9542,22.5398"_s);

    // A clip without a subtitle stream, and no clip at all.
    ASSERT_TRUE(writeBytes(path("none/X.MP4"), "not a clip"));
    EXPECT_EQ(readFlightEntries(path("none/X.MP4"), collect).source, FlightRecordSource::None);
    EXPECT_EQ(readFlightRecordHead(path("none/X.MP4")).position, QString::fromUtf16(kNoPosition));
    EXPECT_FALSE(readFlightRecordHead(path("none/X.MP4")).recorded.isValid());
}

} // namespace
