/*
 * Turns a FlightTrack into GPX or KML text and saves it so the target file is replaced whole or
 * left as it was. trackFilePoints keeps only the real, non-repeating positions; timeBasis takes
 * the system zone's offset at the first timed reading; toUtc applies that single offset to every
 * point; describe states this in the file's description. Each writer builds the whole document in
 * memory with QXmlStreamWriter, passing names through xmlText, then hands the bytes to saveBeside.
 * Positions print with the decimals the record wrote, and heights print to millimetres without
 * trailing zeros.
 */
#include "metadata/FlightTrack.h"

#include <algorithm>
#include <cmath>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <QXmlStreamWriter>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto kGpxNamespace = u"http://www.topografix.com/GPX/1/1";
constexpr auto kKmlNamespace = u"http://www.opengis.net/kml/2.2";
constexpr auto kNoPositionWord = u"该视频的飞行记录没有有效位置,未生成航迹文件.";
constexpr auto kHomeName = u"返航点";
constexpr auto kStartName = u"起点";
constexpr int kSecondsPerDay = 86400;

// Fixed-point text; never "-0.000".
QString fixed(double v, int decimals)
{
    // Decimals are clamped to 0..15. For example, fixed(-0.0001, 3) formats as "-0.000"; that
    // reads back as 0, so the sign is dropped and "0.000" is returned.
    QString s = QString::number(v, 'f', std::clamp(decimals, 0, 15));
    if (s.startsWith(u'-') && s.toDouble() == 0)
        s.remove(0, 1);
    return s;
}

// A height in metres: up to millimetres, no trailing zeros.
QString heightText(double v)
{
    QString s = fixed(v, 3);
    // The three decimals always leave a point in the text, so chopping zeros stops there and never
    // eats integer digits: "100.000" becomes "100", "12.500" becomes "12.5", and "0.000" becomes
    // "0".
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s.chop(1);
    return s;
}

QString latText(const TrackPosition &p)
{
    return fixed(p.latitude, p.latitudeDecimals);
}

QString lonText(const TrackPosition &p)
{
    return fixed(p.longitude, p.longitudeDecimals);
}

// A real position: finite, in range, and not 0,0 as written (what a record holds before the
// satellites are found).
bool isRealPosition(const TrackPosition &p)
{
    if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude) || std::abs(p.latitude) > 90 ||
        std::abs(p.longitude) > 180)
        return false;
    // The test is on the text as it will be written, so a value that rounds to zero at the
    // record's precision also counts as 0.
    return latText(p).toDouble() != 0 || lonText(p).toDouble() != 0;
}

std::optional<double> finite(std::optional<double> v)
{
    // NaN and infinities become nullopt, just as a missing value does.
    return v && std::isfinite(*v) ? v : std::nullopt;
}

// The height a GPX point carries: the altitude, else the GPS altitude.
std::optional<double> gpxHeight(const TrackPoint &p)
{
    if (const auto a = finite(p.altitude))
        return a;
    return finite(p.gpsAltitude);
}

// XML 1.0 cannot carry control characters (but tab and line breaks), U+FFFE/U+FFFF or unpaired
// surrogates, even escaped: they are left out of names taken from files.
QString xmlText(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // A valid pair is copied as one unit and its low half is skipped by the loop. A lone
        // surrogate falls through to the isSurrogate test below and is dropped.
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out += c;
            out += s[++i];
            continue;
        }
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF ||
            c.isSurrogate())
            continue;
        out += c;
    }
    return out;
}

QString trackName(const FlightTrack &t)
{
    const QString n = xmlText(t.name).trimmed();
    // The fallback file name is cleaned but not trimmed. It is used when the cleaned, trimmed name
    // is empty.
    return n.isEmpty() ? xmlText(t.clipFileName) : n;
}

QDateTime wallAsUtc(const QDateTime &wall)
{
    // Takes the date and time as written and labels them UTC, dropping whatever zone or spec the
    // input carried.
    return QDateTime(wall.date(), wall.time(), Qt::UTC);
}

// The offset from UTC (seconds) of the zone's wall time `wall`: the first occurrence of a
// repeated hour, the offset before the change for a skipped one.
int wallOffset(const QTimeZone &zone, const QDateTime &wall)
{
    const QDateTime asUtc = wallAsUtc(wall);
    const int before = zone.offsetFromUtc(asUtc.addSecs(-kSecondsPerDay));
    const int after = zone.offsetFromUtc(asUtc.addSecs(kSecondsPerDay));
    // An offset fits when the instant the wall time would mean under it really has that offset.
    // With +1 h in winter and +2 h in summer, and the change at 01:00 UTC: on the spring night,
    // 02:30 fits neither offset, so before (+1 h) is returned. On the autumn night, 02:30 under +2
    // h is 00:30 UTC, which is still summer, so +2 h, the first occurrence, is returned.
    auto fits = [&](int offset) { return zone.offsetFromUtc(asUtc.addSecs(-offset)) == offset; };
    if (fits(before))
        return before;
    if (fits(after))
        return after;
    return before;
}

const TrackPoint *firstTimed(const QList<TrackPoint> &points)
{
    // A point counts as timed only when both its date and its time are valid. The returned pointer
    // points into the list.
    for (const TrackPoint &p : points)
        if (p.time.date().isValid() && p.time.time().isValid())
            return &p;
    return nullptr;
}

// The one offset applied to every point of a track, with the zone and the first reading's date,
// which describe reports.
struct TimeBasis
{
    QTimeZone zone;
    int offset = 0;
    QDate date;
};

std::optional<TimeBasis> timeBasis(const FlightTrack &t)
{
    // The clock's first reading, a point before the satellites were found included.
    const TrackPoint *first = firstTimed(t.points);
    // Without any timed point there is no basis, and every UTC time built from it is invalid.
    if (!first)
        return std::nullopt;
    TimeBasis b;
    // The zone is this machine's, not the one where the flight took place.
    b.zone = QTimeZone::systemTimeZone();
    b.offset = wallOffset(b.zone, first->time);
    b.date = first->time.date();
    return b;
}

QDateTime toUtc(const std::optional<TimeBasis> &b, const TrackPoint &p)
{
    if (!b || !p.time.date().isValid() || !p.time.time().isValid())
        return {};
    // For example, a wall time of 14:00 with an offset of 28800 s gives 06:00 UTC.
    return wallAsUtc(p.time).addSecs(-b->offset);
}

QString utcText(const QDateTime &utc)
{
    // Milliseconds are shown only when they are non-zero.
    return utc.toString(utc.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

QString offsetText(int seconds)
{
    // Seconds below a whole minute are dropped. For example, -12600 gives 210 minutes, which
    // prints as "UTC-03:30".
    const int m = std::abs(seconds) / 60;
    return u"UTC%1%2:%3"_s.arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(m / 60, 2, 10, QChar(u'0'))
        .arg(m % 60, 2, 10, QChar(u'0'));
}

// What the files say about the clip and their times.
QString describe(const FlightTrack &t, const std::optional<TimeBasis> &b)
{
    const QString clip = xmlText(t.clipFileName);
    QString d = u"视频 %1 的飞行航迹."_s.arg(clip);
    if (b) {
        // An empty zone id is reported as "UTC".
        const QString zone = QString::fromUtf8(b->zone.id());
        d +=
            u" 飞行记录的时间是飞行器时钟的本地时间,已按本机时区 %1 在 %2 的时差 (%3) 换算为 UTC."_s
                .arg(zone.isEmpty() ? u"UTC"_s : zone, b->date.toString(Qt::ISODate),
                     offsetText(b->offset));
    } else {
        d += u" 飞行记录没有时间."_s;
    }
    return d;
}

bool fail(QString *error, const QString &why)
{
    // Always returns false, so a caller can return its result directly.
    if (error)
        *error = why;
    return false;
}

// Writes bytes beside the target under a temporary name and renames it over the target.
bool saveBeside(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and renames it only on commit. If the write is short,
    // commit is skipped, and the file is discarded when f goes out of scope.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(error, u"无法在文件夹 %1 中写入航迹文件: %2"_s.arg(folder, f.errorString()));
    if (f.write(bytes) != bytes.size() || !f.commit())
        return fail(error, u"航迹文件 %1 未能保存: %2"_s.arg(QDir::toNativeSeparators(path),
                                                             f.errorString()));
    return true;
}

void writeGpxPoint(QXmlStreamWriter &x, const QString &tag, const TrackPosition &pos,
                   std::optional<double> height, const QDateTime &utc)
{
    // The element is left open so the caller can add children, such as a wpt's name, and the
    // caller must close it.
    x.writeStartElement(tag);
    x.writeAttribute(u"lat"_s, latText(pos));
    x.writeAttribute(u"lon"_s, lonText(pos));
    if (height)
        x.writeTextElement(u"ele"_s, heightText(*height));
    if (utc.isValid())
        x.writeTextElement(u"time"_s, utcText(utc));
}

QString kmlCoordinates(const TrackPosition &pos, std::optional<double> height)
{
    // KML order is longitude first, then latitude, then the optional height.
    QString c = lonText(pos) + u',' + latText(pos);
    if (height)
        c += u',' + heightText(*height);
    return c;
}

void writeKmlPoint(QXmlStreamWriter &x, const QString &name, const QString &description,
                   const TrackPosition &pos, std::optional<double> height, const QDateTime &utc)
{
    x.writeStartElement(u"Placemark"_s);
    x.writeTextElement(u"name"_s, name);
    x.writeTextElement(u"description"_s, description);
    if (utc.isValid()) {
        x.writeStartElement(u"TimeStamp"_s);
        x.writeTextElement(u"when"_s, utcText(utc));
        x.writeEndElement();
    }
    x.writeStartElement(u"Point"_s);
    x.writeTextElement(u"altitudeMode"_s, height ? u"absolute"_s : u"clampToGround"_s);
    x.writeTextElement(u"coordinates"_s, kmlCoordinates(pos, height));
    x.writeEndElement();
    x.writeEndElement();
}

} // namespace

QList<TrackPoint> trackFilePoints(const FlightTrack &track)
{
    QList<TrackPoint> out;
    QString lastLat, lastLon, lastHeight;
    for (const TrackPoint &p : track.points) {
        if (!isRealPosition(p.position))
            continue;
        const QString lat = latText(p.position);
        const QString lon = lonText(p.position);
        const auto h = gpxHeight(p);
        const QString height = h ? heightText(*h) : QString();
        if (!out.isEmpty() && lat == lastLat && lon == lastLon && height == lastHeight)
            continue;
        out.append(p);
        lastLat = lat;
        lastLon = lon;
        lastHeight = height;
    }
    return out;
}

bool hasTrackPosition(const FlightTrack &track)
{
    // Matches trackFilePoints being non-empty, because that filter never drops the first real
    // point.
    return std::any_of(track.points.cbegin(), track.points.cend(),
                       [](const TrackPoint &p) { return isRealPosition(p.position); });
}

QDateTime trackPointUtc(const FlightTrack &track, const TrackPoint &point)
{
    // Each call rescans the points and queries the zone to rebuild the basis.
    return toUtc(timeBasis(track), point);
}

bool writeGpx(const FlightTrack &track, const QString &path, QString *error)
{
    const QList<TrackPoint> points = trackFilePoints(track);
    // Returns before saveBeside, so no file is created or touched.
    if (points.isEmpty())
        return fail(error, QString::fromUtf16(kNoPositionWord));
    const std::optional<TimeBasis> basis = timeBasis(track);
    const QString name = trackName(track);
    const QString desc = describe(track, basis);

    QByteArray bytes;
    QXmlStreamWriter x(&bytes);
    x.setAutoFormatting(true);
    x.setAutoFormattingIndent(2);
    x.writeStartDocument();
    x.writeDefaultNamespace(QString::fromUtf16(kGpxNamespace));
    x.writeStartElement(u"gpx"_s);
    x.writeAttribute(u"version"_s, u"1.1"_s);
    x.writeAttribute(u"creator"_s, u"ZOR-FILE"_s);

    x.writeStartElement(u"metadata"_s);
    x.writeTextElement(u"name"_s, name);
    x.writeTextElement(u"desc"_s, desc);
    // This is the first timed point among the filtered points. The basis instead comes from the
    // first timed point of all points, including those without a position.
    if (const TrackPoint *first = firstTimed(points))
        x.writeTextElement(u"time"_s, utcText(toUtc(basis, *first)));
    x.writeEndElement();

    // The home waypoint carries neither height nor time. It goes before trk, the element order GPX
    // 1.1 requires.
    if (track.home && isRealPosition(*track.home)) {
        writeGpxPoint(x, u"wpt"_s, *track.home, std::nullopt, {});
        x.writeTextElement(u"name"_s, QString::fromUtf16(kHomeName));
        x.writeEndElement();
    }

    x.writeStartElement(u"trk"_s);
    x.writeTextElement(u"name"_s, name);
    x.writeTextElement(u"desc"_s, desc);
    x.writeTextElement(u"src"_s, xmlText(track.clipFileName));
    x.writeStartElement(u"trkseg"_s);
    for (const TrackPoint &p : points) {
        writeGpxPoint(x, u"trkpt"_s, p.position, gpxHeight(p), toUtc(basis, p));
        // Closes the trkpt that writeGpxPoint left open.
        x.writeEndElement();
    }
    x.writeEndElement(); // trkseg
    x.writeEndElement(); // trk
    x.writeEndDocument();
    return saveBeside(path, bytes, error);
}

bool writeKml(const FlightTrack &track, const QString &path, QString *error)
{
    const QList<TrackPoint> points = trackFilePoints(track);
    if (points.isEmpty())
        return fail(error, QString::fromUtf16(kNoPositionWord));
    const std::optional<TimeBasis> basis = timeBasis(track);
    const QString name = trackName(track);
    const QString clip = xmlText(track.clipFileName);
    // Only the altitude counts here, not the GPS altitude GPX falls back to. If any point lacks
    // one, every point is written without a height.
    const bool absolute = std::all_of(points.cbegin(), points.cend(),
                                      [](const TrackPoint &p) { return finite(p.altitude); });
    auto height = [absolute](const TrackPoint &p) {
        return absolute ? finite(p.altitude) : std::nullopt;
    };

    QByteArray bytes;
    QXmlStreamWriter x(&bytes);
    x.setAutoFormatting(true);
    x.setAutoFormattingIndent(2);
    x.writeStartDocument();
    x.writeDefaultNamespace(QString::fromUtf16(kKmlNamespace));
    x.writeStartElement(u"kml"_s);
    x.writeStartElement(u"Document"_s);
    x.writeTextElement(u"name"_s, name);
    x.writeTextElement(u"description"_s, describe(track, basis));

    // A line needs two points; a track of one shows as its start alone.
    if (points.size() > 1) {
        x.writeStartElement(u"Placemark"_s);
        x.writeTextElement(u"name"_s, name);
        x.writeTextElement(u"description"_s, clip);
        x.writeStartElement(u"LineString"_s);
        // Tessellation is set only for a line clamped to the ground.
        if (!absolute)
            x.writeTextElement(u"tessellate"_s, u"1"_s);
        x.writeTextElement(u"altitudeMode"_s, absolute ? u"absolute"_s : u"clampToGround"_s);
        QStringList coordinates;
        coordinates.reserve(points.size());
        for (const TrackPoint &p : points)
            coordinates.append(kmlCoordinates(p.position, height(p)));
        x.writeTextElement(u"coordinates"_s, coordinates.join(u' '));
        x.writeEndElement(); // LineString
        x.writeEndElement(); // Placemark
    }

    if (track.home && isRealPosition(*track.home))
        writeKmlPoint(x, QString::fromUtf16(kHomeName), clip, *track.home, std::nullopt, {});
    // points is non-empty here because of the check above, so points[0] exists.
    writeKmlPoint(x, QString::fromUtf16(kStartName), clip, points[0].position, height(points[0]),
                  toUtc(basis, points[0]));

    x.writeEndElement(); // Document
    x.writeEndElement(); // kml
    x.writeEndDocument();
    return saveBeside(path, bytes, error);
}
