/*
 * Gives each FFmpeg object type a unique_ptr with a deleter that calls that type's own free
 * function, so every object is released on every path out of a scope. A few helpers allocate
 * frames and packets, turn FFmpeg error codes into text and read a microsecond clock.
 */
#pragma once
// FFmpeg objects owned by unique_ptr with their own free functions. Private to the player.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <memory>

struct AvFrameFree
{
    // The FFmpeg free functions take the pointer's address and null it; here they null only the
    // deleter's local copy.
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct AvPacketFree
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct AvCodecContextFree
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct AvFormatContextClose
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct AvioContextFree
{
    void operator()(AVIOContext *c) const
    {
        // The context does not own its buffer, so freeing only the context would leave the buffer
        // allocated; av_freep frees it and nulls the field first.
        av_freep(&c->buffer); // the buffer may have been replaced by avio; free the current one
        avio_context_free(&c);
    }
};
struct SwsContextFree
{
    // Unlike the others, sws_freeContext takes the pointer itself.
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct SwrContextFree
{
    void operator()(SwrContext *c) const { swr_free(&c); }
};
struct AvFilterGraphFree
{
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};

using FramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, AvFormatContextClose>;
using AvioContextPtr = std::unique_ptr<AVIOContext, AvioContextFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, AvFilterGraphFree>;

inline FramePtr makeFrame()
{
    // av_frame_alloc returns null when allocation fails, so the result can be empty and needs a
    // check before use.
    return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket()
{
    return PacketPtr(av_packet_alloc());
}

inline QString avErrorText(int err)
{
    // Zero-filled and sized by FFmpeg's maximum, so the text is always terminated.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Microseconds on the system's monotonic clock.
inline qint64 nowUs()
{
    return av_gettime_relative();
}
