#pragma once
// A clock that moves only when the test says so: tickers fire, in time order, as advance()
// passes their moments, on the calling (UI) thread.

#include "update_client/Clock.h"

#include <vector>

class ManualTicker;

class ManualClock : public Clock
{
public:
    explicit ManualClock(const QDateTime &start = QDateTime(QDate(2024, 5, 18), QTime(10, 0)));
    ~ManualClock() override;

    std::unique_ptr<Ticker> createTicker() override;
    QDateTime now() const override { return m_start.addMSecs(m_elapsedMs); }

    // Moves time on by ms, firing each ticker as often as its moments fall inside.
    void advance(qint64 ms);
    qint64 elapsedMs() const { return m_elapsedMs; }

private:
    friend class ManualTicker;
    QDateTime m_start;
    qint64 m_elapsedMs = 0;
    std::vector<ManualTicker *> m_tickers;
};
