#pragma once
// The location pass: fills the place of the media list's pending rows, one row per tick of a
// short timer, through the place service (the cache, else the geocoding service asked off the
// UI thread), so the ticks (and the window) never wait for the service. Rows change only in
// ticks and corrections.

#include "catalogue/MediaItem.h"
#include "location/Geocoder.h"
#include "location/PlaceService.h"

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

// Waits and limits of the pass: those of its place service.
using LocationPassTiming = PlaceServiceTiming;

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

    bool requestUnderWay() const { return m_service->requestUnderWay(); }
    int requestsMade() const { return m_service->requestsMade(); }
    // While backing off: when the next request may go out (the clock's milliseconds), else 0.
    qint64 nextRequestAt() const { return m_service->nextRequestAt(); }
    // Writes to the cache that have not landed yet (any thread).
    int writesDue() const { return m_service->writesDue(); }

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
    // The service's answer for a cell reached the pass.
    void answerArrived(const QString &key, const QString &place);
    // The waiting rows of the cell show that the service asked to wait.
    void markAskedToWait(const QString &key);

    Catalogue &m_catalogue;
    std::unique_ptr<PlaceService> m_service;
};
