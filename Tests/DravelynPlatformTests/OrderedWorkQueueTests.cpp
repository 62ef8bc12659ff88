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

// Item 0 cannot finish before item 1 has: the prefix stays at 0 meanwhile
// and then jumps to 2.
TEST(OrderedWorkQueue, ALaterItemFinishingFirstDoesNotAdvanceThePrefix)
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    std::mutex lock;
    std::condition_variable released;
    bool secondDone = false;
    std::vector<std::size_t> prefixes;
    OrderedWorkQueue queue(&pool, 1);
    queue.push([&] {
        std::unique_lock<std::mutex> held(lock);
        released.wait(held, [&] { return secondDone; });
    });
    queue.push([&] {
        std::lock_guard<std::mutex> held(lock);
        secondDone = true;
        released.notify_all();
    });
    EXPECT_TRUE(queue.finish([&](std::size_t prefix) { prefixes.push_back(prefix); }));
    EXPECT_EQ(prefixes, std::vector<std::size_t>{2});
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
    std::atomic<int> ran = 0;
    int seenWhenStopped = 0;
    {
        OrderedWorkQueue queue(&pool);
        for (int i = 0; i < 2000; ++i)
            queue.push([&ran] { ++ran; });
        int asked = 0;
        EXPECT_FALSE(queue.finish({}, [&asked] { return ++asked > 3; }));
        seenWhenStopped = ran.load();
        queue.push([&ran] { ran += 1000000; }); // refused once stopped
    }
    pool.waitForDone();
    EXPECT_EQ(ran.load(), seenWhenStopped);
    EXPECT_LT(seenWhenStopped, 2000);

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
