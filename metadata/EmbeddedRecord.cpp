/*
 * Reads the timed text of a clip's first text subtitle stream through FFmpeg and hands it to a
 * caller's sink event by event. readEmbeddedSubtitles opens the file with an interrupt callback
 * tied to goOn, keeps one stream and discards the rest. It then turns each packet of that stream
 * into a SubtitleEvent, with packetText for the text and the stream's time base for millisecond
 * times. The deleters release the format context and packet on every return path.
 */
#include "metadata/EmbeddedRecord.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <memory>

#include <sys/stat.h>

namespace {

struct FormatCloser
{
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
struct PacketFreer
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

// FFmpeg calls this during blocking reads, and a return of 1 aborts them, so clearing goOn also
// ends a stalled open or read; a null goOn never aborts.
int interruptCallback(void *opaque)
{
    const auto *goOn = static_cast<const std::atomic<bool> *>(opaque);
    return goOn && !goOn->load() ? 1 : 0;
}

bool isTextSubtitle(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MOV_TEXT:
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_WEBVTT:
        return true;
    default:
        return false;
    }
}

// The text of one packet: timed text carries a 16-bit length before it (style boxes may
// follow); an ASS event its text after eight fields.
QString packetText(AVCodecID id, const AVPacket &pkt)
{
    const auto *data = reinterpret_cast<const char *>(pkt.data);
    qsizetype size = pkt.size;
    if (id == AV_CODEC_ID_MOV_TEXT) {
        if (size < 2)
            return {};
        // Big-endian length, e.g. bytes 00 05 give 5; clamped to what the packet holds, so a
        // length larger than the packet never reads past it.
        const qsizetype n = (qsizetype(pkt.data[0]) << 8) | pkt.data[1];
        data += 2;
        size = std::min(n, size - 2);
    }
    QString text = QString::fromUtf8(data, size);
    if (id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA) {
        qsizetype at = 0;
        // Skips eight commas; with fewer, at becomes -1 and the text is kept whole.
        for (int k = 0; k < 8 && at >= 0; ++k) {
            const qsizetype comma = text.indexOf(u',', at);
            at = comma < 0 ? -1 : comma + 1;
        }
        if (at > 0)
            text = text.mid(at).replace(QStringLiteral("\\N"), QStringLiteral("\n"));
    }
    return text;
}

} // namespace

bool readEmbeddedSubtitles(const QString &clipPath,
                           const std::function<bool(const SubtitleEvent &)> &sink,
                           const std::atomic<bool> *goOn, qint64 maxTextBytes, bool *cut)
{
    if (cut)
        *cut = false;
    const QByteArray native = QFile::encodeName(clipPath);
    // Only a regular file: a FIFO named like a clip would hold the open for ever.
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return false;
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool> *>(goOn);
    if (avformat_open_input(&raw, native.constData(), nullptr, nullptr) < 0)
        return false; // frees raw
    const std::unique_ptr<AVFormatContext, FormatCloser> ctx(raw);

    int index = -1;
    // Later subtitle streams are discarded too, so only the chosen stream's packets are read in
    // full.
    for (unsigned k = 0; k < ctx->nb_streams; ++k) {
        AVStream *s = ctx->streams[k];
        if (index < 0 && s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
            isTextSubtitle(s->codecpar->codec_id))
            index = int(k);
        else
            s->discard = AVDISCARD_ALL; // the pictures and the sound are not read
    }
    if (index < 0)
        return false;
    const AVStream *stream = ctx->streams[index];
    const AVCodecID codec = stream->codecpar->codec_id;
    const AVRational ms{1, 1000};
    // Times count from the stream's start: with start_time 90000 in a 1/90000 time base, a pts of
    // 180000 gives 1000 ms.
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    const std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
    if (!pkt)
        return false;
    qint64 bytes = 0;
    while (av_read_frame(ctx.get(), pkt.get()) >= 0) {
        const bool ours = pkt->stream_index == index;
        SubtitleEvent e;
        if (ours) {
            const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            e.startMs = at != AV_NOPTS_VALUE ? av_rescale_q(at - origin, stream->time_base, ms) : 0;
            e.endMs = pkt->duration > 0
                          ? e.startMs + av_rescale_q(pkt->duration, stream->time_base, ms)
                          : -1;
            e.text = packetText(codec, *pkt);
            bytes += pkt->size;
        }
        // Released before any break or continue so no path keeps the packet; e.text already holds
        // its own copy of the text.
        av_packet_unref(pkt.get());
        if (goOn && !goOn->load())
            break;
        // Timed text fills the gaps between events with empty ones.
        if (!ours || e.text.trimmed().isEmpty())
            continue;
        if (!sink(e))
            break;
        // Checked only after an event went to sink, so the event that crosses the bound is still
        // delivered: with a bound of 100 and 60-byte packets, the second event is handed over,
        // then cut is set.
        if (maxTextBytes >= 0 && bytes >= maxTextBytes) {
            if (cut)
                *cut = true;
            break;
        }
    }
    // True once a stream was found, whether the loop ended at the file's end, on a read error, by
    // goOn or by sink.
    return true;
}
