#pragma once
// Time that moves only when the test says so. Repeating timers over it fire, in time order, as
// advance() passes their moments, on the calling (UI) thread. The test clocks of the update
// client and of the updater are thin faces over it.

#include <functional>
#include <QtGlobal>
#include <vector>

class ManualTime
{
public:
    // A repeating timer: after start(), fire every interval until stop(), as QTimer does.
    class Timer
    {
    public:
        Timer(ManualTime &time, int intervalMs, std::function<void()> fire);
        ~Timer();
        Timer(const Timer &) = delete;
        Timer &operator=(const Timer &) = delete;

        // As QTimer: a running timer starts its period anew.
        void setInterval(int ms);
        int interval() const { return m_interval; }
        void start();
        void stop() { m_active = false; }
        bool isActive() const { return m_active; }

    private:
        friend class ManualTime;
        qint64 period() const;

        ManualTime *m_time; // null once the time has ended before the timer
        int m_interval;
        std::function<void()> m_fire;
        bool m_active = false;
        qint64 m_due = 0;
    };

    ManualTime() = default;
    // Timers may outlive it (windows own them): they then stay as they are and never fire.
    ~ManualTime();
    ManualTime(const ManualTime &) = delete;
    ManualTime &operator=(const ManualTime &) = delete;

    // Moves time on by ms, firing each timer as often as its moments fall inside. A timer may
    // be made, stopped or destroyed by another's firing.
    void advance(qint64 ms);
    qint64 elapsedMs() const { return m_elapsedMs; }

private:
    qint64 m_elapsedMs = 0;
    std::vector<Timer *> m_timers;
};
