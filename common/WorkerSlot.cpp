#include "common/WorkerSlot.h"

#include <condition_variable>
#include <mutex>
#include <QCoreApplication>
#include <QThread>

WorkerThread::~WorkerThread()
{
    stopAndWait();
}

void WorkerThread::start()
{
    // The stop is the job's own flag, not the task's cancel token: a cancelled task would never
    // run, and the job's end step with it; nor would its hand-overs be delivered.
    m_task = m_runner.start([this](TaskContext &ctx) {
        m_context = &ctx;
        try {
            if (m_job)
                m_job(this);
        } catch (...) {
            // A job's failure must not take the program down; its end step has run by now.
        }
        m_jobRunning.store(false, std::memory_order_release);
    });
}

void WorkerThread::synchronize(const std::function<void()> &fn)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        fn();
        return;
    }
    struct Call
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    } call;
    // Delivered by the UI thread's event loop, or by stopAndWait while it waits. The task is
    // never cancelled and its runner outlives the job, so every post is delivered.
    m_context->post([&call, &fn] {
        try {
            fn();
        } catch (...) {
            // The worker waits for this call; it must be released whatever happened.
        }
        // Told under the lock: the worker may return, and end call with it, as soon as it
        // sees done, so the notification must be over by then.
        std::lock_guard lock(call.mutex);
        call.done = true;
        call.cv.notify_all();
    });
    std::unique_lock lock(call.mutex);
    call.cv.wait(lock, [&] { return call.done; });
}

void WorkerThread::stopAndWait()
{
    requestStop();
    while (!m_task.wait(5))
        serveHandOvers();
    serveHandOvers();
}

WorkerState WorkerSlot::state() const
{
    if (!m_worker || !m_worker->jobRunning())
        return WorkerState::Idle;
    return m_worker->stopRequested() ? WorkerState::Stopping : WorkerState::Busy;
}

void WorkerSlot::startWorker(WorkerJob job)
{
    release();
    m_worker = std::make_unique<WorkerThread>();
    m_worker->setJob(std::move(job));
    m_worker->setJobRunning(true);
    m_worker->start();
}

void WorkerSlot::release()
{
    if (m_worker) {
        m_worker->stopAndWait();
        m_worker.reset();
    }
}
