// The video and audio threads: packets into pictures ready to show and sound ready to play.

#include "player/Session_p.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

// Late pictures the video thread may skip in a row before it passes one on regardless.
constexpr int kMaxLateInRow = 5;
// Pictures this late make the decoder pass over every B-frame, not only the unreferenced ones;
// later still, everything but the key frames, so that the pictures keep up with the clock.
constexpr qint64 kSkipBidirLagUs = 300000;
constexpr qint64 kSkipNonKeyLagUs = 1000000;

} // namespace

qint64 Session::toUs(int64_t ts, AVRational timeBase) const
{
    return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) - m_startUs;
}

void Session::videoMain()
{
    nameSessionThread("zor-video");
    AVCodecContext *codec = m_videoCodec.get();
    VideoDecodeState state;
    state.serial = m_videoPackets->serial();
    PacketItem item;
    bool anyFrame = false;
    while (!m_abort && m_videoPackets->get(item)) {
        if (item.kind == PacketItem::Kind::Flush) {
            avcodec_flush_buffers(codec);
            m_filter.reset();
            state.serial = item.serial;
            state.discardBefore = item.seekTarget;
            state.seekId = item.seekId;
            state.held.reset();
            state.firstOfSerial = true;
            m_lastVideoPts = kNoTime;
            adjustSkipping(kNoTime, 0, state);
            state.passedOver = false;
            state.packets = state.pictures = 0;
            continue;
        }
        if (item.serial != m_videoPackets->serial())
            continue; // queued before a seek
        const bool end = item.kind == PacketItem::Kind::End;
        // A packet the decoder rejects (damaged data) is skipped; the next key frame recovers.
        avcodec_send_packet(codec, end ? nullptr : item.packet.get());
        if (!end)
            ++state.packets;
        const qint64 before = m_shared->decoded;
        decodeVideoFrames(state);
        anyFrame = anyFrame || m_shared->decoded > before;
        if (!end)
            continue;
        // Drained: the pictures the decoder passed over (one packet, one picture) count as
        // dropped.
        if (state.passedOver && state.packets > state.pictures)
            m_shared->dropped += state.packets - state.pictures;
        if (state.held) {
            // The target lies after the last frame: show the last one.
            state.discardBefore = kNoTime;
            filterAndDeliver(std::move(state.held), state);
        }
        if (!anyFrame && !m_hasAudio) {
            fail(PlayerError::NotPlayable,
                 QStringLiteral("no picture of the video could be decoded"));
            return;
        }
        ReadyFrame last;
        last.end = true;
        last.serial = state.serial;
        last.seekId = state.seekId;
        m_frames.push(std::move(last));
    }
}

void Session::decodeVideoFrames(VideoDecodeState &state)
{
    for (;;) {
        FramePtr frame = makeFrame();
        if (!frame || avcodec_receive_frame(m_videoCodec.get(), frame.get()) < 0)
            return;
        ++m_shared->decoded;
        if (state.serial != m_videoPackets->serial())
            continue; // a seek came in meanwhile
        ++state.pictures;
        frame->pts = frame->best_effort_timestamp;
        if (state.discardBefore != kNoTime && frame->pts != AV_NOPTS_VALUE) {
            const AVRational timeBase = m_format->streams[m_videoIndex]->time_base;
            if (toUs(frame->pts, timeBase) < state.discardBefore) {
                state.held = std::move(frame);
                continue;
            }
            state.discardBefore = kNoTime;
            state.held.reset();
        }
        filterAndDeliver(std::move(frame), state);
    }
}

void Session::filterAndDeliver(FramePtr frame, VideoDecodeState &state)
{
    QString filters;
    {
        std::lock_guard lock(m_shared->mutex);
        filters = m_shared->filters;
    }
    m_filter.process(std::move(frame), filters, m_shared->filtersVersion,
                     m_format->streams[m_videoIndex]->time_base,
                     [&](FramePtr out, AVRational timeBase) {
                         deliverVideoFrame(std::move(out), timeBase, state);
                     });
}

// A decoder too slow for the video (4K60 H.265 on a busy machine) falls ever further behind if it
// decodes every picture only to have most of them dropped, and then drops them in runs. Passing
// over the pictures no other picture refers to (every other one, with B-frames) saves their
// decoding and leaves the shown ones evenly spaced; further behind, every B-frame, then all but
// the key frames are passed over. Back in time, it steps back towards decoding everything.
void Session::adjustSkipping(qint64 pts, qint64 duration, VideoDecodeState &state)
{
    int wanted = state.skip;
    const qint64 master =
        pts == kNoTime || m_paused || state.firstOfSerial || state.discardBefore != kNoTime
            ? kNoTime
            : masterClock();
    if (master == kNoTime) {
        wanted = AVDISCARD_DEFAULT;
    } else {
        const qint64 lag = master - pts;
        if (lag < 0) // ahead again: one step back, so that it does not swing from all to few
            wanted = wanted == AVDISCARD_NONKEY  ? AVDISCARD_BIDIR
                     : wanted == AVDISCARD_BIDIR ? AVDISCARD_NONREF
                                                 : AVDISCARD_DEFAULT;
        else if (lag > kSkipNonKeyLagUs)
            wanted = AVDISCARD_NONKEY;
        else if (lag > kSkipBidirLagUs && wanted != AVDISCARD_NONKEY)
            wanted = AVDISCARD_BIDIR;
        else if (lag > 2 * duration && wanted == AVDISCARD_DEFAULT)
            wanted = AVDISCARD_NONREF;
    }
    if (wanted == state.skip)
        return;
    qCDebug(lcPlayer) << "decoder passes over" << wanted << "at" << pts << "clock" << master;
    m_videoCodec->skip_frame = AVDiscard(wanted);
    state.skip = wanted;
    if (wanted != AVDISCARD_DEFAULT)
        state.passedOver = true;
}

void Session::deliverVideoFrame(FramePtr frame, AVRational timeBase, VideoDecodeState &state)
{
    qint64 pts = frame->pts != AV_NOPTS_VALUE
                     ? toUs(frame->pts, timeBase)
                     : (m_lastVideoPts != kNoTime ? m_lastVideoPts + m_frameDurationUs : 0);
    const qint64 duration = frame->pkt_duration > 0
                                ? av_rescale_q(frame->pkt_duration, timeBase, AV_TIME_BASE_Q)
                                : m_frameDurationUs;
    m_lastVideoPts = pts;
    adjustSkipping(pts, duration, state);
    // Already late: skip the hook and the scaling, the picture would be dropped anyway. Never
    // many in a row, so that a machine too slow for the video still shows some of it.
    if (!state.firstOfSerial && !m_paused && state.lateInRow < kMaxLateInRow) {
        const qint64 master = masterClock();
        if (master != kNoTime && pts + duration < master) {
            ++m_shared->dropped;
            ++state.lateInRow;
            qCDebug(lcPlayer) << "late before scaling, dropped:" << pts << "clock" << master;
            return;
        }
    }
    state.lateInRow = 0;
    auto source = std::make_shared<FrameSource>();
    source->frame = std::move(frame);
    if (const auto hook = m_shared->activeHook())
        m_renderer.runHook(*source, pts, *hook);
    ReadyFrame ready;
    if (m_surface)
        ready.display = m_renderer.render(*source, m_shared->currentBounds());
    ready.source = std::move(source);
    ready.ptsUs = pts;
    ready.durationUs = duration;
    ready.serial = state.serial;
    ready.seekId = state.seekId;
    state.firstOfSerial = false;
    m_frames.push(std::move(ready));
}

void Session::audioMain()
{
    nameSessionThread("zor-audio");
    AVCodecContext *codec = m_audioCodec.get();
    int serial = m_audioPackets->serial();
    qint64 discardBefore = kNoTime;
    PacketItem item;
    while (!m_abort && m_audioPackets->get(item)) {
        if (item.kind == PacketItem::Kind::Flush) {
            avcodec_flush_buffers(codec);
            serial = item.serial;
            discardBefore = item.seekTarget;
            m_nextAudioPts = kNoTime;
            continue;
        }
        if (item.serial != m_audioPackets->serial())
            continue;
        const bool end = item.kind == PacketItem::Kind::End;
        avcodec_send_packet(codec, end ? nullptr : item.packet.get());
        decodeAudioFrames(serial, discardBefore);
        if (end) {
            AudioChunk last;
            last.end = true;
            last.serial = serial;
            m_audioChunks.push(std::move(last));
        }
    }
}

void Session::decodeAudioFrames(int serial, qint64 discardBefore)
{
    const AVRational timeBase = m_format->streams[m_audioIndex]->time_base;
    const AudioOutput::Format &out = m_audio.format();
    FramePtr frame = makeFrame();
    while (frame && avcodec_receive_frame(m_audioCodec.get(), frame.get()) >= 0) {
        if (serial != m_audioPackets->serial() || frame->sample_rate <= 0) {
            av_frame_unref(frame.get());
            continue;
        }
        const qint64 duration = qint64(frame->nb_samples) * 1000000 / frame->sample_rate;
        const qint64 pts =
            frame->pts != AV_NOPTS_VALUE ? toUs(frame->pts, timeBase) : m_nextAudioPts;
        m_nextAudioPts = pts != kNoTime ? pts + duration : kNoTime;
        if (discardBefore != kNoTime && pts != kNoTime && pts + duration <= discardBefore) {
            av_frame_unref(frame.get());
            continue;
        }
        const int key[3] = {frame->format, frame->sample_rate, frame->ch_layout.nb_channels};
        if (!m_swr || !std::equal(key, key + 3, m_swrKey)) {
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, out.channels);
            SwrContext *swr = nullptr;
            const bool ok = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, out.sampleRate,
                                                &frame->ch_layout, AVSampleFormat(frame->format),
                                                frame->sample_rate, 0, nullptr) >= 0 &&
                            swr_init(swr) >= 0;
            av_channel_layout_uninit(&outLayout);
            m_swr.reset(swr);
            if (!ok) {
                m_swr.reset();
                av_frame_unref(frame.get());
                continue;
            }
            std::copy(key, key + 3, m_swrKey);
        }
        const int capacity = swr_get_out_samples(m_swr.get(), frame->nb_samples);
        AudioChunk chunk;
        chunk.bytes.resize(size_t(std::max(0, capacity)) * size_t(out.channels) * 2);
        uint8_t *data = chunk.bytes.data();
        const int samples =
            swr_convert(m_swr.get(), &data, capacity,
                        const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        av_frame_unref(frame.get());
        if (samples <= 0)
            continue;
        chunk.bytes.resize(size_t(samples) * size_t(out.channels) * 2);
        chunk.ptsUs = pts;
        chunk.serial = serial;
        if (!m_audioChunks.push(std::move(chunk)))
            return;
    }
}
