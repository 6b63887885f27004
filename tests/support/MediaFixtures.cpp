/*
 * Builds real media files for the window tests. writePhoto saves a small solid-colour JPEG and,
 * only when a time or a position is given, reopens it with Exiv2 to add DateTimeDigitized and the
 * GPS tags. writeVideo fills a file of the asked size with a byte pattern and, given a position,
 * writes a sidecar .SRT beside it. The dms helper turns signed degrees into the three unsigned
 * rationals Exif stores, while the sign goes into the Ref tags.
 */
#include "tests/support/MediaFixtures.h"

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <QFile>
#include <QImage>

using namespace Qt::Literals::StringLiterals;

namespace {

// Splits |v| into whole degrees, whole minutes and seconds rounded to hundredths; e.g. 22.53 gives
// 22, then 31.8 minutes gives 31, then 48 seconds gives {22/1, 31/1, 4800/100}.
Exiv2::URationalValue dms(double v)
{
    v = std::fabs(v);
    const int d = int(v);
    const double mf = (v - d) * 60;
    const int m = int(mf);
    const int s100 = int(std::lround((mf - m) * 60 * 100));
    Exiv2::URationalValue r;
    r.value_.push_back({uint32_t(d), 1});
    r.value_.push_back({uint32_t(m), 1});
    r.value_.push_back({uint32_t(s100), 100});
    return r;
}

} // namespace

void writePhoto(const QString &path, const std::optional<QDateTime> &shot,
                const std::optional<FixturePosition> &pos, int seed)
{
    QImage img(32, 24, QImage::Format_RGB32);
    // The hue moves 37 degrees per seed, so photos made with different seeds differ in colour and
    // in bytes.
    img.fill(QColor::fromHsv((seed * 37) % 360, 200, 200));
    img.save(path, "JPG");
    if (!shot && !pos)
        return;
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    if (shot)
        exif["Exif.Photo.DateTimeDigitized"] =
            shot->toString(u"yyyy:MM:dd hh:mm:ss"_s).toStdString();
    if (pos) {
        // Exif rationals carry no sign, so the hemisphere is set here: a negative latitude becomes
        // S and a negative longitude becomes W.
        exif["Exif.GPSInfo.GPSLatitudeRef"] = pos->lat < 0 ? "S" : "N";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = pos->lon < 0 ? "W" : "E";
        const auto lat = dms(pos->lat), lon = dms(pos->lon);
        exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
        exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
    }
    image->writeMetadata();
}

void writeVideo(const QString &path, qint64 bytes, const std::optional<FixturePosition> &pos)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(64 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + bytes) & 0xFF);
    // Writes whole 64 KiB blocks, then a shorter last one; e.g. 100000 bytes are written as 65536
    // and then 34464.
    for (qint64 left = bytes; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    f.close();
    if (!pos)
        return;
    // The sidecar takes the path up to its last dot plus ".SRT"; e.g. "card/DJI_0001.MP4" gives
    // "card/DJI_0001.SRT".
    QFile srt(path.left(path.lastIndexOf(u'.')) + u".SRT"_s);
    srt.open(QIODevice::WriteOnly);
    srt.write(
        u"1\r\n00:00:00,000 --> 00:00:01,000\r\nHOME(113.9500,22.5300) "
        "2016.05.01 13:45:02\r\nGPS(%1,%2,17) BAROMETER:30.5\r\n\r\n"_s.arg(pos->lon, 0, 'f', 4)
            .arg(pos->lat, 0, 'f', 4)
            .toUtf8());
}
