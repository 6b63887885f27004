#pragma once
// The Exif data of a video frame saved as a photo: when it was recorded and where.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

struct CaptureExif
{
    QDateTime digitized;  // DateTimeDigitized, written as recorded (no time zone)
    double longitude = 0; // decimal degrees, west negative
    double latitude = 0;  // decimal degrees, south negative
};

// Degrees, minutes and seconds of |value| as the three rationals of a GPS coordinate tag:
// degrees/1, minutes/1 and seconds in hundredths/100, rounded to the nearest hundredth of a
// second of arc (about 0.3 m).
using GpsRationals = std::array<std::pair<uint32_t, uint32_t>, 3>;
GpsRationals gpsRationals(double value);

// The JPEG with DateTimeDigitized, GPSLatitudeRef ("N"/"S"), GPSLatitude, GPSLongitudeRef
// ("E"/"W") and GPSLongitude added to its Exif data. nullopt (error says why) when the bytes are
// no JPEG the Exif library can write to, or a value is out of range.
std::optional<QByteArray> withCaptureExif(const QByteArray &jpeg, const CaptureExif &exif,
                                          QString *error = nullptr);
