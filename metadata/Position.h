#pragma once
// The position text of a file: longitude and latitude in decimal degrees, longitude first.

#include <QString>

// The position text that means "no position".
inline constexpr auto kNoPosition = u"0.0000,0.0000";

// "lon,lat", four decimals each, longitude first; a value that rounds to zero prints "0.0000".
QString positionText(double longitude, double latitude);
