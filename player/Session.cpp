#include "player/Session_p.h"
#include "player/VideoSurface.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

constexpr int kAvioBufferSize = 64 * 1024;
// Packets waiting in all queues together (ffplay's bound too): a few seconds of 4K video.
constexpr qint64 kMaxQueuedBytes = 15 * 1024 * 1024;
// Frame threads: parallel decoding of consecutive frames, at one frame of extra delay.
constexpr int kVideoDecoderThreads = 2;
// While the sound drives the clock, a wait for a picture's time is re-checked this often.
constexpr qint64 kAudioClockPollUs = 10000;
constexpr qint64 kIdleWaitUs = 100000;
// Late pictures the video thread may skip in a row before it passes one on regardless.
constexpr int kMaxLateInRow = 5;
// Pictures this late make the decoder pass over every B-frame, not only the unreferenced ones;
// later still, everything but the key frames, so that the pictures keep up with the clock.
constexpr qint64 kSkipBidirLagUs = 300000;
constexpr qint64 kSkipNonKeyLagUs = 1000000;

void nameThread(const char *name)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    Q_UNUSED(name);
#endif
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The filter text

bool VideoFilter::isPassThrough(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    if (!t.startsWith(QLatin1String("hue=")))
        return false;
    double values[128] = {};
    values['b'] = 0;
    values['s'] = 1;
    values['h'] = 0;
    values['H'] = 0;
    const QStringList options = t.mid(4).split(QLatin1Char(':'));
    for (const QString &option : options) {
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq != 1)
            return false; // positional values or unknown keys: let FFmpeg read them
        const char key = option.at(0).toLatin1();
        if (key != 'b' && key != 's' && key != 'h' && key != 'H')
            return false;
        bool ok = false;
        const double value = option.mid(2).toDouble(&ok); // C locale: a point
        if (!ok)
            return false; // an expression (e.g. of t): not constant
        values[int(key)] = value;
    }
    return values['b'] == 0 && values['s'] == 1 && values['h'] == 0 && values['H'] == 0;
}

bool VideoFilter::build(const AVFrame *frame, const QString &text, AVRational timeBase)
{
    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph)
        return false;
    m_graph->nb_threads = 1;
    const AVRational sar =
        frame->sample_aspect_ratio.den > 0 ? frame->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:"
                                           "pixel_aspect=%6/%7")
                                .arg(frame->width)
                                .arg(frame->height)
                                .arg(frame->format)
                                .arg(timeBase.num)
                                .arg(timeBase.den)
                                .arg(sar.num)
                                .arg(sar.den)
                                .toLatin1();
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in",
                                     args.constData(), nullptr, m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, m_graph.get()) < 0) {
        m_graph.reset();
        return false;
    }
    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    int err = AVERROR(ENOMEM);
    if (outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_source;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        err = avfilter_graph_parse_ptr(m_graph.get(), text.toUtf8().constData(), &inputs, &outputs,
                                       nullptr);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err >= 0)
        err = avfilter_graph_config(m_graph.get(), nullptr);
    if (err < 0) {
        qCWarning(lcPlayer) << "video filters" << text << "rejected:" << avErrorText(err);
        m_graph.reset();
        return false;
    }
    m_width = frame->width;
    m_height = frame->height;
    m_format = frame->format;
    return true;
}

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

// ---------------------------------------------------------------------------------------------
// Life of a session

Session::Session(Player *player, quint64 id, std::shared_ptr<PlayerShared> shared, QString url,
                 VideoSurface *surface, bool paused, bool withAudio)
    : m_player(player), m_id(id), m_shared(std::move(shared)), m_url(std::move(url)),
      m_surface(surface), m_withAudio(withAudio), m_paused(paused),
      m_videoPackets(std::make_unique<PacketQueue>()),
      m_audioPackets(std::make_unique<PacketQueue>())
{
}

Session::~Session()
{
    abort();
    join();
}

void Session::start()
{
    m_demuxThread = std::thread(&Session::demuxMain, this);
}

void Session::abort()
{
    m_abort = true;
    m_videoPackets->abort();
    m_audioPackets->abort();
    m_frames.abort();
    m_audioChunks.abort();
    {
        std::lock_guard lock(m_demuxMutex);
        m_demuxCond.notify_all();
    }
    {
        std::lock_guard lock(m_seekMutex);
        m_seekCond.notify_all();
    }
}

void Session::join()
{
    if (m_demuxThread.joinable())
        m_demuxThread.join();
}

void Session::post(std::function<void()> event)
{
    m_player->post(m_id, std::move(event));
}

void Session::fail(PlayerError error, const QString &message)
{
    if (!m_abort) {
        qCInfo(lcPlayer) << "nothing plays:" << message;
        Player *player = m_player;
        post([player, error, message] { player->reportError(error, message); });
    }
    abort();
}

void Session::demuxMain()
{
    nameThread("zor-demux");
    if (openInput()) {
        const AVStream *video = m_hasVideo ? m_format->streams[m_videoIndex] : nullptr;
        const qint64 duration = m_format->duration != AV_NOPTS_VALUE ? m_format->duration : kNoTime;
        const QSize frameSize =
            video ? QSize(video->codecpar->width, video->codecpar->height) : QSize();
        Player *player = m_player;
        post([player, duration, frameSize] { player->announceOpened(duration, frameSize); });
        if (m_hasVideo)
            m_videoThread = std::thread(&Session::videoMain, this);
        if (m_hasAudio)
            m_audioThread = std::thread(&Session::audioMain, this);
        m_presentThread = std::thread(&Session::presentMain, this);
        readLoop();
    }
    shutdown();
    Player *player = m_player;
    const quint64 id = m_id;
    QMetaObject::invokeMethod(
        player, [player, id] { player->sessionEnded(id); }, Qt::QueuedConnection);
}

void Session::shutdown()
{
    abort();
    for (std::thread *t : {&m_videoThread, &m_audioThread, &m_presentThread})
        if (t->joinable())
            t->join();
    m_audio.close();
    // Freeing a codec context ends its frame threads.
    m_videoCodec.reset();
    m_audioCodec.reset();
    m_filter.reset();
    m_format.reset();
    m_avio.reset();
    if (m_adapterOpen)
        m_adapter->close();
    m_adapterOpen = false;
    m_adapter.reset();
    m_frames.clear();
    m_audioChunks.clear();
    m_playing = AudioChunk();
    m_lastShown.reset();
    m_renderer = VideoRenderer();
    m_presentRenderer = VideoRenderer();
    m_swr.reset();
#ifdef __GLIBC__
    // The session's threads each took an allocator arena; what they freed (picture buffers of
    // up to a few MB) stays in those arenas and the process would grow with every file opened.
    malloc_trim(0);
#endif
}

// ---------------------------------------------------------------------------------------------
// Opening

int Session::interruptCallback(void *self)
{
    return static_cast<Session *>(self)->m_abort.load() ? 1 : 0;
}

int Session::readPacket(void *self, uint8_t *buffer, int size)
{
    auto *session = static_cast<Session *>(self);
    const qint64 n = session->m_adapter->read(reinterpret_cast<char *>(buffer), size);
    if (n == 0)
        return AVERROR_EOF;
    if (n < 0 || n > size)
        return AVERROR(EIO);
    return int(n);
}

int64_t Session::seekStream(void *self, int64_t offset, int whence)
{
    auto *session = static_cast<Session *>(self);
    if (whence == AVSEEK_SIZE) {
        const qint64 size = session->m_adapter->size();
        return size >= 0 ? size : AVERROR(ENOSYS);
    }
    StreamAdapter::Origin origin;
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
    format->interrupt_callback = {&Session::interruptCallback, this};
    AVDictionary *options = nullptr;
    if (m_url.startsWith(QLatin1String("memory:"))) {
        static const QRegularExpression address(QStringLiteral("^memory:(\\d+):(.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = address.match(m_url);
        if (match.hasMatch())
            m_adapter = StreamRegistry::find(match.captured(1).toInt());
        if (!m_adapter) {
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
        format->pb = avio;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
        av_dict_set(&options, "protocol_whitelist", "file", 0); // a path, nothing from the net
    }
    int err = avformat_open_input(&format, m_url.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) { // format is freed
        fail(PlayerError::NotPlayable,
             QStringLiteral("cannot open the video: %1").arg(avErrorText(err)));
        return false;
    }
    m_format.reset(format);
    err = avformat_find_stream_info(format, nullptr);
    if (err < 0 || m_abort) {
        fail(PlayerError::NotPlayable,
             QStringLiteral("cannot read the video: %1").arg(avErrorText(err)));
        return false;
    }
    m_startUs = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    m_videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    m_audioIndex =
        m_withAudio ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, m_videoIndex, nullptr, 0)
                    : -1;
    m_hasVideo = m_videoIndex >= 0 && openVideo();
    if (!m_hasVideo)
        m_videoIndex = -1;
    m_hasAudio = m_audioIndex >= 0 && openAudio();
    if (!m_hasAudio)
        m_audioIndex = -1;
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
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || context->sample_rate <= 0)
        return false;
    QString why;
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

// ---------------------------------------------------------------------------------------------
// Reading

bool Session::queuesFull() const
{
    const qint64 bytes =
        (m_hasVideo ? m_videoPackets->bytes() : 0) + (m_hasAudio ? m_audioPackets->bytes() : 0);
    if (bytes > kMaxQueuedBytes)
        return true;
    return (!m_hasVideo || m_videoPackets->hasEnough()) &&
           (!m_hasAudio || m_audioPackets->hasEnough());
}

void Session::waitDemux(int ms)
{
    std::unique_lock lock(m_demuxMutex);
    m_demuxCond.wait_for(lock, std::chrono::milliseconds(ms),
                         [&] { return m_abort.load() || m_seekFlag.load(); });
}

void Session::readLoop()
{
    PacketPtr packet = makePacket();
    bool ended = false;
    while (!m_abort) {
        SeekRequest seek;
        {
            std::lock_guard lock(m_seekMutex);
            if (m_seek.pending) {
                seek = m_seek;
                m_seek.pending = false;
                m_seekFlag = false;
            }
        }
        if (seek.pending) {
            const qint64 target = std::max<qint64>(0, seek.targetUs) + m_startUs;
            // The key frame at or before the target; an accurate seek decodes on from there.
            const int err = avformat_seek_file(m_format.get(), -1, INT64_MIN, target, target, 0);
            if (err < 0) {
                qCWarning(lcPlayer) << "seek failed:" << avErrorText(err);
                markSeekLanded(seek.id, kNoTime);
            } else {
                const int serial = ++m_serial;
                const qint64 discard =
                    (seek.flags & SeekKeyFrame) ? kNoTime : std::max<qint64>(0, seek.targetUs);
                if (m_hasVideo)
                    m_videoPackets->flush(serial, discard, seek.id);
                if (m_hasAudio)
                    m_audioPackets->flush(serial, discard, seek.id);
                m_frames.wake();
                ended = false;
            }
        }
        if (queuesFull()) {
            waitDemux(10);
            continue;
        }
        const int err = av_read_frame(m_format.get(), packet.get());
        if (err < 0) {
            if (m_abort)
                break;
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
                ended = true;
            }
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
        if (!queued) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_move_ref(queued.get(), packet.get());
        queue->put(std::move(queued));
    }
}

quint64 Session::requestSeek(qint64 targetUs, int flags)
{
    quint64 id;
    {
        std::lock_guard lock(m_seekMutex);
        id = ++m_nextSeekId;
        m_seek = {targetUs, flags, id, true};
        m_seekFlag = true;
    }
    std::lock_guard lock(m_demuxMutex);
    m_demuxCond.notify_all();
    return id;
}

bool Session::waitSeek(quint64 seekId, int timeoutMs)
{
    std::unique_lock lock(m_seekMutex);
    m_seekCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return m_landedSeekId >= seekId || m_abort.load(); });
    return m_landedSeekId >= seekId;
}

void Session::markSeekLanded(quint64 seekId, qint64 pts)
{
    if (seekId == 0)
        return;
    std::lock_guard lock(m_seekMutex);
    if (seekId <= m_landedSeekId)
        return;
    m_landedSeekId = seekId;
    if (pts != kNoTime)
        m_shared->lastSeekPts = pts;
    m_seekCond.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Decoding

qint64 Session::toUs(int64_t ts, AVRational timeBase) const
{
    return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) - m_startUs;
}

void Session::videoMain()
{
    nameThread("zor-video");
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
    nameThread("zor-audio");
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

// SDL's audio thread: hands over decoded sound and moves the audio clock to what the device
// will play next, less what it still holds (two buffers, as ffplay reckons).
void Session::fillAudio(uint8_t *buffer, int bytes)
{
    const qint64 callbackTime = nowUs();
    const int serial = m_serial;
    const AudioOutput::Format &format = m_audio.format();
    int written = 0;
    while (written < bytes) {
        if (m_playing.serial != serial || m_playingOffset >= m_playing.bytes.size()) {
            AudioChunk *next = m_audioChunks.peek(0);
            if (!next)
                break;
            AudioChunk chunk = std::move(*next);
            m_audioChunks.pop();
            if (chunk.serial != serial)
                continue; // from before a seek
            if (chunk.end) {
                m_audioDrainedSerial = serial;
                m_playing = AudioChunk();
                continue;
            }
            m_playing = std::move(chunk);
            m_playingOffset = 0;
        }
        const size_t n =
            std::min(size_t(bytes - written), m_playing.bytes.size() - m_playingOffset);
        memcpy(buffer + written, m_playing.bytes.data() + m_playingOffset, n);
        written += int(n);
        m_playingOffset += n;
    }
    if (written < bytes)
        memset(buffer + written, 0, size_t(bytes - written));
    if (m_playing.serial == serial && m_playing.ptsUs != kNoTime && format.bytesPerSecond > 0) {
        const qint64 next =
            m_playing.ptsUs + qint64(m_playingOffset) * 1000000 / format.bytesPerSecond;
        const qint64 clock =
            next - qint64(2 * format.bufferBytes) * 1000000 / format.bytesPerSecond;
        m_audioClock.set(clock, serial, callbackTime);
        m_systemClock.set(clock, serial, callbackTime); // runs on should the sound end first
    }
}

// ---------------------------------------------------------------------------------------------
// Presenting

bool Session::audioIsMaster() const
{
    const int serial = m_serial;
    return m_hasAudio && m_audioDrainedSerial != serial && m_audioClock.get(serial) != kNoTime;
}

qint64 Session::masterClock() const
{
    const int serial = m_serial;
    if (m_hasAudio && m_audioDrainedSerial != serial) {
        const qint64 audio = m_audioClock.get(serial);
        if (audio != kNoTime)
            return audio;
    }
    return m_systemClock.get(serial);
}

void Session::updateAudioRunning()
{
    if (m_hasAudio)
        m_audio.setPaused(!(m_audioStarted && !m_paused && !m_prerolling));
}

void Session::startAudioIfDue()
{
    if (!m_hasAudio)
        return;
    std::lock_guard lock(m_audioStateMutex);
    if (m_audioStarted || m_paused || m_prerolling)
        return;
    m_audioStarted = true;
    updateAudioRunning();
}

void Session::setPrerolling(bool on)
{
    if (m_prerolling == on)
        return;
    std::lock_guard lock(m_audioStateMutex);
    m_prerolling = on;
    updateAudioRunning();
}

void Session::setPaused(bool paused)
{
    if (m_paused.exchange(paused) == paused)
        return;
    if (!paused)
        m_steps = 0;
    m_systemClock.setPaused(paused);
    m_audioClock.setPaused(paused);
    {
        std::lock_guard lock(m_audioStateMutex);
        updateAudioRunning();
    }
    m_frames.wake();
}

void Session::step()
{
    ++m_steps;
    m_frames.wake();
}

void Session::boundsChanged()
{
    m_frames.wake();
}

void Session::show(const ReadyFrame &frame, bool forcePosition)
{
    if (m_abort)
        return; // stopped without waiting: the surface and the shared state are not ours any more
    if (m_surface) {
        const QSize bounds = m_shared->currentBounds();
        QImage image = frame.display;
        if (image.size() != VideoRenderer::fitSize(frame.source->size(),
                                                   frame.source->frame->sample_aspect_ratio,
                                                   bounds))
            image = m_presentRenderer.render(*frame.source, bounds); // made for a former size
        if (!image.isNull())
            m_surface->present(image);
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->shown = frame.source;
    }
    m_shared->currentPts = frame.ptsUs;
    ++m_shared->shownFrames;
    if (m_paused)
        m_systemClock.set(frame.ptsUs, frame.serial); // resuming runs on from this picture
    m_shownSerial = frame.serial;
    m_lastShown = frame.source;
    m_lastShownPts = frame.ptsUs;
    m_ended = false;
    markSeekLanded(frame.seekId, frame.ptsUs);

    Player *player = m_player;
    if (!m_announced) {
        m_announced = true;
        const bool paused = m_paused;
        post([player, paused] {
            player->reportState(PlayState::Playing);
            if (paused)
                player->reportState(PlayState::Paused);
        });
    }
    const qint64 now = nowUs();
    if (forcePosition || now - m_lastPositionAt >= qint64(m_shared->positionIntervalMs) * 1000) {
        m_lastPositionAt = now;
        const qint64 pts = frame.ptsUs;
        post([player, pts] { player->reportPosition(pts); });
    }
}

void Session::showAgain()
{
    if (!m_surface || !m_lastShown)
        return;
    const QImage image = m_presentRenderer.render(*m_lastShown, m_shared->currentBounds());
    if (!image.isNull())
        m_surface->present(image);
}

void Session::presentMain()
{
    nameThread("zor-present");
    if (!m_hasVideo) {
        presentAudioOnly();
        return;
    }
    int boundsVersion = m_shared->boundsVersion;
    Player *player = m_player;
    while (!m_abort) {
        const quint64 seen = m_frames.events();
        if (m_shared->boundsVersion != boundsVersion) {
            boundsVersion = m_shared->boundsVersion;
            showAgain();
        }
        if (m_shownSerial >= 0)
            startAudioIfDue();
        const ReadyFrame *frame = m_frames.peek(0);
        if (!frame) {
            m_frames.waitChange(seen, nowUs() + kIdleWaitUs);
            continue;
        }
        if (frame->serial != m_serial) {
            m_frames.pop(); // from before a seek
            continue;
        }
        if (frame->end) {
            if (m_hasAudio && m_audioStarted && m_audioDrainedSerial != frame->serial &&
                !m_paused) {
                m_frames.waitChange(seen, nowUs() + 20000); // the sound plays on
                continue;
            }
            markSeekLanded(frame->seekId, kNoTime);
            if (!m_ended && m_shownSerial >= 0) {
                m_ended = true;
                const qint64 pts = m_lastShownPts;
                post([player, pts] {
                    player->reportPosition(pts);
                    player->reportState(PlayState::Ended);
                });
            }
            m_frames.pop();
            continue;
        }
        const bool first = frame->serial != m_shownSerial;
        if (m_prerolling && !m_paused && !first) {
            // The first picture is on screen; the clock starts once a few more are ready, so
            // that the decoder's slow start costs no dropped pictures.
            const size_t ready = m_frames.size();
            const ReadyFrame *last = ready > 0 ? m_frames.peek(ready - 1) : nullptr;
            if (ready < m_frames.capacity() && !(last && last->end)) {
                m_frames.waitChange(seen, nowUs() + kIdleWaitUs);
                continue;
            }
            m_systemClock.set(m_lastShownPts, m_shownSerial);
            setPrerolling(false);
            startAudioIfDue();
        }
        if (m_paused) {
            if (first) {
                show(*frame, true); // the first picture, or where a seek landed
                m_frames.pop();
                setPrerolling(false); // resuming starts the clock from this picture
            } else if (m_steps > 0) {
                --m_steps;
                show(*frame, true);
                m_frames.pop();
                post([player] { player->reportState(PlayState::Stepped); });
            } else {
                m_frames.waitChange(seen, nowUs() + kIdleWaitUs);
            }
            continue;
        }
        if (!first) {
            const qint64 master = masterClock();
            if (master != kNoTime) {
                const qint64 delay = frame->ptsUs - master;
                if (delay > 0) {
                    m_frames.waitChange(
                        seen,
                        nowUs() + (audioIsMaster() ? std::min(delay, kAudioClockPollUs) : delay));
                    continue;
                }
                const ReadyFrame *next = m_frames.peek(1);
                if (next && !next->end && next->serial == frame->serial && next->ptsUs <= master) {
                    ++m_shared->dropped; // its time is over: the next one is due already
                    qCDebug(lcPlayer) << "late, dropped:" << frame->ptsUs << "clock" << master
                                      << "ready" << m_frames.size();
                    m_frames.pop();
                    continue;
                }
            }
        }
        show(*frame, first);
        m_frames.pop();
        if (first)
            setPrerolling(true); // after an open or a seek
    }
}

void Session::presentAudioOnly()
{
    Player *player = m_player;
    while (!m_abort) {
        const quint64 seen = m_frames.events();
        if (!m_announced) {
            m_announced = true;
            m_shownSerial = m_serial;
            const bool paused = m_paused;
            post([player, paused] {
                player->reportState(PlayState::Playing);
                if (paused)
                    player->reportState(PlayState::Paused);
            });
        }
        startAudioIfDue();
        const int serial = m_serial;
        const qint64 clock = masterClock();
        if (clock != kNoTime) {
            m_shared->currentPts = clock;
            const qint64 now = nowUs();
            if (now - m_lastPositionAt >= qint64(m_shared->positionIntervalMs) * 1000) {
                m_lastPositionAt = now;
                post([player, clock] { player->reportPosition(clock); });
            }
        }
        if (m_audioDrainedSerial == serial && !m_ended) {
            m_ended = true;
            post([player] { player->reportState(PlayState::Ended); });
        }
        m_frames.waitChange(seen, nowUs() + 50000);
    }
}
