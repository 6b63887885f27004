#include "location/FlightRecordReader.h"

#include "common/Text.h"
#include "location/PlaceService.h"
#include "location/PlaceText.h"
#include "metadata/FlightRecord.h"

#include <QSet>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// A real record holds at most a few hundred bytes an entry and sixty entries a second; this is
// several times that, and a minute more.
constexpr qint64 kRecordBytesPerSecond = 64 * 1024;
// Without the clip's length: a day of such a record, far more than any flight.
constexpr qint64 kLongestRecordSeconds = 24 * 3600;

QString clockKey(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                             static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
}

// The place of a position, through the place service: the cache, else the service.
QString placeOf(const GeoPoint &at, const GeocoderConfig &cfg)
{
    return resolvePlaceNow(at.longitudeText, at.latitudeText, at.longitude, at.latitude, cfg);
}

} // namespace

// ---------------------------------------------------------------------------- SubtitleMap

void SubtitleMap::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_path = {};
    ++m_pathRevision;
    m_cut = false;
}

bool SubtitleMap::clearFor(const std::atomic<bool> &goOn)
{
    std::lock_guard lock(m_mutex);
    if (!goOn.load())
        return false;
    m_entries.clear();
    m_path = {};
    ++m_pathRevision;
    m_cut = false;
    return true;
}

void SubtitleMap::setCut(const std::atomic<bool> &goOn)
{
    std::lock_guard lock(m_mutex);
    if (goOn.load())
        m_cut = true;
}

bool SubtitleMap::isCut() const
{
    std::lock_guard lock(m_mutex);
    return m_cut;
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

bool SubtitleMap::store(const QString &startKey, const QString &endKey, const SubtitleEntry &entry,
                        const TrackPoint &point, const std::optional<GeoPoint> &home,
                        const std::atomic<bool> &goOn)
{
    std::lock_guard lock(m_mutex);
    if (!goOn.load())
        return false;
    m_entries.insert(startKey, entry);
    m_entries.insert(endKey, entry);
    m_path.points.push_back(point);
    if (home && !m_path.hasHome) {
        m_path.hasHome = true;
        m_path.homeLongitude = home->longitude;
        m_path.homeLatitude = home->latitude;
    }
    ++m_pathRevision;
    return true;
}

FlightPath SubtitleMap::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

quint64 SubtitleMap::pathRevision() const
{
    std::lock_guard lock(m_mutex);
    return m_pathRevision;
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

QString shownPlace(const QString &placeText)
{
    const QStringList pieces = splitText(placeText, 4, u' ');
    return pieces.size() == 3 ? pieces[2] : placeText;
}

// ---------------------------------------------------------------------------- reading

qint64 flightRecordByteBound(qint64 durationUs)
{
    const qint64 seconds = durationUs > 0 ? durationUs / 1000000 + 60 : kLongestRecordSeconds;
    return seconds * kRecordBytesPerSecond;
}

void readFlightRecord(const QString &path, SubtitleMap &map, const std::atomic<bool> &goOn,
                      const GeocoderConfig &cfg, qint64 durationUs)
{
    if (!map.clearFor(goOn))
        return;
    // The clip's last second still counts; an entry that starts after it ends the reading.
    const qint64 lastMs = durationUs > 0 ? durationUs / 1000 + 1000 : kLongestRecordSeconds * 1000;
    QSet<qint64> started; // seconds that hold an entry that started in them
    // Resolved places of this reading by cell: the cache is asked once a cell.
    QHash<QString, QString> places;
    const auto keep = [&](const FlightEntry &e) {
        if (!goOn.load())
            return false;
        if (e.startMs > lastMs)
            return false;
        if (!e.position || e.startMs < 0)
            return true;
        const qint64 second = e.startMs / 1000;
        if (started.contains(second))
            return true; // a later frame of a second already kept
        started.insert(second);
        const qint64 endSecond = e.endMs >= 0 ? e.endMs / 1000 : second;
        const bool endToo =
            endSecond != second && !started.contains(endSecond) && e.endMs / 1000 * 1000 <= lastMs;

        SubtitleEntry entry;
        entry.time = e.recordedText;
        entry.distance = float(e.distance.value_or(0.0));
        entry.longitude = e.position->longitudeText;
        entry.latitude = e.position->latitudeText;
        const QString cell = cellKey(e.position->longitude, e.position->latitude);
        auto known = places.constFind(cell);
        QString place;
        if (known != places.constEnd()) {
            place = *known;
        } else {
            place = placeOf(*e.position, cfg);
            if (isResolvedPlace(place))
                places.insert(cell, place);
        }
        entry.location = shownPlace(place);
        TrackPoint point;
        point.second = int(second);
        point.longitude = e.position->longitude;
        point.latitude = e.position->latitude;
        point.hasRel = e.relAltitude.has_value();
        point.relAltitude = float(e.relAltitude.value_or(0.0));
        point.hasAbs = e.absAltitude.has_value();
        point.absAltitude = float(e.absAltitude.value_or(0.0));
        const QString startKey = clockKey(e.startMs);
        return map.store(startKey, endToo ? clockKey(e.endMs) : startKey, entry, point, e.home,
                         goOn);
    };
    // Later frames of a second already kept are not even read.
    const auto wanted = [&](qint64 startMs) {
        return startMs > lastMs || startMs < 0 || !started.contains(startMs / 1000);
    };
    const FlightRecordReading reading =
        readFlightEntries(path, keep, flightRecordByteBound(durationUs), &goOn, wanted);
    if (reading.cut)
        map.setCut(goOn);
}

// ---------------------------------------------------------------------------- loaders

void FlightRecordLoader::requestStop()
{
    *m_goOn = false;
    m_task.cancel();
}

namespace {
// The reading of the clip on show, and one more of a clip left behind that is still giving up
// (a request to the service under way): a new clip never waits for an old one.
constexpr int kLoaderThreads = 2;
} // namespace

FlightRecordLoaders::FlightRecordLoaders(SubtitleMap &map)
    : m_map(map), m_runner(std::make_unique<TaskRunner>(kLoaderThreads))
{
}

FlightRecordLoaders::~FlightRecordLoaders()
{
    stop();
    for (auto &loader : m_stopping)
        loader->requestStop();
    m_runner.reset();
}

void FlightRecordLoaders::start(const QString &path, const GeocoderConfig &cfg, qint64 durationUs)
{
    stop();
    auto loader = std::unique_ptr<FlightRecordLoader>(new FlightRecordLoader(path));
    SubtitleMap &map = m_map;
    loader->m_task =
        m_runner->start([&map, path, cfg, durationUs, goOn = loader->m_goOn](TaskContext &ctx) {
            GeocoderConfig config = cfg;
            // A stop also gives up a request to the service that is under way.
            config.limits.cancel = &ctx.cancelFlag();
            readFlightRecord(path, map, *goOn, config, durationUs);
            *goOn = false;
        });
    m_current = std::move(loader);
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
