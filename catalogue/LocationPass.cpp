#include "catalogue/LocationPass.h"

#include "catalogue/Catalogue.h"
#include "common/Text.h"
#include "location/LocationCache.h"

#include <QElapsedTimer>

#include <vector>

namespace {

// Marking a row "未知" is cheap, but not by the ten thousand (the rows of 50 cells the service
// could not name): after every kMarkBatch marks a tick looks at the time it has taken, and past
// kTickBudgetNs it leaves the remaining rows to the next tick, so the window never pauses long.
constexpr int kMarkBatch = 256;
constexpr qint64 kTickBudgetNs = 20'000'000;

} // namespace

LocationPass::LocationPass(Catalogue &catalogue, LocationPassTiming timing, QObject *parent)
    : QObject(parent), m_catalogue(catalogue),
      m_service(std::make_unique<PlaceService>(std::move(timing)))
{
    connect(m_service.get(), &PlaceService::answered, this, &LocationPass::answerArrived);
    connect(m_service.get(), &PlaceService::cacheLocked, this, &LocationPass::cacheLocked);
}

LocationPass::~LocationPass() = default;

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
        const PlaceService::Answer answer =
            pos ? m_service->placeOf(cellKey(pos->lon, pos->lat),
                                     // The numbers go out as they were read.
                                     QString::number(pos->lon, 'f', pos->lonDecimals),
                                     QString::number(pos->lat, 'f', pos->latDecimals), cfg)
                : PlaceService::Answer{PlaceService::Answer::Failed, {}};
        if (answer.kind == PlaceService::Answer::Failed) {
            list.setPlace(row, ItemPlace::unknown());
            if (++marked % kMarkBatch == 0 && spent.nsecsElapsed() > kTickBudgetNs)
                break;
            it = pending.upper_bound(row);
            continue;
        }
        if (answer.kind == PlaceService::Answer::Named)
            list.setPlace(row, ItemPlace::resolved(answer.place));
        // Named, or this row waits for the answer under way or for the service to take
        // requests again.
        break;
    }
    if (!waiting)
        m_service->endRound();
    return waiting;
}

void LocationPass::answerArrived(const QString &key, const QString &place)
{
    if (place == QStringView(kPlacePending))
        markAskedToWait(key);
    emit answered();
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
    const CacheTry done = m_service->setCellPlaces(places);
    if (done != CacheTry::Done)
        return done;
    MediaListModel &list = m_catalogue.list();
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        const QString &place = *it; // one shared text for the cell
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
    QSet<QString> keys;
    for (auto it = oldPlaces.cbegin(); it != oldPlaces.cend(); ++it)
        keys.insert(it.key());
    const CacheTry done = m_service->forgetCells(keys);
    if (done != CacheTry::Done)
        return done;
    MediaListModel &list = m_catalogue.list();
    int waiting = 0;
    const auto setWaiting = [&](int row) {
        if (list.record(row).place.waits())
            return;
        list.setPlace(row, ItemPlace::pending());
        ++waiting;
    };
    const QString unknown = QString::fromUtf16(kPlaceUnknown);
    QSet<QString> oldTexts;
    for (const QString &old : oldPlaces)
        oldTexts.insert(old);
    for (int row = 0; row < list.count(); ++row) {
        const QString shown = list.cellText(row, kColPlace);
        // Parsing positions is the dear part: only rows that may be of these cells.
        if (shown != unknown && !oldTexts.contains(shown))
            continue;
        const QString key = rowCellKey(m_catalogue, row);
        if (!key.isEmpty() && keys.contains(key) &&
            (shown == unknown || oldPlaces.value(key) == shown))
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
        const CacheLookup known = m_service->knownPlace(key);
        if (known.outcome == CacheTry::Busy)
            return CacheTry::Busy;
        oldPlaces.insert(key, known.outcome == CacheTry::Done ? known.value : QString());
    }
    if (oldPlaces.isEmpty()) {
        if (rowsWaiting)
            *rowsWaiting = 0;
        return CacheTry::Done;
    }
    return forgetCells(oldPlaces, rows, rowsWaiting);
}
