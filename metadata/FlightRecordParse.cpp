/*
 * Turns flight-record text into FlightEntry values for a sink. parseFlightText runs thread-local
 * regular expressions over one entry's text to find HOME, GPS, key: value, compact D/H and
 * date-time fields. FlightRecordParser gathers a file's lines into blocks that open at each
 * time-span line and close at the next one or at finish. deliver parses a block, remembers the
 * record's first real position, fills home and distance from it and calls the sink. Once the sink
 * returns false, m_stopped makes every later call return false.
 */
#include "metadata/FlightRecordParse.h"

#include "common/Text.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The ellipsoid of the distance: equatorial radius and flattening.
constexpr double kEquatorialRadius = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257;
constexpr double kPi = 3.14159265358979323846;
// What one block may hold: a real one is a few hundred characters; the rest of a block without
// end (a record of endless lines without a time line) is dropped.
constexpr qsizetype kMaxBlockChars = 64 * 1024;

constexpr auto kCi = QRegularExpression::CaseInsensitiveOption;

// The patterns are compiled once per thread: the scan reads records on several.
const QRegularExpression &homePattern()
{
    thread_local const QRegularExpression re(u"\\bhome\\s*\\(([^)\\n]*)\\)([^\\n]*)"_s, kCi);
    return re;
}
const QRegularExpression &gpsPattern()
{
    thread_local const QRegularExpression re(u"\\bgps\\s*\\(([^)\\n]*)\\)"_s, kCi);
    return re;
}
const QRegularExpression &keyValuePattern()
{
    // "rel_alt: 1.200" gives key rel_alt and value 1.200; a value never has an exponent.
    thread_local const QRegularExpression re(
        u"\\b(latitude|longitude|lat|lon|lng|rel_alt|abs_alt|altitude|barometer)\\s*:\\s*"
        "([-+]?\\d+(?:\\.\\d+)?)"_s,
        kCi);
    return re;
}
// The compact form's distance and height: "D 45.6m", "H 20.0m".
const QRegularExpression &compactPattern()
{
    // A D or H followed by a colon or blanks: "D 45.6m" gives d and 45.6, while "H.S 0.00m/s" is
    // passed over because a dot follows the H.
    thread_local const QRegularExpression re(
        u"\\b([dh])(?:\\s*:\\s*|\\s+)([-+]?\\d+(?:\\.\\d+)?)\\s*m?\\b"_s, kCi);
    return re;
}
const QRegularExpression &dateTimePattern()
{
    // Group 1 is the date-time without its fraction, groups 2-7 its fields and group 8 up to three
    // fraction digits: "2023-05-13 14:47:06.585" gives 2023, 5, 13, 14, 47, 6 and 585.
    thread_local const QRegularExpression re(
        u"((\\d{4})\\s*[-./]\\s*(\\d{1,2})\\s*[-./]\\s*(\\d{1,2})[\\sT]+(\\d{1,2})\\s*:\\s*"
        "(\\d{1,2})\\s*:\\s*(\\d{1,2}))(?:\\s*[.,]\\s*(\\d{1,3}))?"_s);
    return re;
}
const QRegularExpression &timeSpanPattern()
{
    // Hours take up to six digits, and ",", "." or ":" may stand before the milliseconds.
    thread_local const QRegularExpression re(
        u"(\\d{1,6})\\s*:\\s*(\\d{1,2})\\s*:\\s*(\\d{1,2})(?:\\s*[.,:]\\s*(\\d{1,3}))?\\s*-->\\s*"
        "(\\d{1,6})\\s*:\\s*(\\d{1,2})\\s*:\\s*(\\d{1,2})(?:\\s*[.,:]\\s*(\\d{1,3}))?"_s);
    return re;
}
const QRegularExpression &tagPattern()
{
    thread_local const QRegularExpression re(u"<[^<>]*>"_s);
    return re;
}

// A whole text as a finite number; nullopt otherwise.
std::optional<double> number(QStringView text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The number at the start of a text with a unit after it ("12.0M", "15"); nullopt without one.
std::optional<double> leadingNumber(QStringView text)
{
    // Takes the run of digits, signs and dots at the start: "12.3m" gives 12.3, while a run of "-"
    // alone fails in number and gives nullopt.
    text = text.trimmed();
    qsizetype n = 0;
    while (n < text.size() &&
           (text[n].isDigit() || text[n] == u'.' || text[n] == u'-' || text[n] == u'+'))
        ++n;
    return n > 0 ? number(text.left(n)) : std::nullopt;
}

// A real position from its two numbers as written: both numbers, in range, not 0,0.
std::optional<GeoPoint> realPoint(const QString &lonText, const QString &latText)
{
    const std::optional<double> lon = number(lonText);
    const std::optional<double> lat = number(latText);
    if (!lon || !lat || std::fabs(*lon) > 180.0 || std::fabs(*lat) > 90.0)
        return std::nullopt;
    if (*lon == 0.0 && *lat == 0.0)
        return std::nullopt;
    return GeoPoint{*lon, *lat, lonText.trimmed(), latText.trimmed()};
}

// The pieces inside a bracket: empty pieces dropped, each trimmed.
QStringList bracketPieces(const QString &inner)
{
    QStringList pieces = splitText(inner, 4, u',');
    for (QString &p : pieces)
        p = p.trimmed();
    return pieces;
}

qint64 clockMs(qint64 h, qint64 m, qint64 s, const QString &ms)
{
    // "5" after the comma is 500 ms.
    qint64 milli = 0;
    if (!ms.isEmpty())
        milli = QString(ms + u"00"_s).left(3).toLongLong();
    return ((h * 60 + m) * 60 + s) * 1000 + milli;
}

} // namespace

double geoDistance(double lon1, double lat1, double lon2, double lat2)
{
    // Equal points would make s and w zero and r zero divided by zero, so they return early.
    if (lat2 == lat1 && lon2 == lon1)
        return 0.0;
    const double toRad = kPi / 180.0;
    const double f = (lat1 + lat2) / 2.0 * toRad;
    const double g = (lat2 - lat1) / 2.0 * toRad;
    const double l = (lon2 - lon1) / 2.0 * toRad;
    const double sg = std::pow(std::sin(g), 2);
    const double sl = std::pow(std::sin(l), 2);
    const double sf = std::pow(std::sin(f), 2);
    const double s = sg * (1.0 - sl) + (1.0 - sf) * sl;
    const double c = (1.0 - sg) * (1.0 - sl) + sf * sl;
    // w is half the central angle and d the spherical distance on the equatorial radius; the last
    // line corrects d for flattening. For one degree of longitude on the equator, sf and sg are 0,
    // w is half a degree in radians, d is about 111319 m and both correction terms vanish.
    const double w = std::atan(std::sqrt(s / c));
    const double r = std::sqrt(s * c) / w;
    const double d = 2.0 * w * kEquatorialRadius;
    const double h1 = (3.0 * r - 1.0) / (2.0 * c);
    const double h2 = (3.0 * r + 1.0) / (2.0 * s);
    return d * (1.0 + kFlattening * (h1 * sf * (1.0 - sg) - h2 * (1.0 - sf) * sg));
}

std::optional<std::pair<qint64, qint64>> parseTimeSpan(const QString &line)
{
    // A cheap test keeps the regular expression off lines that are no time line; "00:00:01,000 -->
    // 00:00:02,500" gives 1000 and 2500.
    if (!line.contains(u"-->"_s))
        return std::nullopt;
    const QRegularExpressionMatch m = timeSpanPattern().match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const auto part = [&m](int k) { return m.captured(k).toLongLong(); };
    const qint64 start = clockMs(part(1), part(2), part(3), m.captured(4));
    const qint64 end = clockMs(part(5), part(6), part(7), m.captured(8));
    return std::pair{start, end};
}

FlightEntry parseFlightText(qint64 startMs, qint64 endMs, const QString &rawText)
{
    FlightEntry e;
    e.startMs = startMs;
    e.endMs = endMs;
    QString text = rawText;
    if (text.contains(u'<'))
        text.remove(tagPattern());

    // The patterns run only where their names occur: most entries are of one form.
    QString homeTail;
    const QRegularExpressionMatch home = text.contains(u"home"_s, Qt::CaseInsensitive)
                                             ? homePattern().match(text)
                                             : QRegularExpressionMatch();
    if (home.hasMatch()) {
        const QStringList pieces = bracketPieces(home.captured(1));
        if (pieces.size() >= 2)
            e.home = realPoint(pieces[0], pieces[1]);
        // The rest of the HOME line after its bracket, trimmed; it becomes recordedText below when
        // it holds a date-time.
        homeTail = home.captured(2).trimmed();
    }
    const QRegularExpressionMatch gps = text.contains(u"gps"_s, Qt::CaseInsensitive)
                                            ? gpsPattern().match(text)
                                            : QRegularExpressionMatch();
    if (gps.hasMatch()) {
        const QStringList pieces = bracketPieces(gps.captured(1));
        if (pieces.size() >= 2)
            e.position = realPoint(pieces[0], pieces[1]);
        if (pieces.size() >= 3)
            e.absAltitude = leadingNumber(pieces[2]);
    }

    QString latText;
    QString lonText;
    // Later matches replace earlier ones, so an abs_alt here replaces the altitude from the GPS
    // bracket.
    for (auto it = text.contains(u':') ? keyValuePattern().globalMatch(text)
                                       : QRegularExpressionMatchIterator();
         it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString key = m.captured(1).toLower();
        const QString value = m.captured(2);
        if (key == u"latitude"_s || key == u"lat"_s)
            latText = value;
        else if (key == u"longitude"_s || key == u"lon"_s || key == u"lng"_s)
            lonText = value;
        else if (key == u"abs_alt"_s || key == u"altitude"_s)
            e.absAltitude = number(value);
        else // rel_alt, barometer: above the take-off point
            e.relAltitude = number(value);
    }
    // Named latitude and longitude count only when GPS gave no real position, and only as a pair.
    if (!e.position && !latText.isEmpty() && !lonText.isEmpty())
        e.position = realPoint(lonText, latText);

    // Runs after the key-value pass, so an H height replaces a rel_alt or barometer value.
    for (auto it = compactPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).compare(u"d"_s, Qt::CaseInsensitive) == 0)
            e.distance = number(m.captured(2));
        else
            e.relAltitude = number(m.captured(2));
    }

    const QRegularExpressionMatch dt = dateTimePattern().match(text);
    if (dt.hasMatch()) {
        const auto part = [&dt](int k) { return dt.captured(k).toInt(); };
        const QString ms = dt.captured(8);
        const int milli = ms.isEmpty() ? 0 : QString(ms + u"00"_s).left(3).toInt();
        const QDate date(part(2), part(3), part(4));
        const QTime time(part(5), part(6), part(7), milli);
        if (date.isValid() && time.isValid()) {
            e.recorded = QDateTime(date, time, Qt::UTC);
            // The take-off line's tail is the time text as written; other forms give the
            // date-time alone.
            e.recordedText = !homeTail.isEmpty() && dateTimePattern().match(homeTail).hasMatch()
                                 ? homeTail
                                 : dt.captured(1);
        }
    }
    return e;
}

bool FlightRecordParser::addLine(const QString &line)
{
    if (m_stopped)
        return false;
    // A time line hands the open block to the sink and opens the next. Skipping is decided once
    // per block, and only after a first position is known, so every block up to the first fix is
    // read.
    if (const auto span = parseTimeSpan(line)) {
        if (!finish())
            return false;
        m_inBlock = true;
        m_start = span->first;
        m_end = span->second;
        m_skipping = m_firstPosition && m_wanted && !m_wanted(m_start);
        return true;
    }
    // Lines before the first time line are dropped; each line is cut to kMaxBlockChars and no line
    // is added once the text is over it, so a block holds at most about twice that.
    if (!m_inBlock || m_skipping || m_text.size() > kMaxBlockChars)
        return true;
    m_text += line.left(kMaxBlockChars);
    m_text += u'\n';
    return true;
}

bool FlightRecordParser::addEvent(qint64 startMs, qint64 endMs, const QString &text)
{
    if (m_stopped)
        return false;
    // A stream event arrives whole, so no block state is kept for it.
    return deliver(startMs, endMs, text);
}

bool FlightRecordParser::finish()
{
    if (m_stopped)
        return false;
    // Clearing m_inBlock makes a second finish, or one without any time line, hand nothing over.
    if (!m_inBlock)
        return true;
    m_inBlock = false;
    const QString text = std::exchange(m_text, QString());
    return deliver(m_start, m_end, text);
}

bool FlightRecordParser::deliver(qint64 startMs, qint64 endMs, const QString &text)
{
    // Blocks skipped in addLine arrive with empty text and are dropped by the same test, which
    // holds nothing back before the first real position is known.
    if (m_firstPosition && m_wanted && !m_wanted(startMs))
        return true;
    FlightEntry e = parseFlightText(startMs, endMs, text);
    // The first entry with a real position fixes it for the rest of the record; entries before it
    // keep no home unless they wrote one.
    if (e.position && !m_firstPosition)
        m_firstPosition = e.position;
    if (!e.home)
        e.home = m_firstPosition;
    // A written D is kept; otherwise the distance comes from home, which for the entry that gave
    // the first position is that position itself, so its distance is 0.
    if (!e.distance && e.home && e.position)
        e.distance = geoDistance(e.home->longitude, e.home->latitude, e.position->longitude,
                                 e.position->latitude);
    // m_stopped stays set, so every later addLine, addEvent and finish returns false.
    if (!m_sink(e))
        m_stopped = true;
    return !m_stopped;
}

std::vector<FlightEntry> parseFlightRecordText(const QString &text)
{
    std::vector<FlightEntry> entries;
    FlightRecordParser parser([&entries](const FlightEntry &e) {
        entries.push_back(e);
        return true;
    });
    // CR LF is tried first, so it counts as one break rather than two; addLine's result is not
    // needed because this sink never stops.
    for (const QString &line : text.split(QRegularExpression(u"\r\n|\r|\n"_s)))
        parser.addLine(line);
    parser.finish();
    return entries;
}
