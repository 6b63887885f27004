/*
 * Timers register with their ManualTime when made and deregister when destroyed. A ManualTime that
 * dies first cuts the link instead.
 */
#include "tests/support/ManualTime.h"

#include <algorithm>

ManualTime::Timer::Timer(ManualTime &time, int intervalMs, std::function<void()> fire)
    : m_time(&time), m_interval(intervalMs), m_fire(std::move(fire))
{
    m_time->m_timers.push_back(this);
}

ManualTime::Timer::~Timer()
{
    if (!m_time)
        return;
    auto &all = m_time->m_timers;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

qint64 ManualTime::Timer::period() const
{
    // An interval of 0 or less counts as 1 ms, so advance() cannot fire one timer forever at the
    // same moment.
    return std::max(1, m_interval);
}

void ManualTime::Timer::setInterval(int ms)
{
    m_interval = ms;
    if (m_active && m_time)
        m_due = m_time->m_elapsedMs + period();
}

void ManualTime::Timer::start()
{
    m_active = true;
    if (m_time)
        m_due = m_time->m_elapsedMs + period();
}

ManualTime::~ManualTime()
{
    for (Timer *t : m_timers)
        t->m_time = nullptr;
}

void ManualTime::advance(qint64 ms)
{
    const qint64 target = m_elapsedMs + ms;
    for (;;) {
        Timer *next = nullptr;
        // The list is rescanned each round because a firing may add or remove timers, and ties go
        // to the timer registered earlier. For example, a timer with interval 10 started at 0
        // fires at 10 and 20 during advance(25), which ends at 25 with the next firing due at 30.
        for (Timer *t : m_timers) {
            if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due))
                next = t;
        }
        if (!next)
            break;
        m_elapsedMs = next->m_due;
        // The timer is rescheduled before it fires, so a stop() or setInterval() from its own
        // callback prevails.
        next->m_due = m_elapsedMs + next->period();
        next->m_fire();
    }
    m_elapsedMs = target;
}
