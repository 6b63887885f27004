#include "metadata/PhotoMeta.h"
#include "common/Text.h"

#include <exiv2/exiv2.hpp>
#include <QFile>

#include <cmath>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

std::mutex g_xmpMutex;

void lockXmp(void *data, bool lock)
{
    auto *m = static_cast<std::mutex *>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}

// Degrees + minutes / 60 + seconds / 3600 of a GPS coordinate tag; a zero denominator, a missing
// element or a missing tag counts 0.
double coordinateDegrees(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end())
        return 0.0;
    const Exiv2::Value &value = it->value();
    double parts[3] = {0.0, 0.0, 0.0};
    const long n = std::min<long>(value.count(), 3);
    for (long i = 0; i < n; ++i) {
        double num = 0.0, den = 0.0;
        // Read unsigned rationals directly: the library's toRational() narrows them to int32.
        if (const auto *u = dynamic_cast<const Exiv2::URationalValue *>(&value)) {
            num = u->value_[size_t(i)].first;
            den = u->value_[size_t(i)].second;
        } else if (const auto *s = dynamic_cast<const Exiv2::RationalValue *>(&value)) {
            num = s->value_[size_t(i)].first;
            den = s->value_[size_t(i)].second;
        } else {
            break; // not a rational: the tag counts as missing
        }
        parts[i] = den == 0.0 ? 0.0 : num / den;
    }
    return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
}

// The first letter of a reference tag ("N", "S", "E", "W"), upper-cased; 0 when missing.
char referenceLetter(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return 0;
    const QString text = trimControl(QString::fromStdString(it->toString()));
    return text.isEmpty() ? 0 : char(text.at(0).toUpper().unicode());
}

// Exif's "YYYY:MM:DD HH:MM:SS"; leaves both invalid when the text is no valid date and time.
void parseExifDateTime(const std::string &raw, QDate &date, QTime &time)
{
    const QString text = trimControl(QString::fromLatin1(raw.c_str()));
    if (text.size() != 19 || text.at(10) != u' ')
        return;
    const QDate d = QDate::fromString(text.left(10), u"yyyy:MM:dd"_s);
    const QTime t = QTime::fromString(text.mid(11), u"HH:mm:ss"_s);
    if (d.isValid() && t.isValid()) {
        date = d;
        time = t;
    }
}

} // namespace

void initPhotoMetaReader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files are reported through our result, not on stderr.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP toolkit must be started before readers run in parallel; the lock serialises
        // the namespace registrations that decoding a packet may do.
        Exiv2::XmpParser::initialize(lockXmp, &g_xmpMutex);
    });
}

namespace {

template <typename Open> PhotoMeta readMeta(Open open)
{
    PhotoMeta meta;
    try {
        Exiv2::Image::AutoPtr image = open();
        image->readMetadata();
        const Exiv2::ExifData &exif = image->exifData();

        const auto dtd = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeDigitized"));
        if (dtd != exif.end())
            parseExifDateTime(dtd->toString(), meta.digitizedDate, meta.digitizedTime);

        double lat = coordinateDegrees(exif, "Exif.GPSInfo.GPSLatitude");
        double lon = coordinateDegrees(exif, "Exif.GPSInfo.GPSLongitude");
        if (referenceLetter(exif, "Exif.GPSInfo.GPSLatitudeRef") == 'S')
            lat = -std::fabs(lat);
        if (referenceLetter(exif, "Exif.GPSInfo.GPSLongitudeRef") == 'W')
            lon = -std::fabs(lon);
        // Values beyond the globe are garbage, not a place to look up.
        if (std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 &&
            std::fabs(lon) <= 180.0) {
            meta.latitude = lat;
            meta.longitude = lon;
        }
    } catch (const Exiv2::AnyError &e) {
        const int code = e.code();
        meta = PhotoMeta{};
        meta.outcome = (code == Exiv2::kerDataSourceOpenFailed || code == Exiv2::kerFileOpenFailed)
                           ? PhotoMeta::OpenFailed
                           : PhotoMeta::Damaged;
        meta.error = QString::fromLocal8Bit(e.what());
    } catch (const std::exception &e) {
        meta = PhotoMeta{};
        meta.outcome = PhotoMeta::Damaged;
        meta.error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        meta = PhotoMeta{};
        meta.outcome = PhotoMeta::Damaged;
        meta.error = u"unknown error"_s;
    }
    return meta;
}

} // namespace

PhotoMeta readPhotoMeta(const QString &path)
{
    return readMeta(
        [&] { return Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()); });
}

PhotoMeta readPhotoMeta(const QByteArray &bytes)
{
    return readMeta([&] {
        return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()),
                                         long(bytes.size()));
    });
}
