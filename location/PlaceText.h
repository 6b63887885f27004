#pragma once
// The place texts of the list's "位置(GPS)" cell besides a resolved place, and the one rule for
// what counts as a real place.

#include "common/Text.h"

#include <QString>

inline constexpr auto kPlacePending = u"...";
inline constexpr auto kPlaceUnknown = u"未知";

// The longest piece (city, district, recommended address) a place may have. Names are far
// shorter; a longer piece is a fault or an attack, and would be copied into every row of a cell.
inline constexpr qsizetype kMaxPlacePieceLength = 256;
// The longest whole place text: three pieces and the two blanks between them.
inline constexpr qsizetype kMaxPlaceTextLength = 3 * kMaxPlacePieceLength + 2;

// A real place, worth showing and storing: trimmed (blanks and control characters), it is not
// "...", not "未知" and not empty; it is no longer than three pieces can be, and no piece of it
// (the runs between blanks, as the export's naming splits it) is longer than
// kMaxPlacePieceLength. Everything that decides about places (the service's answers, the cache,
// the pass) asks this. Pure: any thread.
inline bool isResolvedPlace(const QString &place)
{
    if (place.size() > kMaxPlaceTextLength)
        return false;
    qsizetype run = 0;
    for (const QChar c : place) {
        run = c == u' ' ? 0 : run + 1;
        if (run > kMaxPlacePieceLength)
            return false;
    }
    const QString t = trimControl(place);
    return !t.isEmpty() && t != QStringView(kPlacePending) && t != QStringView(kPlaceUnknown);
}

// What a user is told about a place text that isResolvedPlace refuses.
inline QString unusablePlaceText()
{
    return QStringLiteral(
               "这不是可用的地点:不能为空,也不能是\"...\"或\"未知\";城市、区县、街道之间用空格分开,"
               "每段不超过%1个字.")
        .arg(kMaxPlacePieceLength);
}
