/*
 * Player runs at most one open session and one retiring one that was stopped without waiting.
 * Every open and stop raises m_sessionId, and post drops any queued event whose id is no longer
 * current, so nothing from a replaced file reaches the signals. Settings, statistics and the
 * picture shown pass to the session threads through the shared PlayerShared. Session threads call
 * post; the report functions then emit on the owner's thread, and sessionEnded joins a session
 * whose threads have finished.
 */
#include "player/Player.h"
#include "player/AvLibrary_p.h"
#include "player/Session_p.h"
#include "player/VideoSurface.h"

#include <QMetaObject>

namespace {
// The most seek(..., true) waits for the new picture, in milliseconds.
constexpr int kSeekWaitMs = 5000;
} // namespace

Player::Player(QObject *parent) : QObject(parent), m_shared(std::make_shared<PlayerShared>())
{
    // Queued signal connections can carry only registered types.
    qRegisterMetaType<PlayState>();
    qRegisterMetaType<PlayerError>();
}

Player::~Player()
{
    // Raised first, so that events the ending sessions have already queued are discarded.
    ++m_sessionId;
    endSession(m_session);
    endSession(m_retiring);
}

void Player::endSession(std::unique_ptr<Session> &session)
{
    if (!session)
        return;
    // The session is told to stop before join waits for its threads, then it is destroyed.
    session->abort();
    session->join();
    session.reset();
}

bool Player::loadAVLib(const QString &path, bool autoLoadSDL)
{
    Q_UNUSED(path); // linked at build time: there is no folder to load from
    AvLibrary::installLogHandler();
    m_lastErrMsg = AvLibrary::check(autoLoadSDL);
    m_avLibLoaded = m_lastErrMsg.isEmpty();
    // Kept even when the check fails; each new session gets it.
    m_sdlWanted = autoLoadSDL;
    return m_avLibLoaded;
}

QString Player::libraryVersions()
{
    return AvLibrary::versions();
}

void Player::setVideoFilters(const QString &filters)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->filters = filters;
    }
    // Raised only after the new text is stored and the lock is released.
    ++m_shared->filtersVersion;
}

QString Player::videoFilters() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->filters;
}

void Player::setVideoHook(VideoHook hook)
{
    // An empty hook is stored as null, and the swap under the lock only moves a pointer.
    auto shared = hook ? std::make_shared<const VideoHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(m_shared->mutex);
    m_shared->hook = std::move(shared);
}

void Player::setVideoHookEnabled(bool on)
{
    m_shared->hookEnabled = on;
}

bool Player::videoHookEnabled() const
{
    return m_shared->hookEnabled;
}

bool Player::tryOpen(const QString &url, VideoSurface *surface, bool paused)
{
    ++m_sessionId; // nothing more of the file before is delivered
    // Both older sessions are joined before the shared state is reset and a new one starts.
    endSession(m_session);
    endSession(m_retiring);
    m_shared->resetForNewFile();
    if (!m_avLibLoaded) {
        if (m_lastErrMsg.isEmpty())
            m_lastErrMsg = QStringLiteral("The video libraries are not loaded");
        const QString message = m_lastErrMsg;
        // Posted under the new id, so it is delivered; the caller also gets false.
        post(m_sessionId, [this, message] { reportError(PlayerError::LibraryMissing, message); });
        return false;
    }
    m_surface = surface;
    // With no surface the bounds are an invalid QSize.
    m_shared->setBounds(surface ? surface->surfaceSize() : QSize());
    m_session =
        std::make_unique<Session>(this, m_sessionId, m_shared, url, surface, paused, m_sdlWanted);
    m_session->start();
    return true;
}

void Player::stop(bool waitForStop)
{
    // The retiring session is joined even when no file is open.
    if (waitForStop)
        endSession(m_retiring);
    if (!m_session)
        return;
    ++m_sessionId;
    m_session->abort();
    if (waitForStop) {
        endSession(m_session);
    } else {
        endSession(m_retiring); // stopped before and long done
        // At most one session retires at a time; the one before was joined just above, which can
        // block briefly.
        m_retiring = std::move(m_session);
    }
    m_shared->resetForNewFile();
    if (m_surface)
        m_surface->clear();
    // Posted after the id was raised, so Stopped is delivered while the stopped session's own
    // events are dropped.
    post(m_sessionId, [this] { reportState(PlayState::Stopped); });
}

bool Player::isOpen() const
{
    // An aborted session no longer counts as open.
    return m_session && !m_session->isAborted();
}

void Player::togglePause()
{
    if (!isOpen())
        return;
    const bool paused = !m_session->isPaused();
    m_session->setPaused(paused);
    post(m_sessionId,
         [this, paused] { reportState(paused ? PlayState::Paused : PlayState::Resumed); });
}

bool Player::isPaused() const
{
    return isOpen() && m_session->isPaused();
}

void Player::stepToNextFrame()
{
    if (!isOpen())
        return;
    // Going through togglePause also reports Paused before the step.
    if (!m_session->isPaused())
        togglePause();
    m_session->step();
}

bool Player::seek(qint64 ptsUs, int flags, bool waitForSeekEnd)
{
    if (!isOpen())
        return false;
    const quint64 id = m_session->requestSeek(ptsUs, flags);
    // Without waiting, success only means the request was filed.
    return !waitForSeekEnd || m_session->waitSeek(id, kSeekWaitMs);
}

void Player::updateScreenPosition()
{
    if (!m_surface)
        return;
    const QSize size = m_surface->surfaceSize();
    // An unchanged size costs nothing and does not disturb the session.
    if (size == m_shared->currentBounds())
        return;
    m_shared->setBounds(size);
    if (m_session)
        m_session->boundsChanged();
}

QImage Player::currentFrame() const
{
    std::shared_ptr<const FrameSource> source;
    {
        std::lock_guard lock(m_shared->mutex);
        // Only the pointer is copied under the lock; the full-resolution rendering runs outside
        // it, so the session threads are not held up.
        source = m_shared->shown;
    }
    if (!source)
        return {};
    VideoRenderer renderer;
    return renderer.renderFull(*source);
}

qint64 Player::currentPTS() const
{
    return m_shared->currentPts;
}

void Player::setPositionInterval(int ms)
{
    // Negative intervals become 0, every picture.
    m_shared->positionIntervalMs = std::max(0, ms);
}

PlayerStatistics Player::statistics() const
{
    PlayerStatistics s;
    s.decodedFrames = m_shared->decoded;
    s.shownFrames = m_shared->shownFrames;
    s.droppedFrames = m_shared->dropped;
    s.lastSeekPts = m_shared->lastSeekPts;
    s.audioOutput = m_shared->audioOutput;
    return s;
}

void Player::post(quint64 sessionId, std::function<void()> event)
{
    QMetaObject::invokeMethod(
        this,
        [this, sessionId, event = std::move(event)] {
            // The id is compared when the event runs on this thread, so a stop or open between
            // posting and running still discards it.
            if (sessionId == m_sessionId)
                event();
        },
        Qt::QueuedConnection);
}

void Player::announceOpened(qint64 durationUs, QSize frameSize)
{
    QSize screen = m_surface ? m_surface->surfaceSize() : QSize();
    // A directly connected slot may change screen through the pointer; a new size then becomes the
    // bounds and the session is told.
    emit fileOpened(durationUs, frameSize, &screen);
    if (screen != m_shared->currentBounds()) {
        m_shared->setBounds(screen);
        if (m_session)
            m_session->boundsChanged();
    }
}

void Player::reportPosition(qint64 ptsUs)
{
    emit positionChanged(ptsUs);
}

void Player::reportState(PlayState state)
{
    emit stateChanged(state);
}

void Player::reportError(PlayerError error, const QString &message)
{
    // Every error clears the surface before the signal.
    if (m_surface)
        m_surface->clear();
    emit errorOccurred(error, message);
}

// An id that matches neither session, for instance one already joined, does nothing.
void Player::sessionEnded(quint64 sessionId)
{
    // Its threads are ending or have ended: joining takes no time.
    if (m_session && m_session->id() == sessionId)
        endSession(m_session);
    else if (m_retiring && m_retiring->id() == sessionId)
        endSession(m_retiring);
}
