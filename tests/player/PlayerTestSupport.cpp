/*
 * Builds the shared fixtures for the player tests: synthetic clips made by running the ffmpeg
 * command line, a recorder of the player's signals, an opener that routes a file through the
 * stream registry, and probes of the process's threads and open descriptors. `recipe` turns a clip
 * name into ffmpeg arguments from small builders for inputs and encoders, and `Clips::path` runs
 * ffmpeg once per name and caches the result. `writePaddedCopy` grows a clip to an exact byte size
 * with a trailing box.
 */
#include "PlayerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

struct ClipRecipe
{
    const char *name;
    QStringList args;
};

QStringList video(const char *size, int seconds)
{
    return {
        QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("testsrc=size=%1:rate=25").arg(QLatin1String(size)),
        QStringLiteral("-t"), QString::number(seconds)};
}

QStringList sine(int seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100"),
            QStringLiteral("-t"), QString::number(seconds)};
}

QStringList h264()
{
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"),  QStringLiteral("-g"),
            QStringLiteral("25"),   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
}

// H.265 as aircraft write it: B-frames, the hvc1 tag; bits 8 or 10.
QStringList hevc(int bits)
{
    // x265 is held to one thread pool and one frame thread; any `bits` other than 10 gives the
    // 8-bit pixel format.
    return {QStringLiteral("-c:v"),
            QStringLiteral("libx265"),
            QStringLiteral("-preset"),
            QStringLiteral("ultrafast"),
            QStringLiteral("-x265-params"),
            QStringLiteral("log-level=error:bframes=3:keyint=25:pools=1:frame-threads=1"),
            QStringLiteral("-pix_fmt"),
            bits == 10 ? QStringLiteral("yuv420p10le") : QStringLiteral("yuv420p"),
            QStringLiteral("-tag:v"),
            QStringLiteral("hvc1")};
}

// Input options come before their `-i` and encoder options after the inputs, so each recipe is
// inputs first, then codecs. An unknown name gives an empty list, which `Clips::path` reports as a
// test failure.
QStringList recipe(const QString &name)
{
    // `+faststart` moves the mp4 index to the front of the file; clips without it keep the index
    // at the end.
    const QStringList faststart{QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    if (name == u"h264.mp4")
        return video("320x240", 2) + h264();
    if (name == u"h264_aac.mp4")
        return video("320x240", 2) + sine(2) + h264() +
               QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")} + faststart;
    if (name == u"mpeg4.mp4")
        return video("320x240", 2) + QStringList{QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                                 QStringLiteral("-g"),   QStringLiteral("25"),
                                                 QStringLiteral("-q:v"), QStringLiteral("5")};
    if (name == u"h264.mov")
        return video("320x240", 2) + h264();
    if (name == u"mjpeg_pcm.mov")
        return video("320x240", 2) + sine(2) +
               QStringList{QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
                           QStringLiteral("-q:v"), QStringLiteral("5"),
                           QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    if (name == u"hevc.mp4")
        return video("320x240", 2) + hevc(8);
    if (name == u"hevc10.mp4")
        return video("320x240", 2) + hevc(10);
    if (name == u"hevc10_aac.mov")
        return video("320x240", 2) + sine(2) + hevc(10) +
               QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")};
    if (name == u"hevc10_halves.mov")
        // Left half one colour, right half another: a picture whose every pixel is known.
        return QStringList{
                   // Two 160x240 colour sources are joined side by side by `hstack` into one
                   // 320x240 picture, labelled `out0` as lavfi's output.
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=0xD02020:s=160x240:r=25:d=2[a];"
                                  "color=c=0x20A0E0:s=160x240:r=25:d=2[b];[a][b]hstack[out0]")} +
               hevc(10);
    if (name == u"small_h264.mp4")
        return video("256x144", 1) + h264();
    if (name == u"long_h264.mp4")
        return video("320x240", 6) + h264();
    return {};
}

} // namespace

// The function-local static is made on the first call and destroyed at exit, and with it the
// temporary folder.
Clips &Clips::instance()
{
    static Clips clips;
    return clips;
}

QString Clips::path(const QString &name)
{
    // A second request for a name returns the cached path without running ffmpeg again.
    if (m_made.contains(name))
        return m_made.value(name);
    const QStringList args = recipe(name);
    EXPECT_FALSE(args.isEmpty()) << name.toStdString();
    const QString out = QDir(m_dir.path()).filePath(name);
    QProcess ffmpeg;
    // `-nostdin` keeps ffmpeg from waiting on the terminal, and `-y` overwrites without asking.
    // The output path must come last.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     args + QStringList{out});
    // The call succeeds only if ffmpeg ends within 60 s, without crashing, and with exit code 0.
    const bool ok = ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                    ffmpeg.exitCode() == 0;
    EXPECT_TRUE(ok) << "ffmpeg failed for " << name.toStdString() << ": "
                    << ffmpeg.readAllStandardError().toStdString();
    // The path is cached even when ffmpeg failed.
    m_made.insert(name, out);
    return out;
}

void PlayerEvents::attach(Player &player)
{
    // Each lambda captures `this`, so the recorder must outlive the player's signals. Using
    // `player` as the context drops the connections when the player is destroyed. The third
    // `fileOpened` argument is ignored.
    QObject::connect(&player, &Player::fileOpened, &player,
                     [this](qint64 duration, QSize size, QSize *) {
                         ++opened;
                         durationUs = duration;
                         frameSize = size;
                     });
    QObject::connect(&player, &Player::positionChanged, &player,
                     [this](qint64 pts) { positions << pts; });
    QObject::connect(&player, &Player::stateChanged, &player,
                     [this](PlayState state) { states << state; });
    QObject::connect(&player, &Player::errorOccurred, &player,
                     [this](PlayerError error, const QString &message) {
                         errors << error;
                         errorMessages << message;
                     });
}

AdapterOpener::AdapterOpener() : m_adapter(std::make_shared<FileStreamAdapter>())
{
    // The adapter stays registered for the opener's whole life, so the address handed to the
    // player resolves until the destructor removes it.
    m_id = StreamRegistry::add(m_adapter);
}

AdapterOpener::~AdapterOpener()
{
    StreamRegistry::remove(m_id);
}

bool AdapterOpener::open(Player &player, const QString &path, VideoSurface *surface, bool paused)
{
    m_adapter->setFileName(path);
    // The address is "memory:<id>:" followed by `kPrivateData`, as the registry test checks.
    return player.tryOpen(StreamRegistry::address(m_id, kPrivateData), surface, paused);
}

int threadCount()
{
    // On Linux `/proc/self/task` holds one folder per thread of this process.
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

int openDescriptorCount()
{
    // `QDir::System` is included so that descriptors whose links point at sockets, pipes or
    // devices are counted along with regular files.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

bool writePaddedCopy(const QString &source, const QString &target, qint64 size)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    // The appended box's 32-bit size covers its own 8-byte header, so `pad` must be at least 8 and
    // fit in 32 bits. For example, a 1000-byte source and size 1100 give pad 100: a header saying
    // 100 and then 92 zero bytes.
    const qint64 pad = size - bytes.size();
    if (pad < 8 || pad > 0xffffffffLL)
        return false;
    char header[8];
    qToBigEndian<quint32>(quint32(pad), header);
    memcpy(header + 4, "free", 4);
    bytes.append(header, 8);
    bytes.append(QByteArray(pad - 8, '\0'));
    QFile out(target);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}
