#include "tests/updater/ManualClock.h"

namespace {

class ManualWindowTimer final : public WindowTimer
{
public:
    ManualWindowTimer(ManualTime &time, int intervalMs, QObject *parent)
        : WindowTimer(parent), m_timer(time, intervalMs, [this] { emit timeout(); })
    {
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    ManualTime::Timer m_timer;
};

} // namespace

WindowTimer *ManualClock::createTimer(int intervalMs, QObject *parent)
{
    return new ManualWindowTimer(m_time, intervalMs, parent);
}
