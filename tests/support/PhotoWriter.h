#pragma once
// Writes real JPEG files with chosen Exif tags for the scan tests.

#include <cstdint>
#include <optional>
#include <ostream>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <string>
#include <utility>
#include <vector>

struct ExifTags
{
    using Rationals = std::vector<std::pair<uint32_t, uint32_t>>;
    std::optional<std::string> digitized; // Exif.Photo.DateTimeDigitized
    std::optional<std::string> original;  // Exif.Photo.DateTimeOriginal
    Rationals latitude;                   // empty: tag absent
    Rationals longitude;
    std::string latitudeRef; // empty: tag absent
    std::string longitudeRef;
};

// A small baseline JPEG without metadata; seed varies the pixels.
QByteArray plainJpeg(int seed = 0);
// Writes a JPEG; with exif its tags are added through the Exif library. mtime sets the last-write
// time when valid. Returns false on any failure.
bool writeExifPhoto(const QString &path, const std::optional<ExifTags> &exif,
                    const QDateTime &mtime = {}, int seed = 0);
// Writes bytes to a file, creating its folder.
bool writeBytes(const QString &path, const QByteArray &bytes);
// A JPEG whose APP1 segment holds the given payload right after SOI.
QByteArray jpegWithApp1(const QByteArray &payload, int seed = 0);
// Degrees, minutes and seconds as exact rationals (seconds in hundredths).
ExifTags::Rationals dmsRationals(uint32_t deg, uint32_t min, uint32_t secHundredths);

// Readable QString values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
