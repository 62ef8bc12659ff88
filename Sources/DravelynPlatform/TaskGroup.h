#pragma once
// A group of small tasks spread over a thread pool, awaited by a thread that
// helps run them.
//
// Tasks may spawn further tasks into the same group. wait() runs queued tasks
// on the waiting thread itself until every task has finished, so it never
// deadlocks, even when the waiting thread is a pool thread and the pool is
// full: pool helpers only speed the work up. Helpers are started only once
// there is more work than the running tasks (a group with one task runs it on
// the waiting thread alone). A helper hands its pool thread back after a few
// milliseconds and queues itself again behind the pool's other work, so a
// long group never keeps a pool thread from everything else; keep each task
// short too (spawnChunks), as a task runs to its end once started.

#include <cstddef>
#include <functional>
#include <memory>

class QThreadPool;

namespace dravelyn {

class TaskGroup {
public:
    // pool: where helpers run; computePool() when null.
    // maxHelpers: at most this many helpers at once; the pool's maximum
    // thread count when negative. 0 runs everything on the waiting thread.
    explicit TaskGroup(QThreadPool* pool = nullptr, int maxHelpers = -1);
    ~TaskGroup(); // waits
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues a task; callable from any thread, tasks included. A task must
    // not throw (anything thrown is swallowed).
    void spawn(std::function<void()> task);

    // Runs queued tasks on this thread until all spawned tasks are done.
    void wait();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Queues work(from, to) over [0, count) in ranges of at most `chunk` items
// as tasks of `group`; the caller then waits on the group. The ranges are
// queued by tasks of their own, each splitting what it was given in two and
// handing one half on, so that helpers start at once even when they are
// spawned from outside the group, and no task spends long handing out the
// others. Ranges may run in any order and at the same time; work may spawn
// further tasks into the group.
void spawnChunks(TaskGroup& group, std::size_t count, std::size_t chunk,
                 std::function<void(std::size_t from, std::size_t to)> work);

} // namespace dravelyn
