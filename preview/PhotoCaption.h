#pragma once
// The image viewer's caption line: the photo's shooting time and, when the place cache knows
// it, the place.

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
// The date text, then a blank and the cached place when the cache has one; the place alone for
// a photo without date; never a trailing blank. Reads the place cache; any thread.
QString photoCaption(const PhotoMeta &meta, const QLocale &locale = QLocale::system());
