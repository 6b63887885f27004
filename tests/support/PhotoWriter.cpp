/*
 * Makes JPEG fixtures for the scan tests. plainJpeg renders a seeded 16×16 gradient in memory, and
 * jpegWithApp1 splices a raw APP1 segment in after the start marker. writeExifPhoto writes the
 * plain JPEG, reopens it through Exiv2 to add only the tags set in ExifTags, then sets the
 * modification time. It returns false at the first step that fails.
 */
#include "PhotoWriter.h"

#include <exiv2/exiv2.hpp>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

QByteArray plainJpeg(int seed)
{
    QImage img(16, 16, QImage::Format_RGB32);
    // Every channel depends on the seed, so each seed gives different pixels and so different file
    // bytes.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            img.setPixel(x, y,
                         qRgb((x * 16 + seed * 7) & 255, (y * 16 + seed * 13) & 255, seed & 255));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return bytes;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folder first; the result is true only when the file opened and every byte
    // was written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray jpegWithApp1(const QByteArray &payload, int seed)
{
    const QByteArray plain = plainJpeg(seed);
    QByteArray seg("\xFF\xE1", 2);
    // The APP1 length field counts its own two bytes but not the marker; e.g. a 10-byte payload
    // gives 12, written big-endian as 0x00 0x0C.
    const int len = int(payload.size()) + 2;
    seg.append(char(len >> 8)).append(char(len & 0xFF)).append(payload);
    // The first two bytes are the start-of-image marker, so the new segment comes before all of
    // the encoder's own segments.
    return plain.left(2) + seg + plain.mid(2);
}

ExifTags::Rationals dmsRationals(uint32_t deg, uint32_t min, uint32_t secHundredths)
{
    return {{deg, 1}, {min, 1}, {secHundredths, 100}};
}

namespace {

void addRationals(Exiv2::ExifData &exif, const char *key, const ExifTags::Rationals &r)
{
    // An empty list adds nothing, which leaves the tag absent.
    if (r.empty())
        return;
    Exiv2::URationalValue v;
    for (const auto &p : r)
        v.value_.push_back(p);
    exif.add(Exiv2::ExifKey(key), &v);
}

} // namespace

bool writeExifPhoto(const QString &path, const std::optional<ExifTags> &tags,
                    const QDateTime &mtime, int seed)
{
    if (!writeBytes(path, plainJpeg(seed)))
        return false;
    if (tags) {
        try {
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
            image->readMetadata();
            Exiv2::ExifData &exif = image->exifData();
            // The Software tag is written whenever tags are given, so even an all-empty ExifTags
            // still yields an Exif block.
            exif["Exif.Image.Software"] = "zor-test";
            if (tags->digitized)
                exif["Exif.Photo.DateTimeDigitized"] = *tags->digitized;
            if (tags->original)
                exif["Exif.Photo.DateTimeOriginal"] = *tags->original;
            if (!tags->latitudeRef.empty())
                exif["Exif.GPSInfo.GPSLatitudeRef"] = tags->latitudeRef;
            if (!tags->longitudeRef.empty())
                exif["Exif.GPSInfo.GPSLongitudeRef"] = tags->longitudeRef;
            addRationals(exif, "Exif.GPSInfo.GPSLatitude", tags->latitude);
            addRationals(exif, "Exif.GPSInfo.GPSLongitude", tags->longitude);
            image->writeMetadata();
        } catch (const Exiv2::AnyError &) {
            return false;
        }
    }
    if (mtime.isValid()) {
        QFile f(path);
        // setFileTime needs an open file. When mtime is invalid, the file keeps the time of its
        // write.
        if (!f.open(QIODevice::ReadWrite) ||
            !f.setFileTime(mtime, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}
