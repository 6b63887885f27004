/*
 * Builds the video bytes for the card: either a stub of one file-type box, or a real clip encoded
 * by the ffmpeg program from its built-in test pattern, with an optional tone. makeClip starts
 * from the stub and replaces it only when an encode succeeds, falling back to ffmpeg's MPEG-4
 * encoder when the default codec fails. When a clip is to be longer than the part worth encoding,
 * a short piece is encoded and a second ffmpeg pass repeats it by stream copy. embedRecord remuxes
 * a finished clip with a SubRip record as its subtitle stream. Each run works in its own temporary
 * folder, which is removed when the call returns.
 */
#include "ClipMaker.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Big-endian, most significant byte first: 20 gives 00 00 00 14.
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
    // Only ".MOV" gets the QuickTime brand; any other kind gets "isom".
    const QByteArray brand =
        kind == QLatin1String(".MOV") ? QByteArray("qt  ") : QByteArray("isom");
    // 20 bytes in all: the box size, "ftyp", the major brand, a version word and the same brand
    // once more as the only compatible brand.
    return be32(20) + "ftyp" + brand + be32(0x200) + brand;
}

// mpeg4 and mjpeg use a fixed quality and ignore the preset and bit rate. Every other name goes to
// libx265 when it starts with "hevc" and to libx264 otherwise. Only "hevc10" gets 10-bit pixels.
QStringList codecArguments(const QString &codec, const CardOptions &o)
{
    if (codec == QLatin1String("mpeg4"))
        return {"-c:v", "mpeg4", "-q:v", "5", "-pix_fmt", "yuv420p"};
    if (codec == QLatin1String("mjpeg"))
        return {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"};
    const bool hevc = codec.startsWith(QLatin1String("hevc"));
    const QString preset = o.clipPreset.isEmpty() ? QStringLiteral("ultrafast") : o.clipPreset;
    QStringList args{"-c:v",     hevc ? "libx265" : "libx264",
                     "-preset",  preset,
                     "-pix_fmt", codec == QLatin1String("hevc10") ? "yuv420p10le" : "yuv420p"};
    if (o.clipBitrate > 0) {
        // As a camera writes them: a set bit rate with little slack, three B-frames, a key
        // frame a second; the encoder on every core, so its output may vary between runs.
        const QString rate = QString::number(o.clipBitrate);
        // Integer arithmetic: with clipBitrate 50 this gives 50M, a 60M ceiling and a 100M buffer.
        // With 3 it gives 3*6/5 = 3, so the ceiling equals the rate. "-g" set to the frame rate
        // puts a key frame every second.
        args << "-b:v" << rate + u'M' << "-maxrate" << QString::number(o.clipBitrate * 6 / 5) + u'M'
             << "-bufsize" << QString::number(o.clipBitrate * 2) + u'M' << "-g"
             << QString::number(o.clipFps);
        if (hevc)
            args << "-x265-params"
                 << "log-level=error:bframes=3:b-adapt=0:sao=1:open-gop=0";
        else
            args << "-bf"
                 << "3";
    } else if (hevc) {
        // One thread: the output then depends on nothing but the input.
        args << "-x265-params"
             << "log-level=error:pools=1:frame-threads=1:lookahead-slices=0";
    } else {
        // One thread: x264's output then depends on nothing but its input.
        args << "-threads"
             << "1";
    }
    // The tag players of either container expect for H.265.
    if (hevc)
        args << "-tag:v"
             << "hvc1";
    return args;
}

// Standard error is kept apart from standard output, so the message carries only ffmpeg's own
// complaint. A crash and a nonzero exit both count as failure.
bool runProcess(const QString &ffmpeg, const QStringList &args, const QString &what, QString &error)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(ffmpeg, args);
    if (!proc.waitForStarted(30000)) {
        error = QStringLiteral("ffmpeg did not start: %1").arg(proc.errorString());
        return false;
    }
    // No time limit; a failure shows in the exit status checked next, so the return value is not
    // needed.
    proc.waitForFinished(-1);
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        error = QStringLiteral("ffmpeg failed %1: %2")
                    .arg(what, QString::fromLocal8Bit(proc.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// A file that cannot be opened and an empty one both count as ffmpeg having written nothing.
bool readAll(const QString &path, QByteArray &bytes, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || (bytes = f.readAll()).isEmpty()) {
        error = QStringLiteral("ffmpeg wrote no clip");
        return false;
    }
    return true;
}

bool writeAll(const QString &path, const QByteArray &bytes, QString &error)
{
    QFile f(path);
    // A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool runFfmpeg(const QString &ffmpeg, const QString &kind, const CardOptions &o,
               const QString &codec, QByteArray &bytes, QString &error)
{
    // The folder and everything in it are deleted when tmp goes out of scope, so the clip must be
    // read back before this function returns.
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        error = QStringLiteral("no temporary folder for the clip");
        return false;
    }
    // The lower-case extension lets ffmpeg choose the container from the file name.
    const QString out = tmp.filePath(QStringLiteral("clip") + kind.toLower());
    // A short piece repeated costs a player as much as a long clip, and its encoder a fraction.
    const bool repeat = o.clipEncodeSeconds > 0 && o.clipEncodeSeconds < o.clipSeconds;
    const QString piece = tmp.filePath(QStringLiteral("piece") + kind.toLower());
    // The video and the tone share this length. With clipEncodeSeconds 2 and clipSeconds 10, only
    // 2 seconds are encoded, and the loop below makes 10 of them.
    const QString seconds = QString::number(repeat ? o.clipEncodeSeconds : o.clipSeconds);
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
                             .arg(seconds) +
                         // A sensor's noise, so that the bit rate asked for is really spent.
                         (o.clipBitrate > 0 ? QStringLiteral(",noise=alls=12:allf=t") : QString())};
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
    // Stripped metadata and the bitexact flags keep version strings and similar details out of the
    // file, so the same options give the same bytes.
    args << codecArguments(codec, o);
    args << "-map_metadata"
         << "-1"
         << "-fflags"
         << "+bitexact"
         << "-flags:v"
         << "+bitexact";
    if (o.clipFaststart)
        args << "-movflags"
             << "+faststart";
    args << (repeat ? piece : out);
    if (!runProcess(ffmpeg, args, QStringLiteral("making a %1 %2 clip").arg(codec, kind), error))
        return false;
    // "-stream_loop -1" repeats the piece without end; "-t" and the frame count stop it. "-c copy"
    // moves the coded pictures without encoding them again.
    if (repeat) {
        QStringList loop{"-nostdin", "-v",      "error",    "-y",   "-stream_loop",
                         "-1",       "-i",      piece,      "-t",   QString::number(o.clipSeconds),
                         "-map",     "0",       "-c",       "copy", "-map_metadata",
                         "-1",       "-fflags", "+bitexact"};
        // Whole key-frame intervals of pictures, in decoding order.
        loop << "-frames:v" << QString::number(qint64(o.clipSeconds) * o.clipFps);
        // The frame count is computed in 64 bits: 10 seconds at 30 fps gives 300 pictures.
        if (o.clipFaststart)
            loop << "-movflags"
                 << "+faststart";
        loop << out;
        if (!runProcess(ffmpeg, loop, QStringLiteral("repeating a %1 %2 clip").arg(codec, kind),
                        error))
            return false;
    }
    // Read while the temporary folder still exists.
    return readAll(out, bytes, error);
}

} // namespace

// The clip is a stub until an encode succeeds, so every early return still leaves usable bytes.
// Missing ffmpeg gives a note, not an error. A codec the user named fails outright. Otherwise a
// failure is retried with mpeg4, and the first error moves into the note.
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
        // Cleared so that a successful retry returns with no error.
        error.clear();
        if (!runFfmpeg(ffmpeg, kind, o, QStringLiteral("mpeg4"), bytes, error))
            return false;
    }
    clip = Clip{bytes, false};
    return true;
}

// Unlike makeClip, this fails when ffmpeg is absent, since there is no stub form of a clip with a
// record. All streams of the clip are copied, and the record's first stream is added; "-c:s"
// overrides the copy for subtitles only, since SubRip must become mov_text inside MOV or MP4.
bool embedRecord(const QByteArray &clip, const QString &kind, const QByteArray &record,
                 const CardOptions &o, QByteArray &out, QString &error)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        error = QStringLiteral("a record inside the clip needs ffmpeg");
        return false;
    }
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        error = QStringLiteral("no temporary folder for the clip");
        return false;
    }
    const QString in = tmp.filePath(QStringLiteral("in") + kind.toLower());
    const QString srt = tmp.filePath(QStringLiteral("record.srt"));
    const QString result = tmp.filePath(QStringLiteral("out") + kind.toLower());
    // ffmpeg reads both inputs from files, so both are written out first.
    if (!writeAll(in, clip, error) || !writeAll(srt, record, error))
        return false;
    QStringList args{
        "-nostdin", "-v",       "error",         "-y", "-i",      in,         "-f", "srt",
        "-i",       srt,        "-map",          "0",  "-map",    "1:0",      "-c", "copy",
        "-c:s",     "mov_text", "-map_metadata", "-1", "-fflags", "+bitexact"};
    if (o.clipFaststart)
        args << "-movflags"
             << "+faststart";
    args << result;
    // The result is read only after ffmpeg succeeded.
    return runProcess(ffmpeg, args, QStringLiteral("putting the record into a %1 clip").arg(kind),
                      error) &&
           readAll(result, out, error);
}
