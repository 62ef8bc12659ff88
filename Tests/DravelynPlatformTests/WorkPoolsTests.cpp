// The program's work runs on pools of its own: Qt's global pool, on which the
// painting of the window waits, always has a thread free.

#include "DravelynPlatform/OrderedWorkQueue.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/WorkPools.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

using namespace dravelyn;

namespace {

// Where a task ran.
struct Placement {
    std::atomic<int> onCompute{0};
    std::atomic<int> onGlobal{0};

    void note()
    {
        if (computePool().contains(QThread::currentThread()))
            ++onCompute;
        if (QThreadPool::globalInstance()->contains(QThread::currentThread()))
            ++onGlobal;
    }
};

// Long enough for any thread to start on a loaded machine: the tests never
// wait this long unless the work is stuck.
constexpr int kStuckMs = 60000;

} // namespace

TEST(WorkPools, AreTheProgramsOwnAndStayDistinct)
{
    EXPECT_NE(&computePool(), QThreadPool::globalInstance());
    EXPECT_NE(&blockingPool(), QThreadPool::globalInstance());
    EXPECT_NE(&computePool(), &blockingPool());
    EXPECT_EQ(&computePool(), &computePool());
    EXPECT_EQ(computePool().maxThreadCount(), QThread::idealThreadCount());
    EXPECT_GE(blockingPool().maxThreadCount(), computePool().maxThreadCount());
}

TEST(WorkPools, QtsOwnPoolStaysFreeWhileEveryHelperOfAGroupIsBusy)
{
    // Every helper the group may start holds its thread until the end: as
    // a long scan's tasks did. A task of Qt's global pool must still start
    // at once, as the painting of the window needs it to.
    waitForWorkPools();
    const int helpers = computePool().maxThreadCount();
    QSemaphore started;
    QSemaphore gate;
    Placement placement;
    bool allStarted = false;
    bool globalStartedAtOnce = false;
    {
        TaskGroup group;
        group.spawn([&] {
            for (int i = 0; i < helpers; ++i)
                group.spawn([&] {
                    placement.note();
                    started.release();
                    gate.acquire();
                });
            allStarted = started.tryAcquire(helpers, kStuckMs);
            QSemaphore ran;
            globalStartedAtOnce = QThreadPool::globalInstance()->tryStart([&ran] { ran.release(); });
            if (globalStartedAtOnce)
                ran.acquire();
            gate.release(helpers);
        });
        group.wait();
    }
    ASSERT_TRUE(allStarted);
    EXPECT_TRUE(globalStartedAtOnce);
    EXPECT_EQ(placement.onCompute.load(), helpers);
    EXPECT_EQ(placement.onGlobal.load(), 0);
}

TEST(WorkPools, AQueuesHelpersRunOnTheComputePool)
{
    waitForWorkPools();
    const int helpers = std::max(1, computePool().maxThreadCount() - 1);
    QSemaphore started;
    QSemaphore gate;
    Placement placement;
    OrderedWorkQueue queue;
    // The queuing thread runs nothing before finish(): every item taken
    // until then ran on a helper.
    for (int i = 0; i < helpers; ++i)
        queue.push([&] {
            placement.note();
            started.release();
            gate.acquire();
        });
    const bool allStarted = started.tryAcquire(helpers, kStuckMs);
    gate.release(helpers);
    EXPECT_TRUE(queue.finish({}));
    ASSERT_TRUE(allStarted);
    EXPECT_EQ(placement.onCompute.load(), helpers);
    EXPECT_EQ(placement.onGlobal.load(), 0);
}

TEST(WorkPools, AHelperGivesItsThreadBackWhileTheGroupStillHasWork)
{
    // A pool of one thread, taken by the one helper of a group whose work
    // goes on until the pool's other work has run: only a helper that gives
    // its thread back between two tasks lets it run.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<bool> stop{false};
    QSemaphore helperStarted;
    QSemaphore otherRan;
    bool otherRanMeanwhile = false;
    {
        TaskGroup group(&pool, 1);
        std::function<void()> next = [&] {
            if (stop.load())
                return;
            QThread::msleep(1);
            group.spawn(next);
        };
        group.spawn([&] {
            group.spawn([&] {
                helperStarted.release();
                next();
            });
            // This thread stays here, so that the helper alone runs the work.
            if (helperStarted.tryAcquire(1, kStuckMs)) {
                pool.start([&] { otherRan.release(); });
                otherRanMeanwhile = otherRan.tryAcquire(1, kStuckMs);
            }
            stop = true;
        });
        group.wait();
    }
    pool.waitForDone();
    EXPECT_TRUE(otherRanMeanwhile);
}

namespace {

// Starts a chain of `length` tasks that alternate between the pools, the
// first on `first`; the last one works a moment and then notes that it ended.
void startChain(QThreadPool& first, int length, std::shared_ptr<std::atomic<bool>> ended)
{
    QThreadPool& other = &first == &blockingPool() ? computePool() : blockingPool();
    first.start([&other, length, ended = std::move(ended)]() mutable {
        if (length > 1) {
            startChain(other, length - 1, std::move(ended));
            return;
        }
        QThread::usleep(50);
        ended->store(true);
    });
}

} // namespace

TEST(WorkPools, TheWaitOutlastsChainsThatCrossThePools)
{
    // A blocking task starts a compute task that starts a blocking task, and
    // longer chains: the wait returns only once the last task has ended.
    int early = 0;
    int rounds = 0;
    for (int round = 0; round < 400; ++round) {
        for (int length : {3, 4, 7}) {
            QThreadPool& first = length % 2 == 1 ? blockingPool() : computePool();
            auto ended = std::make_shared<std::atomic<bool>>(false);
            startChain(first, length, ended);
            waitForWorkPools();
            early += !ended->load();
            ++rounds;
        }
    }
    EXPECT_EQ(early, 0) << "of " << rounds << " chains";
}

TEST(WorkPools, ABoundedWaitGivesUpOnATaskThatDoesNotEnd)
{
    waitForWorkPools();
    // The stuck task is the end of a chain that began on the other pool.
    QSemaphore started;
    QSemaphore gate;
    computePool().start([&] {
        blockingPool().start([&] {
            started.release();
            gate.acquire();
        });
    });
    ASSERT_TRUE(started.tryAcquire(1, kStuckMs));
    EXPECT_FALSE(waitForWorkPools(QDeadlineTimer(50)));
    EXPECT_FALSE(waitForWorkPools(QDeadlineTimer(0)));
    gate.release();
    EXPECT_TRUE(waitForWorkPools(QDeadlineTimer(kStuckMs)));
    EXPECT_EQ(blockingPool().activeThreadCount(), 0);
}
