#include "catalogue/LocationPass.h"

#include "catalogue/Catalogue.h"
#include "common/Text.h"
#include "location/LocationCache.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Qt's own queue lock orders a posted call's making (on the pass's thread) before its run (on the
// UI thread), but a race detector cannot see that lock. Posting under this one, and taking it
// first thing in the call, shows the order.
std::mutex g_postOrder;

template <typename Fn> void postToUi(QObject *target, Fn fn)
{
    std::lock_guard lock(g_postOrder);
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)] {
            {
                std::lock_guard seen(g_postOrder);
            }
            fn();
        },
        Qt::QueuedConnection);
}

Q_LOGGING_CATEGORY(lcPass, "zor.catalogue.location")

// The last attempt at the writes still due, when the pass ends, waits no longer than this.
constexpr int kFinalWriteWaitMs = 200;

// Marking a row "未知" is cheap, but not by the ten thousand (the rows of 50 cells the service
// could not name): after every kMarkBatch marks a tick looks at the time it has taken, and past
// kTickBudgetNs it leaves the remaining rows to the next tick, so the window never pauses long.
constexpr int kMarkBatch = 256;
constexpr qint64 kTickBudgetNs = 20'000'000;

const QString &gpsTable()
{
    static const QString table = QString::fromLatin1(kCacheTableGps);
    return table;
}

} // namespace

struct LocationPass::Job
{
    GeocoderConfig cfg;
    QString lonText;
    QString latText;
    QString key;
    bool replace = false; // the cache holds something unusable under the key
    quint64 generation = 0;
};

// The pass's own thread: one service request at a time, then the cache writes that are due.
// Results go back to the pass by queued calls, so the pass only ever changes on its thread.
class LocationPass::Worker
{
public:
    Worker(LocationPass *pass, const LocationPassTiming &timing)
        : m_pass(pass), m_writeWaitMs(timing.cacheWriteWaitMs), m_retryMs(timing.cacheRetryMs),
          m_thread([this] { run(); })
    {
    }
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        // A request under way ends within about a second instead of at its time limit.
        m_cancel = true;
        m_cv.notify_all();
        m_thread.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void submit(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_job = std::move(job);
        }
        m_cv.notify_all();
    }
    int writesDue() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_writesDue);
    }
    // Runs fn (a correction of the cache) while no write is under way; when it lands, the
    // writes due for keys are dropped, so that no older answer overwrites it afterwards.
    template <typename Fn> CacheTry withWritesHeld(const QSet<QString> &keys, Fn fn)
    {
        std::lock_guard writing(m_writeMutex);
        const CacheTry done = fn();
        if (done != CacheTry::Done)
            return done;
        std::erase_if(m_writes, [&keys](const Write &w) { return keys.contains(w.key); });
        std::lock_guard lock(m_mutex);
        m_writesDue = m_writes.size();
        return done;
    }

private:
    struct Write
    {
        QString key;
        QString place;
        bool replace;
    };

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const auto ready = [this] { return m_stop || m_job.has_value(); };
            if (m_writesDue == 0)
                m_cv.wait(lock, ready);
            else
                m_cv.wait_for(lock, std::chrono::milliseconds(m_retryMs), ready);
            if (m_stop)
                break;
            std::optional<Job> job = std::exchange(m_job, std::nullopt);
            lock.unlock();
            if (job) {
                job->cfg.limits.cancel = &m_cancel;
                const QString place = reverseGeocode(job->lonText, job->latText, job->cfg);
                LocationPass *pass = m_pass;
                postToUi(pass, [pass, generation = job->generation, key = job->key, place] {
                    pass->answerArrived(generation, key, place);
                });
                if (isResolvedPlace(place)) {
                    std::lock_guard writing(m_writeMutex);
                    m_writes.push_back({job->key, place, job->replace});
                }
            }
            std::unique_lock writing(m_writeMutex);
            const std::optional<bool> busy = tryWrites(m_writeWaitMs);
            lock.lock();
            m_writesDue = m_writes.size();
            writing.unlock();
            if (busy) {
                LocationPass *pass = m_pass;
                postToUi(pass, [pass, b = *busy] { pass->cacheSeen(b, true); });
            }
        }
        lock.unlock();
        // The program is ending: one short last try; what stays locked is asked again next time.
        std::lock_guard writing(m_writeMutex);
        tryWrites(kFinalWriteWaitMs);
        if (!m_writes.empty())
            qCInfo(lcPass) << m_writes.size() << "places not stored: the cache stayed locked";
    }

    // Writes in order until one finds the cache busy. nullopt when nothing was due, else whether
    // the cache was busy.
    std::optional<bool> tryWrites(int waitMs)
    {
        if (m_writes.empty())
            return std::nullopt;
        auto it = m_writes.begin();
        for (; it != m_writes.end(); ++it) {
            const CacheTry done = it->replace ? cacheTryPut(gpsTable(), it->key, it->place, waitMs)
                                              : cacheTryAdd(gpsTable(), it->key, it->place, waitMs);
            if (done == CacheTry::Busy)
                break;
            // Stored, or not storable (another caller added the key, the cache is closed):
            // either way nothing to try again.
        }
        const bool busy = it != m_writes.end();
        m_writes.erase(m_writes.begin(), it);
        return busy;
    }

    LocationPass *const m_pass;
    const int m_writeWaitMs;
    const int m_retryMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::atomic<bool> m_cancel{false};
    std::optional<Job> m_job;
    size_t m_writesDue = 0; // m_writes.size() for other threads, under m_mutex
    // Taken before m_mutex where both are held. Held by the worker while it writes, and by the
    // UI thread while it corrects the cache (withWritesHeld).
    std::mutex m_writeMutex;
    std::vector<Write> m_writes; // under m_writeMutex
    std::thread m_thread;        // last: it uses the members above
};

LocationPass::LocationPass(Catalogue &catalogue, LocationPassTiming timing, QObject *parent)
    : QObject(parent), m_catalogue(catalogue), m_timing(std::move(timing)),
      m_unknown(QString::fromUtf16(kPlaceUnknown)),
      m_worker(std::make_unique<Worker>(this, m_timing))
{
}

LocationPass::~LocationPass()
{
    // Before anything else goes: the thread calls back into this object until it has ended.
    m_worker.reset();
}

int LocationPass::writesDue() const
{
    return m_worker->writesDue();
}

qint64 LocationPass::now() const
{
    if (m_timing.clock)
        return m_timing.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool LocationPass::step(const GeocoderConfig &cfg)
{
    MediaListModel &list = m_catalogue.list();
    const std::set<int> &pending = list.pendingRows();
    bool waiting = false;
    QElapsedTimer spent;
    spent.start();
    int marked = 0;

    // Only rows showing "..." are visited; writing a row's place takes it out of the set, so the
    // walk goes on from the next row above it rather than from a stale iterator.
    for (auto it = pending.begin(); it != pending.end();) {
        const int row = *it;
        const MediaItem *item = m_catalogue.itemForRow(row);
        if (!item || !list.record(row).place.waits()) {
            ++it;
            continue;
        }
        waiting = true;
        // No position: nothing to ask the service.
        const std::optional<GeoPosition> &pos = item->position;
        const QString key = pos ? cellKey(pos->lon, pos->lat) : QString();
        if (!pos || m_failed.contains(key)) {
            list.setPlace(row, ItemPlace::unknown());
            if (++marked % kMarkBatch == 0 && spent.nsecsElapsed() > kTickBudgetNs)
                break;
            it = pending.upper_bound(row);
            continue;
        }
        if (const auto known = m_places.constFind(key); known != m_places.cend()) {
            list.setPlace(row, ItemPlace::resolved(*known));
            break;
        }
        // This row waits for the answer under way, or for the service to take requests again.
        if (m_requestUnderWay || (m_retryAt != 0 && now() < m_retryAt))
            break;
        const CacheLookup cached = cacheTryGet(gpsTable(), key, m_timing.cacheLookupWaitMs);
        cacheSeen(cached.outcome == CacheTry::Busy, false);
        if (cached.outcome == CacheTry::Done && isResolvedPlace(cached.value)) {
            const QString &place = *m_places.insert(key, cached.value);
            list.setPlace(row, ItemPlace::resolved(place));
            break;
        }
        // Not cached, or cached as something that is no place (a pending mark, a text beyond
        // any name's length): asked again, and replaced when the answer is a place.
        m_requestUnderWay = true;
        ++m_requests;
        // The numbers go out as they were read.
        m_worker->submit({cfg, QString::number(pos->lon, 'f', pos->lonDecimals),
                          QString::number(pos->lat, 'f', pos->latDecimals), key,
                          cached.outcome == CacheTry::Done, m_generation});
        break;
    }
    if (!waiting) {
        m_places.clear();
        m_failed.clear();
        ++m_generation;
    }
    return waiting;
}

void LocationPass::answerArrived(quint64 generation, const QString &key, const QString &place)
{
    m_requestUnderWay = false;
    if (place == QStringView(kPlacePending)) {
        // Asked too often: wait before the next request, longer each time.
        m_backoffMs = m_backoffMs == 0 ? m_timing.backoffFirstMs
                                       : std::min(m_backoffMs * 2, m_timing.backoffMaxMs);
        m_retryAt = now() + m_backoffMs;
        qCInfo(lcPass) << "the service asks to wait; next request in" << m_backoffMs << "ms";
        markAskedToWait(key);
    } else if (isResolvedPlace(place)) {
        m_backoffMs = 0;
        m_retryAt = 0;
        // Also an answer that outlived its pass: a place stays right, and the cache may not
        // hold it yet when the next pass looks.
        m_places.insert(key, place);
    } else if (generation == m_generation) {
        // Only this pass gives the cell up; the next asks again.
        m_failed.insert(key);
    }
    emit answered();
}

void LocationPass::cacheSeen(bool busy, bool write)
{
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
        qCWarning(lcPass) << "the location cache stays locked";
        emit cacheLocked();
    }
}

QString rowCellKey(const Catalogue &catalogue, int row)
{
    const MediaItem *item = catalogue.itemForRow(row);
    return item ? positionCellKey(item->position) : QString();
}

QString positionCellKey(const std::optional<GeoPosition> &position)
{
    return position ? cellKey(position->lon, position->lat) : QString();
}

void LocationPass::markAskedToWait(const QString &key)
{
    MediaListModel &list = m_catalogue.list();
    // Copied: marking keeps a row in the set, but the walk must not depend on that.
    const std::vector<int> rows(list.pendingRows().begin(), list.pendingRows().end());
    for (const int row : rows)
        if (rowCellKey(m_catalogue, row) == key)
            list.setPlace(row, ItemPlace::askedToWait());
}

QHash<QString, int> rowsPerCell(const Catalogue &catalogue)
{
    QHash<QString, int> counts;
    const int n = catalogue.list().count();
    for (int row = 0; row < n; ++row) {
        const QString key = rowCellKey(catalogue, row);
        if (!key.isEmpty())
            ++counts[key];
    }
    return counts;
}

CacheTry LocationPass::setCellPlaces(const QHash<QString, QString> &places,
                                     const QHash<QString, QString> &oldPlaces)
{
    QList<CacheChange> changes;
    QSet<QString> keys;
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        if (!isResolvedPlace(*it))
            return CacheTry::Failed;
        changes.append({it.key(), *it});
        keys.insert(it.key());
    }
    const CacheTry done = m_worker->withWritesHeld(
        keys, [&] { return cacheApply(gpsTable(), changes, m_timing.cacheEditWaitMs); });
    if (done != CacheTry::Done)
        return done;
    MediaListModel &list = m_catalogue.list();
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        // One shared text for the cell, as the pass keeps it.
        const QString &place = *m_places.insert(it.key(), *it);
        m_failed.remove(it.key());
        const QString old = oldPlaces.value(it.key());
        for (int row = 0; row < list.count(); ++row)
            if (!old.isEmpty() && list.cellText(row, kColPlace) == old &&
                rowCellKey(m_catalogue, row) == it.key())
                list.setPlace(row, ItemPlace::resolved(place));
    }
    return CacheTry::Done;
}

CacheTry LocationPass::forgetCells(const QHash<QString, QString> &oldPlaces,
                                   const std::vector<int> &rows, int *rowsWaiting)
{
    QList<CacheChange> changes;
    QSet<QString> keys;
    for (auto it = oldPlaces.cbegin(); it != oldPlaces.cend(); ++it) {
        changes.append({it.key(), std::nullopt});
        keys.insert(it.key());
    }
    const CacheTry done = m_worker->withWritesHeld(
        keys, [&] { return cacheApply(gpsTable(), changes, m_timing.cacheEditWaitMs); });
    if (done != CacheTry::Done)
        return done;
    for (const QString &key : keys) {
        m_places.remove(key);
        m_failed.remove(key);
    }
    MediaListModel &list = m_catalogue.list();
    int waiting = 0;
    const auto setWaiting = [&](int row) {
        if (list.record(row).place.waits())
            return;
        list.setPlace(row, ItemPlace::pending());
        ++waiting;
    };
    QSet<QString> oldTexts;
    for (const QString &old : oldPlaces)
        oldTexts.insert(old);
    for (int row = 0; row < list.count(); ++row) {
        const QString shown = list.cellText(row, kColPlace);
        // Parsing positions is the dear part: only rows that may be of these cells.
        if (shown != m_unknown && !oldTexts.contains(shown))
            continue;
        const QString key = rowCellKey(m_catalogue, row);
        if (!key.isEmpty() && keys.contains(key) &&
            (shown == m_unknown || oldPlaces.value(key) == shown))
            setWaiting(row);
    }
    for (const int row : rows)
        if (row >= 0 && row < list.count() && !rowCellKey(m_catalogue, row).isEmpty())
            setWaiting(row);
    if (rowsWaiting)
        *rowsWaiting = waiting;
    return CacheTry::Done;
}

CacheTry LocationPass::reaskRows(const std::vector<int> &rows, int *rowsWaiting)
{
    QHash<QString, QString> oldPlaces;
    for (const int row : rows) {
        const QString key = rowCellKey(m_catalogue, row);
        if (key.isEmpty() || oldPlaces.contains(key))
            continue;
        // What the cell is known as: this pass's place, else the cache's.
        QString old = m_places.value(key);
        if (old.isEmpty()) {
            const CacheLookup cached = cacheTryGet(gpsTable(), key, m_timing.cacheEditWaitMs);
            if (cached.outcome == CacheTry::Busy)
                return CacheTry::Busy;
            if (cached.outcome == CacheTry::Done)
                old = cached.value;
        }
        oldPlaces.insert(key, old);
    }
    if (oldPlaces.isEmpty()) {
        if (rowsWaiting)
            *rowsWaiting = 0;
        return CacheTry::Done;
    }
    return forgetCells(oldPlaces, rows, rowsWaiting);
}
