#pragma once
// Background work: a task runs on a thread of its runner with a cancel token and hands its
// progress and its result to the runner's thread (the UI thread) by queued calls. A task gets
// what it works on by value when it starts; it never reaches into a window.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <QObject>
#include <QString>
#include <thread>
#include <unordered_map>
#include <vector>

class TaskRunner;

// What a running task sees: whether it should stop, and a way to the runner's thread.
class TaskContext
{
public:
    bool isCancelled() const { return m_cancel->load(std::memory_order_relaxed); }
    // For code that takes a flag (HttpLimits::cancel and the like).
    const std::atomic<bool> &cancelFlag() const { return *m_cancel; }
    // Runs fn on the runner's thread, in posting order. Nothing is delivered after the task
    // was cancelled, or once the runner is gone.
    void post(std::function<void()> fn);
    // As post, but an undelivered call of the same slot is replaced: a progress report that the
    // UI thread has not shown yet is worth nothing once a newer one exists.
    void postLatest(int slot, std::function<void()> fn);

private:
    friend class TaskRunner;
    TaskContext(TaskRunner *runner, quint64 id, std::shared_ptr<std::atomic<bool>> cancel)
        : m_runner(runner), m_id(id), m_cancel(std::move(cancel))
    {
    }
    TaskRunner *m_runner;
    quint64 m_id;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

// The owner's hold on one task. Copies share the task; dropping every copy does not stop it.
class TaskHandle
{
public:
    TaskHandle() = default;
    bool isValid() const { return bool(m_state); }
    // Asks the task to stop; its result and later posts are not delivered.
    void cancel() const;
    bool isCancelled() const;
    // The task's work function has returned (or the task never ran, being cancelled first).
    bool isFinished() const;
    // Waits for isFinished; false when msecs ran out first (-1 waits as long as it takes). Does
    // not deliver posts: call from the runner's thread only where no post is awaited.
    bool wait(int msecs = -1) const;

private:
    friend class TaskRunner;
    struct State
    {
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        bool finished = false;
    };
    std::shared_ptr<State> m_state;
};

class TaskRunner : public QObject
{
    Q_OBJECT
public:
    // At most maxThreads tasks run at once; the rest wait their turn in start order.
    explicit TaskRunner(int maxThreads = 1, QObject *parent = nullptr);
    // Cancels every task and waits for them; undelivered posts are dropped.
    ~TaskRunner() override;

    // Runs work on a thread of the runner. done, when given, runs on the runner's thread after
    // every post of the task, unless the task was cancelled.
    TaskHandle start(std::function<void(TaskContext &)> work, std::function<void()> done = {});

    // The same for work that gives a result.
    template <typename Result>
    TaskHandle run(std::function<Result(TaskContext &)> work, std::function<void(Result)> done)
    {
        auto result = std::make_shared<std::optional<Result>>();
        return start([work = std::move(work), result](TaskContext &ctx) { *result = work(ctx); },
                     [done = std::move(done), result] {
                         if (*result)
                             done(std::move(**result));
                     });
    }

    void cancelAll();
    // Waits for every task; delivers nothing meanwhile.
    void waitForDone();
    // Tasks started and not yet finished.
    int activeCount() const;

    // Runs the posts that have arrived; the runner's thread does this from its event loop, a
    // caller that waits without one may do it itself.
    Q_INVOKABLE void deliver();

private:
    friend class TaskContext;
    struct Post
    {
        quint64 task;
        int slot; // -1: not replaceable
        std::function<void()> fn;
    };
    void enqueue(quint64 task, int slot, std::function<void()> fn);
    void runThread();

    // The runner's own threads, made as work comes (at most m_maxThreads), kept until its end:
    // plain standard threads and locks, which a race detector sees through (Qt's pool it cannot).
    const int m_maxThreads;
    std::mutex m_workMutex;
    std::condition_variable m_workCv; // work came, or the runner ends
    std::condition_variable m_idleCv; // a task ended
    std::deque<std::function<void()>> m_work;
    std::vector<std::thread> m_threads;
    int m_idle = 0;
    int m_busy = 0;
    bool m_ending = false;
    mutable std::mutex m_mutex;
    std::deque<Post> m_posts;
    std::unordered_map<quint64, std::shared_ptr<TaskHandle::State>> m_tasks;
    quint64 m_nextId = 1;
    bool m_closing = false;
};

// Lets the calling thread give way to the UI thread when both want the processor: work that a
// window waits on only as a whole (reading a card, encoding a capture) runs at this niceness.
// Per thread on Linux; elsewhere nothing changes.
void lowerThisThreadsPriority(int niceness = 10);
