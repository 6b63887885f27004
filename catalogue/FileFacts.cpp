#include "catalogue/FileFacts.h"

#include "catalogue/Catalogue.h"
#include "metadata/FlightRecord.h"
#include "metadata/PhotoMeta.h"
#include "metadata/Position.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

QDateTime creationTimeOf(const QFileInfo &fi)
{
    if (!fi.exists())
        return {};
    // Epoch 0 is what some file systems report for "not recorded".
    const auto usable = [](const QDateTime &t) { return t.isValid() && t.toMSecsSinceEpoch() > 0; };
    QDateTime t = fi.birthTime();
    if (!usable(t))
        t = fi.metadataChangeTime();
    if (!usable(t))
        t = fi.lastModified();
    return t.toLocalTime();
}

} // namespace

QString shootingTimeText(const QDateTime &t)
{
    return t.toString(QString::fromUtf16(kShootingTimeFormat));
}

FileFacts examineFile(const QString &path, const QDateTime &threshold)
{
    FileFacts f;
    const QFileInfo fi(path);
    if (!fi.exists() || fi.isDir()) {
        f.openFailed = true;
        f.error = fi.exists() ? u"is a folder"_s : u"file not found"_s;
        return f;
    }
    if (!fi.isFile()) {
        f.notRegular = true;
        return f;
    }
    if (threshold.isValid() && creationTimeOf(fi) < threshold) {
        f.excluded = true;
        return f;
    }
    f.sizeText = fileSizeTextForBytes(fi.size());
    f.photo = lowerExt(path) == u".jpg"_s;
    const QDateTime lastWrite = fi.lastModified().toLocalTime();
    if (f.photo) {
        const PhotoMeta meta = readPhotoMeta(path);
        if (meta.outcome == PhotoMeta::OpenFailed) {
            f.openFailed = true;
            f.error = meta.error;
            return f;
        }
        f.damaged = meta.outcome == PhotoMeta::Damaged;
        f.error = meta.error;
        // The Exif time has no zone: format its fields as they are, without a local-time round
        // trip.
        f.timeText =
            meta.hasDigitized()
                ? shootingTimeText(QDateTime(meta.digitizedDate, meta.digitizedTime, Qt::UTC))
                : shootingTimeText(lastWrite);
        f.position = positionText(meta.longitude, meta.latitude);
    } else {
        // The record's clock, like a photo's Exif time, survives a copy that loses the file
        // times; it has no zone, so its fields are formatted as they are.
        const FlightRecordHead head = readFlightRecordHead(path);
        f.timeText = shootingTimeText(head.recorded.isValid() ? head.recorded : lastWrite);
        f.position = head.position;
    }
    return f;
}

QString fileSizeTextForBytes(qint64 bytes)
{
    const quint64 b = bytes > 0 ? quint64(bytes) : 0;
    constexpr quint64 kMiB = 1048576;
    // Hundredths of a megabyte, rounded half up, in integers so no size rounds the wrong way.
    const quint64 hundredths = (b / kMiB) * 100 + ((b % kMiB) * 100 + kMiB / 2) / kMiB;
    QString whole = QString::number(hundredths / 100);
    for (qsizetype pos = whole.size() - 3; pos > 0; pos -= 3)
        whole.insert(pos, u',');
    QString text = whole + u'.' + u"%1"_s.arg(hundredths % 100, 2, 10, QChar(u'0'));
    if (text.size() > 2 && text.at(0) == u'0')
        text.remove(0, 1);
    return text;
}

QString fileSizeText(const QString &path)
{
    const QFileInfo fi(path);
    return fileSizeTextForBytes(fi.exists() ? fi.size() : 0);
}

QDateTime fileCreationTime(const QString &path)
{
    return creationTimeOf(QFileInfo(path));
}
