#pragma once
// The image viewer's caption line: the photo's shooting time and its place.

#include <QLocale>
#include <QString>

struct PhotoMeta;
class QDateTime;

// The date-and-time format of locale: its short date, a blank, its long time without a time
// zone (the shooting time carries none, so the machine's zone would be a false claim).
QString photoDateFormat(const QLocale &locale);
// DateTimeDigitized in that format; empty when the photo has no valid one.
QString photoDateText(const PhotoMeta &meta, const QLocale &locale = QLocale::system());
// The cache key of the photo's place: the same cell key the location pass stores the place
// under, from the same four-decimal position text the scan makes of the photo's position.
// Empty for a photo without position.
QString photoPlaceKey(const PhotoMeta &meta);
// The date text, then a blank and the place when it is a real place (not "...", "未知" or
// empty); the place alone for a photo without date; never a trailing blank.
QString photoCaption(const PhotoMeta &meta, const QString &place,
                     const QLocale &locale = QLocale::system());
// The same with the place the cache holds for the photo's position, for a photo known to no
// list. Reads the place cache; any thread.
QString photoCaption(const PhotoMeta &meta, const QLocale &locale = QLocale::system());
