// The flight-record reader on real record files, a real place cache file and a geocoding
// service on 127.0.0.1.
#include "location/FlightRecordReader.h"
#include "location/LocationCache.h"
#include "tests/support/GeoTestServer.h"
#include "tests/support/RecordForms.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGps = QString::fromLatin1(kCacheTableGps);

TEST(FormatPlayTimeTest, ClockTextsOfPositions)
{
    const struct
    {
        qint64 us;
        const char *text;
    } cases[] = {
        {std::numeric_limits<qint64>::min(), "N/A"},
        {0, "00:00:00"},
        {994999, "00:00:00"},
        {995000, "00:00:01"},
        {1994999, "00:00:01"},
        {1995000, "00:00:02"},
        {59995000, "00:01:00"},
        {3600000000LL, "01:00:00"},
        {3599994999LL, "00:59:59"},
        {3599995000LL, "01:00:00"},
        {86399000000LL, "23:59:59"},
        {360000000000LL, "100:00:00"},
        {-4000, "00:00:00"},
        {std::numeric_limits<qint64>::max(), "2562047788:00:54"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatPlayTime(c.us), QString::fromUtf8(c.text)) << c.us;
}

TEST(BracketValueTest, CoordinatesAndTail)
{
    const struct
    {
        const char *line;
        const char *coordinates;
        const char *tail;
    } cases[] = {
        {"HOME(113.9500,22.5300) 2016.05.18 16:06:40", "113.9500,22.5300", "2016.05.18 16:06:40"},
        // Only the first two numbers; what follows the parentheses is the tail.
        {"GPS(113.9516,22.5348,17) BAROMETER:30.5", "113.9516,22.5348", "BAROMETER:30.5"},
        {"HOME(113.95,22.53,45.0)  2016.05.18 16:06:40 ", "113.95,22.53", "2016.05.18 16:06:40"},
        {"H(-43.2000,-22.5000) 2017.01.02 03:04:05", "-43.2000,-22.5000", "2017.01.02 03:04:05"},
        // A "(" first on the line counts as no parenthesised part.
        {"(113.95,22.53) 2016.05.18 16:06:40", "", ""},
        {"HOME 113.95,22.53", "", ""},
        {"", "", ""},
        {"HOME(113.95) x", "113.95", "x"},
        {"HOME(113.95,22.53", "", "HOME(113.95,22.53"},
        {"HOME)1,2(3,4", "", "1,2(3,4"},
    };
    for (const auto &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(bracketValue(line, BracketPart::Coordinates), QString::fromUtf8(c.coordinates))
            << c.line;
        EXPECT_EQ(bracketValue(line, BracketPart::Tail), QString::fromUtf8(c.tail)) << c.line;
    }
}

TEST(GeoDistanceTest, ArcsOfTheEllipsoid)
{
    EXPECT_EQ(geoDistance(113.9516, 22.5348, 113.9516, 22.5348), 0.0);
    // One degree along the equator: a * pi / 180.
    EXPECT_NEAR(geoDistance(0, 0, 1, 0), 111319.49, 0.5);
    // Against Vincenty's exact solution on WGS 84: one degree along a meridian from the equator,
    // a minute of latitude at 60 degrees.
    EXPECT_NEAR(geoDistance(10, 0, 10, 1), 110574.39, 2.0);
    EXPECT_NEAR(geoDistance(30, 60, 30, 60 + 1.0 / 60), 1856.87, 0.1);
    EXPECT_DOUBLE_EQ(geoDistance(113.95, 22.53, 113.9516, 22.5348),
                     geoDistance(113.9516, 22.5348, 113.95, 22.53));
    // South and west behave like north and east.
    EXPECT_NEAR(geoDistance(-43.2, -22.9, -43.2, -22.9 - 1.0 / 60),
                geoDistance(43.2, 22.9, 43.2, 22.9 + 1.0 / 60), 1e-6);
    // Long distances: Shenzhen to Chengdu, 1,333,861.5 m by Vincenty.
    EXPECT_NEAR(geoDistance(114.0579, 22.5431, 104.0665, 30.5723), 1333861.5, 20.0);
}

TEST(ShownPlaceTest, ThirdOfExactlyThreePieces)
{
    const struct
    {
        const char *place;
        const char *shown;
    } cases[] = {
        {"深圳市 南山区 科技园", "科技园"},
        {"未知", "未知"},
        {"...", "..."},
        {"深圳市 南山区", "深圳市 南山区"},
        {"深圳市 南山区 科技园 北区", "深圳市 南山区 科技园 北区"},
        // Runs of blanks separate like one.
        {"深圳市  南山区 科技园", "科技园"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shownPlace(QString::fromUtf8(c.place)), QString::fromUtf8(c.shown)) << c.place;
}

// ---------------------------------------------------------------------------------------------

struct Block
{
    int startSec;
    int endSec;
    QString home; // inside the parentheses
    QString time;
    QString gps; // inside the parentheses
};

QString clock(int s)
{
    return u"%1:%2:%3,000"_s.arg(s / 3600, 2, 10, QChar(u'0'))
        .arg(s / 60 % 60, 2, 10, QChar(u'0'))
        .arg(s % 60, 2, 10, QChar(u'0'));
}

QString key(int s)
{
    return clock(s).left(8);
}

QString recordText(const QList<Block> &blocks, const QString &eol = u"\r\n"_s)
{
    QString text;
    int n = 1;
    for (const Block &b : blocks) {
        text += QString::number(n++) + eol;
        text += clock(b.startSec) + u" --> "_s + clock(b.endSec) + eol;
        text += u"HOME("_s + b.home + u") "_s + b.time + eol;
        text += u"GPS("_s + b.gps + u") BAROMETER:30.5"_s + eol;
        text += u"ISO:100 Shutter:60 EV:0 Fnum:F2.8"_s + eol;
        text += eol;
    }
    return text;
}

// A flight over one minute cell near Shenzhen, one block a second.
QList<Block> flight(int seconds, int firstSec = 0)
{
    QList<Block> blocks;
    for (int s = firstSec; s < firstSec + seconds; ++s)
        blocks.append({s, s + 1, u"113.9500,22.5300"_s,
                       u"2016.05.18 16:06:%1"_s.arg(40 + s % 20, 2, 10, QChar(u'0')),
                       u"%1,22.5348,%2"_s.arg(113.9500 + 0.0001 * s, 0, 'f', 4).arg(10 + s)});
    return blocks;
}

const GeoPlace kNanshan{u"深圳市"_s, u"南山区"_s, u"科技园"_s};

class FlightRecordReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(openLocationCache(m_dir.filePath(u"Cha.mdb"_s)).isOpen());
        m_server.addCell(113.95, 22.5348, kNanshan);
    }
    void TearDown() override { closeLocationCache(); }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString write(const QString &name, const QList<Block> &blocks)
    {
        return write(name, recordText(blocks).toUtf8());
    }
    void read(const QString &path, qint64 durationUs = -1)
    {
        const std::atomic<bool> goOn{true};
        readFlightRecord(path, m_map, goOn, m_server.config(), durationUs);
    }
    SubtitleEntry at(int second) const
    {
        return m_map.entry(key(second)).value_or(SubtitleEntry{});
    }

    QTemporaryDir m_dir;
    GeoTestServer m_server;
    SubtitleMap m_map;
};

TEST_F(FlightRecordReaderTest, EntriesOfEachSecondWithDistanceAndPlace)
{
    read(write(u"FLIGHT_0001.SRT"_s, flight(5)));
    // Five blocks, six seconds: each block under its start and its end second.
    EXPECT_EQ(m_map.count(), 6);
    const SubtitleEntry e = at(3);
    EXPECT_EQ(e.time, u"2016.05.18 16:06:43"_s);
    EXPECT_EQ(e.longitude, u"113.9503"_s);
    EXPECT_EQ(e.latitude, u"22.5348"_s);
    EXPECT_EQ(e.location, u"科技园"_s);
    EXPECT_NEAR(e.distance, geoDistance(113.95, 22.53, 113.9503, 22.5348), 0.01);
    EXPECT_NEAR(e.distance, 532.4, 1.0);
    // The whole flight lies in one cell: one request, and the place is cached under the cell.
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(cacheGet(kGps, cellKey(113.9503, 22.5348)), u"深圳市 南山区 科技园"_s);
    // The request carries latitude first, converted into the service's system; the cache key
    // above is the GPS position's.
    const auto [lon, lat] = serviceLocation(u"113.9500"_s, u"22.5348"_s, m_server.config());
    EXPECT_NE(lon, u"113.9500"_s);
    EXPECT_EQ(m_server.requests().value(0).param(u"location"_s), lat + u',' + lon);
}

TEST_F(FlightRecordReaderTest, OverlappingSecondsHoldTheLaterBlock)
{
    QList<Block> blocks = flight(2);
    blocks[0].time = u"2016.05.18 16:06:40"_s;
    blocks[1].time = u"2016.05.18 16:06:41"_s;
    read(write(u"a.SRT"_s, blocks));
    EXPECT_EQ(at(0).time, u"2016.05.18 16:06:40"_s);
    EXPECT_EQ(at(1).time, u"2016.05.18 16:06:41"_s);
    EXPECT_EQ(at(2).time, u"2016.05.18 16:06:41"_s);
    EXPECT_EQ(m_map.count(), 3);
}

TEST_F(FlightRecordReaderTest, HomeEqualToAircraftIsDistanceZero)
{
    QList<Block> blocks = flight(1);
    blocks[0].home = u"113.9500,22.5348"_s;
    blocks[0].gps = u"113.9500,22.5348,0"_s;
    read(write(u"a.SRT"_s, blocks));
    ASSERT_TRUE(m_map.contains(key(0)));
    EXPECT_EQ(at(0).distance, 0.0f);
}

TEST_F(FlightRecordReaderTest, HomeLineWithThreeNumbersUsesTheFirstTwo)
{
    QList<Block> blocks = flight(1);
    blocks[0].home = u"113.9500,22.5300,999.9"_s;
    read(write(u"a.SRT"_s, blocks));
    EXPECT_NEAR(at(0).distance, geoDistance(113.95, 22.53, 113.95, 22.5348), 0.01);
}

TEST_F(FlightRecordReaderTest, PlacePiecesDecideWhatIsShown)
{
    // Four cells with their own places; a fifth the service does not know.
    m_server.addCell(114.05, 22.55, {u"深圳市"_s, u"福田区"_s, u"市民中心 北广场"_s});
    m_server.addCell(114.15, 22.55, {u"深圳市"_s, u""_s, u"东门"_s});
    m_server.addCell(114.25, 22.55, {u"深圳市"_s, u"盐田区"_s, u"大梅沙"_s});
    QList<Block> blocks = flight(5);
    blocks[1].gps = u"114.0500,22.5500,20"_s;
    blocks[2].gps = u"114.1500,22.5500,20"_s;
    blocks[3].gps = u"114.2500,22.5500,20"_s;
    blocks[4].gps = u"100.0000,40.0000,20"_s;
    // Blocks at even seconds only, so that no second is shared.
    for (int k = 0; k < blocks.size(); ++k) {
        blocks[k].startSec = 2 * k;
        blocks[k].endSec = 2 * k + 1;
    }
    read(write(u"a.SRT"_s, blocks));
    EXPECT_EQ(at(0).location, u"科技园"_s);
    EXPECT_EQ(at(2).location, u"深圳市 福田区 市民中心 北广场"_s); // four pieces
    EXPECT_EQ(at(4).location, u"深圳市  东门"_s);                  // two pieces
    EXPECT_EQ(at(6).location, u"大梅沙"_s);
    EXPECT_EQ(at(8).location, u"未知"_s);
    EXPECT_EQ(at(9).location, u"未知"_s);
    // The unknown place is not cached; the known ones are, as the service gave them.
    EXPECT_FALSE(cacheGet(kGps, cellKey(100.0, 40.0)).has_value());
    EXPECT_EQ(cacheGet(kGps, cellKey(114.25, 22.55)), u"深圳市 盐田区 大梅沙"_s);
}

TEST_F(FlightRecordReaderTest, CacheIsAskedFirstAndOnlyPlacesAreStored)
{
    // A cached cell costs no request.
    ASSERT_TRUE(cacheAdd(kGps, cellKey(113.9500, 22.5348), u"深圳市 南山区 缓存路"_s));
    read(write(u"cached.SRT"_s, flight(3)));
    EXPECT_EQ(at(1).location, u"缓存路"_s);
    EXPECT_EQ(m_server.requestCount(), 0);

    // The service refuses (over quota) then fails: used for their blocks, stored never; each
    // block of the cell asks again until a place comes.
    QList<Block> blocks = flight(4);
    for (Block &b : blocks)
        b.gps = u"120.1000,30.2000,50"_s;
    m_server.addCell(120.1, 30.2, {u"杭州市"_s, u"西湖区"_s, u"断桥"_s});
    m_server.queueAnswers({GeoAnswer::Status120, GeoAnswer::OtherStatus});
    read(write(u"busy.SRT"_s, blocks));
    EXPECT_EQ(at(0).location, u"..."_s);
    EXPECT_EQ(at(1).location, u"未知"_s); // second block: its start second
    EXPECT_EQ(at(2).location, u"断桥"_s);
    EXPECT_EQ(at(4).location, u"断桥"_s);
    EXPECT_EQ(m_server.requestCount(), 3);
    EXPECT_EQ(cacheGet(kGps, cellKey(120.1, 30.2)), u"杭州市 西湖区 断桥"_s);

    // A cached text that is no place is not trusted: asked again and replaced.
    ASSERT_TRUE(cachePut(kGps, cellKey(113.9500, 22.5348), u"..."_s));
    read(write(u"again.SRT"_s, flight(1)));
    EXPECT_EQ(at(0).location, u"科技园"_s);
    EXPECT_EQ(cacheGet(kGps, cellKey(113.9500, 22.5348)), u"深圳市 南山区 科技园"_s);
}

TEST_F(FlightRecordReaderTest, SouthAndWestGiveNegativeKeys)
{
    m_server.addCell(-43.2, -22.5, {u"Rio"_s, u"Centro"_s, u"Lapa"_s});
    QList<Block> blocks = flight(1);
    blocks[0].home = u"-43.2000,-22.4990"_s;
    blocks[0].gps = u"-43.2000,-22.5000,30"_s;
    read(write(u"rio.SRT"_s, blocks));
    EXPECT_EQ(at(0).longitude, u"-43.2000"_s);
    EXPECT_EQ(at(0).latitude, u"-22.5000"_s);
    EXPECT_EQ(at(0).location, u"Lapa"_s);
    EXPECT_NEAR(at(0).distance, 110.74, 0.5);
    EXPECT_EQ(cellKey(-43.2, -22.5), u"-43-12-22-30"_s);
    EXPECT_EQ(cacheGet(kGps, u"-43-12-22-30"_s), u"Rio Centro Lapa"_s);
}

TEST_F(FlightRecordReaderTest, FilesWithoutBlocksGiveAnEmptyMap)
{
    m_map.store(u"00:00:09"_s, u"00:00:10"_s, SubtitleEntry{}, std::atomic<bool>{true});
    const QString twoLines = u"1\r\n00:00:00,000 --> 00:00:01,000\r\n"_s;
    const QString noArrow = recordText(flight(3)).replace(u"-->"_s, u"->"_s);
    for (const QString &text : {QString(), twoLines, noArrow}) {
        read(write(u"x.SRT"_s, text.toUtf8()));
        EXPECT_TRUE(m_map.isEmpty()) << text.toStdString();
    }
    // A missing file: the map is cleared all the same.
    m_map.store(u"00:00:09"_s, u"00:00:10"_s, SubtitleEntry{}, std::atomic<bool>{true});
    read(m_dir.filePath(u"missing.SRT"_s));
    EXPECT_TRUE(m_map.isEmpty());
    EXPECT_EQ(m_server.requestCount(), 0);
}

// A damaged block is passed over and the reading goes on: one bad line of a long record costs
// its own second only. A damaged take-off point leaves the block's position, measured from the
// record's first position.
TEST_F(FlightRecordReaderTest, DamagedBlocksArePassedOver)
{
    const struct
    {
        const char *home;
        const char *gps;
        bool kept;
    } broken[] = {
        {"113.9500,22.5300", "no position", false}, {"", "113.95,22.53,1", true},
        {"113.9500", "113.95,22.53,1", true},       {"113.9500,22.5300", "abc,22.53,1", false},
        {"113.9500,nan", "113.95,22.53,1", true},
    };
    for (const auto &b : broken) {
        QList<Block> blocks = flight(6);
        for (int k = 0; k < blocks.size(); ++k) {
            blocks[k].startSec = 2 * k;
            blocks[k].endSec = 2 * k + 1;
        }
        blocks[2].home = QString::fromUtf8(b.home);
        blocks[2].gps = QString::fromUtf8(b.gps);
        QString text = recordText(blocks);
        // A line without parentheses at all.
        text.replace(u"HOME() "_s, u"HOME "_s).replace(u"GPS(no position)"_s, u"GPS"_s);
        read(write(u"broken.SRT"_s, text.toUtf8()));
        EXPECT_EQ(m_map.count(), b.kept ? 12 : 10) << b.home << " / " << b.gps;
        EXPECT_TRUE(m_map.contains(key(3)));
        EXPECT_EQ(m_map.contains(key(4)), b.kept) << b.home << " / " << b.gps;
        EXPECT_TRUE(m_map.contains(key(10)));
        if (b.kept) {
            EXPECT_NEAR(at(4).distance, geoDistance(113.95, 22.5348, 113.95, 22.53), 0.01);
        }
    }
}

// Blocks are found by their time lines, whatever their length.
TEST_F(FlightRecordReaderTest, LongerAndShorterBlocksAreFound)
{
    QList<Block> blocks = flight(3);
    for (int k = 0; k < blocks.size(); ++k) {
        blocks[k].startSec = 2 * k;
        blocks[k].endSec = 2 * k + 1;
    }
    QString longer = recordText(blocks);
    longer.replace(u"ISO:100"_s, u"ISO:100\r\nEXTRA LINE"_s);
    read(write(u"long.SRT"_s, longer.toUtf8()));
    EXPECT_EQ(m_map.count(), 6);

    QString shorter = recordText(blocks);
    shorter.replace(u"ISO:100 Shutter:60 EV:0 Fnum:F2.8\r\n"_s, QString());
    read(write(u"short.SRT"_s, shorter.toUtf8()));
    EXPECT_EQ(m_map.count(), 6);
    for (int s : {0, 2, 4})
        EXPECT_TRUE(m_map.contains(key(s))) << s;
}

TEST_F(FlightRecordReaderTest, EncodingsByMarkThenUtf8ThenGbk)
{
    QList<Block> blocks = flight(1);
    blocks[0].time = u"2016.05.18 16:06:40 北京时间"_s;
    const QString text = recordText(blocks, u"\n"_s);
    QStringEncoder gbk("GBK");
    ASSERT_TRUE(gbk.isValid());
    QStringEncoder utf16le(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QStringEncoder utf16be(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    const QByteArray gbkBytes = gbk.encode(text);
    ASSERT_NE(gbkBytes, text.toUtf8());
    const struct
    {
        const char *name;
        QByteArray bytes;
    } files[] = {
        {"utf8", text.toUtf8()},
        {"utf8bom", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf16le", utf16le.encode(text)},
        {"utf16be", utf16be.encode(text)},
        {"gbk", gbkBytes},
    };
    for (const auto &f : files) {
        read(write(QString::fromUtf8(f.name) + u".SRT"_s, f.bytes));
        EXPECT_EQ(at(0).time, u"2016.05.18 16:06:40 北京时间"_s) << f.name;
        EXPECT_EQ(at(0).location, u"科技园"_s) << f.name;
    }
    // CR alone ends lines too.
    read(write(u"cr.SRT"_s, recordText(blocks, u"\r"_s).toUtf8()));
    EXPECT_EQ(m_map.count(), 2);
}

// A record of one block a frame gives one entry a second: the first frame of each.
TEST_F(FlightRecordReaderTest, PerFrameRecordsGiveTheFirstEntryOfEachSecond)
{
    m_server.addCell(120.15, 30.26, {u"杭州市"_s, u"西湖区"_s, u"北山街道"_s});
    PerFrameRecord r;
    r.frames = 300; // ten seconds at 30 a second, the first half second before the fix
    r.zeroFrames = 15;
    read(write(u"frames.SRT"_s, perFrameRecordText(r).toUtf8()));
    EXPECT_EQ(m_map.count(), 10);
    EXPECT_EQ(at(0).time, u"2023-05-13 14:47:07"_s); // frame 15: 0.5 s after the first
    EXPECT_EQ(at(0).latitude, u"30.260527"_s);
    EXPECT_EQ(at(0).distance, 0.0f); // no home in this form: the first position is the home
    EXPECT_EQ(at(3).time, u"2023-05-13 14:47:09"_s);
    EXPECT_EQ(at(3).latitude, u"30.260602"_s); // frame 90
    EXPECT_NEAR(at(3).distance, geoDistance(120.150337, 30.260527, 120.150337, 30.260602), 0.01);
    EXPECT_EQ(at(3).location, u"北山街道"_s);
    EXPECT_FALSE(m_map.isCut());
    // One cell, one request, whatever the number of frames.
    EXPECT_EQ(m_server.requestCount(), 1);
}

// The loader keeps only the clip's length, and a record far larger than any real one of that
// length is read only so far, and says so.
TEST_F(FlightRecordReaderTest, TheClipsLengthBoundsTheReading)
{
    PerFrameRecord r;
    r.frames = 3000; // 100 s
    const QString record = write(u"long.SRT"_s, perFrameRecordText(r).toUtf8());
    read(record, 10 * 1000000LL);
    EXPECT_EQ(m_map.count(), 12); // 0..11: the last second still counts, nothing past it
    EXPECT_FALSE(m_map.contains(key(12)));
    EXPECT_FALSE(m_map.isCut()); // a record a little longer than its clip is no surprise

    // 8 MB of short lines without a block, then a block: read no further than a 2 s clip's
    // record can be long.
    QByteArray junk;
    junk.reserve(9 * 1024 * 1024);
    while (junk.size() < 8 * 1024 * 1024)
        junk += "0\n";
    const QString huge = write(u"huge.SRT"_s, junk + recordText(flight(2)).toUtf8());
    ASSERT_LT(flightRecordByteBound(2 * 1000000LL), 8 * 1024 * 1024);
    read(huge, 2 * 1000000LL);
    EXPECT_TRUE(m_map.isEmpty());
    EXPECT_TRUE(m_map.isCut());
    // Without the bound the block at the end is found.
    read(huge);
    EXPECT_EQ(m_map.count(), 3);
    EXPECT_FALSE(m_map.isCut());
}

// The loader is given the clip: its .SRT when there is one, else the record inside it.
TEST_F(FlightRecordReaderTest, TheRecordInsideTheClip)
{
    m_server.addCell(120.15, 30.26, {u"杭州市"_s, u"西湖区"_s, u"北山街道"_s});
    PerFrameRecord r;
    r.frames = 30;
    r.fps = 10;
    const QString rec = write(u"rec.srt"_s, perFrameRecordText(r).toUtf8());
    const QString clip = m_dir.filePath(u"CLIP.MP4"_s);
    const QString error = makeClipWithRecord(clip, rec, 3);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(QFile::remove(rec));
    read(clip, 3 * 1000000LL);
    EXPECT_EQ(m_map.count(), 3);
    EXPECT_EQ(at(2).time, u"2023-05-13 14:47:08"_s);
    EXPECT_EQ(at(2).location, u"北山街道"_s);

    write(u"CLIP.SRT"_s, recordText(flight(1)).toUtf8());
    read(clip, 3 * 1000000LL);
    EXPECT_EQ(m_map.count(), 2);
    EXPECT_EQ(at(0).location, u"科技园"_s);
}

// ---------------------------------------------------------------------------------------------

TEST_F(FlightRecordReaderTest, LoaderStoppedByANewVideoStoresNothingMore)
{
    // The first record's second block waits on a service that does not answer within the test.
    GeocoderConfig slow = m_server.config();
    slow.limits = HttpLimits{2000, 60000};
    QList<Block> first = flight(3, 10);
    first[1].gps = u"121.5000,31.2000,40"_s;
    m_server.setAnswer(GeoAnswer::Hang);
    ASSERT_TRUE(cacheAdd(kGps, cellKey(113.951, 22.5348), u"深圳市 南山区 科技园"_s));
    const QString firstPath = write(u"first.SRT"_s, first);
    const QString secondPath = write(u"second.SRT"_s, flight(3));

    FlightRecordLoaders loaders(m_map);
    loaders.start(firstPath, slow);
    const FlightRecordLoader *old = loaders.current();
    ASSERT_TRUE(waitUntil([&] { return m_server.requestCount() == 1; }));
    EXPECT_TRUE(m_map.contains(key(10)));
    EXPECT_TRUE(old->isRunning());

    // The next video: the old loader is asked to stop, gives up its request and stores nothing.
    loaders.start(secondPath, slow);
    EXPECT_FALSE(old->isRunning());
    ASSERT_TRUE(waitUntil([&] { return loaders.runningCount() == 0; }, 5000));
    EXPECT_EQ(m_map.count(), 4);
    for (int s : {0, 1, 2, 3})
        EXPECT_TRUE(m_map.contains(key(s))) << s;
    for (int s : {10, 11, 12, 13})
        EXPECT_FALSE(m_map.contains(key(s))) << s;
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_FALSE(loaders.current()->isRunning()); // ended by itself
}

TEST_F(FlightRecordReaderTest, LoadersThatHaveEndedAreNeverTouched)
{
    // Records that end at once (missing, empty) and real ones, replaced in quick succession;
    // sanitizer runs see any use of a loader after its end.
    const QString real = write(u"real.SRT"_s, flight(4));
    const QString empty = write(u"empty.SRT"_s, QByteArray());
    FlightRecordLoaders loaders(m_map);
    for (int k = 0; k < 20; ++k) {
        const QString path = k % 3 == 0 ? real : (k % 3 == 1 ? empty : m_dir.filePath(u"no.SRT"_s));
        loaders.start(path, m_server.config());
        if (k % 4 == 0)
            waitUntil([&] { return loaders.current()->hasEnded(); });
    }
    loaders.start(real, m_server.config());
    ASSERT_TRUE(waitUntil([&] { return loaders.runningCount() == 0; }));
    EXPECT_EQ(m_map.count(), 5);
    loaders.stop();
    loaders.stop();
    EXPECT_EQ(loaders.current(), nullptr);
}

// Beside the entries, the path of the flight: one point a kept second, with its heights, and
// the home point, for the picture of the flight.
TEST_F(FlightRecordReaderTest, ThePathKeepsEachSecondsPointHeightsAndHome)
{
    const quint64 before = m_map.pathRevision();
    read(write(u"FLIGHT_0001.SRT"_s, flight(5)));
    FlightPath path = m_map.path();
    ASSERT_EQ(path.points.size(), 5u);
    EXPECT_GT(m_map.pathRevision(), before);
    for (int s = 0; s < 5; ++s) {
        const TrackPoint &p = path.points[size_t(s)];
        EXPECT_EQ(p.second, s);
        EXPECT_DOUBLE_EQ(p.longitude, 113.9500 + 0.0001 * s);
        EXPECT_DOUBLE_EQ(p.latitude, 22.5348);
        // The GPS line's third number is its height, the barometer's the height over take-off.
        EXPECT_TRUE(p.hasAbs);
        EXPECT_FLOAT_EQ(p.absAltitude, float(10 + s));
        EXPECT_TRUE(p.hasRel);
        EXPECT_FLOAT_EQ(p.relAltitude, 30.5f);
    }
    ASSERT_TRUE(path.hasHome);
    EXPECT_DOUBLE_EQ(path.homeLongitude, 113.95);
    EXPECT_DOUBLE_EQ(path.homeLatitude, 22.53);

    // One point a second of a record of one block a frame, the first frame with a fix; its home
    // is that first position.
    m_server.addCell(120.15, 30.26, {u"杭州市"_s, u"西湖区"_s, u"北山街道"_s});
    PerFrameRecord r;
    r.frames = 300;
    r.zeroFrames = 15;
    read(write(u"frames.SRT"_s, perFrameRecordText(r).toUtf8()));
    path = m_map.path();
    ASSERT_EQ(path.points.size(), 10u);
    EXPECT_EQ(path.points[3].second, 3);
    EXPECT_NEAR(path.points[3].latitude, 30.260602, 1e-9); // frame 90
    EXPECT_TRUE(path.points[3].hasRel);
    EXPECT_FLOAT_EQ(path.points[3].relAltitude, 1.2f);
    EXPECT_FLOAT_EQ(path.points[3].absAltitude, 45.3f);
    ASSERT_TRUE(path.hasHome);
    EXPECT_NEAR(path.homeLatitude, 30.260527, 1e-9);

    // A clear empties it and tells a reader it changed.
    const quint64 filled = m_map.pathRevision();
    m_map.clear();
    EXPECT_TRUE(m_map.path().points.empty());
    EXPECT_FALSE(m_map.path().hasHome);
    EXPECT_NE(m_map.pathRevision(), filled);
}

TEST(SubtitleMapTest, EntriesAreCopiedInAndOut)
{
    SubtitleMap map;
    SubtitleEntry e{u"X"_s, u"1"_s, u"2"_s, 12.5f, u"2016.05.18 16:06:40"_s};
    const std::atomic<bool> goOn{true};
    EXPECT_TRUE(map.store(u"00:00:01"_s, u"00:00:02"_s, e, goOn));
    e.location = u"changed"_s;
    std::optional<SubtitleEntry> out = map.entry(u"00:00:01"_s);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->location, u"X"_s);
    out->location = u"changed too"_s;
    EXPECT_EQ(map.entry(u"00:00:02"_s)->location, u"X"_s);
    // Keys compare exactly.
    EXPECT_FALSE(map.contains(u"0:00:01"_s));
    EXPECT_FALSE(map.contains(u"00:00:01 "_s));
    const std::atomic<bool> stopped{false};
    EXPECT_FALSE(map.store(u"00:00:03"_s, u"00:00:04"_s, e, stopped));
    EXPECT_EQ(map.count(), 2);
}

} // namespace
