#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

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
        qAddPostRoutine(waitForWorkPools);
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
    // A compute task may hand blocking work on, and the other way round:
    // wait until both are idle at the same time.
    do {
        computePool().waitForDone();
        blockingPool().waitForDone();
    } while (computePool().activeThreadCount() > 0);
}

} // namespace dravelyn
