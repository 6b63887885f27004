#include "location/FlightRecordReader.h"

#include "common/Text.h"
#include "location/LocationCache.h"
#include "location/PlaceText.h"

#include <QFile>
#include <QStringDecoder>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The ellipsoid of the distance: equatorial radius and flattening.
constexpr double kEquatorialRadius = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257;
constexpr double kPi = 3.14159265358979323846;

QString decodeRecord(const QByteArray &bytes)
{
    // A byte-order mark decides (the decoders skip it). Without one: UTF-8 when the bytes are
    // valid UTF-8 (what current recorders write), else GBK, the code page these records were
    // written in on the cards' home systems; Linux has no system-wide "ANSI" code page to ask.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringDecoder(QStringConverter::Utf8).decode(bytes);
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder gbk("GBK");
    if (gbk.isValid())
        return gbk.decode(bytes);
    return QString::fromLatin1(bytes);
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // A line break at the very end ends the last line; it does not begin another.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// Both numbers of a "lon,lat" pair; nullopt unless both read as finite numbers.
struct Pair
{
    QString lonText, latText;
    double lon = 0, lat = 0;
};
std::optional<Pair> readPair(const QString &pairText)
{
    const QStringList pieces = splitText(pairText, 2, u',');
    if (pieces.size() != 2)
        return std::nullopt;
    Pair p;
    p.lonText = trimControl(pieces[0]);
    p.latText = trimControl(pieces[1]);
    bool lonOk = false;
    bool latOk = false;
    p.lon = p.lonText.toDouble(&lonOk);
    p.lat = p.latText.toDouble(&latOk);
    if (!lonOk || !latOk || !std::isfinite(p.lon) || !std::isfinite(p.lat))
        return std::nullopt;
    return p;
}

// The place of a position: the cache first; else the service, whose resolved answer is cached.
// A stored text that is no resolved place is not trusted: the service is asked and the answer
// replaces it.
QString placeOf(const Pair &at, const GeocoderConfig &cfg)
{
    const QString table = QString::fromLatin1(kCacheTableGps);
    const QString key = cellKey(at.lon, at.lat);
    const std::optional<QString> cached = cacheGet(table, key);
    if (cached && isResolvedPlace(trimControl(*cached)))
        return *cached;
    // A position off the globe has no place to ask for.
    if (std::fabs(at.lon) > 180.0 || std::fabs(at.lat) > 90.0)
        return QString::fromUtf16(kPlaceUnknown);
    const QString place = reverseGeocode(at.lonText, at.latText, cfg);
    if (isResolvedPlace(place)) {
        if (cached)
            cachePut(table, key, place);
        else
            cacheAdd(table, key, place);
    }
    return place;
}

} // namespace

// ---------------------------------------------------------------------------- SubtitleMap

void SubtitleMap::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

int SubtitleMap::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

bool SubtitleMap::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.contains(key);
}

std::optional<SubtitleEntry> SubtitleMap::entry(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

bool SubtitleMap::store(const QString &startKey, const QString &endKey, const SubtitleEntry &entry,
                        const std::atomic<bool> &goOn)
{
    std::lock_guard lock(m_mutex);
    if (!goOn.load())
        return false;
    m_entries.insert(startKey, entry);
    m_entries.insert(endKey, entry);
    return true;
}

// ---------------------------------------------------------------------------- helpers

QString formatPlayTime(qint64 us)
{
    if (us == kNoTimeStamp)
        return u"N/A"_s;
    // Wider than 64 bits: the 5 ms never overflow.
    const qint64 s = qint64((__int128(us) + 5000) / 1000000);
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                             static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
}

QString bracketValue(const QString &line, BracketPart part)
{
    const qsizetype a = line.indexOf(u'(');
    if (a < 1)
        return {};
    const qsizetype b = line.indexOf(u')');
    if (part == BracketPart::Tail)
        return trimControl(line.mid(b + 1)); // no ")": the whole line
    if (b <= a)
        return {};
    return splitText(line.mid(a + 1, b - a - 1), 2, u',').join(u',');
}

double geoDistance(double lon1, double lat1, double lon2, double lat2)
{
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
    const double w = std::atan(std::sqrt(s / c));
    const double r = std::sqrt(s * c) / w;
    const double d = 2.0 * w * kEquatorialRadius;
    const double h1 = (3.0 * r - 1.0) / (2.0 * c);
    const double h2 = (3.0 * r + 1.0) / (2.0 * s);
    return d * (1.0 + kFlattening * (h1 * sf * (1.0 - sg) - h2 * (1.0 - sf) * sg));
}

std::optional<QStringList> readTextLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return splitLines(decodeRecord(file.readAll()));
}

QString shownPlace(const QString &placeText)
{
    const QStringList pieces = splitText(placeText, 4, u' ');
    return pieces.size() == 3 ? pieces[2] : placeText;
}

// ---------------------------------------------------------------------------- reading

void readFlightRecord(const QString &path, SubtitleMap &map, const std::atomic<bool> &goOn,
                      const GeocoderConfig &cfg)
{
    map.clear();
    const std::optional<QStringList> read = readTextLines(path);
    if (!read)
        return;
    const QStringList &lines = *read;
    qsizetype i = 0;
    while (lines.size() > i + 2 && goOn.load()) {
        const QString &timeLine = lines[i];
        if (!timeLine.contains(u"-->"_s)) {
            ++i;
            continue;
        }
        const QStringList span = splitText(timeLine, 2, u'>');
        const QString startKey = trimControl(span.value(0)).left(8);
        const QString endKey = trimControl(span.value(1)).left(8);

        SubtitleEntry e;
        const std::optional<Pair> home =
            readPair(bracketValue(lines[i + 1], BracketPart::Coordinates));
        const std::optional<Pair> aircraft =
            readPair(bracketValue(lines[i + 2], BracketPart::Coordinates));
        if (!home || !aircraft)
            break; // a block that cannot be read ends the reading; what was read stays
        e.time = bracketValue(lines[i + 1], BracketPart::Tail);
        e.distance = float(geoDistance(home->lon, home->lat, aircraft->lon, aircraft->lat));
        e.longitude = aircraft->lonText;
        e.latitude = aircraft->latText;
        e.location = shownPlace(placeOf(*aircraft, cfg));
        if (!map.store(startKey, endKey, e, goOn))
            break;
        i += 6;
    }
}

// ---------------------------------------------------------------------------- loaders

FlightRecordLoader::FlightRecordLoader(const QString &path, SubtitleMap &map,
                                       const GeocoderConfig &cfg)
    : m_path(path)
{
    GeocoderConfig config = cfg;
    // A stop also gives up a request to the service that is under way.
    config.limits.cancel = &m_cancel;
    m_thread = std::thread([this, &map, config] {
        readFlightRecord(m_path, map, m_goOn, config);
        m_goOn = false;
        m_ended = true;
    });
}

FlightRecordLoader::~FlightRecordLoader()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

FlightRecordLoaders::~FlightRecordLoaders()
{
    stop();
    for (auto &loader : m_stopping)
        loader->requestStop();
    m_current.reset();
    m_stopping.clear();
}

void FlightRecordLoaders::start(const QString &path, const GeocoderConfig &cfg)
{
    stop();
    m_current = std::make_unique<FlightRecordLoader>(path, m_map, cfg);
}

void FlightRecordLoaders::stop()
{
    reapEnded();
    if (!m_current)
        return;
    m_current->requestStop();
    m_stopping.push_back(std::move(m_current));
}

int FlightRecordLoaders::runningCount() const
{
    int n = m_current && !m_current->hasEnded() ? 1 : 0;
    for (const auto &loader : m_stopping)
        n += loader->hasEnded() ? 0 : 1;
    return n;
}

void FlightRecordLoaders::reapEnded()
{
    std::erase_if(m_stopping, [](const auto &loader) { return loader->hasEnded(); });
}
