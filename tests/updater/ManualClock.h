#pragma once
// A clock the test advances by hand, for the window's timers: advance(3000) runs three seconds
// of timeouts at once, in the order they fall due.

#include "updater/WindowTimer.h"

#include <QList>
#include <QPointer>

class ManualClock : public TimerSource
{
public:
    WindowTimer *createTimer(int intervalMs, QObject *parent) override;
    // Moves the time forward, firing every timeout that falls due on the way.
    void advance(int ms);
    qint64 now() const { return m_now; }

private:
    class Timer;
    QList<QPointer<Timer>> m_timers;
    qint64 m_now = 0;
};
