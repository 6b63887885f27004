#pragma once
// Time as the update client sees it: repeating timers and today's date. Windows take a Clock so
// that their countdowns and schedules can be driven by a clock that tests advance by hand.

#include <functional>
#include <memory>
#include <QDateTime>

class QTimer;

// A repeating timer, like QTimer: after start() it fires every interval() ms until stop().
// Changing the interval of a running ticker restarts its period from that moment.
class Ticker
{
public:
    virtual ~Ticker() = default;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // Called on every expiry, on the thread the ticker belongs to (the UI thread).
    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }

protected:
    void fire()
    {
        if (m_handler)
            m_handler();
    }

private:
    std::function<void()> m_handler;
};

class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::unique_ptr<Ticker> createTicker() = 0;
    virtual QDateTime now() const = 0;
};

// The wall clock with Qt's timers.
Clock &systemClock();

// A Ticker over a QTimer. With a timer of its own, or over one that somebody else owns and has
// connected (the main window's update timer): then the handler is not used.
class TimerTicker final : public Ticker
{
public:
    TimerTicker();
    explicit TimerTicker(QTimer *timer);
    ~TimerTicker() override;

    void setInterval(int ms) override;
    int interval() const override;
    void start() override;
    void stop() override;
    bool isActive() const override;

private:
    std::unique_ptr<QTimer> m_own;
    QTimer *m_timer;
};
