#pragma once
// Work items queued in order by one thread, run side by side on a thread
// pool, and finished in any order, with the length of the finished prefix
// known at every moment: the queuing thread can hand results on in queue
// order (progress that counts "done before this one") while later items are
// still running.
//
// Items start in queue order on helpers taken from the pool as items arrive,
// and on the queuing thread itself once it calls finish(), which runs every
// item no helper has taken: so the queue never deadlocks, even when the
// queuing thread is a pool thread and the pool is full. A helper hands its
// pool thread back after a few milliseconds and queues itself again behind
// the pool's other work. Items must not throw
// (anything thrown is swallowed). push(), finishedPrefix(), finish() and
// stop() belong to the one queuing thread. After stop() (also run by the
// destructor) no item runs any more, so items may refer to the queuing
// thread's own data.

#include <cstddef>
#include <functional>
#include <memory>

class QThreadPool;

namespace dravelyn {

class OrderedWorkQueue {
public:
    // pool: where helpers run; computePool() when null.
    // maxHelpers: at most this many helpers at once; one fewer than the
    // pool's threads when negative (the queuing thread takes part too).
    explicit OrderedWorkQueue(QThreadPool* pool = nullptr, int maxHelpers = -1);
    ~OrderedWorkQueue(); // stop()
    OrderedWorkQueue(const OrderedWorkQueue&) = delete;
    OrderedWorkQueue& operator=(const OrderedWorkQueue&) = delete;

    // Queues an item behind the others.
    void push(std::function<void()> item);

    // How many items at the head of the queue have finished.
    std::size_t finishedPrefix() const;

    // Runs the items not yet started on this thread and waits for the
    // others. Whenever the finished prefix has grown, calls onPrefix with its
    // new length (on this thread, without any lock held). Between items asks
    // shouldStop, holding the queue's lock so that no item starts between a
    // true answer and the stop (it must be quick and must not call into the
    // queue); true makes it stop() and return false. Returns true once every
    // queued item has finished.
    bool finish(const std::function<void(std::size_t)>& onPrefix, const std::function<bool()>& shouldStop = {});

    // Starts no further item, drops the ones not started, and waits until
    // the running ones have returned.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace dravelyn
