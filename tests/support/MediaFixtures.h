#pragma once
// Real media files for the window tests: JPEGs with Exif time and GPS, and video stand-ins.

#include <optional>
#include <QDateTime>
#include <QString>

struct FixturePosition
{
    double lon = 0;
    double lat = 0;
};

// A small real JPEG; with Exif DateTimeDigitized and GPS when given.
void writePhoto(const QString &path, const std::optional<QDateTime> &shot,
                const std::optional<FixturePosition> &pos, int seed = 0);
// A video file of `bytes` bytes (the scan does not decode videos) and, when given, its sidecar
// whose fourth line carries the position.
void writeVideo(const QString &path, qint64 bytes, const std::optional<FixturePosition> &pos);
