#pragma once
// The place service: the one way from a cell to its place. It looks the cell up in the place
// cache, asks the geocoding service off the UI thread (through a task runner of its own, one
// request at a time), stores each resolved answer, backs off while the service asks it to wait,
// and remembers the cells the service could not name in the current round, so they are not
// asked again until the next one. The list's location pass uses it on the UI thread; the
// flight-record loader, on its own thread, uses resolvePlaceNow.

#include "location/Geocoder.h"
#include "location/LocationCache.h"

#include <functional>
#include <memory>
#include <mutex>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <vector>

class QTimer;
class TaskRunner;

// Waits and limits of the service; tests shorten them and drive the clock.
struct PlaceServiceTiming
{
    // After the service says it is asked too often (status 120): wait this long before the next
    // request, doubling on each refusal up to backoffMaxMs; a real place resets it.
    int backoffFirstMs = 1000;
    int backoffMaxMs = 60000;
    // The longest a look-up on the UI thread waits for the cache (another thread's operation,
    // another program's write); a busy cache counts as not holding the cell.
    int cacheLookupWaitMs = 25;
    // Writes happen on the service's thread, each waiting up to this long; writes that found the
    // cache busy are tried again every cacheRetryMs. The wait is short all the same: while it
    // lasts, the store is closed to every other thread, the UI thread's readers included.
    int cacheWriteWaitMs = 250;
    int cacheRetryMs = 2000;
    // A cache found busy without a break for this long is reported, once.
    int cacheLockedReportMs = 10000;
    // The longest a correction of the cache (setCellPlaces, forgetCells) waits for the file.
    int cacheEditWaitMs = 1000;
    // Milliseconds of a steady clock; empty: the system's.
    std::function<qint64()> clock;
};

class PlaceService : public QObject
{
    Q_OBJECT
public:
    explicit PlaceService(PlaceServiceTiming timing = {}, QObject *parent = nullptr);
    // Cancels a request under way (it ends within about a second), then tries the writes still
    // due once more, briefly.
    ~PlaceService() override;

    struct Answer
    {
        enum Kind
        {
            Named,   // place holds it
            Failed,  // the service could not name the cell in this round
            Waiting, // asked now, or to be asked once the request under way or the back-off ends
        };
        Kind kind = Waiting;
        QString place;
    };
    // UI thread; never waits for the service. The place of the cell key of a position (its
    // numbers as read, lonText and latText): known in this round, else from the cache (waiting
    // at most cacheLookupWaitMs), else one request is started when none is under way and no
    // back-off lasts. A cached text that is no place is asked again and replaced.
    Answer placeOf(const QString &key, const QString &lonText, const QString &latText,
                   const GeocoderConfig &cfg);
    // The round is over: the next one asks again for the cells this one could not name.
    void endRound();

    bool requestUnderWay() const { return m_requestUnderWay; }
    int requestsMade() const { return m_requests; }
    // While backing off: when the next request may go out (the clock's milliseconds), else 0.
    qint64 nextRequestAt() const { return m_retryAt; }
    // Writes to the cache that have not landed yet (any thread).
    int writesDue() const;

    // Corrections, each one transaction of the cache (waiting at most cacheEditWaitMs); Busy or
    // Failed: nothing changed. Places set by hand (each must be a real place), used from now on.
    CacheTry setCellPlaces(const QHash<QString, QString> &places);
    // Cells forgotten: dropped from the cache and from what the service knows and still has to
    // write, so they are asked again, once per cell.
    CacheTry forgetCells(const QSet<QString> &keys);
    // What a cell is known as: this round's place, else the cache's; Busy when the cache stayed
    // locked for cacheEditWaitMs.
    CacheLookup knownPlace(const QString &key);

signals:
    // An answer of the service arrived for the cell: a place, "..." (asked to wait) or "未知".
    void answered(const QString &key, const QString &place);
    // The cache has stayed locked for cacheLockedReportMs; said once in the service's life.
    void cacheLocked();

private:
    struct Write
    {
        QString key;
        QString place;
        bool replace; // the cache holds something unusable under the key
    };

    qint64 now() const;
    void answerArrived(quint64 generation, const QString &key, const QString &place);
    void cacheSeen(bool busy, bool write);
    // Starts a task that writes what is due, unless one runs.
    void scheduleWrites();
    // On the service's thread: writes in order until one finds the cache busy. nullopt when
    // nothing was due, else whether the cache was busy.
    std::optional<bool> tryWrites(int waitMs);
    // Runs fn (a correction of the cache) while no write is under way; when it lands, the writes
    // due for keys are dropped, so that no older answer overwrites it afterwards.
    CacheTry withWritesHeld(const QSet<QString> &keys, const std::function<CacheTry()> &fn);

    const PlaceServiceTiming m_timing;
    // This round: the place of each cell named so far (one shared text for all its rows) and
    // the cells the service could not name.
    QHash<QString, QString> m_places;
    QSet<QString> m_failed;
    quint64 m_generation = 1;
    bool m_requestUnderWay = false;
    bool m_writing = false;
    int m_requests = 0;
    int m_backoffMs = 0;
    qint64 m_retryAt = 0;
    qint64 m_lookupsBusySince = -1; // found busy without a break since; -1: not busy
    qint64 m_writesBusySince = -1;
    bool m_lockedReported = false;
    // Held by the service's thread while it writes, and by the UI thread while it corrects the
    // cache; guards m_writes.
    mutable std::mutex m_writeMutex;
    std::vector<Write> m_writes;
    QTimer *m_retryTimer = nullptr;
    std::unique_ptr<TaskRunner> m_runner; // last: its tasks call back into the members above
};

// The place of a position for a worker thread, waiting for the service: the cache first (a
// stored text that is no place is not trusted), else the service, whose resolved answer is
// stored. "未知" for a position off the globe or one the service cannot name, "..." while the
// service asks to wait. Any thread.
QString resolvePlaceNow(const QString &lonText, const QString &latText, double lon, double lat,
                        const GeocoderConfig &cfg);
