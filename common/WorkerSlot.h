#pragma once
// The program's one worker slot: a thread that runs one job at a time, with blocking
// hand-overs to the UI thread that are still served while the UI thread waits for it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <QThread>

class WorkerThread;
using WorkerJob = std::function<void(WorkerThread *)>;

class WorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkerThread(QObject *parent = nullptr);
    ~WorkerThread() override; // requests the stop and waits, serving hand-overs

    // The job to run; set before start().
    void setJob(WorkerJob job) { m_job = std::move(job); }
    // Set when the job is started; the job clears it in its end step, the thread at its end.
    bool jobRunning() const { return m_jobRunning; }
    void setJobRunning(bool running) { m_jobRunning = running; }

    void requestStop() { requestInterruption(); }
    bool stopRequested() const { return isInterruptionRequested(); }

    // Worker side: runs fn on the UI thread and waits for it; directly when already there.
    void synchronize(const std::function<void()> &fn);
    // UI side: stop request, then wait for the thread's end while carrying out its hand-overs.
    void stopAndWait();
    // UI side: carries out pending hand-overs now.
    Q_INVOKABLE void serveHandOvers();

protected:
    void run() override;

private:
    struct Call
    {
        std::function<void()> fn;
        bool done = false;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Call *> m_calls;
    WorkerJob m_job;
    std::atomic<bool> m_jobRunning{false};
};

enum class WorkerState
{
    Idle,
    Stopping,
    Busy
};

class WorkerSlot
{
public:
    WorkerSlot() = default;
    ~WorkerSlot() { release(); }
    WorkerSlot(const WorkerSlot &) = delete;
    WorkerSlot &operator=(const WorkerSlot &) = delete;

    WorkerState state() const;
    // Releases the previous worker (stop, wait), then runs job on a new thread.
    void startWorker(WorkerJob job);
    WorkerThread *worker() const { return m_worker.get(); }
    // Stop request and wait; the slot is empty afterwards.
    void release();

private:
    std::unique_ptr<WorkerThread> m_worker;
};
