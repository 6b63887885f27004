#include "ManualClock.h"

#include <algorithm>

class ManualTicker final : public Ticker
{
public:
    explicit ManualTicker(ManualClock &clock) : m_clock(clock)
    {
        m_clock.m_tickers.push_back(this);
    }
    ~ManualTicker() override
    {
        auto &all = m_clock.m_tickers;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    void setInterval(int ms) override
    {
        m_interval = ms;
        // As QTimer: a running timer starts its period anew.
        if (m_active)
            m_due = m_clock.m_elapsedMs + std::max(1, m_interval);
    }
    int interval() const override { return m_interval; }
    void start() override
    {
        m_active = true;
        m_due = m_clock.m_elapsedMs + std::max(1, m_interval);
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    qint64 due() const { return m_due; }
    void fireAt(qint64 now)
    {
        m_due = now + std::max(1, m_interval);
        fire();
    }

private:
    ManualClock &m_clock;
    int m_interval = 0;
    bool m_active = false;
    qint64 m_due = 0;
};

ManualClock::ManualClock(const QDateTime &start) : m_start(start) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<Ticker> ManualClock::createTicker()
{
    return std::make_unique<ManualTicker>(*this);
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_elapsedMs + ms;
    for (;;) {
        ManualTicker *next = nullptr;
        for (ManualTicker *t : m_tickers) {
            if (t->isActive() && t->due() <= target && (!next || t->due() < next->due()))
                next = t;
        }
        if (!next)
            break;
        m_elapsedMs = next->due();
        next->fireAt(m_elapsedMs);
    }
    m_elapsedMs = target;
}
