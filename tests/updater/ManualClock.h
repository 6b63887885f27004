#pragma once
// The window's timers over ManualTime, for the updater's tests: advance(3000) runs three seconds
// of timeouts at once, in the order they fall due.

#include "tests/support/ManualTime.h"
#include "updater/WindowTimer.h"

class ManualClock : public TimerSource
{
public:
    WindowTimer *createTimer(int intervalMs, QObject *parent) override;
    // Moves the time forward, firing every timeout that falls due on the way.
    void advance(int ms) { m_time.advance(ms); }
    qint64 now() const { return m_time.elapsedMs(); }

private:
    ManualTime m_time;
};
