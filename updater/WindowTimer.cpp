/*
 * Implements WindowTimer with a QTimer held by value and parented to the wrapper, and forwards its
 * timeout signal. systemTimers hands out a single function-local source, built on its first call,
 * whose timers start out stopped.
 */
#include "updater/WindowTimer.h"

#include <QTimer>

namespace {

class SystemTimer final : public WindowTimer
{
public:
    SystemTimer(int intervalMs, QObject *parent) : WindowTimer(parent), m_timer(this)
    {
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, &WindowTimer::timeout);
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemTimerSource final : public TimerSource
{
public:
    WindowTimer *createTimer(int intervalMs, QObject *parent) override
    {
        return new SystemTimer(intervalMs, parent);
    }
};

} // namespace

TimerSource &systemTimers()
{
    static SystemTimerSource source;
    return source;
}
