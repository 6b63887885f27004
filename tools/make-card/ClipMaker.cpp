#include "ClipMaker.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
}

// A file-type box alone: the start of a movie file with no movie in it.
QByteArray stubClip(const QString &kind)
{
    const QByteArray brand =
        kind == QLatin1String(".MOV") ? QByteArray("qt  ") : QByteArray("isom");
    return be32(20) + "ftyp" + brand + be32(0x200) + brand;
}

QStringList codecArguments(const QString &codec)
{
    if (codec == QLatin1String("mpeg4"))
        return {"-c:v", "mpeg4", "-q:v", "5", "-pix_fmt", "yuv420p"};
    if (codec == QLatin1String("mjpeg"))
        return {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"};
    // One thread: x264's output then depends on nothing but its input.
    return {"-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-pix_fmt", "yuv420p"};
}

bool runFfmpeg(const QString &ffmpeg, const QString &kind, const CardOptions &o,
               const QString &codec, QByteArray &bytes, QString &error)
{
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        error = QStringLiteral("no temporary folder for the clip");
        return false;
    }
    const QString out = tmp.filePath(QStringLiteral("clip") + kind.toLower());
    const QString seconds = QString::number(o.clipSeconds);
    QStringList args{"-nostdin",
                     "-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                         .arg(o.clipSize.width())
                         .arg(o.clipSize.height())
                         .arg(o.clipFps)
                         .arg(seconds)};
    if (o.clipAudio)
        args << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds);
    args << "-map"
         << "0:v";
    if (o.clipAudio)
        args << "-map"
             << "1:a"
             << "-c:a"
             << "aac"
             << "-b:a"
             << "64k"
             << "-flags:a"
             << "+bitexact";
    args << codecArguments(codec);
    args << "-map_metadata"
         << "-1"
         << "-fflags"
         << "+bitexact"
         << "-flags:v"
         << "+bitexact";
    if (o.clipFaststart)
        args << "-movflags"
             << "+faststart";
    args << out;

    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(ffmpeg, args);
    if (!proc.waitForStarted(30000)) {
        error = QStringLiteral("ffmpeg did not start: %1").arg(proc.errorString());
        return false;
    }
    proc.waitForFinished(-1);
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        error =
            QStringLiteral("ffmpeg failed making a %1 %2 clip: %3")
                .arg(codec, kind, QString::fromLocal8Bit(proc.readAllStandardError()).trimmed());
        return false;
    }
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly) || (bytes = f.readAll()).isEmpty()) {
        error = QStringLiteral("ffmpeg wrote no clip");
        return false;
    }
    return true;
}

} // namespace

bool makeClip(const QString &kind, const CardOptions &o, Clip &clip, QString &note, QString &error)
{
    clip = Clip{stubClip(kind), true};
    if (o.stubVideos)
        return true;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        note = QStringLiteral("ffmpeg is not installed: the videos are header-only stubs");
        return true;
    }
    QByteArray bytes;
    if (!runFfmpeg(ffmpeg, kind, o, o.clipCodec, bytes, error)) {
        if (o.clipCodecGiven)
            return false;
        // An ffmpeg built without x264 still has its own MPEG-4 encoder.
        note = error + QStringLiteral("; trying mpeg4");
        error.clear();
        if (!runFfmpeg(ffmpeg, kind, o, QStringLiteral("mpeg4"), bytes, error))
            return false;
    }
    clip = Clip{bytes, false};
    return true;
}
