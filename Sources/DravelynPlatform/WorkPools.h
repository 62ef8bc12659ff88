#pragma once
// The program's own thread pools: every piece of the program's work off the
// main thread runs on one of them, never on QThreadPool::globalInstance().
// Qt spreads large raster fills and image conversions over its global pool
// and waits for the pieces on the main thread: a scan that held every thread
// of that pool froze the window until its tasks let go.
//
// computePool(): work that keeps a processor busy (scans, walks, digests,
// cleaning, a picture painted in parts). It has as many threads as the
// process may use processors. TaskGroup, OrderedWorkQueue and runScan use it
// unless told otherwise.
//
// blockingPool(): work that mostly waits on something else (bus calls,
// /proc reads, connecting to the session bus, reading the font set-up), so
// that it neither waits behind a scan nor keeps a scan's thread idle.
//
// Both are made on first use, from any thread, and live as long as the
// process. When the application object is destroyed they are waited for, as
// Qt waits for its own pool then: by that time the program has set every
// cancel flag, so they drain quickly. The program's own end waits only a
// bounded time (a task stuck in the kernel never ends).

#include <QDeadlineTimer>

class QThreadPool;

namespace dravelyn {

QThreadPool& computePool();
QThreadPool& blockingPool();

// Waits until neither pool runs or holds a task, both at the same moment: a
// task of one pool that hands work to the other (and that one back again)
// is waited for to the end of the chain.
void waitForWorkPools();
// The same, until `deadline` at the latest: true when both pools were idle,
// false when work still ran then.
bool waitForWorkPools(QDeadlineTimer deadline);

} // namespace dravelyn
