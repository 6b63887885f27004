// Opening the file and its decoders, and the demux thread's reading of packets into the queues.

#include "player/Session_p.h"

#include <QLoggingCategory>
#include <QRegularExpression>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

// This is the buffer size for memory: sources. It is freed here only when avio_alloc_context
// fails; after that the buffer belongs to the I/O context.
constexpr int kAvioBufferSize = 64 * 1024;
// Packets waiting in all queues together (ffplay's bound too): a few seconds of 4K video.
constexpr qint64 kMaxQueuedBytes = 15 * 1024 * 1024;
// Frame threads: parallel decoding of consecutive frames, at one frame of extra delay.
constexpr int kVideoDecoderThreads = 2;

} // namespace

// FFmpeg polls this during blocking calls, and a nonzero result makes them give up. abort() can
// therefore cut opening, probing and reading short.
int Session::interruptCallback(void *self)
{
    return static_cast<Session *>(self)->m_abort.load() ? 1 : 0;
}

int Session::readPacket(void *self, uint8_t *buffer, int size)
{
    auto *session = static_cast<Session *>(self);
    const qint64 n = session->m_adapter->read(reinterpret_cast<char *>(buffer), size);
    // The adapter signals the end with 0, but FFmpeg expects AVERROR_EOF rather than 0 for the
    // end. A count larger than the buffer is reported as an I/O error.
    if (n == 0)
        return AVERROR_EOF;
    if (n < 0 || n > size)
        return AVERROR(EIO);
    return int(n);
}

int64_t Session::seekStream(void *self, int64_t offset, int whence)
{
    auto *session = static_cast<Session *>(self);
    // AVSEEK_SIZE asks only for the total size; ENOSYS reports that the adapter cannot give one.
    if (whence == AVSEEK_SIZE) {
        const qint64 size = session->m_adapter->size();
        return size >= 0 ? size : AVERROR(ENOSYS);
    }
    StreamAdapter::Origin origin;
    // AVSEEK_FORCE is a hint bit, so it is masked off before the origin is matched.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        origin = StreamAdapter::Origin::Begin;
        break;
    case SEEK_CUR:
        origin = StreamAdapter::Origin::Current;
        break;
    case SEEK_END:
        origin = StreamAdapter::Origin::End;
        break;
    default:
        return AVERROR(EINVAL);
    }
    const qint64 position = session->m_adapter->seek(offset, origin);
    return position >= 0 ? position : AVERROR(EIO);
}

bool Session::openInput()
{
    AVFormatContext *format = avformat_alloc_context();
    if (!format) {
        fail(PlayerError::NotPlayable, QStringLiteral("out of memory"));
        return false;
    }
    // The callback is installed before any I/O, so even avformat_open_input and the stream probe
    // stop on abort.
    format->interrupt_callback = {&Session::interruptCallback, this};
    AVDictionary *options = nullptr;
    // The URL has the form memory:<number>:<rest>. For example, memory:7:clip looks up the adapter
    // registered as 7 and opens it with clip.
    if (m_url.startsWith(QLatin1String("memory:"))) {
        static const QRegularExpression address(QStringLiteral("^memory:(\\d+):(.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = address.match(m_url);
        if (match.hasMatch())
            m_adapter = StreamRegistry::find(match.captured(1).toInt());
        if (!m_adapter) {
            // The format context has not been handed to avformat_open_input yet, so each early
            // return here frees it itself.
            avformat_free_context(format);
            fail(PlayerError::SourceFailed,
                 QStringLiteral("no stream is registered for %1").arg(m_url.left(200)));
            return false;
        }
        if (!m_adapter->open(match.captured(2))) {
            avformat_free_context(format);
            const QString why = m_adapter->errorString();
            fail(PlayerError::SourceFailed,
                 why.isEmpty() ? QStringLiteral("the stream did not open") : why);
            return false;
        }
        // From here on, shutdown closes the adapter even if a later step fails.
        m_adapterOpen = true;
        auto *buffer = static_cast<uint8_t *>(av_malloc(kAvioBufferSize));
        AVIOContext *avio =
            buffer ? avio_alloc_context(buffer, kAvioBufferSize, 0, this, &Session::readPacket,
                                        nullptr, &Session::seekStream)
                   : nullptr;
        if (!avio) {
            av_free(buffer);
            avformat_free_context(format);
            fail(PlayerError::NotPlayable, QStringLiteral("out of memory"));
            return false;
        }
        m_avio.reset(avio);
        // With AVFMT_FLAG_CUSTOM_IO the I/O context is left to the caller, and m_avio frees it in
        // shutdown.
        format->pb = avio;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
        av_dict_set(&options, "protocol_whitelist", "file", 0); // a path, nothing from the net
    }
    int err = avformat_open_input(&format, m_url.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    // m_format is still empty at this point, so shutdown does not free the context a second time.
    if (err < 0) { // format is freed
        fail(PlayerError::NotPlayable,
             QStringLiteral("cannot open the video: %1").arg(avErrorText(err)));
        return false;
    }
    m_format.reset(format);
    err = avformat_find_stream_info(format, nullptr);
    // m_abort is checked as well, because an interrupted probe must end the open even when it
    // returned success.
    if (err < 0 || m_abort) {
        fail(PlayerError::NotPlayable,
             QStringLiteral("cannot read the video: %1").arg(avErrorText(err)));
        return false;
    }
    // toUs subtracts m_startUs and readLoop adds it back to seek targets, so positions count from
    // zero.
    m_startUs = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    m_videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The video stream is passed as the related stream, so that the audio chosen goes with the
    // picture.
    m_audioIndex =
        m_withAudio ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, m_videoIndex, nullptr, 0)
                    : -1;
    // A stream whose decoder cannot be opened is dropped rather than failing the file. Its index
    // becomes -1, so readLoop discards its packets.
    m_hasVideo = m_videoIndex >= 0 && openVideo();
    if (!m_hasVideo)
        m_videoIndex = -1;
    m_hasAudio = m_audioIndex >= 0 && openAudio();
    if (!m_hasAudio)
        m_audioIndex = -1;
    // The demuxer is told to skip the packets of every unused stream. Any that still arrive are
    // unreffed in readLoop.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard =
            int(i) == m_videoIndex || int(i) == m_audioIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (!m_hasVideo && !m_hasAudio) {
        fail(PlayerError::NotPlayable,
             QStringLiteral("the video has no stream that can be decoded"));
        return false;
    }
    m_shared->audioOutput = m_hasAudio;
    return true;
}

bool Session::openVideo()
{
    AVStream *stream = m_format->streams[m_videoIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return false;
    context->pkt_timebase = stream->time_base;
    context->thread_count = kVideoDecoderThreads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return false;
    // For example, a guessed rate of 25/1 inverts to 1/25 s, which gives 40000 µs. If no rate is
    // found, m_frameDurationUs keeps its earlier value.
    const AVRational rate = av_guess_frame_rate(m_format.get(), stream, nullptr);
    if (rate.num > 0 && rate.den > 0)
        m_frameDurationUs = av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
    m_videoPackets->setTimeBase(stream->time_base);
    m_videoCodec = std::move(context);
    return true;
}

bool Session::openAudio()
{
    AVStream *stream = m_format->streams[m_audioIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return false;
    context->pkt_timebase = stream->time_base;
    // The sound device is opened with this sample rate, so it must be positive.
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || context->sample_rate <= 0)
        return false;
    QString why;
    // fillAudio becomes the device's callback. If the device fails, this returns false and the
    // file plays without sound instead of failing.
    if (!m_audio.open(
            context->sample_rate, context->ch_layout.nb_channels,
            [this](uint8_t *buffer, int bytes) { fillAudio(buffer, bytes); }, &why)) {
        // No device (no sound server, a machine without sound): the picture plays on its own.
        qCInfo(lcPlayer) << "no sound device, playing silently:" << why;
        return false;
    }
    m_audioPackets->setTimeBase(stream->time_base);
    m_audioCodec = std::move(context);
    return true;
}

bool Session::queuesFull() const
{
    const qint64 bytes =
        (m_hasVideo ? m_videoPackets->bytes() : 0) + (m_hasAudio ? m_audioPackets->bytes() : 0);
    // The byte cap applies to all queues together. Below it, reading pauses only once every open
    // queue reports hasEnough, so a single short queue keeps the reader going.
    if (bytes > kMaxQueuedBytes)
        return true;
    return (!m_hasVideo || m_videoPackets->hasEnough()) &&
           (!m_hasAudio || m_audioPackets->hasEnough());
}

void Session::waitDemux(int ms)
{
    std::unique_lock lock(m_demuxMutex);
    // The wait ends early on abort or on a pending seek, and otherwise after ms. The caller checks
    // everything again afterwards.
    m_demuxCond.wait_for(lock, std::chrono::milliseconds(ms),
                         [&] { return m_abort.load() || m_seekFlag.load(); });
}

void Session::readLoop()
{
    // One packet is reused for reading. Each packet's data is moved into a fresh one for the
    // queue, which leaves this one empty for the next av_read_frame.
    PacketPtr packet = makePacket();
    bool ended = false;
    while (!m_abort) {
        SeekRequest seek;
        {
            std::lock_guard lock(m_seekMutex);
            // The request is copied and cleared under the lock. One that arrives while this seek
            // runs stays pending for the next turn.
            if (m_seek.pending) {
                seek = m_seek;
                m_seek.pending = false;
                m_seekFlag = false;
            }
        }
        if (seek.pending) {
            // For example, a 5 s target with m_startUs at 1 s seeks to 6 s of stream time; a
            // negative target counts as 0.
            const qint64 target = std::max<qint64>(0, seek.targetUs) + m_startUs;
            // The key frame at or before the target; an accurate seek decodes on from there.
            const int err = avformat_seek_file(m_format.get(), -1, INT64_MIN, target, target, 0);
            if (err < 0) {
                qCWarning(lcPlayer) << "seek failed:" << avErrorText(err);
                // A failed seek still lands, without a position, so waitSeek does not have to wait
                // out its timeout.
                markSeekLanded(seek.id, kNoTime);
            } else {
                // The new serial makes the decoders skip everything queued before it. discard is
                // the time before which they drop decoded output; key-frame seeks set none.
                const int serial = ++m_serial;
                const qint64 discard =
                    (seek.flags & SeekKeyFrame) ? kNoTime : std::max<qint64>(0, seek.targetUs);
                if (m_hasVideo)
                    m_videoPackets->flush(serial, discard, seek.id);
                if (m_hasAudio)
                    m_audioPackets->flush(serial, discard, seek.id);
                m_frames.wake();
                // Clearing ended lets end markers be queued again after the seek.
                ended = false;
            }
        }
        // Seek requests are taken at the top of each turn, so one is still picked up while the
        // queues are full.
        if (queuesFull()) {
            waitDemux(10);
            continue;
        }
        const int err = av_read_frame(m_format.get(), packet.get());
        if (err < 0) {
            if (m_abort)
                break;
            // EAGAIN means no packet is ready yet, so the read is simply tried again after a short
            // wait.
            if (err == AVERROR(EAGAIN)) {
                waitDemux(10);
                continue;
            }
            // The end, or a read error: both end the file; a seek starts reading again.
            if (!ended) {
                if (m_hasVideo)
                    m_videoPackets->putEnd();
                if (m_hasAudio)
                    m_audioPackets->putEnd();
                // ended keeps the end marker from being queued again on each idle turn at the end.
                ended = true;
            }
            // kIdleWaitUs is in microseconds and waitDemux takes milliseconds.
            waitDemux(int(kIdleWaitUs / 1000));
            continue;
        }
        PacketQueue *queue = packet->stream_index == m_videoIndex   ? m_videoPackets.get()
                             : packet->stream_index == m_audioIndex ? m_audioPackets.get()
                                                                    : nullptr;
        if (!queue) {
            av_packet_unref(packet.get());
            continue;
        }
        PacketPtr queued = makePacket();
        // If a packet cannot be allocated, this packet is dropped, not retried.
        if (!queued) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_move_ref(queued.get(), packet.get());
        queue->put(std::move(queued));
    }
}
