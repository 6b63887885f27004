// The life of a session and its owner's controls: the demux thread starts the other threads
// and ends them again; pause, step and seek reach the threads through flags and wake-ups.

#include "player/Session_p.h"

#include <QLoggingCategory>

#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// Declared here so that fail() can log under the player's category.
Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

void nameSessionThread(const char *name)
{
#ifdef __linux__
    // On Linux a thread name may hold at most 15 characters, so the names passed here, such as
    // zor-demux, must stay that short. pthread_self means each thread names itself at the top of
    // its own main function.
    pthread_setname_np(pthread_self(), name);
#else
    Q_UNUSED(name);
#endif
}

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
    // abort comes before join so that readLoop's loop test and waitDemux's predicate both see
    // m_abort, the demux thread returns, and join can finish.
    abort();
    join();
}

void Session::start()
{
    // Only the demux thread starts here. It opens the input and then starts the video, audio and
    // present threads itself.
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
        // m_abort is set before these notifications, and each one is sent under its mutex. A
        // waiter that has just checked its predicate therefore cannot miss the wake-up.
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
    // joinable() is false for a session that was never started or has already been joined; calling
    // join() in that state would throw.
    if (m_demuxThread.joinable())
        m_demuxThread.join();
}

void Session::post(std::function<void()> event)
{
    m_player->post(m_id, std::move(event));
}

void Session::fail(PlayerError error, const QString &message)
{
    // Once m_abort is set, later failures are not reported, such as reads cut short by the
    // interrupt callback. abort() still runs in every case, so all threads stop.
    if (!m_abort) {
        qCInfo(lcPlayer) << "nothing plays:" << message;
        // The lambda captures the player pointer and copies of error and message, not this.
        Player *player = m_player;
        post([player, error, message] { player->reportError(error, message); });
    }
    abort();
}

void Session::demuxMain()
{
    nameSessionThread("zor-demux");
    // When openInput fails it has already called fail(), so only shutdown and the end notice
    // follow.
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
        // The present thread starts whether or not there is video.
        m_presentThread = std::thread(&Session::presentMain, this);
        readLoop();
    }
    // shutdown runs on every path, a failed open included, and always on this thread, the one that
    // started the others.
    shutdown();
    Player *player = m_player;
    const quint64 id = m_id;
    // This queued call runs sessionEnded on the player's thread. It captures only the player and
    // the id, never the session.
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

void Session::setPaused(bool paused)
{
    // exchange turns a repeated call with the same value into a no-op.
    if (m_paused.exchange(paused) == paused)
        return;
    // Resuming drops any single steps still counted.
    if (!paused)
        m_steps = 0;
    m_systemClock.setPaused(paused);
    m_audioClock.setPaused(paused);
    {
        // updateAudioRunning reads m_audioStarted, m_paused and m_prerolling together. This lock
        // keeps it from interleaving with startAudioIfDue and setPrerolling.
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

quint64 Session::requestSeek(qint64 targetUs, int flags)
{
    quint64 id;
    {
        std::lock_guard lock(m_seekMutex);
        // A newer request overwrites one that readLoop has not taken yet. For example, if ids 3
        // and 4 arrive before readLoop runs, only 4 is sought. Once 4 lands, waitSeek(3) also
        // returns true, because it compares with >=.
        id = ++m_nextSeekId;
        m_seek = {targetUs, flags, id, true};
        // waitDemux's predicate reads this atomic without taking m_seekMutex, so setting it ends
        // the demux thread's wait.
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
    // This is false after a timeout, or after an abort, if the seek has not landed.
    return m_landedSeekId >= seekId;
}

void Session::markSeekLanded(quint64 seekId, qint64 pts)
{
    if (seekId == 0)
        return;
    std::lock_guard lock(m_seekMutex);
    // A landing older than one already recorded changes nothing, so lastSeekPts keeps the newer
    // position.
    if (seekId <= m_landedSeekId)
        return;
    m_landedSeekId = seekId;
    if (pts != kNoTime)
        m_shared->lastSeekPts = pts;
    m_seekCond.notify_all();
}
