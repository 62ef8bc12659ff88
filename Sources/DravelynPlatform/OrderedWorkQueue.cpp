#include "DravelynPlatform/OrderedWorkQueue.h"

#include "DravelynPlatform/WorkPools.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace dravelyn {

namespace {
// How long a helper keeps its pool thread before queuing again behind the
// pool's other work.
constexpr std::chrono::milliseconds kHelperTurn{3};
} // namespace

struct OrderedWorkQueue::State {
    QThreadPool* pool = nullptr;
    int maxHelpers = 0;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, std::function<void()>>> waiting; // not started, in queue order
    std::vector<char> finished; // per queued item
    std::size_t queued = 0;
    std::size_t prefix = 0; // items 0..prefix-1 have finished
    int running = 0;
    int helpers = 0; // started on the pool and not yet returned
    bool stopped = false;

    // Takes the next item under `held`, runs it without the lock, and marks
    // it finished. False when there is nothing to take.
    bool runNext(std::unique_lock<std::mutex>& held)
    {
        if (stopped || waiting.empty())
            return false;
        auto [index, item] = std::move(waiting.front());
        waiting.pop_front();
        ++running;
        held.unlock();
        try {
            item();
        } catch (...) {
        }
        item = nullptr; // release captures before reporting the item done
        held.lock();
        --running;
        finished[index] = 1;
        while (prefix < queued && finished[prefix])
            ++prefix;
        changed.notify_all();
        return true;
    }

    // Starts nothing more and waits, under `held`, for the running items.
    // The dropped items are handed back, to be destroyed without the lock.
    std::deque<std::pair<std::size_t, std::function<void()>>> stopLocked(std::unique_lock<std::mutex>& held)
    {
        stopped = true;
        std::deque<std::pair<std::size_t, std::function<void()>>> dropped;
        dropped.swap(waiting);
        changed.wait(held, [this] { return running == 0; });
        return dropped;
    }

    void help(const std::shared_ptr<State>& self)
    {
        const auto turnEnds = std::chrono::steady_clock::now() + kHelperTurn;
        std::unique_lock<std::mutex> held(lock);
        while (runNext(held)) {
            if (std::chrono::steady_clock::now() >= turnEnds && !stopped && !waiting.empty()) {
                // Still counted as a helper: it comes back for the rest.
                held.unlock();
                startHelper(self);
                return;
            }
        }
        --helpers;
        changed.notify_all();
    }

    // The helper keeps the state alive: it may start after the queue is
    // gone, and then finds it stopped.
    static void startHelper(const std::shared_ptr<State>& self)
    {
        self->pool->start([self] { self->help(self); });
    }
};

OrderedWorkQueue::OrderedWorkQueue(QThreadPool* pool, int maxHelpers) : m_state(std::make_shared<State>())
{
    m_state->pool = pool ? pool : &computePool();
    m_state->maxHelpers = maxHelpers >= 0 ? maxHelpers : std::max(1, m_state->pool->maxThreadCount() - 1);
}

OrderedWorkQueue::~OrderedWorkQueue()
{
    stop();
}

void OrderedWorkQueue::push(std::function<void()> item)
{
    bool wantHelper = false;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        if (m_state->stopped)
            return;
        m_state->waiting.emplace_back(m_state->queued, std::move(item));
        m_state->finished.push_back(0);
        ++m_state->queued;
        if (m_state->helpers < m_state->maxHelpers) {
            ++m_state->helpers;
            wantHelper = true;
        }
    }
    if (wantHelper)
        State::startHelper(m_state);
}

std::size_t OrderedWorkQueue::finishedPrefix() const
{
    std::lock_guard<std::mutex> held(m_state->lock);
    return m_state->prefix;
}

bool OrderedWorkQueue::finish(const std::function<void(std::size_t)>& onPrefix,
                              const std::function<bool()>& shouldStop)
{
    std::size_t told = 0;
    std::unique_lock<std::mutex> held(m_state->lock);
    for (;;) {
        if (m_state->prefix > told) {
            told = m_state->prefix;
            if (onPrefix) {
                held.unlock();
                onPrefix(told);
                held.lock();
            }
            continue;
        }
        if (m_state->prefix == m_state->queued)
            return true;
        if (m_state->stopped)
            return false;
        // Asked under the lock, so that no helper starts an item between a
        // true answer and the stop.
        if (shouldStop && shouldStop()) {
            auto dropped = m_state->stopLocked(held);
            held.unlock();
            return false;
        }
        if (!m_state->runNext(held))
            m_state->changed.wait(held);
    }
}

void OrderedWorkQueue::stop()
{
    std::unique_lock<std::mutex> held(m_state->lock);
    // Helpers not yet started on the pool find the queue stopped and touch
    // nothing of the caller's; the running ones are waited for.
    auto dropped = m_state->stopLocked(held);
    held.unlock();
    // The dropped items' captures are released here, outside the lock.
}

} // namespace dravelyn
