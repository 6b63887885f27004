#pragma once
// Reverse geocoding of one position into a place text, and the cell key that caches it.

#include "common/Http.h"
#include "common/ServiceDefaults.h"
#include "location/PlaceText.h"

#include <optional>
#include <QString>
#include <utility>

// What the positions handed to reverseGeocode are, as the installation setting "GeocoderCoords"
// says: GPS positions ("gps", the default), converted into the service's national system inside
// mainland China before they are sent; or positions the service takes as they are ("service").
enum class GeocoderCoords
{
    Gps,
    Service,
};

struct GeocoderConfig
{
    QString baseUrl = QString::fromLatin1(kDefaultGeocoderUrl);
    QString key; // the service key ("GeocoderKey"): never logged or shown
    // The location pass waits on the UI thread: a silent server must not freeze it for long.
    HttpLimits limits{3000, 5000};
    GeocoderCoords coords = GeocoderCoords::Gps;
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
// The centre of the cell a key names, as lon and lat. The four numbers run together without
// separators, so a key may be read more than one way ("10433039": 104 3 30 39, 10 43 30 39,
// 104 33 0 39); of the readings the first in mainland China wins, else the first. nullopt when
// the text is no cell key at all.
std::optional<std::pair<double, double>> cellCentre(const QString &key);

// The "lon", "lat" texts the service is sent for a position: unchanged, unless cfg.coords is Gps
// and the position lies in mainland China, then converted (location/ChinaCoordinates.h) and
// written with six decimals.
std::pair<QString, QString> serviceLocation(const QString &lonText, const QString &latText,
                                            const GeocoderConfig &cfg);

// "city district recommend", "..." (service busy, ask again) or "未知". An answer whose place is
// no real place (isResolvedPlace: all pieces empty, only "...") or has a piece longer than
// kMaxPlacePieceLength gives "未知". Blocks up to cfg.limits.totalMs; any thread. Caches stay keyed
// by the cell of the GPS position (cellKey): only the request carries a converted one.
QString reverseGeocode(const QString &lonText, const QString &latText, const GeocoderConfig &cfg);

// Only resolved places go into the cache (isResolvedPlace, location/PlaceText.h).
