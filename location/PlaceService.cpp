#include "location/PlaceService.h"

#include "common/TaskRunner.h"
#include "common/Text.h"
#include "location/PlaceText.h"

#include <QLoggingCategory>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcPlaces, "zor.location.places")

// The last attempt at the writes still due, when the service ends, waits no longer than this.
constexpr int kFinalWriteWaitMs = 200;

const QString &gpsTable()
{
    static const QString table = QString::fromLatin1(kCacheTableGps);
    return table;
}

} // namespace

PlaceService::PlaceService(PlaceServiceTiming timing, QObject *parent)
    : QObject(parent), m_timing(std::move(timing)), m_retryTimer(new QTimer(this)),
      m_runner(std::make_unique<TaskRunner>(1))
{
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(m_timing.cacheRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &PlaceService::scheduleWrites);
}

PlaceService::~PlaceService()
{
    // A request under way ends within about a second instead of at its time limit; nothing it
    // posts is delivered any more.
    m_runner.reset();
    // The program is ending: one short last try; what stays locked is asked again next time.
    std::lock_guard writing(m_writeMutex);
    tryWrites(kFinalWriteWaitMs);
    if (!m_writes.empty())
        qCInfo(lcPlaces) << m_writes.size() << "places not stored: the cache stayed locked";
}

int PlaceService::writesDue() const
{
    std::lock_guard lock(m_writeMutex);
    return int(m_writes.size());
}

qint64 PlaceService::now() const
{
    if (m_timing.clock)
        return m_timing.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

PlaceService::Answer PlaceService::placeOf(const QString &key, const QString &lonText,
                                           const QString &latText, const GeocoderConfig &cfg)
{
    if (m_failed.contains(key))
        return {Answer::Failed, {}};
    if (const auto known = m_places.constFind(key); known != m_places.cend())
        return {Answer::Named, *known};
    // Waits for the answer under way, or for the service to take requests again.
    if (m_requestUnderWay || (m_retryAt != 0 && now() < m_retryAt))
        return {Answer::Waiting, {}};
    const CacheLookup cached = cacheTryGet(gpsTable(), key, m_timing.cacheLookupWaitMs);
    cacheSeen(cached.outcome == CacheTry::Busy, false);
    if (cached.outcome == CacheTry::Done && isResolvedPlace(cached.value))
        return {Answer::Named, *m_places.insert(key, cached.value)};

    // Not cached, or cached as something that is no place (a pending mark, a text beyond any
    // name's length): asked, and replaced when the answer is a place.
    m_requestUnderWay = true;
    ++m_requests;
    const bool replace = cached.outcome == CacheTry::Done;
    const quint64 generation = m_generation;
    m_runner->start([this, cfg, lonText, latText, key, replace, generation](TaskContext &ctx) {
        GeocoderConfig c = cfg;
        c.limits.cancel = &ctx.cancelFlag();
        const QString place = reverseGeocode(lonText, latText, c);
        // Due before the answer arrives, so that whoever hears it sees the write coming.
        if (isResolvedPlace(place)) {
            std::lock_guard writing(m_writeMutex);
            m_writes.push_back({key, place, replace});
        }
        ctx.post([this, generation, key, place] { answerArrived(generation, key, place); });
        std::unique_lock writing(m_writeMutex);
        const std::optional<bool> busy = tryWrites(m_timing.cacheWriteWaitMs);
        writing.unlock();
        if (busy)
            ctx.post([this, b = *busy] { cacheSeen(b, true); });
    });
    return {Answer::Waiting, {}};
}

void PlaceService::endRound()
{
    m_places.clear();
    m_failed.clear();
    ++m_generation;
}

void PlaceService::answerArrived(quint64 generation, const QString &key, const QString &place)
{
    m_requestUnderWay = false;
    if (place == QStringView(kPlacePending)) {
        // Asked too often: wait before the next request, longer each time.
        m_backoffMs = m_backoffMs == 0 ? m_timing.backoffFirstMs
                                       : std::min(m_backoffMs * 2, m_timing.backoffMaxMs);
        m_retryAt = now() + m_backoffMs;
        qCInfo(lcPlaces) << "the service asks to wait; next request in" << m_backoffMs << "ms";
    } else if (isResolvedPlace(place)) {
        m_backoffMs = 0;
        m_retryAt = 0;
        // Also an answer that outlived its round: a place stays right, and the cache may not
        // hold it yet when the next round looks.
        m_places.insert(key, place);
    } else if (generation == m_generation) {
        // Only this round gives the cell up; the next asks again.
        m_failed.insert(key);
    }
    emit answered(key, place);
}

void PlaceService::cacheSeen(bool busy, bool write)
{
    if (write && busy && !m_retryTimer->isActive())
        m_retryTimer->start();
    // Reads may go on while another program holds a write lock, so each kind keeps its own
    // account.
    qint64 &since = write ? m_writesBusySince : m_lookupsBusySince;
    if (!busy) {
        since = -1;
        return;
    }
    const qint64 t = now();
    if (since < 0)
        since = t;
    if (!m_lockedReported && t - since >= m_timing.cacheLockedReportMs) {
        m_lockedReported = true;
        qCWarning(lcPlaces) << "the location cache stays locked";
        emit cacheLocked();
    }
}

void PlaceService::scheduleWrites()
{
    if (m_writing || writesDue() == 0)
        return;
    m_writing = true;
    // After a request's task, in the runner's order: never two writers at once.
    m_runner->start(
        [this](TaskContext &ctx) {
            std::unique_lock writing(m_writeMutex);
            const std::optional<bool> busy = tryWrites(m_timing.cacheWriteWaitMs);
            writing.unlock();
            if (busy)
                ctx.post([this, b = *busy] { cacheSeen(b, true); });
        },
        [this] { m_writing = false; });
}

std::optional<bool> PlaceService::tryWrites(int waitMs)
{
    if (m_writes.empty())
        return std::nullopt;
    auto it = m_writes.begin();
    for (; it != m_writes.end(); ++it) {
        const CacheTry done = it->replace ? cacheTryPut(gpsTable(), it->key, it->place, waitMs)
                                          : cacheTryAdd(gpsTable(), it->key, it->place, waitMs);
        if (done == CacheTry::Busy)
            break;
        // Stored, or not storable (another caller added the key, the cache is closed): either
        // way nothing to try again.
    }
    const bool busy = it != m_writes.end();
    m_writes.erase(m_writes.begin(), it);
    return busy;
}

CacheTry PlaceService::withWritesHeld(const QSet<QString> &keys,
                                      const std::function<CacheTry()> &fn)
{
    std::lock_guard writing(m_writeMutex);
    const CacheTry done = fn();
    if (done == CacheTry::Done)
        std::erase_if(m_writes, [&keys](const Write &w) { return keys.contains(w.key); });
    return done;
}

CacheTry PlaceService::setCellPlaces(const QHash<QString, QString> &places)
{
    QList<CacheChange> changes;
    QSet<QString> keys;
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        if (!isResolvedPlace(*it))
            return CacheTry::Failed;
        changes.append({it.key(), *it});
        keys.insert(it.key());
    }
    const CacheTry done = withWritesHeld(
        keys, [&] { return cacheApply(gpsTable(), changes, m_timing.cacheEditWaitMs); });
    if (done != CacheTry::Done)
        return done;
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        m_places.insert(it.key(), *it);
        m_failed.remove(it.key());
    }
    return CacheTry::Done;
}

CacheTry PlaceService::forgetCells(const QSet<QString> &keys)
{
    QList<CacheChange> changes;
    for (const QString &key : keys)
        changes.append({key, std::nullopt});
    const CacheTry done = withWritesHeld(
        keys, [&] { return cacheApply(gpsTable(), changes, m_timing.cacheEditWaitMs); });
    if (done != CacheTry::Done)
        return done;
    for (const QString &key : keys) {
        m_places.remove(key);
        m_failed.remove(key);
    }
    return CacheTry::Done;
}

CacheLookup PlaceService::knownPlace(const QString &key)
{
    if (const auto known = m_places.constFind(key); known != m_places.cend())
        return {CacheTry::Done, *known};
    return cacheTryGet(gpsTable(), key, m_timing.cacheEditWaitMs);
}

QString resolvePlaceNow(const QString &lonText, const QString &latText, double lon, double lat,
                        const GeocoderConfig &cfg)
{
    const QString &table = gpsTable();
    const QString key = cellKey(lon, lat);
    const std::optional<QString> cached = cacheGet(table, key);
    if (cached && isResolvedPlace(trimControl(*cached)))
        return *cached;
    // A position off the globe has no place to ask for.
    if (std::fabs(lon) > 180.0 || std::fabs(lat) > 90.0)
        return QString::fromUtf16(kPlaceUnknown);
    const QString place = reverseGeocode(lonText, latText, cfg);
    if (isResolvedPlace(place)) {
        if (cached)
            cachePut(table, key, place);
        else
            cacheAdd(table, key, place);
    }
    return place;
}
