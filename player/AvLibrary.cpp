/*
 * Checks at run time that the linked FFmpeg libraries have the major version the program was built
 * against and that the demuxer, decoders and filters the player needs exist, and optionally checks
 * SDL's major version too. It reports what is missing, or every library's version, as text, and
 * routes FFmpeg's log lines into a Qt logging category. A test-only list of names makes present
 * components count as missing; a mutex guards that list, so setting it and checking can happen on
 * different threads.
 */
#include "player/AvLibrary_p.h"
#include "player/Ffmpeg_p.h"
#include "player/PlayerTesting.h"

#include <QLoggingCategory>
#include <QStringList>

#include <SDL.h>

#include <mutex>

Q_LOGGING_CATEGORY(lcPlayer, "zor.player", QtWarningMsg)
// FFmpeg's own messages are dropped unless asked for (QT_LOGGING_RULES="zor.player.ffmpeg=true").
Q_LOGGING_CATEGORY(lcFfmpeg, "zor.player.ffmpeg", QtCriticalMsg)

namespace {

std::mutex g_hiddenMutex;
QStringList g_hidden;

bool hidden(const char *name)
{
    std::lock_guard lock(g_hiddenMutex);
    return g_hidden.contains(QLatin1String(name));
}

QString versionText(unsigned v)
{
    // FFmpeg packs a version as major << 16 | minor << 8 | micro, so (60 << 16) | (3 << 8) | 100
    // reads as "60.3.100".
    return QStringLiteral("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xff).arg(v & 0xff);
}

void logLine(void *avcl, int level, const char *format, va_list args)
{
    // FFmpeg's levels grow with verbosity, so anything more verbose than FFmpeg's own level is
    // dropped before Qt is asked.
    if (level > av_log_get_level())
        return;
    // Errors and worse need the category's warnings, everything else its debug output; the
    // category's default threshold is critical, so both are off unless enabled.
    const bool wanted =
        level <= AV_LOG_ERROR ? lcFfmpeg().isWarningEnabled() : lcFfmpeg().isDebugEnabled();
    if (!wanted)
        return;
    char line[1024];
    // A value of 1 asks for the context prefix on the line; the text is truncated to the buffer's
    // 1024 bytes.
    int printPrefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &printPrefix);
    // trimmed() removes the newline FFmpeg ends its lines with.
    const QString text = QString::fromUtf8(line).trimmed();
    if (level <= AV_LOG_ERROR)
        qCWarning(lcFfmpeg).noquote() << text;
    else
        qCDebug(lcFfmpeg).noquote() << text;
}

} // namespace

void setHiddenAvComponentsForTesting(const QStringList &names)
{
    std::lock_guard lock(g_hiddenMutex);
    g_hidden = names;
}

namespace AvLibrary {

QString check(bool withSdl)
{
    QStringList missing;
    // A library of another major version than the one built against has another ABI.
    struct Lib
    {
        const char *name;
        unsigned runtime;
        unsigned built;
    };
    const Lib libs[] = {
        {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_INT},
        {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_INT},
        {"libavutil", avutil_version(), LIBAVUTIL_VERSION_INT},
        {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_INT},
        {"libswscale", swscale_version(), LIBSWSCALE_VERSION_INT},
        {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_INT},
    };
    for (const Lib &lib : libs) {
        // Only the major versions must match; a different minor or micro version passes. A hidden
        // name counts as missing even when the library matches.
        if ((lib.runtime >> 16) != (lib.built >> 16) || hidden(lib.name))
            missing << QStringLiteral("%1 %2 (built for %3)")
                           .arg(QLatin1String(lib.name), versionText(lib.runtime),
                                versionText(lib.built));
    }
    for (const char *demuxer : {"mov"}) {
        if (!av_find_input_format(demuxer) || hidden(demuxer))
            missing << QStringLiteral("demuxer %1").arg(QLatin1String(demuxer));
    }
    for (const char *decoder : {"h264", "hevc", "mpeg4", "mjpeg", "aac"}) {
        if (!avcodec_find_decoder_by_name(decoder) || hidden(decoder))
            missing << QStringLiteral("decoder %1").arg(QLatin1String(decoder));
    }
    for (const char *filter : {"buffer", "buffersink", "hue"}) {
        if (!avfilter_get_by_name(filter) || hidden(filter))
            missing << QStringLiteral("filter %1").arg(QLatin1String(filter));
    }
    if (withSdl) {
        SDL_version linked{};
        SDL_GetVersion(&linked);
        // Only SDL's major version is compared, against the one in the headers.
        if (linked.major != SDL_MAJOR_VERSION || hidden("SDL"))
            missing << QStringLiteral("SDL %1.%2 (built for %3)")
                           .arg(linked.major)
                           .arg(linked.minor)
                           .arg(SDL_MAJOR_VERSION);
    }
    // An empty result means success; loadAVLib tests exactly that.
    if (missing.isEmpty())
        return {};
    return QStringLiteral("The video libraries lack: %1").arg(missing.join(QStringLiteral(", ")));
}

QString versions()
{
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    return QStringLiteral("libavformat %1, libavcodec %2, libavutil %3, libavfilter %4, "
                          "libswscale %5, libswresample %6, SDL %7.%8.%9")
        .arg(versionText(avformat_version()), versionText(avcodec_version()),
             versionText(avutil_version()), versionText(avfilter_version()),
             versionText(swscale_version()), versionText(swresample_version()))
        .arg(sdl.major)
        .arg(sdl.minor)
        .arg(sdl.patch);
}

void installLogHandler()
{
    static std::once_flag once;
    // The callback is global to the process; call_once keeps repeated loadAVLib calls from
    // installing it again.
    std::call_once(once, [] { av_log_set_callback(logLine); });
}

} // namespace AvLibrary
