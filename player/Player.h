#pragma once
// The video player: FFmpeg decoding, SDL2 audio, pictures shown on a VideoSurface.
//
// Threads of one open file (a "session"), all joined by stop(true), a new tryOpen and the
// destructor:
//   demux      opens the input (through a StreamAdapter for "memory:" addresses), announces the
//              file, then reads packets into one bounded queue per stream; it also performs
//              seeks: seek() only files a request, the demux thread seeks, empties the queues and
//              raises their serial number, and everything downstream drops what carries an old
//              serial.
//   video      decodes (frame-threaded, 2 codec threads), runs the filter text if it is not the
//              neutral hue, skips frames before an accurate seek's target, drops frames that are
//              already late, calls the video hook and scales the picture ONCE, straight from the
//              decoded frame to the surface size in the surface's pixel format, into a small
//              queue of 3 ready pictures.
//   audio      (files with sound and a device that opened) decodes and resamples into a small
//              queue that SDL's own audio thread drains.
//   present    shows each ready picture when the master clock reaches its time, drops pictures
//              whose time has passed, holds the picture while paused, shows exactly one more on
//              a step, and reports positions and states. After an open or a seek it shows the
//              first picture at once and starts the clock (and the sound) when the queue of ready
//              pictures is full, so the decoder's slow start costs no dropped pictures.
// FFmpeg's decoding threads and SDL's audio thread belong to the session as well and end with
// it. When a session has ended, the memory its threads freed is handed back to the system
// (glibc keeps it in per-thread arenas otherwise, and file after file the process would grow).
// Clocks: the audio clock (what the device has really played) is the master when the file has
// sound and a device opened; otherwise the system clock, started at the first picture. No device
// (e.g. no sound server) is not an error: the file plays silently on the system clock. The
// clock is never slowed for late pictures; they are dropped.
// The neutral hue is skipped because it changes nothing (bit-identical output) and would cost
// about 4 ms per 4K frame.
//
// The video hook and the overlay path: the hook gets a VideoHookFrame at the video's own
// resolution. Drawing through its painter() is recorded (QPicture), not rasterised at full
// size: the engine replays the recording, scaled, onto the picture shown and, only when
// currentFrame() is asked, at full size onto a full-resolution conversion of the frame. So a
// line of text per frame costs a few hundred small glyphs, not a full-resolution colour
// conversion, and a captured frame carries the drawing exactly where it was drawn. A hook that
// needs the pixels themselves calls image(): that frame is then converted at full resolution,
// changed in place and scaled from there (costly, and only for that frame).
//
// Events reach the owner's thread (the thread the Player lives in) as queued signals; events of
// a file that has been stopped or replaced are never delivered. No player thread ever waits for
// the owner's thread, so stop(true) or seek(..., true) on it cannot deadlock, provided the
// surface's present() and the video hook do not wait for it either.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;
class VideoSurface;
struct PlayerShared;
class Session;
struct VideoHookFramePrivate;

// "No time": a missing duration, or no picture shown yet.
inline constexpr qint64 kNoTime = INT64_MIN;

enum class PlayState
{
    Playing, // the first picture of a newly opened file is on screen
    Paused,
    Resumed,
    Stepped, // one more picture was shown while paused
    Ended,   // the last picture is on screen; seek to play again
    Stopped,
};

enum class PlayerError
{
    LibraryMissing, // loadAVLib has not succeeded
    SourceFailed,   // the stream adapter refused to open (missing or empty file, unknown id)
    NotPlayable,    // not a video the libraries can open or decode
};

enum SeekFlag
{
    SeekAccurate = 0,   // show the frame at or just after the target
    SeekKeyFrame = 0x1, // show the key frame at or before the target (faster)
};

struct PlayerStatistics
{
    qint64 decodedFrames = 0;     // pictures the decoder produced (seek skips included)
    qint64 shownFrames = 0;       // pictures presented
    qint64 droppedFrames = 0;     // pictures skipped because their time had passed
    qint64 lastSeekPts = kNoTime; // the picture the last seek landed on, microseconds
    bool audioOutput = false;     // the file's sound plays and drives the clock
};

// One frame handed to the video hook, at the video's own resolution. Valid only during the call.
class VideoHookFrame
{
public:
    QSize size() const;
    // Draws on the frame in its own pixel coordinates. The drawing is recorded and composed onto
    // the picture shown (scaled) and onto currentFrame() (at full size).
    QPainter &painter();
    // The frame's pixels at full resolution, for a hook that must read or set pixels. Costs a
    // full-resolution colour conversion of this frame; what painter() drew so far is on it and
    // later painter() calls draw straight onto it (a painter taken before must not be used after).
    QImage &image();

private:
    friend class VideoRenderer;
    explicit VideoHookFrame(VideoHookFramePrivate *d) : d(d) {}
    VideoHookFramePrivate *d;
};

// Called on the video thread for every picture about to be shown. update is true on entry;
// false shows the frame without the hook's changes. Exceptions are caught and logged; the
// picture is shown with what was drawn until then.
using VideoHook = std::function<void(VideoHookFrame &frame, qint64 ptsUs, bool &update)>;

class Player : public QObject
{
    Q_OBJECT
public:
    explicit Player(QObject *parent = nullptr);
    ~Player() override; // stops and joins

    // The FFmpeg libraries are linked when the program is built, so nothing is loaded: this
    // checks that the running libraries match the ones built against and that the demuxers,
    // decoders and filters the program needs are there (h264, hevc, mpeg4, mjpeg, aac; mov/mp4;
    // buffer, buffersink, hue). path is not used. With autoLoadSDL false the player stays silent.
    // False: lastErrMsg() says what is missing, and tryOpen refuses.
    bool loadAVLib(const QString &path = {}, bool autoLoadSDL = true);
    bool avLibLoaded() const { return m_avLibLoaded; }
    QString lastErrMsg() const { return m_lastErrMsg; }
    // Versions of the libraries in use, for an about text or a log.
    static QString libraryVersions();

    // An FFmpeg filter graph run on every frame before the hook, e.g. "hue=b=0.00:s=1.00:H=0.00".
    // The neutral hue (brightness 0, saturation 1, hue 0, the window's only value) is skipped: its
    // output equals its input. Takes effect at the next frame; a text FFmpeg rejects is logged
    // and ignored.
    void setVideoFilters(const QString &filters);
    QString videoFilters() const;

    // Both take effect for the frames decoded from then on: the three or four pictures prepared
    // ahead (about 0.1 s) keep what they had.
    void setVideoHook(VideoHook hook);
    void setVideoHookEnabled(bool on);
    bool videoHookEnabled() const;

    // Stops what plays and opens url ("memory:<id>:..." or a file path) in the background,
    // showing on surface (may be null: nothing is shown, currentFrame still works). The surface
    // must outlive the player's use of it (until stop(true) or the next tryOpen). The result is
    // false only when the libraries are not loaded (an errorOccurred follows as well); every
    // later failure arrives as errorOccurred.
    bool tryOpen(const QString &url, VideoSurface *surface, bool paused);
    // Stops playback. true: returns when every thread of the player has ended. false: returns at
    // once; the threads end by themselves and are joined soon after on this thread (or by the
    // next tryOpen, stop(true) or the destructor); the surface must live until then.
    void stop(bool waitForStop);
    bool isOpen() const;
    // Pauses or resumes; the picture on screen stays while paused.
    void togglePause();
    bool isPaused() const;
    // Pauses if playing, then shows the picture after the one on screen.
    void stepToNextFrame();
    // Moves to ptsUs (microseconds from the start). While paused the new picture is shown and the
    // player stays paused. waitForSeekEnd: returns when that picture is on screen (at most 5 s).
    bool seek(qint64 ptsUs, int flags, bool waitForSeekEnd);
    // Reads the surface's size again and fits the picture to it, also while paused.
    void updateScreenPosition();

    // The picture on screen as shown, with the hook's drawing, at the video's own resolution.
    // A null image when nothing is shown. Any thread; converts on demand.
    QImage currentFrame() const;
    // The time of the picture on screen (of the sound, for files without pictures), kNoTime when
    // nothing is shown. Any thread.
    qint64 currentPTS() const;

    // Minimum time between two positionChanged while playing (default 100 ms; 0: every picture).
    // The first picture after an open, a seek or a step and the last one are always reported.
    void setPositionInterval(int ms);
    PlayerStatistics statistics() const;

signals:
    // The file is open. screenSize comes in as the surface's size; a slot (connected directly)
    // may change it: the size the pictures are fitted into.
    void fileOpened(qint64 durationUs, QSize frameSize, QSize *screenSize);
    void positionChanged(qint64 ptsUs);
    void stateChanged(PlayState state);
    // Nothing plays; message says why (for SourceFailed from a FileStreamAdapter: "file error"
    // and the path).
    void errorOccurred(PlayerError error, const QString &message);

private:
    friend class Session;
    // Runs event on this object's thread unless the file it belongs to was stopped meanwhile.
    void post(quint64 sessionId, std::function<void()> event);
    void announceOpened(qint64 durationUs, QSize frameSize);
    void reportPosition(qint64 ptsUs);
    void reportState(PlayState state);
    void reportError(PlayerError error, const QString &message);
    void sessionEnded(quint64 sessionId);
    void endSession(std::unique_ptr<Session> &session);

    std::shared_ptr<PlayerShared> m_shared;
    std::unique_ptr<Session> m_session;  // the file open now
    std::unique_ptr<Session> m_retiring; // stopped without waiting, its threads still ending
    VideoSurface *m_surface = nullptr;
    quint64 m_sessionId = 0;
    bool m_avLibLoaded = false;
    bool m_sdlWanted = true;
    QString m_lastErrMsg;
};

Q_DECLARE_METATYPE(PlayState)
Q_DECLARE_METATYPE(PlayerError)
