#include "catalogue/LocationPass.h"
#include "common/Text.h"

#include "catalogue/Catalogue.h"
#include "location/LocationCache.h"
#include "metadata/Position.h"

bool locationPassStep(Catalogue &catalogue, const GeocoderConfig &cfg)
{
    MediaListModel &list = catalogue.list();
    const std::set<int> &pending = list.pendingRows();
    const QString unknown = QString::fromUtf16(kPlaceUnknown);
    const QString gpsTable = QString::fromLatin1(kCacheTableGps);
    bool waiting = false;

    // Only rows showing "..." are visited; writing a row's place takes it out of the set, so the
    // walk goes on from the next row above it rather than from a stale iterator.
    for (auto it = pending.begin(); it != pending.end();) {
        const int row = *it;
        const MediaItem *item = catalogue.itemForRow(row);
        if (!item || trimControl(list.subItem(row, kSubPlace)) != QStringView(kPlacePending)) {
            ++it;
            continue;
        }
        waiting = true;
        const QString gps = trimControl(item->position);
        // No position, or a text that is not two coordinates: nothing to ask the service.
        const std::optional<PositionParts> pos =
            gps == QStringView(kNoPosition) ? std::nullopt : parsePositionText(gps);
        if (!pos) {
            list.setSubItem(row, kSubPlace, unknown);
            it = pending.upper_bound(row);
            continue;
        }

        const QString key = cellKey(pos->lon, pos->lat);
        QString place;
        const std::optional<QString> cached = cacheGet(gpsTable, key);
        // A pending mark in the cache would keep the row waiting for ever: ask, and replace it.
        const bool cachedPending = cached && trimControl(*cached) == QStringView(kPlacePending);
        if (cached && !cachedPending) {
            place = *cached;
        } else {
            place = reverseGeocode(pos->lonText, pos->latText, cfg);
            if (isResolvedPlace(place)) {
                if (cachedPending)
                    cachePut(gpsTable, key, place);
                else
                    cacheAdd(gpsTable, key, place);
            }
        }
        list.setSubItem(row, kSubPlace, place);
        break;
    }
    return waiting;
}
