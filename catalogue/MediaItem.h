#pragma once
// One catalogued file and the catalogue that owns the records.

#include "common/Text.h"
#include "location/PlaceText.h"

#include <functional>
#include <memory>
#include <QHashFunctions>
#include <QString>
#include <unordered_map>

struct MediaItem
{
    QString fileName;     // name with extension, as found on disk
    QString folder;       // ending in "/": relative to scanRoot when folderRelative
    QString kind;         // "图片" or "视频"
    QString position;     // "lon,lat" with four decimals, "0.0000,0.0000" = none
    QString shootingTime; // "yyyy/MM/dd hh:mm:ss"
    // The trimmed source folder at the time of the scan, so the path survives a new choice.
    QString scanRoot;
    // True when folder was made relative to scanRoot (the folder lay below the root).
    bool folderRelative = false;
};

inline constexpr auto kKindPhoto = u"图片";
inline constexpr auto kKindVideo = u"视频";

// The item key: the trimmed file name followed by the shooting-time text.
inline QString itemKey(const QString &fileName, const QString &shootingTime)
{
    return trimControl(fileName) + shootingTime;
}

struct QStringStdHash
{
    size_t operator()(const QString &s) const noexcept { return qHash(s); }
};
// The catalogue: owns its records, keyed exactly (case-sensitive).
using MediaItemMap = std::unordered_map<QString, std::unique_ptr<MediaItem>, QStringStdHash>;
