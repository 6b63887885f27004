/*
 * Builds the viewer's caption text from a photo's metadata: its digitized time, formatted with the
 * locale's short date and its long time stripped of time-zone fields, then the place when it is a
 * resolved one. The place is either passed in from the list, or looked up in the GPS place cache
 * under a cell key made from the photo's position text.
 */
#include "preview/PhotoCaption.h"

#include "common/Text.h"
#include "location/Geocoder.h"
#include "location/LocationCache.h"
#include "location/PlaceText.h"
#include "metadata/PhotoMeta.h"
#include "metadata/Position.h"

#include <QDateTime>

using namespace Qt::Literals::StringLiterals;

namespace {

// Removes the time-zone fields ("t" outside quotes) of a time format, with the blank that
// separated each from the rest.
QString withoutTimeZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // The quote itself is still copied, so literal text in the format survives.
        if (c == u'\'')
            quoted = !quoted;
        // For example, "HH:mm:ss t" becomes "HH:mm:ss": blanks already written before the field
        // are dropped, and the whole run of t's is skipped.
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back() == u' ')
                out.chop(1);
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            continue;
        }
        out += c;
    }
    return trimControl(out);
}

} // namespace

QString photoDateFormat(const QLocale &locale)
{
    return locale.dateFormat(QLocale::ShortFormat) + u' ' +
           withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
}

QString photoDateText(const PhotoMeta &meta, const QLocale &locale)
{
    if (!meta.hasDigitized())
        return {};
    return locale.toString(QDateTime(meta.digitizedDate, meta.digitizedTime),
                           photoDateFormat(locale));
}

QString photoPlaceKey(const PhotoMeta &meta)
{
    const QString gps = positionText(meta.longitude, meta.latitude);
    if (gps == QStringView(kNoPosition))
        return {};
    // Parsing the text back yields the same rounded parts the scan keyed its places by.
    const std::optional<PositionParts> pos = parsePositionText(gps);
    return pos ? cellKey(pos->lon, pos->lat) : QString();
}

QString photoCaption(const PhotoMeta &meta, const QString &place, const QLocale &locale)
{
    const QString date = photoDateText(meta, locale);
    // Blanks join only what is there: no blank before a place without date, none after a date
    // without place.
    if (!isResolvedPlace(place))
        return date;
    const QString shown = trimControl(place);
    return date.isEmpty() ? shown : date + u' ' + shown;
}

QString photoCaption(const PhotoMeta &meta, const QLocale &locale)
{
    const QString key = photoPlaceKey(meta);
    // No key skips the cache read; a miss gives an empty place, so the caption is the date alone.
    const std::optional<QString> place =
        key.isEmpty() ? std::nullopt : cacheGet(QString::fromLatin1(kCacheTableGps), key);
    return photoCaption(meta, place.value_or(QString()), locale);
}
