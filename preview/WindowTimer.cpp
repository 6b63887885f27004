/*
 * Runs each WindowTimer on a QTimer or, for tests, on a SteppedClock whose advance makes due
 * timers fire. setEnabled ignores a repeat of the current state, so a running interval is not
 * restarted.
 */
#include "preview/WindowTimer.h"

void SteppedClock::advance(qint64 ms)
{
    m_nowMs += ms;
    emit advanced();
}

WindowTimer::WindowTimer(int intervalMs, QObject *parent)
    : QObject(parent), m_intervalMs(intervalMs)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WindowTimer::timeout);
}

void WindowTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (on)
        start();
    else
        m_timer.stop();
}

void WindowTimer::setClock(SteppedClock *clock)
{
    disconnect(m_clockConnection);
    m_timer.stop();
    m_clock = clock;
    if (m_clock)
        m_clockConnection =
            connect(m_clock, &SteppedClock::advanced, this, &WindowTimer::onClockAdvanced);
    if (m_enabled)
        start();
}

void WindowTimer::start()
{
    if (m_clock)
        m_dueMs = m_clock->nowMs() + m_intervalMs;
    else
        m_timer.start();
}

void WindowTimer::onClockAdvanced()
{
    // A handler may switch the timer off (or the clock away) on any tick.
    while (m_enabled && m_clock && m_intervalMs > 0 && m_clock->nowMs() >= m_dueMs) {
        // Stepping on from the old due time keeps the ticks on a grid: due at 100 with interval
        // 100, advancing the clock to 350 fires three times and leaves the next due time at 400.
        m_dueMs += m_intervalMs;
        emit timeout();
    }
}
