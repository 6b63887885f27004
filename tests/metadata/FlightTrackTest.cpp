// A clip's track as GPX and KML, read back by gpsbabel: the same points, positions to the
// record's precision, times in UTC across daylight-saving changes; nothing for a track without a
// position; safe replacing and clear words when the folder cannot be written.
#include "metadata/FlightTrack.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <ostream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <sys/mount.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The process's time zone for one test, restored after it.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

QDateTime wall(const char *text)
{
    // The aircraft's clock carries no zone: a reading as the reader makes it, in UTC's spec so
    // that no zone's rules move it (02:30 exists on the aircraft the night summer time starts).
    const QString s = QString::fromLatin1(text);
    const QDateTime t(QDate::fromString(s.left(10), u"yyyy-MM-dd"_s),
                      QTime::fromString(s.mid(11), u"hh:mm:ss.zzz"_s), Qt::UTC);
    EXPECT_TRUE(t.isValid()) << text;
    return t;
}

QDateTime utc(const char *text)
{
    const QString s = QString::fromLatin1(text);
    const QDateTime t(QDate::fromString(s.left(10), u"yyyy-MM-dd"_s),
                      QTime::fromString(s.mid(11), u"hh:mm:ss.zzz"_s), Qt::UTC);
    EXPECT_TRUE(t.isValid()) << text;
    return t;
}

double roundTo(double v, int decimals)
{
    return QString::number(v, 'f', decimals).toDouble();
}

// How a track is made and what must come back.
struct TrackCase
{
    const char *what;
    const char *zone;
    const char *start;    // the aircraft's clock at the first point
    const char *startUtc; // what that time is in UTC
    int stepMs;           // between two written points
    int distinct;         // distinct positions
    int repeats;          // each written this many times in a row
    int decimals;
    bool altitude;    // absolute altitude present
    bool gpsAltitude; // GPS altitude present
    bool home;
    double lat0, lon0;
    bool zeroFirst; // the record starts with 0,0 before the satellites are found
};

void PrintTo(const TrackCase &c, std::ostream *os)
{
    *os << c.what << " in " << c.zone;
}

FlightTrack makeTrack(const TrackCase &c)
{
    FlightTrack t;
    t.clipFileName = u"CLIP_0042.MOV"_s;
    t.name = u"%1 航迹"_s.arg(QString::fromLatin1(c.what));
    const QDateTime start = wall(c.start);
    qint64 ms = 0;
    if (c.zeroFirst) {
        TrackPoint z;
        z.time = start.addMSecs(-1000);
        z.position = {0, 0, c.decimals, c.decimals};
        z.altitude = 5.0;
        t.points.append(z);
    }
    for (int i = 0; i < c.distinct; ++i) {
        for (int r = 0; r < c.repeats; ++r) {
            TrackPoint p;
            // Each distinct position one unit of the last written digit (and a few) further.
            const double unit = std::pow(10.0, -c.decimals);
            p.position.latitude = c.lat0 + unit * 3 * i;
            p.position.longitude = c.lon0 - unit * 7 * i;
            p.position.latitudeDecimals = c.decimals;
            p.position.longitudeDecimals = c.decimals;
            if (c.altitude)
                p.altitude = 100.5 + i;
            if (c.gpsAltitude)
                p.gpsAltitude = 20.5 + i;
            // The repeats of a position come at the same time as it, so the step between
            // distinct positions is the case's step.
            p.time = start.addMSecs(ms);
            t.points.append(p);
        }
        ms += c.stepMs;
    }
    if (c.home)
        t.home = TrackPosition{c.lat0 - 0.0005, c.lon0 + 0.0005, c.decimals, c.decimals};
    return t;
}

struct Row
{
    QHash<QString, QString> f;
    QString operator[](const char *k) const { return f.value(QString::fromLatin1(k)); }
};

QList<Row> parseUnicsv(const QString &text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    QList<Row> rows;
    if (lines.isEmpty())
        return rows;
    const QStringList head = lines.takeFirst().trimmed().split(u',');
    for (const QString &line : lines) {
        const QStringList cells = line.trimmed().split(u',');
        Row r;
        for (qsizetype i = 0; i < head.size() && i < cells.size(); ++i) {
            QString v = cells[i];
            if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"'))
                v = v.mid(1, v.size() - 2);
            r.f.insert(head[i], v);
        }
        rows.append(r);
    }
    return rows;
}

struct BabelPoint
{
    double lat = 0, lon = 0;
    QString name;
};

// gpsbabel's own GPX (nine decimals): positions beyond unicsv's six.
struct BabelGpx
{
    QList<BabelPoint> trackPoints;
    QList<BabelPoint> waypoints;
    QString trackName;
};

BabelGpx parseBabelGpx(const QByteArray &bytes)
{
    BabelGpx out;
    QXmlStreamReader x(bytes);
    BabelPoint *current = nullptr;
    bool inTrack = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            const auto n = x.name();
            if (n == u"trk") {
                inTrack = true;
            } else if (n == u"trkpt" || n == u"wpt") {
                BabelPoint p;
                p.lat = x.attributes().value(u"lat"_s).toDouble();
                p.lon = x.attributes().value(u"lon"_s).toDouble();
                auto &list = n == u"wpt" ? out.waypoints : out.trackPoints;
                list.append(p);
                current = &list.last();
            } else if (n == u"name") {
                const QString text = x.readElementText();
                if (current)
                    current->name = text;
                else if (inTrack && out.trackName.isEmpty())
                    out.trackName = text;
            }
        } else if (x.isEndElement() && (x.name() == u"trkpt" || x.name() == u"wpt")) {
            current = nullptr;
        }
    }
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return out;
}

class FlightTrackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        if (QStandardPaths::findExecutable(u"gpsbabel"_s).isEmpty())
            GTEST_SKIP() << "gpsbabel is not installed (bash scripts/install-deps.sh --tests)";
    }
    QString path(const QString &rel) const { return m_tmp.path() + u'/' + rel; }

    // gpsbabel's output, on the standard output.
    static QByteArray babel(const QStringList &args)
    {
        QProcess p;
        p.start(u"gpsbabel"_s, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0)
            << args.join(u' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput();
    }
    static QList<Row> tracksCsv(const QString &format, const QString &file)
    {
        // utc=0: times as UTC whatever zone the test runs in.
        return parseUnicsv(QString::fromUtf8(babel({u"-t"_s, u"-i"_s, format, u"-f"_s, file,
                                                    u"-o"_s, u"unicsv,utc=0"_s, u"-F"_s, u"-"_s})));
    }
    static QList<Row> waypointsCsv(const QString &format, const QString &file)
    {
        return parseUnicsv(QString::fromUtf8(
            babel({u"-i"_s, format, u"-f"_s, file, u"-o"_s, u"unicsv"_s, u"-F"_s, u"-"_s})));
    }
    static BabelGpx asBabelGpx(const QString &format, const QString &file)
    {
        return parseBabelGpx(babel({u"-w"_s, u"-t"_s, u"-i"_s, format, u"-f"_s, file, u"-o"_s,
                                    u"gpx"_s, u"-F"_s, u"-"_s}));
    }
    QStringList folderEntries() const
    {
        return QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_tmp;
};

const TrackCase kCases[] = {
    // Newer records: a line a frame, six decimals, both heights, the home point.
    {"per frame", "Asia/Shanghai", "2026-05-01 13:45:02.000", "2026-05-01 05:45:02.000", 500, 40,
     15, 6, true, true, true, 22.539812, 113.954212, false},
    // Older records: a line a second, four decimals, no heights, no home, 0,0 before the fix;
    // the western and southern halves.
    {"per second", "America/Santiago", "2026-01-10 09:00:00.000", "2026-01-10 12:00:00.000", 1000,
     25, 1, 4, false, false, false, -33.4489, -70.6693, true},
    // GPS height only, seven decimals (more than unicsv prints).
    {"gps height", "America/New_York", "2026-07-04 18:30:00.000", "2026-07-04 22:30:00.000", 1000,
     12, 2, 7, false, true, true, 40.6892494, -74.0445004, false},
    // The clock passes 02:00 on the night summer time starts: the aircraft's clock does not jump,
    // so neither do the UTC times.
    {"spring forward", "Europe/Berlin", "2026-03-29 01:58:30.000", "2026-03-29 00:58:30.000", 10000,
     19, 3, 6, true, false, true, 52.516275, 13.377704, false},
    // Starting in the hour that repeats when summer time ends: its first occurrence.
    {"fall back", "Europe/Berlin", "2026-10-25 02:58:00.000", "2026-10-25 00:58:00.000", 20000, 13,
     1, 5, true, true, false, 48.13743, 11.57549, false},
    // A winter date in the same zone: the winter offset.
    {"winter", "Europe/Berlin", "2026-12-16 07:00:00.000", "2026-12-16 06:00:00.000", 1000, 3, 4, 6,
     true, false, false, 50.110924, 8.682127, false},
};

class TrackFileTest : public FlightTrackTest, public ::testing::WithParamInterface<TrackCase>
{
};

TEST_P(TrackFileTest, ReadBackByGpsbabel)
{
    const TrackCase &c = GetParam();
    const ZoneGuard zone(c.zone);
    const FlightTrack track = makeTrack(c);
    const QString gpx = path(u"V-track.gpx"_s);
    const QString kml = path(u"V-track.kml"_s);
    QString error;
    ASSERT_TRUE(writeGpx(track, gpx, &error)) << error.toStdString();
    ASSERT_TRUE(writeKml(track, kml, &error)) << error.toStdString();

    const int d = c.decimals;
    const double unit = std::pow(10.0, -d);
    const double firstLat = roundTo(c.lat0, d), firstLon = roundTo(c.lon0, d);
    const double lastLat = roundTo(c.lat0 + unit * 3 * (c.distinct - 1), d);
    const double lastLon = roundTo(c.lon0 - unit * 7 * (c.distinct - 1), d);
    const QDateTime firstUtc = utc(c.startUtc);
    const QDateTime lastUtc = firstUtc.addMSecs(qint64(c.stepMs) * (c.distinct - 1));
    auto six = [](double v) { return QString::number(v, 'f', 6); };
    auto clock = [](const QDateTime &t) {
        return t.toString(t.time().msec() ? u"hh:mm:ss.zzz"_s : u"hh:mm:ss"_s);
    };

    // GPX: every distinct position once, in UTC.
    const QList<Row> g = tracksCsv(u"gpx"_s, gpx);
    ASSERT_EQ(g.size(), c.distinct);
    EXPECT_EQ(g.first()["Latitude"], six(firstLat));
    EXPECT_EQ(g.first()["Longitude"], six(firstLon));
    EXPECT_EQ(g.last()["Latitude"], six(lastLat));
    EXPECT_EQ(g.last()["Longitude"], six(lastLon));
    EXPECT_EQ(g.first()["Date"], firstUtc.toString(u"yyyy/MM/dd"_s));
    EXPECT_EQ(g.first()["Time"], clock(firstUtc));
    EXPECT_EQ(g.last()["Date"], lastUtc.toString(u"yyyy/MM/dd"_s));
    EXPECT_EQ(g.last()["Time"], clock(lastUtc));
    // The height above sea level where the record has one, else the GPS height.
    if (c.altitude || c.gpsAltitude)
        EXPECT_EQ(g.last()["Altitude"].toDouble(), (c.altitude ? 100.5 : 20.5) + c.distinct - 1);
    else
        EXPECT_EQ(g.last()["Altitude"], QString());
    // The time between the points is the record's, across a change of the clocks too.
    auto timeOf = [](const Row &r) {
        const QString text = r["Date"] + u' ' + r["Time"];
        const QTime clock =
            QTime::fromString(r["Time"], r["Time"].size() > 8 ? u"hh:mm:ss.zzz"_s : u"hh:mm:ss"_s);
        const QDateTime t(QDate::fromString(r["Date"], u"yyyy/MM/dd"_s), clock, Qt::UTC);
        EXPECT_TRUE(t.isValid()) << text.toStdString();
        return t;
    };
    for (qsizetype i = 1; i < g.size(); ++i)
        EXPECT_EQ(timeOf(g[i - 1]).msecsTo(timeOf(g[i])), c.stepMs) << i;

    // To the record's own precision, past the six decimals of unicsv.
    const BabelGpx full = asBabelGpx(u"gpx"_s, gpx);
    ASSERT_EQ(full.trackPoints.size(), c.distinct);
    EXPECT_NEAR(full.trackPoints.first().lat, firstLat, 1e-9);
    EXPECT_NEAR(full.trackPoints.first().lon, firstLon, 1e-9);
    EXPECT_NEAR(full.trackPoints.last().lat, lastLat, 1e-9);
    EXPECT_NEAR(full.trackPoints.last().lon, lastLon, 1e-9);
    EXPECT_EQ(full.trackName, track.name);
    ASSERT_EQ(full.waypoints.size(), c.home ? 1 : 0);
    if (c.home) {
        EXPECT_NEAR(full.waypoints[0].lat, roundTo(c.lat0 - 0.0005, d), 1e-9);
        EXPECT_EQ(full.waypoints[0].name, u"返航点"_s);
    }

    // The file itself: the record's digits exactly, the zone named in the description.
    QFile f(gpx);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    EXPECT_TRUE(bytes.contains("lat=\"" + QByteArray::number(firstLat, 'f', d) + '"'));
    EXPECT_TRUE(bytes.contains("lon=\"" + QByteArray::number(lastLon, 'f', d) + '"'));
    const qint64 offset = firstUtc.secsTo(wall(c.start)) / 60;
    const QString offsetText = u"UTC%1%2:%3"_s.arg(offset < 0 ? u"-"_s : u"+"_s)
                                   .arg(std::abs(offset) / 60, 2, 10, QChar(u'0'))
                                   .arg(std::abs(offset) % 60, 2, 10, QChar(u'0'));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(u"时区 %1 "_s.arg(QString::fromLatin1(c.zone))));
    EXPECT_TRUE(text.contains(u"(%1) 换算为 UTC"_s.arg(offsetText))) << offsetText.toStdString();

    // KML: the same line, its heights absolute only where the record has them.
    const QList<Row> k = tracksCsv(u"kml"_s, kml);
    ASSERT_EQ(k.size(), c.distinct);
    EXPECT_EQ(k.first()["Latitude"], six(firstLat));
    EXPECT_EQ(k.first()["Longitude"], six(firstLon));
    EXPECT_EQ(k.last()["Latitude"], six(lastLat));
    EXPECT_EQ(k.last()["Longitude"], six(lastLon));
    if (c.altitude)
        EXPECT_EQ(k.last()["Altitude"].toDouble(), 100.5 + c.distinct - 1);
    else
        EXPECT_EQ(k.last()["Altitude"], QString());
    const BabelGpx kFull = asBabelGpx(u"kml"_s, kml);
    ASSERT_EQ(kFull.trackPoints.size(), c.distinct);
    EXPECT_NEAR(kFull.trackPoints.last().lat, lastLat, 1e-9);
    EXPECT_NEAR(kFull.trackPoints.last().lon, lastLon, 1e-9);

    QFile kf(kml);
    ASSERT_TRUE(kf.open(QIODevice::ReadOnly));
    const QByteArray kBytes = kf.readAll();
    EXPECT_TRUE(kBytes.contains(c.altitude ? "<altitudeMode>absolute</altitudeMode>"
                                           : "<altitudeMode>clampToGround</altitudeMode>"));

    // The placemarks: the start (with its UTC time) and the home point when known.
    const QList<Row> w = waypointsCsv(u"kml"_s, kml);
    QHash<QString, Row> byName;
    for (const Row &r : w)
        byName.insert(r["Name"], r);
    ASSERT_TRUE(byName.contains(u"起点"_s));
    EXPECT_EQ(byName[u"起点"_s]["Latitude"], six(firstLat));
    EXPECT_EQ(byName[u"起点"_s]["Longitude"], six(firstLon));
    EXPECT_EQ(byName.contains(u"返航点"_s), c.home);
    EXPECT_TRUE(kBytes.contains("<when>" + firstUtc.toString(Qt::ISODate).toLatin1() + "</when>"));
}

INSTANTIATE_TEST_SUITE_P(Forms, TrackFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrackCase> &i) {
                             QString n = QString::fromLatin1(i.param.what);
                             n.replace(u' ', u'_');
                             return n.toStdString();
                         });

// The conversion to UTC on its own, around both changes of the clocks.
TEST(TrackTimeTest, OffsetOfTheFirstTimeHoldsForTheFlight)
{
    const ZoneGuard zone("Europe/Berlin");
    const struct
    {
        const char *first;
        const char *point;
        const char *expected;
    } cases[] = {
        {"2026-03-29 01:59:59.000", "2026-03-29 02:30:00.000", "2026-03-29 01:30:00.000"},
        {"2026-03-29 02:30:00.000", "2026-03-29 02:30:00.000", "2026-03-29 01:30:00.000"},
        {"2026-03-29 03:00:00.000", "2026-03-29 03:00:00.000", "2026-03-29 01:00:00.000"},
        {"2026-10-25 02:30:00.000", "2026-10-25 03:10:00.000", "2026-10-25 01:10:00.000"},
        {"2026-10-25 03:00:00.000", "2026-10-25 03:00:00.000", "2026-10-25 02:00:00.000"},
        {"2026-10-25 01:59:00.000", "2026-10-25 02:01:00.000", "2026-10-25 00:01:00.000"},
        {"2026-06-01 12:00:00.250", "2026-06-01 12:00:00.250", "2026-06-01 10:00:00.250"},
    };
    for (const auto &c : cases) {
        FlightTrack t;
        TrackPoint first;
        first.time = wall(c.first);
        first.position = {52.5, 13.4, 4, 4};
        TrackPoint p = first;
        p.time = wall(c.point);
        t.points = {first, p};
        EXPECT_EQ(trackPointUtc(t, p), utc(c.expected)) << c.first << " / " << c.point;
        EXPECT_EQ(trackPointUtc(t, p).timeSpec(), Qt::UTC);
    }
}

TEST_F(FlightTrackTest, NoRealPositionWritesNothing)
{
    const QString word = u"该视频的飞行记录没有有效位置,未生成航迹文件."_s;
    auto at = [](double lat, double lon, int decimals) {
        TrackPoint p;
        p.time = wall("2026-05-01 10:00:00.000");
        p.position = {lat, lon, decimals, decimals};
        p.altitude = 50;
        return p;
    };
    const struct
    {
        const char *what;
        QList<TrackPoint> points;
    } cases[] = {
        {"no points", {}},
        {"all zero", {at(0, 0, 6), at(0, 0, 6), at(0, 0, 6)}},
        {"zero as written", {at(0.00001, -0.00002, 4)}},
        {"out of range", {at(91, 10, 4), at(10, 181, 4)}},
        {"not a number", {at(std::nan(""), 10, 4), at(10, INFINITY, 4)}},
    };
    for (const auto &c : cases) {
        FlightTrack t;
        t.clipFileName = u"CLIP_0001.MOV"_s;
        t.points = c.points;
        t.home = TrackPosition{22.5, 113.9, 4, 4};
        EXPECT_FALSE(hasTrackPosition(t)) << c.what;
        QString error;
        EXPECT_FALSE(writeGpx(t, path(u"V-1.gpx"_s), &error)) << c.what;
        EXPECT_EQ(error, word) << c.what;
        error.clear();
        EXPECT_FALSE(writeKml(t, path(u"V-1.kml"_s), &error)) << c.what;
        EXPECT_EQ(error, word) << c.what;
        EXPECT_EQ(folderEntries(), QStringList()) << c.what;
    }
}

// One point: a GPX of one trkpt; the KML shows the start alone (a line needs two points).
TEST_F(FlightTrackTest, OnePositionMakesAOnePointTrack)
{
    FlightTrack t;
    t.clipFileName = u"CLIP_0003.MOV"_s;
    for (int i = 0; i < 5; ++i) {
        TrackPoint p;
        p.time = wall("2026-05-01 10:00:00.000").addSecs(i);
        p.position = {22.5398, 113.9542, 4, 4};
        t.points.append(p);
    }
    ASSERT_TRUE(hasTrackPosition(t));
    ASSERT_TRUE(writeGpx(t, path(u"V-1.gpx"_s)));
    ASSERT_TRUE(writeKml(t, path(u"V-1.kml"_s)));
    EXPECT_EQ(tracksCsv(u"gpx"_s, path(u"V-1.gpx"_s)).size(), 1);
    const QList<Row> w = waypointsCsv(u"kml"_s, path(u"V-1.kml"_s));
    ASSERT_EQ(w.size(), 1);
    EXPECT_EQ(w[0]["Name"], u"起点"_s);
    EXPECT_EQ(w[0]["Latitude"], u"22.539800"_s);
}

// Names from the card may hold anything: escaped, control characters left out, still UTF-8.
TEST_F(FlightTrackTest, NamesAreEscaped)
{
    FlightTrack t;
    t.clipFileName = u"a&b <c>.MOV"_s;
    t.name = u"飞行 \"1\" <&> '2'\x01\uFFFF"_s;
    for (int i = 0; i < 3; ++i) {
        TrackPoint p;
        p.time = wall("2026-05-01 10:00:00.000").addSecs(i);
        p.position = {22.5398 + i * 0.0001, 113.9542, 4, 4};
        t.points.append(p);
    }
    ASSERT_TRUE(writeGpx(t, path(u"V-1.gpx"_s)));
    ASSERT_TRUE(writeKml(t, path(u"V-1.kml"_s)));
    const QString clean = u"飞行 \"1\" <&> '2'"_s;
    EXPECT_EQ(asBabelGpx(u"gpx"_s, path(u"V-1.gpx"_s)).trackName, clean);
    EXPECT_EQ(asBabelGpx(u"kml"_s, path(u"V-1.kml"_s)).trackName, clean);

    QFile f(path(u"V-1.gpx"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader x(&f);
    QString src;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"src")
            src = x.readElementText();
    }
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    EXPECT_EQ(src, t.clipFileName);
}

TrackPoint pointAt(int i, double lat)
{
    TrackPoint p;
    p.time = wall("2026-05-01 10:00:00.000").addSecs(i);
    p.position = {lat, 113.9542, 4, 4};
    return p;
}

FlightTrack lineOf(int n)
{
    FlightTrack t;
    t.clipFileName = u"CLIP_0005.MOV"_s;
    for (int i = 0; i < n; ++i)
        t.points.append(pointAt(i, 22.5 + i * 0.0001));
    return t;
}

// A second write of the clip replaces its own file whole, and leaves nothing else beside it.
TEST_F(FlightTrackTest, SecondWriteReplacesTheFile)
{
    const QString gpx = path(u"V-20260501100000.gpx"_s);
    const QString kml = path(u"V-20260501100000.kml"_s);
    ASSERT_TRUE(writeGpx(lineOf(30), gpx));
    ASSERT_TRUE(writeKml(lineOf(30), kml));
    ASSERT_EQ(tracksCsv(u"gpx"_s, gpx).size(), 30);
    ASSERT_TRUE(writeGpx(lineOf(4), gpx));
    ASSERT_TRUE(writeKml(lineOf(4), kml));
    EXPECT_EQ(tracksCsv(u"gpx"_s, gpx).size(), 4);
    EXPECT_EQ(tracksCsv(u"kml"_s, kml).size(), 4);
    EXPECT_EQ(folderEntries(), (QStringList{u"V-20260501100000.gpx"_s, u"V-20260501100000.kml"_s}));
}

// A write that fails half-way (a full disk) keeps the old file and leaves no temporary one.
TEST_F(FlightTrackTest, FailedWriteKeepsTheOldFile)
{
    const QString mnt = path(u"small"_s);
    ASSERT_TRUE(QDir().mkpath(mnt));
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mnt)};

    const QString gpx = mnt + u"/V-1.gpx"_s;
    ASSERT_TRUE(writeGpx(lineOf(10), gpx));
    QFile before(gpx);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    QString error;
    EXPECT_FALSE(writeGpx(lineOf(5000), gpx, &error)); // far more than 64 KiB
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(gpx))) << error.toStdString();
    QFile after(gpx);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
    EXPECT_EQ(QDir(mnt).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"V-1.gpx"_s});
}

// A folder that cannot be written: a clear word naming it, no file.
TEST_F(FlightTrackTest, UnwritableFolderIsNamed)
{
    // A regular file where the folder should be (root writes anywhere else).
    QFile blocker(path(u"not-a-folder"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(writeGpx(lineOf(3), path(u"not-a-folder/V-1.gpx"_s), &error));
    EXPECT_TRUE(error.startsWith(u"无法在文件夹 %1 中写入航迹文件"_s.arg(path(u"not-a-folder"_s))))
        << error.toStdString();
    error.clear();
    EXPECT_FALSE(writeKml(lineOf(3), path(u"not-a-folder/V-1.kml"_s), &error));
    EXPECT_TRUE(error.contains(path(u"not-a-folder"_s))) << error.toStdString();

    // A read-only file system.
    const QString mnt = path(u"ro"_s);
    ASSERT_TRUE(QDir().mkpath(mnt));
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mnt)};
    error.clear();
    EXPECT_FALSE(writeGpx(lineOf(3), mnt + u"/V-1.gpx"_s, &error));
    EXPECT_TRUE(error.startsWith(u"无法在文件夹 %1 中写入航迹文件"_s.arg(mnt)))
        << error.toStdString();
    EXPECT_EQ(QDir(mnt).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

} // namespace
