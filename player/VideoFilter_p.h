#pragma once
// The user's filter text (the colour settings) applied to decoded frames. Private to the player.

#include "player/Ffmpeg_p.h"

#include <QString>

// The filter text applied to decoded frames; built lazily, rebuilt when the text or the frame
// format changes. Used by the video thread only.
class VideoFilter
{
public:
    // True for an empty text and for the neutral hue, whose output equals its input.
    static bool isPassThrough(const QString &text);
    // Feeds frame in (it is consumed) and hands out what comes out. Without a graph the frame
    // itself comes out.
    // out(FramePtr, AVRational timeBase) for each frame that comes out.
    template <class Out>
    void process(FramePtr frame, const QString &text, int version, AVRational timeBase, Out out);
    // Drops frames the graph holds (after a seek).
    void reset() { m_graph.reset(); }

private:
    bool build(const AVFrame *frame, const QString &text, AVRational timeBase);

    FilterGraphPtr m_graph;
    AVFilterContext *m_source = nullptr;
    AVFilterContext *m_sink = nullptr;
    int m_version = -1;
    int m_width = 0, m_height = 0, m_format = -1;
    bool m_failed = false; // the text was rejected: frames pass unfiltered until it changes
    bool m_passThrough = true;
};

// The video thread instantiates it with its own hand-over of each frame.
template <class Out>
void VideoFilter::process(FramePtr frame, const QString &text, int version, AVRational timeBase,
                          Out out)
{
    if (version != m_version) {
        m_version = version;
        m_failed = false;
        m_graph.reset();
        m_passThrough = isPassThrough(text);
    }
    if (m_passThrough || m_failed) {
        out(std::move(frame), timeBase);
        return;
    }
    if (!m_graph || frame->width != m_width || frame->height != m_height ||
        frame->format != m_format) {
        if (!build(frame.get(), text, timeBase)) {
            m_failed = true;
            out(std::move(frame), timeBase);
            return;
        }
    }
    if (av_buffersrc_add_frame_flags(m_source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        out(std::move(frame), timeBase);
        return;
    }
    const AVRational outBase = av_buffersink_get_time_base(m_sink);
    for (;;) {
        FramePtr filtered = makeFrame();
        if (!filtered || av_buffersink_get_frame(m_sink, filtered.get()) < 0)
            break;
        out(std::move(filtered), outBase);
    }
}
