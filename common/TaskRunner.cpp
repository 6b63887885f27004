/*
 * Runs work functions on a small pool of threads and carries their results back to the thread that
 * owns the TaskRunner through queued calls of deliver. start records each task's shared state,
 * queues a job, and adds a thread when none is idle and the pool is below its cap. The job runs
 * work with a TaskContext, then posts done in the finishing slot. enqueue collects posts, merging
 * repeats of one numbered slot, and deliver runs them in order, skipping those of cancelled or
 * unknown tasks.
 */
#include "common/TaskRunner.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {
// The slot of a task's last post: its done step, which also ends the runner's record of it.
constexpr int kFinishSlot = -2;
// The slot of a plain post, which is always queued on its own and never merged.
constexpr int kPlainSlot = -1;
} // namespace

void TaskContext::post(std::function<void()> fn)
{
    if (!isCancelled())
        m_runner->enqueue(m_id, kPlainSlot, std::move(fn));
}

void TaskContext::postLatest(int slot, std::function<void()> fn)
{
    // Negative slots are raised to 0, so they cannot collide with the two reserved values.
    if (!isCancelled())
        m_runner->enqueue(m_id, qMax(0, slot), std::move(fn));
}

void TaskHandle::cancel() const
{
    if (m_state)
        m_state->cancel->store(true);
}

bool TaskHandle::isCancelled() const
{
    return m_state && m_state->cancel->load();
}

bool TaskHandle::isFinished() const
{
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool TaskHandle::wait(int msecs) const
{
    if (!m_state)
        return true;
    std::unique_lock lock(m_state->mutex);
    const auto finished = [&] { return m_state->finished; };
    // A negative msecs waits without any time limit.
    if (msecs < 0) {
        m_state->cv.wait(lock, finished);
        return true;
    }
    return m_state->cv.wait_for(lock, std::chrono::milliseconds(msecs), finished);
}

TaskRunner::TaskRunner(int maxThreads, QObject *parent)
    : QObject(parent), m_maxThreads(qMax(1, maxThreads))
{
}

TaskRunner::~TaskRunner()
{
    {
        std::lock_guard lock(m_mutex);
        // Set first, so that posts made while the remaining jobs wind down are dropped instead of
        // queued.
        m_closing = true;
    }
    cancelAll();
    // Waits until the queue is empty and no job runs; only then are the threads told to end.
    waitForDone();
    {
        std::lock_guard lock(m_workMutex);
        m_ending = true;
    }
    m_workCv.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void TaskRunner::runThread()
{
    std::unique_lock lock(m_workMutex);
    for (;;) {
        ++m_idle;
        // m_idle counts the threads waiting here; start reads it to decide whether a new thread is
        // needed.
        m_workCv.wait(lock, [this] { return m_ending || !m_work.empty(); });
        --m_idle;
        // Jobs are still taken after m_ending is set, so a thread returns only once the queue is
        // empty.
        if (m_work.empty())
            return; // ending, and nothing left
        std::function<void()> job = std::move(m_work.front());
        m_work.pop_front();
        ++m_busy;
        // The job runs unlocked, so other threads can take work and start can queue jobs
        // meanwhile.
        lock.unlock();
        job();
        lock.lock();
        --m_busy;
        // Wakes waitForDone so it can check again for an empty queue with no busy job.
        m_idleCv.notify_all();
    }
}

TaskHandle TaskRunner::start(std::function<void(TaskContext &)> work, std::function<void()> done)
{
    TaskHandle handle;
    handle.m_state = std::make_shared<TaskHandle::State>();
    quint64 id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_tasks.emplace(id, handle.m_state);
    }
    auto state = handle.m_state;
    auto job = [this, id, state, work = std::move(work), done = std::move(done)]() mutable {
        TaskContext ctx(this, id, state->cancel);
        // A task cancelled before it began skips work, but done is still posted, so its record is
        // removed.
        if (!ctx.isCancelled()) {
            try {
                work(ctx);
            } catch (...) {
                // One task's failure must not take the program down; it delivers no result.
                state->cancel->store(true);
            }
        }
        // The done post is queued before finished is set, so a wait that returns true finds the
        // done step already queued.
        enqueue(id, kFinishSlot, std::move(done));
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        state->cv.notify_all();
    };
    {
        std::lock_guard lock(m_workMutex);
        m_work.push_back(std::move(job));
        // Example: with maxThreads 2, one busy thread and none idle, a second thread is made; a
        // further start then only queues its job.
        if (m_idle == 0 && int(m_threads.size()) < m_maxThreads)
            m_threads.emplace_back([this] { runThread(); });
    }
    m_workCv.notify_one();
    return handle;
}

void TaskRunner::cancelAll()
{
    std::lock_guard lock(m_mutex);
    for (auto &[id, state] : m_tasks)
        state->cancel->store(true);
}

void TaskRunner::waitForDone()
{
    std::unique_lock lock(m_workMutex);
    m_idleCv.wait(lock, [this] { return m_work.empty() && m_busy == 0; });
}

int TaskRunner::activeCount() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &[id, state] : m_tasks) {
        std::lock_guard stateLock(state->mutex);
        n += state->finished ? 0 : 1;
    }
    return n;
}

void TaskRunner::enqueue(quint64 task, int slot, std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return;
    if (slot >= 0) {
        for (Post &p : m_posts) {
            if (p.task == task && p.slot == slot) {
                p.fn = std::move(fn);
                return;
            }
        }
    }
    // Example: two postLatest calls on slot 0 before deliver runs leave one post, in the first
    // one's place, holding the second function.
    m_posts.push_back({task, slot, std::move(fn)});
    // Posted under the lock that deliver() takes first: a race detector then sees the post made
    // before the event is handled (Qt's own queue lock is invisible to one).
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void TaskRunner::deliver()
{
    for (;;) {
        Post post;
        bool cancelled = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_posts.empty())
                return;
            post = std::move(m_posts.front());
            m_posts.pop_front();
            const auto it = m_tasks.find(post.task);
            // Cancellation is checked at delivery, so a post queued before cancel is still
            // dropped.
            cancelled = it == m_tasks.end() || it->second->cancel->load();
            if (post.slot == kFinishSlot && it != m_tasks.end())
                m_tasks.erase(it);
        }
        // The function runs outside the lock, so it may post again or start tasks itself.
        if (!cancelled && post.fn)
            post.fn();
    }
}

void lowerThisThreadsPriority(int niceness)
{
#ifdef Q_OS_LINUX
    // gettid targets only the calling thread; the result of setpriority is not checked.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
#else
    Q_UNUSED(niceness);
#endif
}
