/*
 * Plans a synthetic memory card: from the options it builds a job for each photo and video to be
 * written and a manifest entry for each file, giving what a reader of the card should find.
 * Planner::run lays out the ordinary files across numbered DCIM folders, then the bursts, the
 * damaged cases and the hidden folder. Every photo() and video() call draws from one seeded
 * CardRandom, shared with Places, and moves one shared clock forward through tick(). The order of
 * calls therefore fixes which draw each value gets, so reordering any step changes every later
 * value. Each video gets a flight record rendered from a generated track, and the manifest lists,
 * second by second, what that record holds.
 */
#include "CardPlan.h"

#include "CardRandom.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

// The text for "no position", used for files without GPS and for seconds before the fix; cellKeyOf
// gives it no cell.
const QString kNoPosition = QStringLiteral("0.0000,0.0000");
// The catalogue's shooting-time text.
const QString kTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
// The EXIF date form, with colons in the date; it is written into the photo's original and
// digitized times.
const QString kExifTimeFormat = QStringLiteral("yyyy:MM:dd HH:mm:ss");

// What each planned file is for: None for an ordinary file, the others for a damaged, unusual,
// burst or hidden file; caseName gives the manifest's text for each.
enum class Case
{
    None,
    NoExif,
    ExifNoGps,
    ExifNoDtd,
    GpsZeroDen,
    TruncatedJpeg,
    ExtJpeg,
    ExtMixedCase,
    SrtShort,
    SrtGarbage,
    SrtMissing,
    VideoZeroBytes,
    Burst,
    Hidden,
};

// --broken N takes these in turn.
constexpr Case kBrokenCycle[] = {
    Case::NoExif,        Case::ExifNoGps,  Case::ExifNoDtd,      Case::GpsZeroDen,
    Case::TruncatedJpeg, Case::ExtJpeg,    Case::ExtMixedCase,   Case::SrtShort,
    Case::SrtGarbage,    Case::SrtMissing, Case::VideoZeroBytes,
};

// The manifest's "case" text; None gives nullptr, which entry() writes as JSON null.
const char *caseName(Case c)
{
    switch (c) {
    case Case::None:
        return nullptr;
    case Case::NoExif:
        return "no_exif";
    case Case::ExifNoGps:
        return "exif_no_gps";
    case Case::ExifNoDtd:
        return "exif_no_dtd";
    case Case::GpsZeroDen:
        return "gps_zero_den";
    case Case::TruncatedJpeg:
        return "truncated_jpeg";
    case Case::ExtJpeg:
        return "ext_jpeg";
    case Case::ExtMixedCase:
        return "ext_mixed_case";
    case Case::SrtShort:
        return "srt_short";
    case Case::SrtGarbage:
        return "srt_garbage";
    case Case::SrtMissing:
        return "srt_missing";
    case Case::VideoZeroBytes:
        return "video_zero_bytes";
    case Case::Burst:
        return "burst";
    case Case::Hidden:
        return "hidden";
    }
    return nullptr;
}

// Unusual names and bursts are sound files; only these cases are damaged.
bool isBroken(Case c)
{
    return c != Case::None && c != Case::Burst && c != Case::Hidden && c != Case::ExtJpeg &&
           c != Case::ExtMixedCase;
}

// The cases that belong to a video and its record; run() sends these to video() rather than
// photo(), and video() gives them the default record style.
bool isVideoCase(Case c)
{
    return c == Case::SrtShort || c == Case::SrtGarbage || c == Case::SrtMissing ||
           c == Case::VideoZeroBytes;
}

// Fourth lines of a flight record whose parentheses give no position, each in its own way.
const char *const kGarbageLines[] = {
    "(%1,%2,17) GPS",        // "(" is the first character
    "GPS)%1,%2(17",          // ")" before "("
    "GPS(%1) BAROMETER:1.0", // one number only
    "GPS(,,17)",             // empty pieces
    "GPS(%1,%2",             // no ")"
};

// A position as signed counts of 1e-4 degrees.
struct Place
{
    int64_t lon = 0;
    int64_t lat = 0;
};

// Cells that most positions fall into: a card's photos cluster around a few flights.
const Place kCellsNorthEast[] = {
    {1139516, 225348}, {1040632, 306595}, {1201552, 302741}, {1163975, 399087}};
// Used only with mixed hemispheres, where Places takes the first three north-east cells and all
// four of these, so that negative longitudes and latitudes both occur.
const Place kCellsSouthWest[] = {
    {-1246, 515007}, {1512153, -338568}, {-784554, -22}, {-583816, -346037}};

// Formats the magnitude and writes the sign once, so small negatives keep their "-": -1246 gives
// "-0.1246", 0 gives "0.0000".
QString fixed4(int64_t k)
{
    const uint64_t a = k < 0 ? uint64_t(-k) : uint64_t(k);
    return QStringLiteral("%1%2.%3")
        .arg(k < 0 ? QStringLiteral("-") : QString())
        .arg(a / 10000)
        .arg(a % 10000, 4, 10, QLatin1Char('0'));
}

// Whole degrees, then whole minutes of the rest, each truncated toward zero, computed in
// doubles as the catalogue computes them; "-" for negatives, never "-0".
QString degreesMinutes(double x)
{
    // For 30.1833, whole is 30 and minutes trunc(10.998) is 10, giving "3010". For -0.1246, trunc
    // gives -0.0, which prints as "0", and the minutes are -7, giving "0-7". There is no separator
    // between the two numbers.
    const double whole = std::trunc(x);
    const double minutes = std::trunc((x - whole) * 60.0);
    return QString::number(qint64(whole)) + QString::number(qint64(minutes));
}

// The manifest's cell key of a position text: null for a non-string (such as a null position) or
// for kNoPosition, otherwise longitude's degrees and minutes followed by latitude's. A missing
// part reads as 0.
QJsonValue cellKeyOf(const QJsonValue &position)
{
    if (!position.isString() || position.toString() == kNoPosition)
        return QJsonValue::Null;
    const QStringList parts = position.toString().split(u',');
    return degreesMinutes(parts.value(0).toDouble()) + degreesMinutes(parts.value(1).toDouble());
}

// The catalogue's position text: four decimals, longitude first, no "-0.0000".
QString positionText(double lon, double lat)
{
    // Rounding to four places turns a small negative such as -0.00004 into "-0.0000", which is
    // written as "0.0000".
    const auto one = [](double v) {
        QString s = QString::number(v, 'f', 4);
        return s == QLatin1String("-0.0000") ? QStringLiteral("0.0000") : s;
    };
    return one(lon) + u',' + one(lat);
}

// |coordinate| in 1e-6 degrees -> degrees, minutes and seconds as exact rationals.
Dms toDms(int64_t micro)
{
    // d is the whole degrees; rest is the remaining micro-degrees times 60, so rest / 1e6 is whole
    // minutes and rest % 1e6 the leftover in 1e-6 minutes, which times 60 / 1e6 gives seconds. For
    // 30150017: d = 30, rest = 9001020, m = 9, r = 1020, and the seconds are 6120 / 100000. The
    // sign is not kept; the hemisphere goes in the GPS refs.
    const uint32_t d = uint32_t(micro / 1000000);
    const int64_t rest = (micro % 1000000) * 60;
    const uint32_t m = uint32_t(rest / 1000000);
    const uint32_t r = uint32_t(rest % 1000000);
    return {Rational{d, 1}, Rational{m, 1}, Rational{r * 6, 100000}};
}

// The catalogue's rule: n / d, 0 for d = 0; degrees + minutes / 60 + seconds / 3600.
double degreesOf(const Dms &dms)
{
    // A zero denominator makes that part 0, so the GpsZeroDen photos lose just the parts whose
    // denominators were cleared, and lose everything when all three are cleared.
    double parts[3];
    for (int i = 0; i < 3; ++i)
        parts[i] = dms[size_t(i)].den == 0 ? 0.0 : double(dms[size_t(i)].num) / dms[size_t(i)].den;
    return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

QString localTimeText(qint64 secs)
{
    // Epoch seconds as local time in the catalogue's text; used for the time of photos without a
    // digitized time and for every video.
    return QDateTime::fromSecsSinceEpoch(secs).toString(kTimeFormat);
}

QString clockText(int s)
{
    // "hh:mm:ss" from a count of seconds; hours are not wrapped at 24.
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// "hh:mm:ss,mmm" of a subtitle's timing line.
QString srtTime(int64_t ms)
{
    // For 1040 ms this gives "00:00:01,040".
    return clockText(int(ms / 1000)) + u',' +
           QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Micro-degrees as six decimals.
QString fixed6(int64_t k)
{
    // Works like fixed4 with six places: -17 gives "-0.000017".
    const uint64_t a = k < 0 ? uint64_t(-k) : uint64_t(k);
    return QStringLiteral("%1%2.%3")
        .arg(k < 0 ? QStringLiteral("-") : QString())
        .arg(a / 1000000)
        .arg(a % 1000000, 6, 10, QLatin1Char('0'));
}

// Great-circle distance in metres between two positions in 1e-4 degrees.
double metres(int64_t lon1, int64_t lat1, int64_t lon2, int64_t lat2)
{
    // Haversine on a 6371 km sphere; kRad turns 1e-4-degree counts straight into radians. The min
    // keeps asin's argument at most 1 when rounding lifts sqrt(h) just above it.
    constexpr double kRad = 3.14159265358979323846 / 180.0 / 1e4;
    const double p1 = double(lat1) * kRad, p2 = double(lat2) * kRad;
    const double dp = p2 - p1, dl = double(lon2 - lon1) * kRad;
    const double h = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * 6371000.0 * std::asin(std::min(1.0, std::sqrt(h)));
}

// The record's lines as bytes of the chosen kind.
QByteArray encode(const QStringList &lines, RecordText text)
{
    // Every kind except Lf ends lines with CR LF, and the last line is terminated too.
    const QString eol = text == RecordText::Lf ? QStringLiteral("\n") : QStringLiteral("\r\n");
    const QString all = lines.join(eol) + eol;
    switch (text) {
    case RecordText::Bom:
        return QByteArray("\xEF\xBB\xBF") + all.toUtf8();
    case RecordText::Utf16: {
        // The FF FE mark, then each UTF-16 code unit of the QString, low byte first.
        QByteArray out("\xFF\xFE", 2);
        for (const QChar ch : all) {
            out += char(ch.unicode() & 0xFF);
            out += char(ch.unicode() >> 8);
        }
        return out;
    }
    // Crlf and Lf: plain UTF-8 without a mark.
    default:
        return all.toUtf8();
    }
}

// The style of one video's record, chosen by nextStyle; damaged video cases keep this default
// (legacy, variant 0, CR LF, sidecar).
struct RecordStyle
{
    bool given = false; // any record option other than the default
    RecordForm form = RecordForm::Legacy;
    // 0 or 1; picks small wording and format differences within each form.
    int variant = 0;
    RecordText text = RecordText::Crlf;
    RecordPlace place = RecordPlace::Sidecar;
};

struct TrackPoint
{
    int64_t lon = 0; // 1e-4 degrees
    int64_t lat = 0;
    int64_t alt = 0; // metres above the take-off point
    // The altitude plus a draw of unit(), written with one decimal.
    double barometer = 0;
    bool fix = true; // false: before the satellite fix, written as 0,0
};

// A flight path for one record; the home point lies behind the start, against the direction of
// drift, so the distance from it grows.
struct Track
{
    int64_t homeLon = 0;
    int64_t homeLat = 0;
    std::vector<TrackPoint> points; // one a second
};

// What a reader must find in each second of a record.
struct Second
{
    QString time;         // of the second's first entry, the catalogue's text; empty: none written
    QString position;     // four decimals, 0,0 before the fix
    QString home;         // as written; empty: the form gives none
    double distance = -1; // as written; negative: not written
};

// A rendered record: lines are its text before encoding; seconds has one entry per track point,
// except for SrtShort, which clears them.
struct Record
{
    QStringList lines;
    QString firstTime; // empty: the form gives no date
    std::vector<Second> seconds;
};

// Draws positions for photos and videos; it keeps a reference to the planner's generator, so its
// draws interleave with all the others.
class Places
{
public:
    Places(CardRandom &rng, bool mixed) : m_rng(rng)
    {
        // Mixed: three north-east cells plus the four south-west ones, and a box over most of the
        // globe; otherwise all four north-east cells and a smaller box.
        if (mixed) {
            m_cells.assign(std::begin(kCellsNorthEast), std::begin(kCellsNorthEast) + 3);
            m_cells.insert(m_cells.end(), std::begin(kCellsSouthWest), std::end(kCellsSouthWest));
            m_lon = {-179.9, 179.9};
            m_lat = {-60.0, 70.0};
        } else {
            m_cells.assign(std::begin(kCellsNorthEast), std::end(kCellsNorthEast));
            m_lon = {73.0, 135.0};
            m_lat = {18.0, 53.0};
        }
    }

    // 80% in a few one-minute cells, the rest spread over the box.
    Place pick()
    {
        // Longitude is drawn before latitude in both branches; swapping them changes every later
        // draw.
        if (m_rng.unit() < 0.8) {
            const Place &c = m_cells[size_t(m_rng.between(0, int64_t(m_cells.size()) - 1))];
            const int64_t lon = near(c.lon);
            return {lon, near(c.lat)};
        }
        const int64_t lon = near(std::llround(m_rng.uniform(m_lon.first, m_lon.second) * 1e4));
        return {lon, near(std::llround(m_rng.uniform(m_lat.first, m_lat.second) * 1e4))};
    }

private:
    // A point within 0.006 degrees of k0 in k0's cell, never on a 3-minute line (a multiple of
    // 0.05 degrees): there a text such as 30.1500 gives a minute that depends on the rounding
    // of a double (8, not 9), which a reader of the manifest should not have to reproduce.
    int64_t near(int64_t k0)
    {
        // Candidates are at most 60 counts (0.006 degrees) from k0 and are retried until one is
        // off a multiple of 500 and in k0's degree-minute cell.
        const QString cell = degreesMinutes(double(k0) / 1e4);
        for (;;) {
            const int64_t k = k0 + m_rng.between(-60, 60);
            if (k % 500 != 0 && degreesMinutes(double(k) / 1e4) == cell)
                return k;
        }
    }

    // A reference to the planner's generator, which must outlive this object.
    CardRandom &m_rng;
    std::vector<Place> m_cells;
    std::pair<double, double> m_lon, m_lat;
};

class Planner
{
public:
    explicit Planner(const CardOptions &o)
        : m_o(o), m_rng(o.seed), m_places(m_rng, o.mixedHemispheres)
    {
        // The clock starts at 09:00 local time on a day drawn from a 2000-day range.
        m_clock = QDateTime(QDate(2016, 5, 18).addDays(m_rng.between(0, 2000)), QTime(9, 0),
                            Qt::LocalTime);
        // An upper bound on the numbers nextName hands out, so every name on the card gets the
        // same digit count: 100 photos, 10 videos and nothing else give 113, three digits, so the
        // width stays at 4 ("P0001.JPG").
        const qint64 most = qint64(o.photos) + o.videos + 3 * qint64(o.burst) + o.broken + 3;
        m_width = std::max(4, int(QString::number(most).size()));
    }

    CardPlan run()
    {
        // Only the ordinary files are split across folders by cap; bursts, damaged and hidden
        // files go to fixed folders below.
        const qint64 total = qint64(m_o.photos) + m_o.videos;
        // Up to 999 files a folder, at least two folders; the damaged files and the bursts
        // that go into the first two later are counted in.
        const qint64 later = std::max<qint64>(m_o.broken + m_o.burst, 2 * qint64(m_o.burst));
        // Half the files rounded up, so there are at least two folders: 110 files give a cap of
        // 55, i = 0..54 in 100MEDIA and the rest in 101MEDIA. The cap is not reduced when later is
        // 999 or more.
        qint64 cap = std::clamp<qint64>((total + 1) / 2, 1, 999);
        if (999 - later >= 1)
            cap = std::min(cap, 999 - later);
        for (qint64 i = 0; i < total; ++i) {
            const QString folder = QStringLiteral("DCIM/%1MEDIA").arg(100 + i / cap);
            // Videos spread evenly among the photos.
            if ((i + 1) * m_o.videos / total > i * m_o.videos / total) {
                video(folder, Case::None);
            } else {
                photo(folder, Case::None);
                tick(m_rng.between(3, 25));
            }
        }
        // Both frames of a group share one place and, with no tick between them, one shooting
        // time; the group number g goes into the manifest's burst field.
        for (int g = 0; g < m_o.burst; ++g) {
            const Place place = m_places.pick();
            const QString name = nextName(QStringLiteral("P"), QStringLiteral(".JPG"));
            // The same shot copied into two folders (one key), and the next frame of the burst.
            photo(QStringLiteral("DCIM/100MEDIA"), Case::Burst, name, place, g);
            copyLastPhoto(QStringLiteral("DCIM/101MEDIA"));
            photo(QStringLiteral("DCIM/101MEDIA"), Case::Burst, {}, place, g);
            tick(m_rng.between(3, 25));
        }
        for (int b = 0; b < m_o.broken; ++b) {
            // The damaged kinds repeat in order once broken exceeds the cycle's length.
            const Case c = kBrokenCycle[size_t(b) % std::size(kBrokenCycle)];
            if (isVideoCase(c))
                video(QStringLiteral("DCIM/100MEDIA"), c);
            else
                photo(QStringLiteral("DCIM/100MEDIA"), c);
            tick(m_rng.between(3, 25));
        }
        // Two photos and one video in a dot folder; entry listing marks them as not listed.
        if (m_o.hidden) {
            m_plan.hiddenFolder = QStringLiteral("DCIM/.hidden");
            for (int k = 0; k < 2; ++k) {
                photo(m_plan.hiddenFolder, Case::Hidden);
                tick(m_rng.between(3, 25));
            }
            video(m_plan.hiddenFolder, Case::Hidden);
        }
        // Moves the plan out, so run() is meant to be called once per Planner.
        return std::move(m_plan);
    }

private:
    // A counter per name, starting at 1 (QHash gives 0 for a new key); it numbers files and drives
    // every alternation in turn.
    int nth(const QString &what) { return ++m_seq[what]; }

    // With width 4, the third call for "P" gives "P0003" plus the extension. Photos share the "P"
    // counter, videos the "clip" counter.
    QString nextName(const QString &prefix, const QString &ext)
    {
        return prefix + QStringLiteral("%1").arg(nth(prefix), m_width, 10, QLatin1Char('0')) + ext;
    }

    // Shooting goes on in daylight; an evening moves on to the next morning, clear of the
    // night hours in which clocks change.
    void tick(int64_t seconds)
    {
        m_clock = m_clock.addSecs(seconds);
        // At or after 18:00 the clock jumps to 09:00 the next day.
        if (m_clock.time().hour() >= 18)
            m_clock = QDateTime(m_clock.date().addDays(1), QTime(9, 0), Qt::LocalTime);
    }

    void useFolder(const QString &folder)
    {
        // Folders in the order first used, each once.
        if (!m_plan.folders.contains(folder))
            m_plan.folders << folder;
    }

    // Every entry starts with the same keys, unknowns as null, so all entries have one shape;
    // callers then overwrite what they know.
    QJsonObject entry(const QString &path, const char *type, Case c) const
    {
        QJsonObject e;
        e.insert(QStringLiteral("path"), path);
        e.insert(QStringLiteral("type"), QString::fromLatin1(type));
        e.insert(QStringLiteral("listed"), false);
        for (const char *key : {"position", "position_signed", "position_refs", "time", "mtime",
                                "key", "burst", "srt", "preview", "stub"})
            e.insert(QString::fromLatin1(key), QJsonValue::Null);
        e.insert(QStringLiteral("broken"), isBroken(c));
        const char *name = caseName(c);
        e.insert(QStringLiteral("case"),
                 name ? QJsonValue(QString::fromLatin1(name)) : QJsonValue(QJsonValue::Null));
        e.insert(QStringLiteral("bytes"), 0);
        return e;
    }

    // The cell keys come from the three position fields as they are now, so these must be set
    // before the call. The returned index is what jobs keep to point back at their entry.
    int addEntry(QJsonObject e)
    {
        e.insert(QStringLiteral("cell"), cellKeyOf(e.value(QStringLiteral("position"))));
        e.insert(QStringLiteral("cell_signed"),
                 cellKeyOf(e.value(QStringLiteral("position_signed"))));
        e.insert(QStringLiteral("cell_refs"), cellKeyOf(e.value(QStringLiteral("position_refs"))));
        m_plan.entries.push_back(e);
        return int(m_plan.entries.size()) - 1;
    }

    void photo(const QString &folder, Case c, QString name = {}, std::optional<Place> place = {},
               int burst = -1)
    {
        // The folder is recorded even for a folder planned after its files' numbering started.
        useFolder(folder);
        const QDateTime shot = m_clock;
        // About 2% of photos get a lower-case extension; the draw is made even when the case
        // overrides the extension, which keeps later draws in step.
        QString ext = m_rng.unit() < 0.02 ? QStringLiteral(".jpg") : QStringLiteral(".JPG");
        if (c == Case::ExtJpeg)
            ext = QStringLiteral(".jpeg");
        else if (c == Case::ExtMixedCase)
            ext = QStringLiteral(".Jpg");
        // Only the first frame of a burst comes with a name; every other photo takes the next
        // number.
        if (name.isEmpty())
            name = nextName(QStringLiteral("P"), ext);
        const Place p = place ? *place : m_places.pick();
        // Micro-degrees a little off the four-decimal point, as a receiver writes them.
        Dms lat = toDms(std::abs(p.lat) * 100 + m_rng.between(-30, 30));
        Dms lon = toDms(std::abs(p.lon) * 100 + m_rng.between(-30, 30));
        // Altitude in tenths of a metre (written over 10 below): 20.0 to 1500.0 m.
        const int64_t altitude = m_rng.between(200, 15000);

        PhotoJob job;
        job.relPath = folder + u'/' + name;
        // NoExif writes no EXIF block at all; the other cases keep it.
        job.exif = c != Case::NoExif;
        job.original = shot.toString(kExifTimeFormat);
        // ExifNoDtd leaves out the digitized time, which switches the manifest's time to the file
        // time below.
        if (c != Case::ExifNoDtd)
            job.digitized = job.original;
        // The signed position the photo was drawn at, as four decimals; null when the GPS is
        // missing or unreadable.
        QJsonValue truePosition = fixed4(p.lon) + u',' + fixed4(p.lat);
        if (c == Case::GpsZeroDen) {
            // Odd occurrences clear some denominators and even ones all of them. With all cleared,
            // degreesOf gives 0 and the position reads "0.0000,0.0000"; in the partial case
            // latitude reads as whole degrees only.
            if (nth(QStringLiteral("gps_zero_den")) % 2) {
                // Some denominators 0: latitude keeps its degrees, longitude loses them.
                lat[1].den = lat[2].den = 0;
                lon[0].den = 0;
            } else {
                for (Rational &r : lat)
                    r.den = 0;
                for (Rational &r : lon)
                    r.den = 0;
            }
            truePosition = QJsonValue::Null;
        }
        // The refs carry the hemisphere; the rationals hold magnitudes only.
        if (c != Case::NoExif && c != Case::ExifNoGps)
            job.gps = PhotoGps{p.lat < 0 ? 'S' : 'N', lat, p.lon < 0 ? 'W' : 'E', lon,
                               Rational{uint32_t(altitude), 10}};
        else
            truePosition = QJsonValue::Null;
        job.truncated = c == Case::TruncatedJpeg;
        job.pixelSeed = m_rng.next();
        // Counts only photos with EXIF. The n-th gets a preview when floor(n * fraction) rises:
        // fraction 0.5 gives the 2nd, 4th, 6th, and 1.0 gives every one.
        if (job.exif && m_o.previewPx > 0) {
            const double n = ++m_photosWithExif;
            job.preview =
                std::floor(n * m_o.previewFraction) > std::floor((n - 1) * m_o.previewFraction);
        }
        // The file is written two seconds after the shot.
        job.mtime = shot.addSecs(2).toSecsSinceEpoch();

        // The shooting time when the EXIF has a digitized time, otherwise the file time, two
        // seconds later.
        const QString time =
            job.exif && job.digitized ? shot.toString(kTimeFormat) : localTimeText(job.mtime);
        QString position = kNoPosition;
        QString positionRefs = kNoPosition;
        // position applies the catalogue's rule to the unsigned rationals, so it carries no sign;
        // positionRefs adds the sign from the refs. A southern photo has +y in the first and -y in
        // the second.
        if (job.gps) {
            const double x = degreesOf(lon);
            const double y = degreesOf(lat);
            position = positionText(x, y);
            positionRefs = positionText(p.lon < 0 ? -x : x, p.lat < 0 ? -y : y);
        }
        QJsonObject e = entry(job.relPath, "photo", c);
        // The ".jpeg" case and hidden files are not listed; ".Jpg" is.
        e.insert(QStringLiteral("listed"), c != Case::ExtJpeg && c != Case::Hidden);
        e.insert(QStringLiteral("position"), position);
        e.insert(QStringLiteral("position_signed"), truePosition);
        e.insert(QStringLiteral("position_refs"), positionRefs);
        e.insert(QStringLiteral("time"), time);
        e.insert(QStringLiteral("mtime"), double(job.mtime));
        // The file name followed by the time; a copied burst frame keeps the key of its original.
        e.insert(QStringLiteral("key"), name + time);
        if (burst >= 0)
            e.insert(QStringLiteral("burst"), burst);
        if (job.preview) {
            const QSize s = m_o.previewSize();
            e.insert(QStringLiteral("preview"),
                     QStringLiteral("%1x%2").arg(s.width()).arg(s.height()));
        }
        job.entry = addEntry(e);
        m_plan.photos.push_back(job);
    }

    // The last photo again, byte for byte, in another folder.
    void copyLastPhoto(const QString &folder)
    {
        useFolder(folder);
        // The job is copied whole, pixel seed included, so the same bytes are written; the entry
        // is copied too, and only its path changes. At least one photo must have been planned.
        PhotoJob job = m_plan.photos.back();
        job.relPath = folder + u'/' + QFileInfo(job.relPath).fileName();
        QJsonObject e = m_plan.entries[size_t(job.entry)];
        e.insert(QStringLiteral("path"), job.relPath);
        job.entry = addEntry(e);
        m_plan.photos.push_back(job);
    }

    void video(const QString &folder, Case c)
    {
        useFolder(folder);
        static const char *const kExts[] = {".MOV", ".MP4", ".MOV", ".mp4"};
        // The number of clips so far, read before nextName counts this one: the first clip is
        // .MOV, then .MP4, .MOV, .mp4, and round again.
        const int made = m_seq.value(QStringLiteral("clip"));
        const QString ext = QString::fromLatin1(kExts[made % 4]);
        const QString name = nextName(QStringLiteral("clip"), ext);
        const Place p = m_places.pick();
        const QDateTime start = m_clock;

        // The damaged records are damaged described records, beside the clip, as before.
        RecordStyle style;
        // Damaged cases skip nextStyle, so they do not move the record counters that choose the
        // next sound record's style.
        if (!isVideoCase(c))
            style = nextStyle();

        VideoJob job;
        job.relPath = folder + u'/' + name;
        job.clipKind = ext.toUpper();
        job.empty = c == Case::VideoZeroBytes;
        // Recording ends when the file is closed: that is its last-write time.
        job.mtime = start.addSecs(m_o.clipSeconds).toSecsSinceEpoch();
        if (m_o.copiedTimes) {
            // Copied weeks later in one evening, a second a file, the recording's times lost.
            const QDateTime copied(start.date().addDays(41), QTime(20, 0), Qt::LocalTime);
            job.mtime = copied.addSecs(nth(QStringLiteral("copied"))).toSecsSinceEpoch();
        }
        // Grows with the clip's index, so each clip gets its own offset.
        job.paddingOffset = qint64(made + 1) * 7919 * 4099;
        // The sidecar has the clip's stem with ".SRT" (clip0001.MOV gives clip0001.SRT); none when
        // the record is missing or only inside the clip.
        if (c != Case::SrtMissing && style.place != RecordPlace::Inside)
            job.srtRelPath =
                job.relPath.left(job.relPath.size() - ext.size()) + QStringLiteral(".SRT");
        // True for Both and Inside.
        job.recordInClip = style.place != RecordPlace::Sidecar;

        const Track track = makeTrack(p, m_o.srtSeconds);
        Record record = render(track, start, style, c);
        // The record's bytes are made even when there is no sidecar; the copy inside the clip is
        // always plain UTF-8 with LF.
        job.srtText = encode(record.lines, style.text);
        if (job.recordInClip)
            job.clipRecord = (record.lines.join(u'\n') + u'\n').toUtf8();

        const bool readable = c != Case::SrtShort && c != Case::SrtGarbage && c != Case::SrtMissing;
        const bool hasRecord = c != Case::SrtMissing;
        // The first real position of the record: what a scan that passes over the entries before
        // the satellite fix finds.
        QString firstReal = kNoPosition;
        for (const Second &s : record.seconds) {
            if (s.position != kNoPosition) {
                firstReal = s.position;
                break;
            }
        }
        // What a reader should take as the video's position: the first second after the fix, so
        // the leading 0,0 seconds of recordNoFix are passed over; damaged records give
        // kNoPosition.
        const QString position = readable ? firstReal : kNoPosition;
        // From the file time, so with copiedTimes the manifest gives the copy time, not the
        // recording time.
        const QString time = localTimeText(job.mtime);
        QJsonObject e = entry(job.relPath, "video", c);
        e.insert(QStringLiteral("listed"), c != Case::Hidden);
        e.insert(QStringLiteral("position"), position);
        e.insert(QStringLiteral("position_signed"),
                 position != kNoPosition ? QJsonValue(position) : QJsonValue(QJsonValue::Null));
        e.insert(QStringLiteral("position_refs"), position);
        e.insert(QStringLiteral("time"), time);
        e.insert(QStringLiteral("mtime"), double(job.mtime));
        e.insert(QStringLiteral("key"), name + time);
        if (!job.srtRelPath.isEmpty())
            e.insert(QStringLiteral("srt"), job.srtRelPath);
        e.insert(QStringLiteral("stub"), false);
        // These keys appear only when a record option, no-fix seconds or copied times are in use,
        // so default manifests keep their shape.
        if (style.given || m_o.recordNoFix > 0 || m_o.copiedTimes) {
            e.insert(QStringLiteral("record_position"),
                     hasRecord ? QJsonValue(firstReal) : QJsonValue(QJsonValue::Null));
            e.insert(QStringLiteral("record_time"), hasRecord && !record.firstTime.isEmpty()
                                                        ? QJsonValue(record.firstTime)
                                                        : QJsonValue(QJsonValue::Null));
            e.insert(QStringLiteral("record"),
                     hasRecord ? recordJson(record, style, job) : QJsonValue(QJsonValue::Null));
        }
        job.entry = addEntry(e);
        // The sidecar gets its own entry of type "srt", with the clip's file time and no position.
        if (!job.srtRelPath.isEmpty()) {
            QJsonObject s = entry(job.srtRelPath, "srt", c);
            s.insert(QStringLiteral("mtime"), double(job.mtime));
            job.srtEntry = addEntry(s);
        }
        m_plan.videos.push_back(job);
        // The clock moves on by the clip's length plus a gap of 5 to 60 seconds.
        tick(m_o.clipSeconds + m_rng.between(5, 60));
    }

    // The form, variant, bytes and place of the next sound record, each option's choices in turn.
    RecordStyle nextStyle()
    {
        RecordStyle s;
        s.given = m_o.recordForm != RecordForm::Legacy || m_o.recordVariants ||
                  m_o.recordText != RecordText::Crlf || m_o.recordPlace != RecordPlace::Sidecar;
        // Counts sound records from 0. The casts below rely on the enumerators' order: forms cycle
        // Legacy, Bracketed, Compact; texts Crlf, Lf, Bom, Utf16; places Sidecar, Both, Inside.
        const int n = nth(QStringLiteral("record")) - 1;
        s.form = m_o.recordForm == RecordForm::Mixed ? RecordForm(n % 3) : m_o.recordForm;
        if (m_o.recordVariants || m_o.recordForm == RecordForm::Mixed) {
            // Variants alternate per form, each with its own counter: with Mixed forms, records 0,
            // 3 and 6 are legacy with variants 0, 1, 0.
            const int k = nth(QStringLiteral("variant") + QString::number(int(s.form))) - 1;
            s.variant = k % 2;
        }
        s.text = m_o.recordText == RecordText::Mixed ? RecordText(n % 4) : m_o.recordText;
        s.place = m_o.recordPlace == RecordPlace::Mixed ? RecordPlace(n % 3) : m_o.recordPlace;
        return s;
    }

    // One point a second in which the aircraft drifts away from its home point.
    Track makeTrack(Place p, int seconds)
    {
        Track t;
        // The drift direction is fixed for the whole track.
        const int64_t sx = m_rng.between(0, 1) ? 1 : -1;
        const int64_t sy = m_rng.between(0, 1) ? 1 : -1;
        // Home lies 20 to 60 counts behind the start on each axis.
        t.homeLon = p.lon - sx * m_rng.between(20, 60);
        t.homeLat = p.lat - sy * m_rng.between(20, 60);
        int64_t alt = m_rng.between(10, 120);
        int64_t lon = p.lon;
        int64_t lat = p.lat;
        for (int j = 0; j < seconds; ++j) {
            const double barometer = double(alt) + m_rng.unit();
            // Each point is stored before the step, so the first is the drawn place itself; the
            // first recordNoFix seconds are marked as before the fix.
            t.points.push_back({lon, lat, alt, barometer, j >= m_o.recordNoFix});
            lon += sx * m_rng.between(0, 3);
            lat += sy * m_rng.between(0, 3);
            // Each second moves 0 to 3 counts per axis; the altitude never drops below 0.
            alt = std::max<int64_t>(0, alt + m_rng.between(-1, 2));
        }
        return t;
    }

    Record render(const Track &t, const QDateTime &start, const RecordStyle &s, Case c)
    {
        Record r;
        // Every form starts from the same per-second expectations; the form's renderer writes the
        // lines and fills in or clears home, distance and time.
        r.firstTime = start.toString(kTimeFormat);
        for (size_t j = 0; j < t.points.size(); ++j) {
            const TrackPoint &q = t.points[j];
            Second sec;
            sec.time = start.addSecs(qint64(j)).toString(kTimeFormat);
            sec.position = q.fix ? fixed4(q.lon) + u',' + fixed4(q.lat) : kNoPosition;
            r.seconds.push_back(sec);
        }
        switch (s.form) {
        case RecordForm::Bracketed:
            renderBracketed(t, start, s.variant, r);
            break;
        case RecordForm::Compact:
            renderCompact(t, s.variant, r);
            break;
        default:
            renderLegacy(t, start, s.variant, c, r);
            break;
        }
        return r;
    }

    // Six-line blocks, one a second: HOME and date, GPS and barometer.
    void renderLegacy(const Track &t, const QDateTime &start, int variant, Case c, Record &r)
    {
        QStringList &lines = r.lines;
        for (size_t j = 0; j < t.points.size(); ++j) {
            const TrackPoint &q = t.points[j];
            const int s = int(j);
            // Before the fix, HOME and GPS are both written as 0,0.
            const QString home = q.fix ? fixed4(t.homeLon) + u',' + fixed4(t.homeLat)
                                       : QStringLiteral("0.0000,0.0000");
            const QString gps =
                q.fix ? fixed4(q.lon) + u',' + fixed4(q.lat) : QStringLiteral("0.0000,0.0000");
            // Each block has six lines: index, timing, HOME with a dotted date, GPS with
            // barometer, camera settings, blank.
            lines << QString::number(s + 1)
                  << clockText(s) + QStringLiteral(",000 --> ") + clockText(s + 1) +
                         QStringLiteral(",000")
                  << QStringLiteral("HOME(%1) %2")
                         .arg(home,
                              start.addSecs(s).toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")));
            // Variant 0 writes the altitude as a whole number; variant 1 gives it one decimal and
            // an M, and puts an M after the barometer.
            if (variant == 0)
                lines << QStringLiteral("GPS(%1,%2) BAROMETER:%3")
                             .arg(gps)
                             .arg(q.alt)
                             .arg(q.barometer, 0, 'f', 1);
            else
                lines << QStringLiteral("GPS(%1,%2M) BAROMETER:%3M")
                             .arg(gps)
                             .arg(double(q.alt), 0, 'f', 1)
                             .arg(q.barometer, 0, 'f', 1);
            lines << QStringLiteral("ISO:100 Shutter:60 EV:0 Fnum:2.2") << QString();
            r.seconds[j].home = home;
        }
        // SrtShort keeps only index, timing and HOME of the first block, and no seconds are
        // expected.
        if (c == Case::SrtShort) {
            lines = lines.mid(0, 3);
            r.seconds.clear();
        } else if (c == Case::SrtGarbage) {
            // The garbage lines are used in turn, one per SrtGarbage video; index 3 is the first
            // block's GPS line. At least one track point is needed here.
            const int k = (nth(QStringLiteral("srt_garbage")) - 1) % int(std::size(kGarbageLines));
            QString line = QString::fromLatin1(kGarbageLines[k]);
            const TrackPoint &q = t.points.front();
            // Lines with %2 take longitude and latitude, lines with only %1 take longitude, the
            // rest stay as they are.
            if (line.contains(QLatin1String("%2")))
                line = line.arg(fixed4(q.lon), fixed4(q.lat));
            else if (line.contains(QLatin1String("%1")))
                line = line.arg(fixed4(q.lon));
            lines[3] = line;
            // Only the first second is expected to give no position; later blocks are intact.
            r.seconds.front().position = kNoPosition;
        }
    }

    // One entry a video frame, the position interpolated between the seconds, six decimals.
    void renderBracketed(const Track &t, const QDateTime &start, int variant, Record &r)
    {
        const int fps = m_o.clipFps;
        // Seconds times fps entries, the clip's frame rate.
        const int64_t frames = int64_t(t.points.size()) * fps;
        const QString colon = variant == 0 ? QStringLiteral(": ") : QStringLiteral(" : ");
        const auto tag = [&](const char *key, const QString &value) {
            return u'[' + QString::fromLatin1(key) + colon + value + u']';
        };
        for (int64_t k = 0; k < frames; ++k) {
            const size_t j = size_t(k / fps);
            const int64_t f = k % fps;
            const TrackPoint &q = t.points[j];
            const TrackPoint &n = j + 1 < t.points.size() ? t.points[j + 1] : q;
            // Whole-millisecond bounds, so durations vary when 1000 is not a multiple of fps: at
            // 30 fps the bounds run 0, 33, 66, 100, giving DiffTime 33 or 34.
            const int64_t ms0 = k * 1000 / fps;
            const int64_t ms1 = (k + 1) * 1000 / fps;
            // Micro-degrees: a receiver's six decimals a little off the four-decimal point of
            // the second, the same way round for the whole second, so that they round to it.
            const auto micro = [&](int64_t a, int64_t b) {
                // Interpolates from this second's point toward the next one (the last second stays
                // put), then moves 17 micro-degrees away from zero. At the first frame of a second
                // at 22.5348 this gives 22534817, written "22.534817".
                const int64_t v = a * 100 + (b - a) * 100 * f / fps;
                return v + (v < 0 ? -17 : 17);
            };
            // Before the fix both are 0, written "0.000000".
            const int64_t lat = q.fix ? micro(q.lat, n.lat) : 0;
            const int64_t lon = q.fix ? micro(q.lon, n.lon) : 0;
            // The time of the entry's first millisecond; each second's first entry matches the
            // time in its Second.
            const QString when = start.addMSecs(ms0).toString(
                variant == 0 ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                             : QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
            const QString counter = variant == 0 ? QStringLiteral("FrameCnt: %1, DiffTime: %2ms")
                                                 : QStringLiteral("SrtCnt : %1, DiffTime : %2ms");
            // Each entry has six lines: index, timing, the font line with counter and frame
            // duration, time, the tag line, blank. abs_alt is always 33.7 above rel_alt.
            r.lines << QString::number(k + 1)
                    << srtTime(ms0) + QStringLiteral(" --> ") + srtTime(ms1)
                    << QStringLiteral("<font size=\"28\">") + counter.arg(k + 1).arg(ms1 - ms0)
                    << when
                    << QStringList{tag("iso", QStringLiteral("100")),
                                   tag("shutter", QStringLiteral("1/1000.0")),
                                   tag("fnum", QStringLiteral("280")),
                                   tag("ev", QStringLiteral("0")),
                                   tag("ct", QStringLiteral("5500")),
                                   tag("color_md", QStringLiteral("default")),
                                   tag("focal_len", QStringLiteral("240")),
                                   tag("latitude", fixed6(lat)),
                                   tag("longitude", fixed6(lon)),
                                   u'[' + QStringLiteral("rel_alt") + colon +
                                       QString::number(double(q.alt), 'f', 3) +
                                       QStringLiteral(" abs_alt") + colon +
                                       QString::number(double(q.alt) + 33.7, 'f', 3) + u']'}
                               .join(u' ') +
                           QStringLiteral(" </font>")
                    << QString();
        }
    }

    // One line a second; the second variant leaves HOME, D and H out.
    void renderCompact(const Track &t, int variant, Record &r)
    {
        // The compact form gives no date or time, so neither does any of its seconds.
        r.firstTime.clear(); // this form gives no date
        for (size_t j = 0; j < t.points.size(); ++j) {
            const TrackPoint &q = t.points[j];
            const int s = int(j);
            r.seconds[j].time.clear();
            // Before the fix, longitude, latitude and altitude are all written as 0.
            const QString gps = QStringLiteral("GPS (%1, %2, %3)")
                                    .arg(q.fix ? fixed4(q.lon) : QStringLiteral("0.0000"),
                                         q.fix ? fixed4(q.lat) : QStringLiteral("0.0000"))
                                    .arg(q.fix ? q.alt : 0);
            QStringList parts{QStringLiteral("F/2.8"), QStringLiteral("SS 320"),
                              QStringLiteral("ISO 100"), QStringLiteral("EV 0"), gps};
            if (variant == 0) {
                // Distance from home by the haversine, 0 before the fix.
                const double d = q.fix ? metres(t.homeLon, t.homeLat, q.lon, q.lat) : 0.0;
                const QString home = q.fix ? fixed4(t.homeLon) + u',' + fixed4(t.homeLat)
                                           : QStringLiteral("0.0000,0.0000");
                parts << QStringLiteral("HOME (%1, %2, 12.3m)")
                             .arg(q.fix ? fixed4(t.homeLon) : QStringLiteral("0.0000"),
                                  q.fix ? fixed4(t.homeLat) : QStringLiteral("0.0000"))
                      << QStringLiteral("D %1m").arg(d, 0, 'f', 1)
                      << QStringLiteral("H %1m").arg(double(q.fix ? q.alt : 0), 0, 'f', 1);
                r.seconds[j].home = home;
                // The value as written, one decimal, read back, so the manifest matches the text
                // exactly.
                r.seconds[j].distance = QString::number(d, 'f', 1).toDouble();
            }
            parts << QStringLiteral("H.S 0.00m/s") << QStringLiteral("V.S 0.00m/s");
            r.lines << QString::number(s + 1)
                    << clockText(s) + QStringLiteral(",000 --> ") + clockText(s + 1) +
                           QStringLiteral(",000")
                    << parts.join(QStringLiteral(", ")) << QString();
        }
    }

    // The style's form and text are never Mixed here, because nextStyle has resolved them, so both
    // index their tables.
    QJsonObject recordJson(const Record &r, const RecordStyle &s, const VideoJob &job) const
    {
        static const char *const kForms[] = {"legacy", "bracketed", "compact"};
        static const char *const kTexts[] = {"crlf", "lf", "bom", "utf16"};
        QJsonObject o;
        o.insert(QStringLiteral("form"), QString::fromLatin1(kForms[int(s.form)]));
        o.insert(QStringLiteral("variant"), s.variant);
        o.insert(QStringLiteral("text"), QString::fromLatin1(kTexts[int(s.text)]));
        o.insert(QStringLiteral("sidecar"), !job.srtRelPath.isEmpty());
        o.insert(QStringLiteral("in_clip"), job.recordInClip);
        // The bracketed form writes one entry per frame, the others one per second.
        o.insert(QStringLiteral("entries_per_second"),
                 s.form == RecordForm::Bracketed ? m_o.clipFps : 1);
        QJsonArray seconds;
        // Empty times and homes, and negative distances, become null: that is what the form does
        // not write.
        for (const Second &sec : r.seconds) {
            QJsonObject x;
            x.insert(QStringLiteral("time"),
                     sec.time.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(sec.time));
            x.insert(QStringLiteral("position"), sec.position);
            x.insert(QStringLiteral("home"),
                     sec.home.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(sec.home));
            x.insert(QStringLiteral("distance"),
                     sec.distance < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(sec.distance));
            seconds.append(x);
        }
        o.insert(QStringLiteral("seconds"), seconds);
        return o;
    }

    // A reference to the caller's options, which must outlive the Planner.
    const CardOptions &m_o;
    CardRandom m_rng;
    // Must stay declared after m_rng: members are built in declaration order, and Places keeps a
    // reference to the generator.
    Places m_places;
    QDateTime m_clock;
    // Counters by name: "P" and "clip" number the files; "record", the per-form variant counters,
    // "copied", "gps_zero_den" and "srt_garbage" drive the alternations.
    QHash<QString, int> m_seq;
    int m_width = 4;
    int m_photosWithExif = 0;
    CardPlan m_plan;
};

} // namespace

// Builds a Planner on the options and runs it once.
CardPlan planCard(const CardOptions &options)
{
    return Planner(options).run();
}
