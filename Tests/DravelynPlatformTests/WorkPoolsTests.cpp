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
