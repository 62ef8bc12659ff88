// Work run side by side with its finished prefix known in queue order.

#include "DravelynPlatform/OrderedWorkQueue.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace dravelyn;

TEST(OrderedWorkQueue, RunsEveryItemAndReportsAGrowingPrefix)
{
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    std::vector<int> done(500, 0);
    std::vector<std::size_t> prefixes;
    {
        OrderedWorkQueue queue(&pool);
        for (std::size_t i = 0; i < done.size(); ++i)
            queue.push([&done, i] { done[i] += 1; });
        EXPECT_TRUE(queue.finish([&](std::size_t prefix) { prefixes.push_back(prefix); }));
        EXPECT_EQ(queue.finishedPrefix(), done.size());
    }
    for (int count : done)
        EXPECT_EQ(count, 1);
    ASSERT_FALSE(prefixes.empty());
    EXPECT_EQ(prefixes.back(), done.size());
    for (std::size_t i = 1; i < prefixes.size(); ++i)
        EXPECT_GT(prefixes[i], prefixes[i - 1]);
}

// While item 0 is held, the later items run and finish on other threads,
// and the prefix stays at 0; once item 0 is let go it covers them all.
TEST(OrderedWorkQueue, ALaterItemFinishingFirstDoesNotAdvanceThePrefix)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int laterDone = 0;
    std::vector<std::size_t> prefixes;
    OrderedWorkQueue queue(&pool, 3);
    queue.push([&] {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return released; });
    });
    for (int i = 0; i < 5; ++i)
        queue.push([&] {
            std::lock_guard<std::mutex> held(lock);
            ++laterDone;
            changed.notify_all();
        });
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return laterDone == 5; });
    }
    EXPECT_EQ(queue.finishedPrefix(), 0u);
    {
        std::lock_guard<std::mutex> held(lock);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(queue.finish([&](std::size_t prefix) { prefixes.push_back(prefix); }));
    ASSERT_FALSE(prefixes.empty());
    EXPECT_EQ(prefixes.back(), 6u);
    EXPECT_EQ(queue.finishedPrefix(), 6u);
}

// The queuing thread is the pool's only thread: no helper can ever start,
// and finish() runs everything itself.
TEST(OrderedWorkQueue, AFullPoolCannotDeadlockIt)
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    const int ran = QtConcurrent::run(&pool, [&pool] {
                        std::atomic<int> count = 0;
                        OrderedWorkQueue queue(&pool);
                        for (int i = 0; i < 20; ++i)
                            queue.push([&count] { ++count; });
                        queue.finish({});
                        return count.load();
                    }).result();
    EXPECT_EQ(ran, 20);
}

TEST(OrderedWorkQueue, StoppingDropsWhatHasNotStartedAndNothingRunsAfterwards)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::atomic<int> ran = 0;
    int seenWhenStopped = 0;
    {
        OrderedWorkQueue queue(&pool, 3);
        // Every item waits at the gate, which opens only when the stop is asked:
        // at most the three items the helpers hold can run.
        for (int i = 0; i < 2000; ++i)
            queue.push([&] {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return open; });
                ++ran;
            });
        EXPECT_FALSE(queue.finish({}, [&] {
            std::lock_guard<std::mutex> held(lock);
            open = true;
            changed.notify_all();
            return true;
        }));
        seenWhenStopped = ran.load();
        queue.push([&ran] { ran += 1000000; }); // refused once stopped
    }
    pool.waitForDone();
    EXPECT_EQ(ran.load(), seenWhenStopped);
    EXPECT_LE(seenWhenStopped, 3);

    // Without helpers, a stop asked before the first item runs nothing.
    std::atomic<int> none = 0;
    OrderedWorkQueue alone(&pool, 0);
    alone.push([&none] { ++none; });
    EXPECT_FALSE(alone.finish({}, [] { return true; }));
    EXPECT_EQ(none.load(), 0);
}

TEST(OrderedWorkQueue, AnItemThatThrowsStillFinishes)
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    OrderedWorkQueue queue(&pool);
    std::atomic<int> ran = 0;
    queue.push([] { throw std::runtime_error("bad picture"); });
    queue.push([&ran] { ++ran; });
    EXPECT_TRUE(queue.finish({}));
    EXPECT_EQ(queue.finishedPrefix(), 2u);
    EXPECT_EQ(ran.load(), 1);
}
