#include "common/WorkerSlot.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <QThread>

TEST(WorkerSlot, StatesFollowTheJob)
{
    WorkerSlot slot;
    EXPECT_EQ(slot.state(), WorkerState::Idle);
    std::atomic<bool> release{false};
    slot.startWorker([&](WorkerThread *t) {
        while (!release && !t->stopRequested())
            QThread::msleep(1);
        t->setJobRunning(false);
    });
    EXPECT_EQ(slot.state(), WorkerState::Busy);
    slot.worker()->requestStop();
    EXPECT_EQ(slot.state(), WorkerState::Stopping);
    ASSERT_TRUE(waitUntil([&] { return slot.state() == WorkerState::Idle; }));
    EXPECT_TRUE(slot.worker()->wait(5000));
}

TEST(WorkerSlot, HandOversRunOnTheUiThread)
{
    WorkerSlot slot;
    Qt::HANDLE seen = nullptr;
    std::atomic<bool> done{false};
    slot.startWorker([&](WorkerThread *t) {
        t->synchronize([&] { seen = QThread::currentThreadId(); });
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(seen, QThread::currentThreadId());
}

TEST(WorkerSlot, ReleaseWhileTheJobWaitsForTheUiThreadDoesNotDeadlock)
{
    // The job hands over on every step until it sees the stop; release() must serve those
    // hand-overs while it waits, or neither side would ever move.
    WorkerSlot slot;
    std::atomic<int> steps{0};
    std::atomic<bool> finished{false};
    slot.startWorker([&](WorkerThread *t) {
        while (!t->stopRequested()) {
            t->synchronize([&] { ++steps; });
            QThread::msleep(1);
        }
        t->synchronize([&] { finished = true; }); // the end step also reaches the UI thread
        t->setJobRunning(false);
    });
    ASSERT_TRUE(waitUntil([&] { return steps > 3; }));
    slot.release(); // no event loop runs here: only release() can serve the hand-overs
    EXPECT_TRUE(finished);
    EXPECT_EQ(slot.worker(), nullptr);
    EXPECT_EQ(slot.state(), WorkerState::Idle);
}

TEST(WorkerSlot, StartingAgainReleasesThePreviousWorker)
{
    WorkerSlot slot;
    std::atomic<bool> firstStopped{false};
    slot.startWorker([&](WorkerThread *t) {
        while (!t->stopRequested())
            QThread::msleep(1);
        firstStopped = true;
    });
    std::atomic<bool> secondRan{false};
    slot.startWorker([&](WorkerThread *) { secondRan = true; });
    EXPECT_TRUE(firstStopped); // startWorker waited for it
    ASSERT_TRUE(waitUntil([&] { return secondRan.load(); }));
    ASSERT_TRUE(waitUntil([&] { return slot.state() == WorkerState::Idle; }));
}

TEST(WorkerSlot, AFailingJobStillClearsRunning)
{
    WorkerSlot slot;
    slot.startWorker([](WorkerThread *) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(waitUntil([&] { return slot.state() == WorkerState::Idle; }));
}

TEST(WorkerSlot, AJobRunsItsEndStepEvenWhenStoppedAtOnce)
{
    // The export's end step (its button, the slot's flag) belongs to the job: a stop asked for
    // right after the start, most often before the job's thread has picked it up, must still let
    // the job run to its end.
    for (int round = 0; round < 20; ++round) {
        WorkerSlot slot;
        std::atomic<bool> ended{false};
        slot.startWorker([&](WorkerThread *t) {
            t->synchronize([] {});
            ended = true;
            t->setJobRunning(false);
        });
        slot.worker()->requestStop();
        slot.release();
        EXPECT_TRUE(ended) << "round " << round;
        EXPECT_EQ(slot.state(), WorkerState::Idle);
    }
}
