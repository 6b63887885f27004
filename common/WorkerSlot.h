#pragma once
// The program's one worker slot: one job at a time on a task runner's thread, with blocking
// hand-overs to the UI thread that are still served while the UI thread waits for it.

#include "common/TaskRunner.h"

#include <atomic>
#include <functional>
#include <memory>
#include <QObject>

class WorkerThread;
using WorkerJob = std::function<void(WorkerThread *)>;

// One job's run. Not a thread of its own: the job runs as a task of the runner inside, and its
// hand-overs reach the UI thread as that task's posts. An object of the UI thread, which jobs
// may use as the context of their own queued calls there.
class WorkerThread : public QObject
{
    Q_OBJECT
public:
    explicit WorkerThread(QObject *parent = nullptr) : QObject(parent) {}
    ~WorkerThread() override; // requests the stop and waits, serving hand-overs

    // The job to run; set before start().
    void setJob(WorkerJob job) { m_job = std::move(job); }
    // Runs the job. A job always runs, even when its stop was asked for first: its end step
    // (the export button, the slot's flag) must happen on every way out.
    void start();
    // Set when the job is started; the job clears it in its end step, the run at its end.
    bool jobRunning() const { return m_jobRunning; }
    void setJobRunning(bool running) { m_jobRunning = running; }

    void requestStop() { m_stop = true; }
    bool stopRequested() const { return m_stop; }

    // Waits for the job's end, at most msecs (-1: as long as it takes); true when it has ended
    // (or never started). Serves no hand-overs: see stopAndWait.
    bool wait(int msecs = -1) const { return m_task.wait(msecs); }

    // Worker side: runs fn on the UI thread and waits for it; directly when already there.
    void synchronize(const std::function<void()> &fn);
    // UI side: stop request, then wait for the job's end while carrying out its hand-overs.
    void stopAndWait();
    // UI side: carries out pending hand-overs now.
    void serveHandOvers() { m_runner.deliver(); }

private:
    WorkerJob m_job;
    std::atomic<bool> m_jobRunning{false};
    std::atomic<bool> m_stop{false};
    // Set by the job's task before the job runs; hand-overs are its posts.
    TaskContext *m_context = nullptr;
    // After the members above: its thread is joined before any of them goes.
    TaskRunner m_runner{1};
    TaskHandle m_task;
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
    // Releases the previous worker (stop, wait), then runs job on a new one.
    void startWorker(WorkerJob job);
    WorkerThread *worker() const { return m_worker.get(); }
    // Stop request and wait; the slot is empty afterwards.
    void release();

private:
    std::unique_ptr<WorkerThread> m_worker;
};
