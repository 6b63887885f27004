#pragma once
// The location pass: fills the place of the media list's pending rows, one row per tick of a
// short timer, from the place cache or the geocoding service. The service is asked on a thread
// of the pass's own, so the ticks (and the window) never wait for it; rows change only in ticks.

#include "catalogue/MediaItem.h"
#include "location/Geocoder.h"

#include <functional>
#include <memory>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <vector>

class Catalogue;
enum class CacheTry;

// The cell key of a position; empty for none. Pure: any thread.
QString positionCellKey(const std::optional<GeoPosition> &position);
// The cell key of the row's position; empty without a usable position or item.
QString rowCellKey(const Catalogue &catalogue, int row);
// How many rows of the list lie in each cell.
QHash<QString, int> rowsPerCell(const Catalogue &catalogue);

// Waits and limits of the pass; tests shorten them and drive the clock.
struct LocationPassTiming
{
    // After the service says it is asked too often (status 120): wait this long before the next
    // request, doubling on each refusal up to backoffMaxMs; a real place resets it.
    int backoffFirstMs = 1000;
    int backoffMaxMs = 60000;
    // The longest a tick waits for the cache (another thread's operation, another program's
    // write); a busy cache counts as not holding the cell.
    int cacheLookupWaitMs = 25;
    // Writes happen on the pass's thread, each waiting up to this long; writes that found the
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

class LocationPass : public QObject
{
    Q_OBJECT
public:
    explicit LocationPass(Catalogue &catalogue, LocationPassTiming timing = {},
                          QObject *parent = nullptr);
    // Cancels a request under way (it ends within about a second), then tries the writes still
    // due once more, briefly.
    ~LocationPass() override;

    // One tick, on the UI thread. Marks "未知" at once the pending rows before the first one to
    // fill that have no usable position or whose cell the service could not name in this pass;
    // fills at most that one row, with the place its cell got in this pass or from the cache,
    // or starts one service request for it and returns (the row is filled by a later tick).
    // Nothing is asked while a request is under way or while backing off. A tick that has marked
    // hundreds of rows and run 20 ms leaves the rest to the next one. Returns false when no
    // listed item waited: the pass is over, and the next one starts afresh.
    bool step(const GeocoderConfig &cfg);

    bool requestUnderWay() const { return m_requestUnderWay; }
    int requestsMade() const { return m_requests; }
    // While backing off: when the next request may go out (the clock's milliseconds), else 0.
    qint64 nextRequestAt() const { return m_retryAt; }
    // Writes to the cache that have not landed yet (any thread).
    int writesDue() const;

    // Corrections of the cache, each one transaction of the cache (cacheApply, waiting at most
    // cacheEditWaitMs) that also reaches the list at once; Busy or Failed: nothing changed.
    // A cell's place set by hand: rows of the cell showing oldPlaces' text show the new one,
    // and the pass uses it from now on. places maps cell keys to new places, oldPlaces to the
    // places they had (as the caller saw them).
    CacheTry setCellPlaces(const QHash<QString, QString> &places,
                           const QHash<QString, QString> &oldPlaces);
    // Cells forgotten: dropped from the cache and from what this pass knows and still has to
    // write, so the next pass asks the service again, once per cell. Rows of those cells showing
    // the place they had (oldPlaces) or "未知", and the rows given, show "..." again. The
    // number of rows set waiting is in *rowsWaiting.
    CacheTry forgetCells(const QHash<QString, QString> &oldPlaces, const std::vector<int> &rows,
                         int *rowsWaiting = nullptr);
    // "重新获取位置": forgets the cells of these rows, whatever they show.
    CacheTry reaskRows(const std::vector<int> &rows, int *rowsWaiting = nullptr);

signals:
    // An answer of the service reached the pass.
    void answered();
    // The cache has stayed locked for cacheLockedReportMs; said once in the pass's life.
    void cacheLocked();

private:
    class Worker;
    struct Job;

    qint64 now() const;
    void answerArrived(quint64 generation, const QString &key, const QString &place);
    // The waiting rows of the cell show that the service asked to wait.
    void markAskedToWait(const QString &key);
    void cacheSeen(bool busy, bool write);

    Catalogue &m_catalogue;
    const LocationPassTiming m_timing;
    const QString m_unknown; // one text for every row that gets it
    // This pass: the place of each cell named so far (one shared text for all its rows) and
    // the cells the service could not name.
    QHash<QString, QString> m_places;
    QSet<QString> m_failed;
    quint64 m_generation = 1;
    bool m_requestUnderWay = false;
    int m_requests = 0;
    int m_backoffMs = 0;
    qint64 m_retryAt = 0;
    qint64 m_lookupsBusySince = -1; // found busy without a break since; -1: not busy
    qint64 m_writesBusySince = -1;
    bool m_lockedReported = false;
    std::unique_ptr<Worker> m_worker; // last: its thread calls back into the members above
};
