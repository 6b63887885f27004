#pragma once
// The shooting time and GPS position of a photo, read from its Exif block.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>

struct PhotoMeta
{
    enum Outcome
    {
        Read,      // the Exif block (or its absence) was read; missing tags count as missing
        Damaged,   // the file opened but its metadata could not be parsed
        OpenFailed // the file could not be opened for reading
    };
    Outcome outcome = Read;
    QString error; // the reason, for Damaged and OpenFailed

    // Exif.Photo.DateTimeDigitized as written (no time zone); both invalid when missing or bad.
    QDate digitizedDate;
    QTime digitizedTime;
    bool hasDigitized() const { return digitizedDate.isValid() && digitizedTime.isValid(); }

    // Decimal degrees with the hemisphere references applied (S and W negative); 0 when missing.
    double longitude = 0.0;
    double latitude = 0.0;
};

// Reads one photo. Safe to call from several threads at once once initPhotoMetaReader has run.
// Never throws.
PhotoMeta readPhotoMeta(const QString &path);
// The same from a photo file already read into memory (by a reader that opened it safely).
PhotoMeta readPhotoMeta(const QByteArray &bytes);

// One-time set-up of the Exif library (its XMP parser is not safe to start from several threads).
// Called by the scan before it starts its readers; idempotent, call from one thread.
void initPhotoMetaReader();
