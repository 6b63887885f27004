#pragma once
// Real JPEGs for the viewer's tests: one colour, a chosen size, Exif time and position, and an
// embedded preview of another colour, so that a test can tell by a pixel what is on show.

#include <optional>
#include <QColor>
#include <QDateTime>
#include <QSize>
#include <QString>

struct ViewerPhoto
{
    QSize size{1600, 1200};
    QColor color = Qt::green;
    std::optional<QDateTime> shot; // Exif DateTimeDigitized
    std::optional<double> lon;     // with lat: GPS position, references from the signs
    std::optional<double> lat;
    QSize previewSize; // an Exif thumbnail of this size (none when empty)
    QColor previewColor = Qt::magenta;

    ViewerPhoto &sized(QSize s)
    {
        size = s;
        return *this;
    }
    ViewerPhoto &coloured(const QColor &c)
    {
        color = c;
        return *this;
    }
    ViewerPhoto &shotAt(const QDateTime &t)
    {
        shot = t;
        return *this;
    }
    ViewerPhoto &at(double longitude, double latitude)
    {
        lon = longitude;
        lat = latitude;
        return *this;
    }
    ViewerPhoto &withPreview(QSize s, const QColor &c)
    {
        previewSize = s;
        previewColor = c;
        return *this;
    }
};

// Writes the photo; false on any failure. padTo > 0: bytes after the end of the picture fill the
// file to exactly that many bytes (decoders ignore them), so that two photos can have one size.
bool writeViewerPhoto(const QString &path, const ViewerPhoto &photo, qint64 padTo = 0);
// Bytes a JPEG a decoder starts on but cannot decode.
bool writeBrokenJpeg(const QString &path);
