/*
 * Tests TaskRunner: work runs on pool threads, while its posts and its result are delivered in
 * order on the runner's own thread. start returns a TaskHandle used to cancel, wait and query
 * state, and run<T> adds a result callback. After a cancel, including the one made when the runner
 * ends, posts and the completion callback are dropped; a thrown exception drops the result.
 * deliver() hands over pending posts on demand, and postLatest keeps only the newest undelivered
 * post for a key.
 */
#include "common/TaskRunner.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QThread>

#include <atomic>
#include <vector>

// The five posts and then the result arrive in order, all on the test's thread, while the work
// itself ran elsewhere; activeCount is back to zero once the result is in.
TEST(TaskRunner, PostsAndTheResultArriveOnTheRunnersThreadInOrder)
{
    TaskRunner runner;
    std::vector<int> seen;
    std::vector<Qt::HANDLE> threads;
    Qt::HANDLE workThread = nullptr;
    bool done = false;
    runner.run<int>(
        [&](TaskContext &ctx) {
            workThread = QThread::currentThreadId();
            for (int i = 0; i < 5; ++i)
                ctx.post([&, i] {
                    seen.push_back(i);
                    threads.push_back(QThread::currentThreadId());
                });
            return 42;
        },
        [&](int result) {
            seen.push_back(result);
            done = true;
        });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 42}));
    for (Qt::HANDLE t : threads)
        EXPECT_EQ(t, QThread::currentThreadId());
    EXPECT_NE(workThread, QThread::currentThreadId());
    EXPECT_EQ(runner.activeCount(), 0);
}

TEST(TaskRunner, ACancelledTaskStopsAndDeliversNothingMore)
{
    TaskRunner runner;
    std::atomic<bool> started{false};
    std::atomic<int> loops{0};
    int delivered = 0;
    bool done = false;
    TaskHandle h = runner.start(
        [&](TaskContext &ctx) {
            started = true;
            // Spins until the cancel is seen, counting loops to show the work really ran before
            // it.
            while (!ctx.isCancelled()) {
                ++loops;
                QThread::msleep(1);
            }
            ctx.post([&] { ++delivered; }); // after the cancel: dropped
        },
        [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    h.cancel();
    ASSERT_TRUE(h.wait(5000));
    // deliver() and processEvents flush anything still pending, so delivered staying 0 shows the
    // post was dropped, not just late.
    runner.deliver();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.isCancelled());
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(done);
    EXPECT_GT(loops.load(), 0);
}

TEST(TaskRunner, UndeliveredProgressIsReplacedByTheLatest)
{
    // The UI thread is busy while the task reports 1,000 times: it must then see a handful of
    // reports ending in the last one, not a backlog of a thousand.
    TaskRunner runner;
    std::vector<int> progress;
    TaskHandle h = runner.start([&](TaskContext &ctx) {
        for (int i = 1; i <= 1000; ++i)
            ctx.postLatest(0, [&progress, i] { progress.push_back(i); });
    });
    ASSERT_TRUE(h.wait(5000));
    runner.deliver();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1000);
    EXPECT_EQ(progress.size(), 1u);
}

TEST(TaskRunner, RunsNoMoreTasksAtOnceThanItsThreads)
{
    for (int threads : {1, 3}) {
        TaskRunner runner(threads);
        std::atomic<int> now{0}, most{0};
        int finished = 0;
        for (int i = 0; i < 8; ++i)
            runner.start(
                [&](TaskContext &) {
                    // Records the peak number of tasks running at once. compare_exchange_weak
                    // reloads m on failure, so the loop ends once most holds n or more; the 20 ms
                    // sleep makes overlap likely wherever threads allow it.
                    const int n = ++now;
                    int m = most.load();
                    while (n > m && !most.compare_exchange_weak(m, n)) {
                    }
                    QThread::msleep(20);
                    --now;
                },
                [&] { ++finished; });
        ASSERT_TRUE(waitUntil([&] { return finished == 8; })) << threads;
        EXPECT_LE(most.load(), threads);
        EXPECT_GE(most.load(), 1);
    }
}

TEST(TaskRunner, EndingTheRunnerCancelsAndWaitsForItsTasks)
{
    std::atomic<bool> started{false}, sawCancel{false};
    bool done = false;
    TaskHandle h;
    {
        TaskRunner runner;
        h = runner.start(
            [&](TaskContext &ctx) {
                started = true;
                while (!ctx.isCancelled())
                    QThread::msleep(1);
                sawCancel = true;
                ctx.post([&] { done = true; });
            },
            [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    }
    // Leaving the scope destroyed the runner, which cancelled the task and waited for it. The loop
    // saw the cancel, the handle that outlives the runner reports finished, and neither the post
    // nor the completion callback runs.
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(h.isFinished());
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

TEST(TaskRunner, AFailingTaskDeliversNoResultAndTheRunnerGoesOn)
{
    TaskRunner runner;
    bool firstDone = false, secondDone = false;
    // The thrown exception ends this task without a result, yet the runner still completes the
    // next task; waitForDone lets both end before the checks.
    runner.run<int>([](TaskContext &) -> int { throw std::runtime_error("bad file"); },
                    [&](int) { firstDone = true; });
    runner.run<int>([](TaskContext &) { return 1; }, [&](int) { secondDone = true; });
    ASSERT_TRUE(waitUntil([&] { return secondDone; }));
    runner.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(firstDone);
    EXPECT_EQ(runner.activeCount(), 0);
}
