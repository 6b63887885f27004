#include "location/ChinaCoordinates.h"

#include <cmath>
#include <iterator>
#include <numbers>

namespace {

// A box by two corners (latitude, longitude each); edges count as inside.
struct Box
{
    double lat1, lon1, lat2, lon2;
    bool holds(double lon, double lat) const
    {
        return lon >= std::fmin(lon1, lon2) && lon <= std::fmax(lon1, lon2) &&
               lat >= std::fmin(lat1, lat2) && lat <= std::fmax(lat1, lat2);
    }
};

// The customary boxes of the mainland test, as published with the transform.
// clang-format off
constexpr Box kMainland[] = {
    {49.220400, 79.446200, 42.889900, 96.330000},   // the north-west
    {54.141500, 109.687200, 39.374200, 135.000200}, // the north-east
    {42.889900, 73.124600, 29.529700, 124.143255},  // the middle
    {29.529700, 82.968400, 26.718600, 97.035200},   // Tibet's south
    {29.529700, 97.025300, 20.414096, 124.367395},  // the south
    {20.414096, 107.975793, 17.871542, 111.744104}, // Hainan
};
constexpr Box kNotMainland[] = {
    {25.398623, 119.921265, 21.785006, 122.497559}, // Taiwan
    {22.284000, 101.865200, 20.098800, 106.665000}, // Laos and Vietnam
    {21.542200, 106.452500, 20.487800, 108.051000}, // the Gulf of Tonkin
    {55.817500, 109.032300, 50.325700, 119.127000}, // Mongolia and Russia
    {55.817500, 127.456800, 49.557400, 137.022700}, // Russia
    {44.892200, 131.266200, 42.569200, 137.022700}, // Russia's coast
};
// clang-format on

// The ellipsoid the national system is defined on (Krasovsky 1940).
constexpr double kSemiMajor = 6378245.0;
constexpr double kEccentricitySq = 0.00669342162296594323;
constexpr double kPi = std::numbers::pi;

double shiftLat(double x, double y)
{
    double r =
        -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return r;
}

double shiftLon(double x, double y)
{
    double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return r;
}

// The formula itself, without the mainland test.
LonLat shifted(double lon, double lat)
{
    const double dLat0 = shiftLat(lon - 105.0, lat - 35.0);
    const double dLon0 = shiftLon(lon - 105.0, lat - 35.0);
    const double radLat = lat / 180.0 * kPi;
    const double s = std::sin(radLat);
    const double magic = 1.0 - kEccentricitySq * s * s;
    const double sqrtMagic = std::sqrt(magic);
    const double dLat =
        dLat0 * 180.0 / ((kSemiMajor * (1.0 - kEccentricitySq)) / (magic * sqrtMagic) * kPi);
    const double dLon = dLon0 * 180.0 / (kSemiMajor / sqrtMagic * std::cos(radLat) * kPi);
    return {lon + dLon, lat + dLat};
}

} // namespace

bool isInMainlandChina(double lon, double lat)
{
    if (!std::isfinite(lon) || !std::isfinite(lat))
        return false;
    bool in = false;
    for (const Box &b : kMainland)
        in = in || b.holds(lon, lat);
    if (!in)
        return false;
    for (const Box &b : kNotMainland)
        if (b.holds(lon, lat))
            return false;
    return true;
}

LonLat gpsToServiceCoords(double lon, double lat)
{
    if (!isInMainlandChina(lon, lat))
        return {lon, lat};
    return shifted(lon, lat);
}

LonLat serviceToGpsCoords(double lon, double lat)
{
    // The shift changes slowly with the position: stepping back by the difference converges to
    // far below a millimetre in a few rounds.
    LonLat gps{lon, lat};
    for (int i = 0; i < 30; ++i) {
        const LonLat there = gpsToServiceCoords(gps.lon, gps.lat);
        const double dLon = there.lon - lon;
        const double dLat = there.lat - lat;
        gps.lon -= dLon;
        gps.lat -= dLat;
        if (std::fabs(dLon) < 1e-12 && std::fabs(dLat) < 1e-12)
            break;
    }
    return gps;
}
