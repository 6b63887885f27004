#pragma once
// Reverse geocoding of one position into a place text, and the cell key that caches it.

#include "common/Http.h"
#include "common/ServiceDefaults.h"
#include "location/PlaceText.h"

#include <optional>
#include <QString>

struct GeocoderConfig
{
    QString baseUrl = QString::fromLatin1(kDefaultGeocoderUrl);
    QString key; // the service key ("GeocoderKey"): never logged or shown
    // The location pass waits on the UI thread: a silent server must not freeze it for long.
    HttpLimits limits{3000, 5000};
};

// A position text "lon,lat" split and read: the trimmed texts as they go to the service and
// their values. nullopt unless it is exactly two finite numbers with |lon| <= 180, |lat| <= 90.
struct PositionParts
{
    QString lonText;
    QString latText;
    double lon = 0;
    double lat = 0;
};
std::optional<PositionParts> parsePositionText(const QString &gps);

// Whole degrees and minutes of lon, then of lat, run together: 104.0632,30.6595 -> "10433039".
QString cellKey(double lon, double lat);

// "city district recommend", "..." (service busy, ask again) or "未知". An answer whose place is
// no real place (isResolvedPlace: all pieces empty, only "...") or has a piece longer than
// kMaxPlacePieceLength gives "未知". Blocks up to cfg.limits.totalMs; any thread.
QString reverseGeocode(const QString &lonText, const QString &latText, const GeocoderConfig &cfg);

// Only resolved places go into the cache (isResolvedPlace, location/PlaceText.h).
