#pragma once
// The video window's timers (hiding the full-screen bar, hiding the capture message): switching
// one on while it is on changes nothing, so a running interval is never restarted; it fires every
// interval while on. They run on the event loop's clock, or on a clock a test advances by hand.

#include <QObject>
#include <QTimer>

class SteppedClock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    qint64 nowMs() const { return m_nowMs; }
    // Moves the time on; timers on this clock fire for every interval that has passed.
    void advance(qint64 ms);

signals:
    void advanced();

private:
    qint64 m_nowMs = 0;
};

class WindowTimer : public QObject
{
    Q_OBJECT
public:
    WindowTimer(int intervalMs, QObject *parent = nullptr);

    int interval() const { return m_intervalMs; }
    bool isEnabled() const { return m_enabled; }
    // Switching on a timer that is on changes nothing: its interval runs on from when it began.
    void setEnabled(bool on);
    // nullptr: the event loop's clock. A timer that is on starts its interval again.
    void setClock(SteppedClock *clock);

signals:
    void timeout();

private:
    void start();
    void onClockAdvanced();

    int m_intervalMs;
    bool m_enabled = false;
    QTimer m_timer;
    SteppedClock *m_clock = nullptr;
    QMetaObject::Connection m_clockConnection;
    qint64 m_dueMs = 0;
};
