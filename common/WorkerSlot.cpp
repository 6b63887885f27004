#include "common/WorkerSlot.h"

#include <QCoreApplication>
#include <QThread>

WorkerThread::WorkerThread(QObject *parent) : QObject(parent) {}

WorkerThread::~WorkerThread()
{
    stopAndWait();
}

void WorkerThread::start()
{
    // The stop is the job's own flag, not the task's cancel token: a cancelled task would never
    // run, and the job's end step with it.
    m_task = m_runner.start([this](TaskContext &) {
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
    Call call{fn};
    std::unique_lock lock(m_mutex);
    m_calls.push_back(&call);
    // Delivered by the UI thread's event loop; stopAndWait serves the queue itself. Called by
    // name, so that no data of ours travels in Qt's event: the call itself is under m_mutex,
    // where a race detector sees it handed over. The event is posted under the lock too: the UI
    // thread takes the lock before it is done with the event, so a race detector also sees the
    // event made before Qt deletes it (Qt's own queue lock is invisible to one).
    QMetaObject::invokeMethod(this, "serveHandOvers", Qt::QueuedConnection);
    m_cv.wait(lock, [&] { return call.done; });
}

void WorkerThread::serveHandOvers()
{
    for (;;) {
        Call *call = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return;
            call = m_calls.front();
            m_calls.pop_front();
        }
        try {
            call->fn();
        } catch (...) {
            // The worker waits for this call; it must be released whatever happened.
        }
        {
            std::lock_guard lock(m_mutex);
            call->done = true;
        }
        m_cv.notify_all();
    }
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
