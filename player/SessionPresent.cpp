// The presentation thread: each picture onto the surface at its time, and the owner told where
// playback is.

#include "player/Session_p.h"
#include "player/VideoSurface.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

// While the sound drives the clock, a wait for a picture's time is re-checked this often.
constexpr qint64 kAudioClockPollUs = 10000;

} // namespace

// Puts one picture on the surface and records it as the one on screen. That means the shared shown
// pointer, plus currentPts and shownFrames for the owner, and the thread's own copies that
// showAgain and the end report read later. A position is posted when forced, or once
// positionIntervalMs has passed since the last one. With 100 ms and pictures 40 ms apart, pictures
// at 0 and 120 ms report, so every third one does.
void Session::show(const ReadyFrame &frame, bool forcePosition)
{
    if (m_abort)
        return; // stopped without waiting: the surface and the shared state are not ours any more
    if (m_surface) {
        const QSize bounds = m_shared->currentBounds();
        QImage image = frame.display;
        // The prepared image is used only while its size equals what fitSize gives for the current
        // bounds; otherwise this thread's own renderer redoes it from the source frame.
        if (image.size() != VideoRenderer::fitSize(frame.source->size(),
                                                   frame.source->frame->sample_aspect_ratio,
                                                   bounds))
            image = m_presentRenderer.render(*frame.source, bounds); // made for a former size
        if (!image.isNull())
            m_surface->present(image);
    }
    {
        // shown is a shared_ptr that other threads read, so it is replaced under the mutex; the
        // atomics below need no lock.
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
    // Playing is announced once per session, on the first picture; a session opened paused sends
    // Paused in the same event, so the owner sees both in that order.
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

// Re-renders the last picture from its source for the current bounds; it leaves the counters and
// the position alone.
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
    nameSessionThread("zor-present");
    if (!m_hasVideo) {
        presentAudioOnly();
        return;
    }
    int boundsVersion = m_shared->boundsVersion;
    Player *player = m_player;
    while (!m_abort) {
        const quint64 seen = m_frames.events();
        // The version is compared rather than the bounds, so a resize redraws the picture on
        // screen even while no new frame arrives.
        if (m_shared->boundsVersion != boundsVersion) {
            boundsVersion = m_shared->boundsVersion;
            showAgain();
        }
        // The sound is started only once a picture has been shown; m_shownSerial stays -1 until
        // then.
        if (m_shownSerial >= 0)
            startAudioIfDue();
        const ReadyFrame *frame = m_frames.peek(0);
        if (!frame) {
            m_frames.waitChange(seen, nowUs() + kIdleWaitUs);
            continue;
        }
        // m_serial moves on with each seek, and frames still tagged with an older serial are
        // discarded unshown.
        if (frame->serial != m_serial) {
            m_frames.pop(); // from before a seek
            continue;
        }
        // While this serial's sound is started, unpaused and not yet drained, the end marker stays
        // queued and is re-checked every 20 ms, so Ended does not come before the audio finishes.
        if (frame->end) {
            if (m_hasAudio && m_audioStarted && m_audioDrainedSerial != frame->serial &&
                !m_paused) {
                m_frames.waitChange(seen, nowUs() + 20000); // the sound plays on
                continue;
            }
            markSeekLanded(frame->seekId, kNoTime);
            // Ended is reported once, and only after some picture was shown; the position sent
            // with it is that of the last picture.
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
        // The first picture after an open or a seek is shown at once, without waiting for the
        // clock.
        const bool first = frame->serial != m_shownSerial;
        if (m_prerolling && !m_paused && !first) {
            // The first picture is on screen; the clock starts once a few more are ready, so
            // that the decoder's slow start costs no dropped pictures.
            const size_t ready = m_frames.size();
            const ReadyFrame *last = ready > 0 ? m_frames.peek(ready - 1) : nullptr;
            // The wait ends when the ring is full or its newest entry is the end marker.
            if (ready < m_frames.capacity() && !(last && last->end)) {
                m_frames.waitChange(seen, nowUs() + kIdleWaitUs);
                continue;
            }
            // The clock starts at the picture already on screen, so the frames that are waiting
            // follow on from its time.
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
            // A positive delay means the frame is early. With sound as master, the wait is cut to
            // at most 10 ms and then re-checked, so a picture due in 35 ms is looked at again
            // after 10 ms. With the system clock it sleeps the whole delay.
            const qint64 master = masterClock();
            if (master != kNoTime) {
                const qint64 delay = frame->ptsUs - master;
                if (delay > 0) {
                    m_frames.waitChange(
                        seen,
                        nowUs() + (audioIsMaster() ? std::min(delay, kAudioClockPollUs) : delay));
                    continue;
                }
                // A late frame is dropped only when the next frame of the same serial is also due,
                // so the newest due picture is still shown. With the clock at 120 ms and frames at
                // 80 and 120, the 80 ms frame is dropped and the 120 ms frame is shown.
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

// Without video there is nothing to pace, so the loop wakes at least every 50 ms. It reports the
// master clock as the position, and reports Ended once the sound of the current serial has
// drained.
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
        // The serial is read once per pass, so the drained check uses one value even if a seek
        // moves m_serial meanwhile.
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
