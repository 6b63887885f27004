#pragma once
// The window's timers behind a small interface, so that tests can run the countdown to the
// restart on a clock they advance instead of waiting for it.

#include <QObject>

// A repeating timer: after start(), timeout() every interval until stop().
class WindowTimer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();
};

class TimerSource
{
public:
    virtual ~TimerSource() = default;
    // A stopped timer of the given interval, owned by parent.
    virtual WindowTimer *createTimer(int intervalMs, QObject *parent) = 0;
};

// Timers on the event loop's clock (QTimer).
TimerSource &systemTimers();
