/*
 * Saves the frame on screen as a JPEG carrying its recorded time and position in Exif, named after
 * that time and never overwriting a file. captureFrame reads the player's time and picture, finds
 * the subtitle entry for that second, parses its time with recordedDateTime and its coordinates,
 * checks the folder, encodes the JPEG in memory, adds Exif with withCaptureExif and writes with
 * writeNewFile. An empty frame or a missing entry returns the default NoEntry; failed parsing or
 * Exif gives Unreadable; a folder or write problem gives NotSaved with a message. startCapture
 * runs it as a runner task on a lowered-priority thread and hands the result to done.
 */
#include "preview/FrameCapture.h"

#include "common/TaskRunner.h"
#include "common/Text.h"
#include "metadata/CaptureExif.h"
#include "player/Player.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>

#ifdef Q_OS_LINUX
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Numbered names tried before a capture gives up.
constexpr int kMaxSuffix = 9999;

CaptureResult notSaved(const QString &why)
{
    // Every NotSaved message starts with the same prefix before its reason.
    return {CaptureResult::NotSaved, {}, u"截图未保存: "_s + why};
}

} // namespace

QDateTime recordedDateTime(const QString &time)
{
    // Exactly one space between date and time; anything else is unreadable.
    const QStringList parts = trimControl(time).split(u' ');
    if (parts.size() != 2)
        return {};
    QString day = parts[0];
    // Dots and dashes become slashes, so one format reads both kinds of date.
    day.replace(u'.', u'/').replace(u'-', u'/');
    // Per-frame records write milliseconds ("16:06:40.585" or ",585"); a capture keeps whole
    // seconds, as its name and Exif time do.
    QString hms = parts[1];
    // Example: "16:06:40.585" has its separator at 8; "585" is checked and hms becomes "16:06:40".
    const qsizetype fraction = hms.indexOf(QRegularExpression(u"[.,]"_s));
    if (fraction >= 0) {
        const QString ms = hms.mid(fraction + 1);
        // One to three digits only: "40." or "40.5850" make the whole time invalid.
        if (ms.isEmpty() || ms.size() > 3 ||
            !QRegularExpression(u"^[0-9]+$"_s).match(ms).hasMatch())
            return {};
        hms.truncate(fraction);
    }
    const QDate date = QDate::fromString(day, u"yyyy/M/d"_s);
    // Single letters accept one- and two-digit parts, as in "6:6:40".
    const QTime clock = QTime::fromString(hms, u"H:m:s"_s);
    if (!date.isValid() || !clock.isValid())
        return {};
    // As recorded: no time zone, so no local daylight-saving gap can make a time invalid.
    return QDateTime(date, clock, Qt::UTC);
}

QString writeNewFile(const QString &basePath, const QByteArray &bytes, QString *error)
{
    for (int k = 0; k <= kMaxSuffix; ++k) {
        // Name 0 is the base path; then numbered names 1 to kMaxSuffix.
        const QString candidate = k == 0 ? basePath : numberedFileName(basePath, k);
        QFile file(candidate);
        // Created only if nothing is there, not even a link: nothing is ever replaced.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QFileInfo there(candidate);
            // A taken name, even a dangling link, moves on to the next; any other failure, such as
            // no permission, stops at once.
            if (there.exists() || there.isSymLink())
                continue;
            *error = file.errorString();
            return {};
        }
        // The byte count and the flush are checked, and the error state again after close; a
        // failed write removes the partial file.
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        const QString writeError = file.errorString();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            *error = writeError;
            file.remove();
            return {};
        }
        return candidate;
    }
    *error = u"no free file name"_s;
    return {};
}

CaptureResult captureFrame(const Player &player, const SubtitleMap &map, const QString &folder)
{
    // The time first: the frame is taken from the screen a moment later, converted at leisure.
    const qint64 pts = player.currentPTS();
    const QImage frame = player.currentFrame();
    // No picture yet: the default NoEntry, nothing to tell.
    if (frame.isNull())
        return {};
    // The entry is keyed by the play time formatted as the subtitles write it.
    const std::optional<SubtitleEntry> entry = map.entry(trimControl(formatPlayTime(pts)));
    if (!entry)
        return {};
    const QDateTime digitized = recordedDateTime(entry->time);
    bool lonOk = false;
    bool latOk = false;
    const double longitude = trimControl(entry->longitude).toDouble(&lonOk);
    const double latitude = trimControl(entry->latitude).toDouble(&latOk);
    if (!digitized.isValid() || !lonOk || !latOk)
        return {CaptureResult::Unreadable, {}, {}};

    // Never a file at the root of the file system for a folder that was never chosen.
    if (trimControl(folder).isEmpty())
        return notSaved(u"请先在设置中选择\"截图文件存储路径\"."_s);
    const QFileInfo dir(folder);
    if (!dir.isDir())
        return notSaved(u"截图文件存储路径 %1 不存在."_s.arg(QDir::toNativeSeparators(folder)));

    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(kCaptureJpegQuality);
        if (!writer.write(frame))
            return notSaved(writer.errorString());
    }
    QString error;
    const std::optional<QByteArray> photo =
        withCaptureExif(jpeg, {digitized, longitude, latitude}, &error);
    // An Exif failure is reported as Unreadable, without a message.
    if (!photo)
        return {CaptureResult::Unreadable, {}, {}};
    // Example: 2016-05-18 16:06:40 gives "I-20160518160640.JPG".
    const QString name = u"I-"_s + digitized.toString(u"yyyyMMddHHmmss"_s) + u".JPG"_s;
    const QString path = writeNewFile(QDir(folder).filePath(name), *photo, &error);
    if (path.isEmpty())
        return notSaved(
            u"无法写入截图文件存储路径 %1 (%2)."_s.arg(QDir::toNativeSeparators(folder), error));
    return {CaptureResult::Saved, path, {}};
}

TaskHandle startCapture(TaskRunner &runner, const Player &player, const SubtitleMap &map,
                        const QString &folder, std::function<void(const CaptureResult &)> done)
{
    return runner.run<CaptureResult>(
        [&player, &map, folder](TaskContext &) {
            // Lowered inside the task, so it applies to the runner thread that does the capture.
            lowerThisThreadsPriority();
            return captureFrame(player, map, folder);
        },
        [done = std::move(done)](CaptureResult result) { done(result); });
}
