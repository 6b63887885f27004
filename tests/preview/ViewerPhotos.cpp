/*
 * Builds flat-colour JPEGs for the viewer tests in three passes: QImage encodes the picture to the
 * file, Exiv2 reopens it to add a software tag, an optional digitized time, an optional GPS
 * position and an optional thumbnail JPEG, then zero bytes may pad the file to a fixed length.
 * writeBrokenJpeg writes a JPEG header followed by filler.
 */
#include "ViewerPhotos.h"

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <QBuffer>
#include <QFile>
#include <QImage>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray jpegOf(QSize size, const QColor &color)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Quality 90 into an in-memory buffer; the bytes are returned for the caller to write.
    img.save(&buf, "JPEG", 90);
    return bytes;
}

// Drops the sign, which the Ref tags carry, and splits degrees into whole degrees, whole minutes
// and hundredths of seconds; e.g. 22.5348 gives 22, mf 32.088, 32, then 0.088·60 = 5.28, so 22/1
// 32/1 528/100.
Exiv2::URationalValue dms(double v)
{
    v = std::fabs(v);
    const auto d = uint32_t(v);
    const double mf = (v - d) * 60;
    const auto m = uint32_t(mf);
    const auto s100 = uint32_t(std::lround((mf - m) * 60 * 100));
    Exiv2::URationalValue r;
    r.value_.push_back({d, 1});
    r.value_.push_back({m, 1});
    r.value_.push_back({s100, 100});
    return r;
}

} // namespace

bool writeViewerPhoto(const QString &path, const ViewerPhoto &photo, qint64 padTo)
{
    {
        QFile f(path);
        const QByteArray bytes = jpegOf(photo.size, photo.color);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        exif["Exif.Image.Software"] = "zor-test";
        if (photo.shot)
            exif["Exif.Photo.DateTimeDigitized"] =
                photo.shot->toString(u"yyyy:MM:dd hh:mm:ss"_s).toStdString();
        if (photo.lon && photo.lat) {
            // Zero counts as north or east.
            exif["Exif.GPSInfo.GPSLatitudeRef"] = *photo.lat < 0 ? "S" : "N";
            exif["Exif.GPSInfo.GPSLongitudeRef"] = *photo.lon < 0 ? "W" : "E";
            const auto lat = dms(*photo.lat), lon = dms(*photo.lon);
            exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
            exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
        }
        if (!photo.previewSize.isEmpty()) {
            const QByteArray thumb = jpegOf(photo.previewSize, photo.previewColor);
            Exiv2::ExifThumb(exif).setJpegThumbnail(
                reinterpret_cast<const Exiv2::byte *>(thumb.constData()), long(thumb.size()));
        }
        image->writeMetadata();
    } catch (const Exiv2::AnyError &) {
        return false;
    }
    if (padTo > 0) {
        QFile f(path);
        // A file already longer than padTo fails; e.g. 30000 bytes with padTo 50000 gets 20000
        // zero bytes appended.
        if (!f.open(QIODevice::ReadWrite) || f.size() > padTo)
            return false;
        f.seek(f.size());
        f.write(QByteArray(int(padTo - f.size()), '\0'));
    }
    return true;
}

bool writeBrokenJpeg(const QString &path)
{
    // The start-of-image marker, then no frame: the JPEG decoder takes it and fails.
    QByteArray bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    bytes += QByteArray(4000, '\x55');
    QFile f(path);
    // True only when every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
