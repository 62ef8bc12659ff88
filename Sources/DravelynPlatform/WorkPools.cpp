#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <limits>

namespace dravelyn {

namespace {

// Blocking work waits far more than it computes: a few more threads than
// processors keep a slow bus or a stuck read from holding up the rest.
constexpr int kMinimumBlockingThreads = 4;

// Made on first use and never deleted: destroying a pool waits for its
// threads, and a static's destructor runs too late for that.
QThreadPool* makePool(const char* name, int threads)
{
    auto* pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(threads);
    // Whichever pool is made first hooks the wait at the application's end
    // (a hook added twice would only wait twice).
    static const bool hooked = [] {
        qAddPostRoutine([] { waitForWorkPools(); });
        return true;
    }();
    static_cast<void>(hooked);
    return pool;
}

} // namespace

QThreadPool& computePool()
{
    static QThreadPool* const pool = makePool("compute", QThread::idealThreadCount());
    return *pool;
}

QThreadPool& blockingPool()
{
    static QThreadPool* const pool =
        makePool("blocking", std::max(kMinimumBlockingThreads, QThread::idealThreadCount()));
    return *pool;
}

void waitForWorkPools()
{
    waitForWorkPools(QDeadlineTimer(QDeadlineTimer::Forever));
}

bool waitForWorkPools(QDeadlineTimer deadline)
{
    // A pool with a task queued has every thread busy, so a pool is idle
    // exactly when none of its threads is. Work moves from one pool to the
    // other only while a task of it runs: the task that starts the next one
    // is still busy when the next one is queued. Each pool is waited for in
    // turn, and then both are looked at twice more in turn with nothing in
    // between: a chain could slip past those looks only by handing its work
    // over three times, each time between two looks a few instructions
    // apart. Any look that finds work starts the rounds again.
    const auto idle = [](QThreadPool& pool) { return pool.activeThreadCount() == 0; };
    const auto waitFor = [&](QThreadPool& pool) {
        const qint64 left = deadline.remainingTime(); // -1: no end
        return pool.waitForDone(left < 0 ? -1 : int(std::min<qint64>(left, std::numeric_limits<int>::max())));
    };
    for (;;) {
        if (!waitFor(computePool()) || !waitFor(blockingPool()))
            return false;
        if (idle(computePool()) && idle(blockingPool()) && idle(computePool()) && idle(blockingPool()))
            return true;
    }
}

} // namespace dravelyn
