/*
 * Writes a video clip's flight track as GPX or KML files, named as the export names the clip. Each
 * call reads the clip's record once with readClipTrack; when the row gives no time text, the time
 * falls back to the record's first time and then to the clip's last write. Each format goes
 * through writeTrack, which picks the writer. With keepIdentical, it first writes beside an
 * existing target, so that a file with the same bytes is left alone. Each outcome holds the path,
 * whether the file was written or left unchanged, and the reason when it was not written.
 */
#include "export/TrackFiles.h"

#include "export/Naming.h"
#include "metadata/FlightTrackRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// The form of the row's "拍摄时间"; both fallback times are put into it so that videoCompanionName
// reads them back the same way.
constexpr auto kTimeFormat = u"yyyy/MM/dd hh:mm:ss";

QString timeTextOf(const QString &clipPath, const QString &timeText)
{
    if (!timeText.isEmpty())
        return timeText;
    // As the scan takes it: the record's time where its first position is (the clock has no
    // zone: its fields as they are), else the clip's last write.
    const QDateTime t = readFlightRecordHead(clipPath).recorded;
    if (!t.isValid())
        return QFileInfo(clipPath).lastModified().toLocalTime().toString(
            QString::fromUtf16(kTimeFormat));
    return t.toString(QString::fromUtf16(kTimeFormat));
}

QByteArray fileBytes(const QString &path, qint64 limit)
{
    QFile f(path);
    // A file that cannot be opened or is over the limit yields empty bytes, which the caller never
    // counts as a match.
    if (!openRegularFile(f, path) || f.size() > limit)
        return {};
    return f.readAll();
}

// Writes with writer beside target under a hidden name, then keeps the old file when it has the
// same bytes, else renames the new one over it.
template <typename Writer>
bool writeKeepingIdentical(const FlightTrack &track, const QString &target, Writer writer,
                           bool *unchanged, QString *error)
{
    const QFileInfo fi(target);
    // With nothing to compare against, the writer goes straight to the target.
    if (!fi.exists())
        return writer(track, target, error);
    // The part file sits in the target's own folder, so the rename below stays on one file system.
    const QString part = fi.absolutePath() + u"/."_s + fi.fileName() + u".track-part"_s;
    if (!writer(track, part, error)) {
        QFile::remove(part);
        return false;
    }
    // 256 << 20 = 268,435,456 bytes; a larger file reads as empty and is therefore always
    // replaced.
    constexpr qint64 kLimit = 256LL << 20;
    const QByteArray fresh = fileBytes(part, kLimit);
    // The isEmpty check keeps an empty or unreadable new file from ever counting as identical,
    // even to an empty target.
    if (!fresh.isEmpty() && fresh == fileBytes(target, kLimit)) {
        QFile::remove(part);
        *unchanged = true;
        return true;
    }
    // On failure the part file is removed and the target is left where it was.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0) {
        QFile::remove(part);
        if (error)
            *error = u"航迹文件 %1 未能保存"_s.arg(QDir::toNativeSeparators(target));
        return false;
    }
    return true;
}

} // namespace

QString trackFileName(const QString &clipPath, const QString &timeText, const QString &suffix)
{
    return videoCompanionName(timeTextOf(clipPath, timeText), suffix);
}

namespace {

TrackFileOutcome writeTrack(const QString &clipPath, const ClipTrack &clip, const QString &target,
                            int format, bool keepIdentical)
{
    TrackFileOutcome o;
    o.clipPath = clipPath;
    o.path = target;
    o.hadPosition = hasTrackPosition(clip.track);
    // Any format other than kTrackKml gets the GPX writer.
    const auto write = format == kTrackKml ? &writeKml : &writeGpx;
    // A clip without a record gets no file: written stays false, but hadPosition was still set
    // above.
    if (clip.source == FlightRecordSource::None)
        o.reason = u"该视频没有飞行记录,未生成航迹文件."_s;
    else if (keepIdentical)
        o.written = writeKeepingIdentical(clip.track, target, write, &o.unchanged, &o.reason);
    else
        o.written = write(clip.track, target, &o.reason);
    return o;
}

} // namespace

TrackFileOutcome writeClipTrackFile(const QString &clipPath, const QString &target, int format,
                                    bool keepIdentical, const std::atomic<bool> *goOn)
{
    const ClipTrack clip = readClipTrack(clipPath, goOn);
    if (clip.stopped) {
        TrackFileOutcome o;
        o.clipPath = clipPath;
        o.path = target;
        o.reason = u"已停止"_s;
        return o;
    }
    return writeTrack(clipPath, clip, target, format, keepIdentical);
}

QList<TrackFileOutcome> writeClipTrackFiles(const QString &clipPath, const QString &timeText,
                                            const QString &folder, int formats, bool keepIdentical,
                                            const std::atomic<bool> *goOn)
{
    QList<TrackFileOutcome> out;
    const ClipTrack clip = readClipTrack(clipPath, goOn);
    // Stopping yields an empty list, not one outcome for each format.
    if (clip.stopped)
        return out;
    // Worked out once, so both formats share one name stem and one record read.
    const QString time = timeTextOf(clipPath, timeText);
    for (const auto &[flag, suffix] :
         {std::pair{int(kTrackGpx), u".gpx"_s}, std::pair{int(kTrackKml), u".kml"_s}}) {
        if (!(formats & flag))
            continue;
        QString why;
        const QString name = videoCompanionName(time, suffix, &why);
        // The outcome keeps an empty path and the naming error as its reason; the loop goes on to
        // the next format.
        if (name.isEmpty()) {
            TrackFileOutcome o;
            o.clipPath = clipPath;
            o.reason = why;
            out.append(o);
            continue;
        }
        // The flag doubles as writeTrack's format, since it is compared with kTrackKml there.
        out.append(writeTrack(clipPath, clip, QDir(folder).filePath(name), flag, keepIdentical));
    }
    return out;
}
