#pragma once
// The anchor of the scan benchmarks: the three tags the scan reads, the way a plain program would
// read them, one file after the other.

#include <exiv2/exiv2.hpp>
#include <QFile>
#include <QStringList>

inline int bareExiv2(const QStringList &photos)
{
    int withTime = 0;
    for (const QString &p : photos) {
        try {
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(p).toStdString());
            image->readMetadata();
            const Exiv2::ExifData &exif = image->exifData();
            const auto t = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeDigitized"));
            if (t != exif.end() && !t->toString().empty())
                ++withTime;
            for (const char *key : {"Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitude"}) {
                const auto g = exif.findKey(Exiv2::ExifKey(key));
                if (g != exif.end())
                    for (long i = 0; i < g->count(); ++i)
                        (void)g->toRational(i);
            }
        } catch (const Exiv2::AnyError &) {
        }
    }
    return withTime;
}
