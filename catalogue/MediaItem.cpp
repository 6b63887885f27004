/*
 * Turns a record's typed fields into the texts the list shows, and reads a typed place or position
 * back into typed form. The three place pieces share one splitter that works on resolved places
 * only. Texts that many rows repeat are built once in function statics and shared.
 */
#include "catalogue/MediaItem.h"

#include "location/Geocoder.h"
#include "metadata/FlightTrackRecord.h"
#include "metadata/Position.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The place's text up to its n-th blank (n = 0, 1), or all after the second (n = 2).
QString placePiece(const ItemPlace &place, int n)
{
    // Only a resolved place is split; user text, pending and unknown places give empty pieces.
    if (place.state != ItemPlace::State::Resolved)
        return {};
    const QString &t = place.text;
    const qsizetype first = t.indexOf(u' ');
    // Example: "A B C" gives first 1 and second 3, so piece 0 is "A", piece 1 is mid(2, 1) = "B"
    // and piece 2 is "C"; a text with no blank gives "A", "" and "".
    const qsizetype second = first < 0 ? -1 : t.indexOf(u' ', first + 1);
    switch (n) {
    case 0:
        return first < 0 ? t : t.left(first);
    case 1:
        return first < 0 ? QString() : t.mid(first + 1, second < 0 ? -1 : second - first - 1);
    default:
        return second < 0 ? QString() : t.mid(second + 1);
    }
}

} // namespace

ItemPlace ItemPlace::typed(const QString &text)
{
    // Only the trimmed text is compared, so "  ...  " becomes pending; any other text is kept
    // untrimmed as user text.
    if (trimControl(text) == QStringView(kPlacePending))
        return pending();
    return {State::UserText, text};
}

QString ItemPlace::city() const
{
    return placePiece(*this, 0);
}

QString ItemPlace::district() const
{
    return placePiece(*this, 1);
}

QString ItemPlace::street() const
{
    return placePiece(*this, 2);
}

QString formatKind(MediaKind kind)
{
    // Shared texts: a list of many rows holds two strings, not one a row.
    static const QString photo = QString::fromUtf16(kKindPhoto);
    static const QString video = QString::fromUtf16(kKindVideo);
    return kind == MediaKind::Video ? video : photo;
}

QString formatShootingTime(const QDateTime &time)
{
    return time.isValid() ? time.toString(u"yyyy/MM/dd hh:mm:ss"_s) : QString();
}

QString formatPosition(const std::optional<GeoPosition> &position)
{
    if (!position)
        return QString::fromUtf16(kNoPosition);
    return QString::number(position->lon, 'f', position->lonDecimals) + u',' +
           QString::number(position->lat, 'f', position->latDecimals);
}

QString formatPlace(const ItemPlace &place)
{
    static const QString pending = QString::fromUtf16(kPlacePending);
    static const QString unknown = QString::fromUtf16(kPlaceUnknown);
    // Both waiting states show the same pending text, so the list cannot tell a refusal from a
    // first wait.
    switch (place.state) {
    case ItemPlace::State::Pending:
    case ItemPlace::State::AskedToWait:
        return pending;
    case ItemPlace::State::Unknown:
        return unknown;
    case ItemPlace::State::Resolved:
    case ItemPlace::State::UserText:
        break;
    }
    return place.text;
}

QString formatExportStatus(const std::optional<int> &percent)
{
    return percent ? QString::number(*percent) : QString();
}

std::optional<GeoPosition> positionFromText(const QString &text)
{
    const QString t = trimControl(text);
    if (t == QStringView(kNoPosition))
        return std::nullopt;
    const std::optional<PositionParts> p = parsePositionText(t);
    if (!p)
        return std::nullopt;
    // The decimals come from the digits as typed, so formatPosition writes each number back with
    // the decimals it was read with.
    return GeoPosition{p->lon, p->lat, writtenDecimals(p->lonText, 4),
                       writtenDecimals(p->latText, 4)};
}
