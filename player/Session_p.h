#pragma once
// One open file: its threads, queues and clocks (see the design notes in Player.h). Private to
// the player. Session.cpp holds its life and its owner's controls, SessionDemux.cpp the opening
// and the reading of packets, SessionDecode.cpp the video and audio threads, SessionClock.cpp the
// clocks and the sound handed to the device, SessionPresent.cpp the pictures shown at their time.

#include "player/AudioOutput_p.h"
#include "player/Ffmpeg_p.h"
#include "player/Player.h"
#include "player/Queues_p.h"
#include "player/StreamAdapter.h"
#include "player/VideoFilter_p.h"
#include "player/VideoRenderer_p.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// What the Player and its sessions share: settings made on the owner's thread and read by the
// player's threads, the picture on screen and the counters. Lives as long as the Player.
struct PlayerShared
{
    mutable std::mutex mutex; // guards the plain members
    std::shared_ptr<const VideoHook> hook;
    QString filters;
    QSize bounds; // the surface size pictures are fitted into
    std::shared_ptr<const FrameSource> shown;

    std::atomic<bool> hookEnabled{true};
    std::atomic<int> filtersVersion{0};
    std::atomic<int> boundsVersion{0};
    std::atomic<int> positionIntervalMs{100};
    std::atomic<qint64> currentPts{kNoTime};
    std::atomic<qint64> decoded{0};
    std::atomic<qint64> shownFrames{0};
    std::atomic<qint64> dropped{0};
    std::atomic<qint64> lastSeekPts{kNoTime};
    std::atomic<bool> audioOutput{false};

    std::shared_ptr<const VideoHook> activeHook() const
    {
        if (!hookEnabled.load(std::memory_order_relaxed))
            return nullptr;
        std::lock_guard lock(mutex);
        return hook;
    }
    QSize currentBounds() const
    {
        std::lock_guard lock(mutex);
        return bounds;
    }
    void setBounds(QSize size)
    {
        {
            std::lock_guard lock(mutex);
            bounds = size;
        }
        ++boundsVersion;
    }
    void resetForNewFile()
    {
        {
            std::lock_guard lock(mutex);
            shown.reset();
        }
        currentPts = kNoTime;
        decoded = 0;
        shownFrames = 0;
        dropped = 0;
        lastSeekPts = kNoTime;
        audioOutput = false;
    }
};

// Names the calling thread as debuggers and the system's process lists show it.
void nameSessionThread(const char *name);
// A thread with nothing to do looks again this often, though nothing woke it.
inline constexpr qint64 kIdleWaitUs = 100000;

class Session
{
public:
    Session(Player *player, quint64 id, std::shared_ptr<PlayerShared> shared, QString url,
            VideoSurface *surface, bool paused, bool withAudio);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    quint64 id() const { return m_id; }
    void start();
    // Asks every thread to end; returns at once.
    void abort();
    // Waits until every thread of the session has ended.
    void join();
    bool isAborted() const { return m_abort.load(); }

    void setPaused(bool paused);
    bool isPaused() const { return m_paused.load(); }
    void step();
    // Files a seek; returns its id for waitSeek.
    quint64 requestSeek(qint64 targetUs, int flags);
    bool waitSeek(quint64 seekId, int timeoutMs);
    // The surface size changed: fit the picture on screen again.
    void boundsChanged();

private:
    struct ReadyFrame
    {
        std::shared_ptr<const FrameSource> source;
        QImage display;
        qint64 ptsUs = kNoTime;
        qint64 durationUs = 0;
        int serial = -1;
        quint64 seekId = 0;
        bool end = false;
    };
    struct AudioChunk
    {
        std::vector<uint8_t> bytes;
        qint64 ptsUs = kNoTime;
        int serial = -1;
        bool end = false;
    };
    struct SeekRequest
    {
        qint64 targetUs = 0;
        int flags = 0;
        quint64 id = 0;
        bool pending = false;
    };

    void demuxMain();
    void videoMain();
    void audioMain();
    void presentMain();

    bool openInput();
    bool openVideo();
    bool openAudio();
    void readLoop();
    void shutdown();
    bool queuesFull() const;
    void waitDemux(int ms);

    // What the video thread carries from one packet to the next.
    struct VideoDecodeState
    {
        int serial = 0;
        qint64 discardBefore = kNoTime; // accurate seek: frames before it are not shown
        quint64 seekId = 0;
        FramePtr held; // the last frame skipped before the target, shown if none follows
        bool firstOfSerial = true;
        int lateInRow = 0; // pictures skipped in a row for being late
        // What the decoder passes over while the pictures come late (an AVDiscard), whether it
        // has passed over any since the last seek, and the packets in and pictures out since.
        int skip = 0;
        bool passedOver = false;
        qint64 packets = 0;
        qint64 pictures = 0;
    };
    void adjustSkipping(qint64 pts, qint64 duration, VideoDecodeState &state);
    void decodeVideoFrames(VideoDecodeState &state);
    void filterAndDeliver(FramePtr frame, VideoDecodeState &state);
    void deliverVideoFrame(FramePtr frame, AVRational timeBase, VideoDecodeState &state);
    void decodeAudioFrames(int serial, qint64 discardBefore);
    void fillAudio(uint8_t *buffer, int bytes);

    qint64 masterClock() const;
    bool audioIsMaster() const;
    qint64 toUs(int64_t ts, AVRational timeBase) const;
    void presentAudioOnly();
    void show(const ReadyFrame &frame, bool forcePosition);
    void showAgain();
    void startAudioIfDue();
    void setPrerolling(bool on);
    void updateAudioRunning();
    void markSeekLanded(quint64 seekId, qint64 pts);
    void fail(PlayerError error, const QString &message);
    void post(std::function<void()> event);

    static int interruptCallback(void *self);
    static int readPacket(void *self, uint8_t *buffer, int size);
    static int64_t seekStream(void *self, int64_t offset, int whence);

    Player *m_player;
    const quint64 m_id;
    const std::shared_ptr<PlayerShared> m_shared;
    const QString m_url;
    VideoSurface *const m_surface;
    const bool m_withAudio;

    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_paused;
    std::atomic<int> m_steps{0};
    std::atomic<int> m_serial{0};
    std::atomic<int> m_audioDrainedSerial{-1}; // the sound of this serial has all been played
    bool m_hasVideo = false;                   // set before the decoders start
    bool m_hasAudio = false;
    std::mutex m_audioStateMutex; // starting/pausing the device
    std::atomic<bool> m_audioStarted{false};
    std::atomic<bool> m_prerolling{false}; // first picture shown, clock not started yet
    std::atomic<bool> m_seekFlag{false};

    std::mutex m_seekMutex;
    std::condition_variable m_seekCond;
    SeekRequest m_seek;
    quint64 m_nextSeekId = 0;
    quint64 m_landedSeekId = 0;

    std::mutex m_demuxMutex;
    std::condition_variable m_demuxCond;

    // Owned by the demux thread; the decoders use their context only while it joins them.
    std::shared_ptr<StreamAdapter> m_adapter;
    bool m_adapterOpen = false;
    AvioContextPtr m_avio;
    FormatContextPtr m_format;
    CodecContextPtr m_videoCodec;
    CodecContextPtr m_audioCodec;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    qint64 m_startUs = 0;
    qint64 m_frameDurationUs = 40000;
    std::unique_ptr<PacketQueue> m_videoPackets;
    std::unique_ptr<PacketQueue> m_audioPackets;
    FrameRing<ReadyFrame> m_frames{3};
    FrameRing<AudioChunk> m_audioChunks{16};
    AudioOutput m_audio;
    Clock m_audioClock;
    Clock m_systemClock;

    // Video thread only.
    VideoFilter m_filter;
    VideoRenderer m_renderer;
    qint64 m_lastVideoPts = kNoTime;

    // Audio thread only.
    SwrContextPtr m_swr;
    int m_swrKey[3] = {0, 0, 0};
    qint64 m_nextAudioPts = kNoTime;

    // SDL's audio thread only.
    AudioChunk m_playing;
    size_t m_playingOffset = 0;

    // Presentation thread only.
    VideoRenderer m_presentRenderer;
    std::shared_ptr<const FrameSource> m_lastShown;
    qint64 m_lastShownPts = kNoTime;
    int m_shownSerial = -1;
    qint64 m_lastPositionAt = 0;
    bool m_announced = false;
    bool m_ended = false;

    std::thread m_demuxThread;
    std::thread m_videoThread;
    std::thread m_audioThread;
    std::thread m_presentThread;
};
