#pragma once
// The update client's Clock over ManualTime: tickers fire, in time order, as advance() passes
// their moments, on the calling (UI) thread.

#include "tests/support/ManualTime.h"
#include "update_client/Clock.h"

class ManualClock : public Clock
{
public:
    explicit ManualClock(const QDateTime &start = QDateTime(QDate(2024, 5, 18), QTime(10, 0)));
    ~ManualClock() override;

    std::unique_ptr<Ticker> createTicker() override;
    QDateTime now() const override { return m_start.addMSecs(m_time.elapsedMs()); }

    // Moves time on by ms, firing each ticker as often as its moments fall inside.
    void advance(qint64 ms) { m_time.advance(ms); }
    qint64 elapsedMs() const { return m_time.elapsedMs(); }

private:
    QDateTime m_start;
    ManualTime m_time;
};
