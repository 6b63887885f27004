#pragma once
// Photos: pixels, the JPEG (through Qt) and its Exif block (through exiv2).

#include "CardPlan.h"

#include <QByteArray>
#include <QSize>
#include <QString>

struct PhotoLook
{
    QSize size;
    bool noise = false;
    int quality = 95;
    QSize preview; // the embedded preview of photos whose job asks for one
};

// Loads the JPEG writer and exiv2's shared parts; false (with the reason) when Qt cannot write
// JPEG. Call once before photos are made on several threads.
bool initPhotoMaker(QString &error);

// The bytes of the photo's file; empty, with the reason, when it could not be made.
QByteArray makePhoto(const PhotoJob &job, const PhotoLook &look, QString &error);
