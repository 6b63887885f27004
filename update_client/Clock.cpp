/*
 * Supplies the wall clock and a QTimer-backed Ticker: systemClock() returns one shared
 * SystemClock, and each ticker it makes owns a fresh QTimer whose timeouts reach the handler
 * through fire().
 */
#include "update_client/Clock.h"

#include <QTimer>

namespace {

class SystemClock final : public Clock
{
public:
    std::unique_ptr<Ticker> createTicker() override { return std::make_unique<TimerTicker>(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

// m_own is declared before m_timer, so it already holds the new timer when m_timer takes its
// address.
TimerTicker::TimerTicker() : m_own(std::make_unique<QTimer>()), m_timer(m_own.get())
{
    QObject::connect(m_timer, &QTimer::timeout, [this] { fire(); });
}

// A borrowed timer is not connected here, so fire() never runs and the handler stays unused.
TimerTicker::TimerTicker(QTimer *timer) : m_timer(timer) {}

TimerTicker::~TimerTicker() = default;

void TimerTicker::setInterval(int ms)
{
    m_timer->setInterval(ms);
}

int TimerTicker::interval() const
{
    return m_timer->interval();
}

void TimerTicker::start()
{
    m_timer->start();
}

void TimerTicker::stop()
{
    m_timer->stop();
}

bool TimerTicker::isActive() const
{
    return m_timer->isActive();
}
