#pragma once
// The card as a list of files to write, decided in one pass with one generator so that a seed
// always gives the same card; the writing can then run on several threads.

#include "CardOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct Rational
{
    uint32_t num = 0;
    uint32_t den = 1;
};
using Dms = std::array<Rational, 3>;

struct PhotoGps
{
    char latitudeRef = 'N';
    Dms latitude;
    char longitudeRef = 'E';
    Dms longitude;
    Rational altitude;
};

struct PhotoJob
{
    QString relPath;
    qint64 mtime = 0; // seconds since the epoch
    bool exif = true; // false: a plain JFIF file
    QString original; // Exif "YYYY:MM:DD hh:mm:ss"
    std::optional<QString> digitized;
    std::optional<PhotoGps> gps;
    bool truncated = false; // cut inside the picture data, no end marker
    bool preview = false;
    uint64_t pixelSeed = 0;
    int entry = -1; // index into CardPlan::entries
};

struct VideoJob
{
    QString relPath;
    QString clipKind; // ".MOV" or ".MP4": one clip per container
    qint64 mtime = 0;
    bool empty = false;       // a 0-byte file
    qint64 paddingOffset = 0; // where this file starts in the padding pattern
    QString srtRelPath;       // empty: no sidecar
    QByteArray srtText;       // the sidecar's bytes
    bool recordInClip = false;
    QByteArray clipRecord; // the record for the clip's subtitle stream: UTF-8, LF
    int entry = -1;
    int srtEntry = -1;
};

struct CardPlan
{
    QStringList folders;  // relative, every one to create
    QString hiddenFolder; // relative, empty when there is none
    std::vector<PhotoJob> photos;
    std::vector<VideoJob> videos;
    std::vector<QJsonObject> entries; // the manifest's files, in the order they were made
};

CardPlan planCard(const CardOptions &options);
