/*
 * Gives the update client's Clock tickers that run on ManualTime, so a ticker fires only when a
 * test advances that time past its moment, and never by the wall clock.
 */
#include "ManualClock.h"

namespace {

class ManualTicker final : public Ticker
{
public:
    explicit ManualTicker(ManualTime &time) : m_timer(time, 0, [this] { fire(); }) {}

    void setInterval(int ms) override { m_timer.setInterval(ms); }
    int interval() const override { return m_timer.interval(); }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    ManualTime::Timer m_timer;
};

} // namespace

ManualClock::ManualClock(const QDateTime &start) : m_start(start) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<Ticker> ManualClock::createTicker()
{
    // Every ticker shares this clock's ManualTime, so one advance() moves all of them together.
    return std::make_unique<ManualTicker>(m_time);
}
