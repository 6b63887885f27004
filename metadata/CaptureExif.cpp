/*
 * Writes a capture time and a GPS position into a JPEG held in memory and gives back the rewritten
 * bytes. withCaptureExif checks the date and position, lets Exiv2 open the bytes and keep the
 * metadata already there, sets the digitized time, latitude and longitude with their hemisphere
 * letters, and writes the image back into its memory buffer. gpsRationals gives the degree, minute
 * and second rationals of one coordinate. Each failure, Exiv2's exceptions included, ends as
 * nullopt with the reason in *error when error is given.
 */
#include "metadata/CaptureExif.h"

#include <exiv2/exiv2.hpp>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

void addRationals(Exiv2::ExifData &exif, const char *key, const GpsRationals &parts)
{
    Exiv2::URationalValue value;
    for (const auto &p : parts)
        value.value_.push_back(p);
    exif.add(Exiv2::ExifKey(key), &value);
}

} // namespace

GpsRationals gpsRationals(double value)
{
    // Whole hundredths of a second first, so that rounding carries into minutes and degrees.
    const auto hundredths = static_cast<uint64_t>(std::llround(std::fabs(value) * 360000.0));
    // Example: 10.9999999 becomes 3959999.964, rounded to 3960000 hundredths, so 11/1 degrees, 0/1
    // minutes, 0/100 seconds; 12.5 gives 12/1, 30/1, 0/100.
    return {{{uint32_t(hundredths / 360000), 1},
             {uint32_t(hundredths / 6000 % 60), 1},
             {uint32_t(hundredths % 6000), 100}}};
}

std::optional<QByteArray> withCaptureExif(const QByteArray &jpeg, const CaptureExif &exif,
                                          QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!exif.digitized.isValid())
        return fail(u"no valid date and time"_s);
    if (!std::isfinite(exif.longitude) || !std::isfinite(exif.latitude) ||
        std::fabs(exif.longitude) > 180.0 || std::fabs(exif.latitude) > 90.0)
        return fail(u"position out of range"_s);
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.data()),
                                               long(jpeg.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg)
            return fail(u"not a JPEG image"_s);
        image->readMetadata();
        Exiv2::ExifData data = image->exifData();
        data["Exif.Photo.DateTimeDigitized"] =
            exif.digitized.toString(u"yyyy:MM:dd HH:mm:ss"_s).toStdString();
        // The rationals hold only the magnitude, because gpsRationals drops the sign; the
        // hemisphere letter carries it.
        data["Exif.GPSInfo.GPSLatitudeRef"] = exif.latitude < 0 ? "S" : "N";
        addRationals(data, "Exif.GPSInfo.GPSLatitude", gpsRationals(exif.latitude));
        data["Exif.GPSInfo.GPSLongitudeRef"] = exif.longitude < 0 ? "W" : "E";
        addRationals(data, "Exif.GPSInfo.GPSLongitude", gpsRationals(exif.longitude));
        image->setExifData(data);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        // writeMetadata leaves the rewritten file in the memory I/O, so reading from its start
        // returns the whole new image.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(long(io.size()));
        return QByteArray(reinterpret_cast<const char *>(written.pData_), qsizetype(written.size_));
    } catch (const Exiv2::AnyError &e) {
        return fail(QString::fromStdString(e.what()));
    } catch (const std::exception &e) {
        return fail(QString::fromStdString(e.what()));
    }
}
