#pragma once
// Export naming: the target file name of a row and its folder path under the export root.
// Pure functions; the export job calls them on its worker thread.

#include <optional>
#include <QString>

// The naming inputs of one row.
struct NamingInput
{
    QString date;     // "yyyy-MM-dd"
    QString fileName; // "V-yyyyMMddhhmmss.ext" or "I-..."
    QString city;     // or "未知"
    QString district; // or "未知"
    QString street;   // or "未知"
};

// The tokens of the folder naming rule ("CityText").
inline constexpr auto kTokenDate = u"日期";
inline constexpr auto kTokenCity = u"城市";
inline constexpr auto kTokenDistrict = u"区县";
inline constexpr auto kTokenStreet = u"街道";

// Capacity of the rule's levels and of each level's tokens.
inline constexpr int kNamingCapacity = 21;

// The NamingInput of a row from its texts in "名称", "类型", "位置(GPS)" and "拍摄时间"
// ("yyyy/MM/dd hh:mm:ss"). nullopt when the time does not read back or the kind is neither
// "图片" nor "视频"; *error (when given) then says why.
std::optional<NamingInput> fillItemInfo(const QString &name, const QString &kind,
                                        const QString &place, const QString &time,
                                        QString *error = nullptr);

// The name of a file made for a video (its track: suffix ".gpx" or ".kml"), as the export names
// the video itself: "V-yyyyMMddhhmmss" and the suffix, from the video's "拍摄时间" text. Empty
// when the time does not read back; *error (when given) then says why.
QString videoCompanionName(const QString &time, const QString &suffix, QString *error = nullptr);

// The text of one token; "未知" place pieces are replaced by the default place's pieces.
// Not one of the four tokens: empty text.
QString tokenValue(const QString &token, const NamingInput &info, const QString &defaultPlaceText);

// The folder path relative to the export root: empty, or folder names each followed by "/".
// Every name is made safe with safePathName, so the path never leaves the root.
QString buildFolderPath(const NamingInput &info, const QString &folderRule,
                        const QString &defaultPlaceText);

// A name both Linux and Windows file systems accept as one path level, as they would make it:
// characters they refuse (control characters, "/", "\", <>:"|?*, unpaired surrogates) become
// "_", bidirectional controls (U+202A-U+202E, U+2066-U+2069) are left out, trailing dots and
// blanks are dropped (as Windows and exFAT drop them), a reserved device name (CON, NUL, COM1 ...)
// gets "_" appended, and the name is cut to 255 UTF-8 bytes. Never "." or "..", never contains a
// separator; a name of dots and blanks only becomes empty (no folder level).
QString safePathName(const QString &name);
