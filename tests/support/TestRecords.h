#pragma once
// Records as a scan makes them, for tests that list rows without scanning a card.

#include "catalogue/MediaItem.h"

#include <memory>
#include <QDateTime>
#include <QString>

// 2016/05/01 10:20:00 plus secs, fields as recorded (no zone), as the scan keeps Exif times.
inline QDateTime recordTime(int secs)
{
    return QDateTime(QDate(2016, 5, 1), QTime(10, 20), Qt::UTC).addSecs(secs);
}

// A photo (".jpg" in any case) or video record; position "lon,lat" as the scan writes it.
inline std::shared_ptr<MediaItem> makeRecord(const QString &name, const QDateTime &time,
                                             const QString &position = QString(),
                                             const ItemPlace &place = {},
                                             const QString &sizeText = QStringLiteral(".50"))
{
    auto d = std::make_shared<MediaItem>();
    d->fileName = name;
    d->kind = name.toLower().endsWith(QStringLiteral(".jpg")) ? MediaKind::Photo : MediaKind::Video;
    d->shootingTime = time;
    d->position = positionFromText(position);
    d->place = place;
    d->sizeText = sizeText;
    return d;
}
