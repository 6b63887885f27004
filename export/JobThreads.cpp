/*
 * Runs job work on threads besides the caller's. Each Helper owns one thread that sleeps on a
 * condition variable until a task is posted, runs it outside the lock and keeps any exception for
 * wait() to rethrow. Helpers creates Helper objects lazily by index, and forEach spreads the
 * indices of one call over them and the calling thread.
 */
#include "export/JobThreads_p.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace exportjob {

namespace {

// Threads besides the job's own that compare the rows of a batch (the machine may have 2 cores).
constexpr int kProbeHelpers = 1;

} // namespace

Helper::Helper() : m_thread([this] { loop(); }) {}

Helper::~Helper()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void Helper::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_task = std::move(task);
        m_busy = true;
    }
    m_cv.notify_all();
}

void Helper::wait()
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_busy; });
    if (std::exception_ptr e = std::exchange(m_error, nullptr))
        std::rethrow_exception(e);
}

void Helper::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Wakes for a task or for quit; a task that is posted before quit still runs first, so the
        // destructor's join waits for it.
        m_cv.wait(lock, [this] { return m_busy || m_quit; });
        if (!m_busy)
            return;
        std::function<void()> task = std::move(m_task);
        // Unlocked while the task runs, so that wait() and the destructor can take the mutex
        // meanwhile.
        lock.unlock();
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_error = error;
        m_busy = false;
        m_cv.notify_all();
    }
}

void Helpers::forEach(int n, const std::function<void(int)> &fn)
{
    std::atomic<int> next{0};
    auto drain = [&] {
        // The atomic increment hands out each index exactly once: with n = 3 and one helper, the
        // caller and the helper take 0, 1 and 2 in whatever split the timing gives.
        for (int i = next++; i < n; i = next++)
            fn(i);
    };
    // With n = 1 there is no helper, so a single item runs on the caller alone; with n <= 0 the
    // count is negative and the loop posts nothing.
    const int helpers = std::min(kProbeHelpers, n - 1);
    for (int h = 0; h < helpers; ++h)
        at(h)->post(drain);
    std::exception_ptr error;
    try {
        drain();
    } catch (...) {
        error = std::current_exception();
        // Pushing next to n makes the helpers stop claiming new indices once the caller has
        // failed.
        next = n;
    }
    for (int h = 0; h < helpers; ++h) {
        try {
            at(h)->wait();
        } catch (...) {
            // Only the first exception is kept; the helpers are still all waited for, because
            // drain refers to this frame's locals.
            error = error ? error : std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

Helper *Helpers::at(int h)
{
    while (int(m_helpers.size()) <= h)
        m_helpers.push_back(std::make_unique<Helper>());
    return m_helpers[size_t(h)].get();
}

} // namespace exportjob
