#pragma once
// One catalogued file, typed: what the program knows about it. The list shows it through
// formatting only (the texts below); nothing reads a record back from its display texts.

#include "common/Text.h"
#include "location/PlaceText.h"

#include <memory>
#include <optional>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <unordered_map>

enum class MediaKind : quint8
{
    Photo,
    Video,
};

// A position in decimal degrees, with the number of decimals it was read with: four from a
// photo's Exif, the record's own digits for a video, so it is written back as read.
struct GeoPosition
{
    double lon = 0;
    double lat = 0;
    int lonDecimals = 4;
    int latDecimals = 4;
};

// Where a file's place stands. Resolved holds the place as the service or the cache named it
// ("city district street"); UserText what the user typed in the list, whatever it is.
struct ItemPlace
{
    enum class State : quint8
    {
        Pending,     // not looked up yet
        AskedToWait, // the service refused for the moment: asked again later
        Resolved,
        UserText,
        Unknown, // no position, or the service could not name it
    };
    State state = State::Pending;
    QString text; // Resolved and UserText only

    static ItemPlace pending() { return {}; }
    static ItemPlace askedToWait() { return {State::AskedToWait, {}}; }
    static ItemPlace resolved(const QString &place) { return {State::Resolved, place}; }
    static ItemPlace unknown() { return {State::Unknown, {}}; }
    // What the user typed; "..." (blanks around it allowed) asks for the place again.
    static ItemPlace typed(const QString &text);

    // The location pass still has to fill it.
    bool waits() const { return state == State::Pending || state == State::AskedToWait; }
    // The pieces of a resolved place, as the service joined them: the city up to the first
    // blank, the district up to the second, the street the rest. Empty for any other state.
    QString city() const;
    QString district() const;
    QString street() const;

    bool operator==(const ItemPlace &) const = default;
};

// What the last export that took a file did with it.
enum class ExportResult : quint8
{
    None, // no export has taken it
    Copied,
    InPlace, // already at its target: passed over
    Failed,
};

struct MediaItem
{
    QString fileName; // name with extension, as found on disk
    QString folder;   // ending in "/": relative to scanRoot when folderRelative
    MediaKind kind = MediaKind::Photo;
    // The shooting time's fields as recorded (Exif, flight record, or the file's local time).
    // They have no zone: the scan keeps them labelled UTC, so that no daylight-saving gap can
    // move them; only the fields are ever shown or compared.
    QDateTime shootingTime;
    std::optional<GeoPosition> position; // none: the file has no usable position
    QString sizeText; // the size in megabytes as the scan measured it ("12.34", ".50")
    ItemPlace place;
    // The export's progress of this file, 0 to 100; none before an export reached it.
    std::optional<int> exportPercent;
    ExportResult exportResult = ExportResult::None;
    // The trimmed source folder at the time of the scan, so the path survives a new choice.
    QString scanRoot;
    // True when folder was made relative to scanRoot (the folder lay below the root).
    bool folderRelative = false;
};

inline constexpr auto kKindPhoto = u"图片";
inline constexpr auto kKindVideo = u"视频";

// The texts the list shows for a record's fields.
QString formatKind(MediaKind kind);                // "图片" or "视频"
QString formatShootingTime(const QDateTime &time); // "yyyy/MM/dd hh:mm:ss"; "" when invalid
// "lon,lat" with each number's decimals; "0.0000,0.0000" for none.
QString formatPosition(const std::optional<GeoPosition> &position);
QString formatPlace(const ItemPlace &place); // "...", "未知", or the place's text
QString formatExportStatus(const std::optional<int> &percent); // "" or "0" to "100"

// A "lon,lat" text read into a position: nullopt for "0.0000,0.0000" and for a text that is not
// two numbers in range. The decimals are those written.
std::optional<GeoPosition> positionFromText(const QString &text);

// The item key: the trimmed file name followed by the shooting-time text.
inline QString itemKey(const QString &fileName, const QString &shootingTime)
{
    return trimControl(fileName) + shootingTime;
}
inline QString itemKey(const MediaItem &item)
{
    return itemKey(item.fileName, formatShootingTime(item.shootingTime));
}

struct QStringStdHash
{
    size_t operator()(const QString &s) const noexcept { return qHash(s); }
};
// The catalogue: holds its records, keyed exactly (case-sensitive). A list row shares its
// record, so a row outlives the catalogue's hold on it (Catalogue::clearItems).
using MediaItemMap = std::unordered_map<QString, std::shared_ptr<MediaItem>, QStringStdHash>;
