#pragma once
// One catalogued file and the catalogue that owns the records.

#include "location/PlaceText.h"

#include <functional>
#include <memory>
#include <QHashFunctions>
#include <QString>
#include <unordered_map>

struct MediaItem
{
    QString filename;     // name with extension, as found on disk
    QString spath;        // folder ending in "/": relative to scanRoot when spathRelative
    QString filetype;     // "图片" or "视频"
    qint32 filesize = 0;  // unused; the list shows the size text
    QString filegps;      // "lon,lat" with four decimals, "0.0000,0.0000" = none
    QString filelocation; // stays empty: the place lives in the list cell
    QString filemaketime; // "yyyy/MM/dd hh:mm:ss"
    // The trimmed source folder at the time of the scan, so the path survives a new choice.
    QString scanRoot;
    // True when spath was made relative to scanRoot (the folder lay below the root).
    bool spathRelative = false;
};

inline constexpr auto kKindPhoto = u"图片";
inline constexpr auto kKindVideo = u"视频";
inline constexpr int kImagePhoto = 6;
inline constexpr int kImageVideo = 7;

// The item key: the trimmed file name followed by the shooting-time text.
inline QString ItemKey(const QString &filename, const QString &maketime)
{
    return filename.trimmed() + maketime;
}

struct QStringStdHash
{
    size_t operator()(const QString &s) const noexcept { return qHash(s); }
};
// The catalogue: owns its records, keyed exactly (case-sensitive).
using MediaItemMap = std::unordered_map<QString, std::unique_ptr<MediaItem>, QStringStdHash>;
