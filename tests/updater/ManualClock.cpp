#include "tests/updater/ManualClock.h"

class ManualClock::Timer final : public WindowTimer
{
public:
    Timer(ManualClock &clock, int intervalMs, QObject *parent)
        : WindowTimer(parent), m_clock(clock), m_interval(intervalMs)
    {
    }
    void start() override
    {
        m_active = true;
        m_due = m_clock.now() + m_interval;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    qint64 due() const { return m_due; }
    void fire()
    {
        m_due += m_interval;
        emit timeout();
    }

private:
    ManualClock &m_clock;
    int m_interval;
    bool m_active = false;
    qint64 m_due = 0;
};

WindowTimer *ManualClock::createTimer(int intervalMs, QObject *parent)
{
    auto *timer = new Timer(*this, intervalMs, parent);
    m_timers.append(timer);
    return timer;
}

void ManualClock::advance(int ms)
{
    const qint64 until = m_now + ms;
    for (;;) {
        Timer *next = nullptr;
        for (const QPointer<Timer> &t : std::as_const(m_timers))
            if (t && t->isActive() && t->due() <= until && (!next || t->due() < next->due()))
                next = t;
        if (!next)
            break;
        m_now = next->due();
        next->fire();
    }
    m_now = until;
}
