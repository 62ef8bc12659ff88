#include "DravelynPlatform/TaskGroup.h"

#include "DravelynPlatform/WorkPools.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace dravelyn {

namespace {
// How long a helper keeps its pool thread before queuing again behind the
// pool's other work: long enough that queuing costs nothing next to it.
constexpr std::chrono::milliseconds kHelperTurn{3};
} // namespace

struct TaskGroup::State {
    QThreadPool* pool = nullptr;
    int maxHelpers = 0;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue; // taken from the back
    int pending = 0; // spawned and not yet finished
    int running = 0;
    int helpers = 0; // started and not yet returned
    int waiters = 0;

    // Runs one task taken under `held`, and re-takes the lock afterwards.
    void runOne(std::unique_lock<std::mutex>& held)
    {
        std::function<void()> task = std::move(queue.back());
        queue.pop_back();
        ++running;
        held.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr; // release captures before reporting the task done
        held.lock();
        --running;
        if (--pending == 0 && waiters > 0)
            changed.notify_all();
    }

    void help(const std::shared_ptr<State>& self)
    {
        const auto turnEnds = std::chrono::steady_clock::now() + kHelperTurn;
        std::unique_lock<std::mutex> held(lock);
        while (!queue.empty()) {
            if (std::chrono::steady_clock::now() >= turnEnds) {
                // Still counted as a helper: it comes back for the rest.
                held.unlock();
                startHelper(self);
                return;
            }
            runOne(held);
        }
        --helpers;
    }

    // The helper keeps the state alive: it may start after the group is gone.
    static void startHelper(const std::shared_ptr<State>& self)
    {
        self->pool->start([self] { self->help(self); });
    }
};

TaskGroup::TaskGroup(QThreadPool* pool, int maxHelpers) : m_state(std::make_shared<State>())
{
    m_state->pool = pool ? pool : &computePool();
    m_state->maxHelpers = maxHelpers >= 0 ? maxHelpers : m_state->pool->maxThreadCount();
}

TaskGroup::~TaskGroup()
{
    wait();
}

void TaskGroup::spawn(std::function<void()> task)
{
    bool wantHelper = false;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->queue.push_back(std::move(task));
        ++m_state->pending;
        // More work than the running tasks: let another thread take a share.
        if (m_state->running > 0 && m_state->helpers < m_state->maxHelpers) {
            ++m_state->helpers;
            wantHelper = true;
        }
        if (m_state->waiters > 0)
            m_state->changed.notify_one();
    }
    if (wantHelper)
        State::startHelper(m_state);
}

void TaskGroup::wait()
{
    std::unique_lock<std::mutex> held(m_state->lock);
    while (m_state->pending > 0) {
        if (!m_state->queue.empty()) {
            m_state->runOne(held);
            continue;
        }
        ++m_state->waiters;
        m_state->changed.wait(held);
        --m_state->waiters;
    }
}

namespace {

using RangeWork = std::function<void(std::size_t from, std::size_t to)>;

// Runs [from, to), whose bounds are multiples of `chunk` (or the end): hands
// the upper half on as a task of its own until one chunk is left, and runs
// that one.
void runRanges(TaskGroup& group, const std::shared_ptr<const RangeWork>& work, std::size_t from, std::size_t to,
               std::size_t chunk)
{
    while (to - from > chunk) {
        const std::size_t chunks = (to - from + chunk - 1) / chunk;
        const std::size_t middle = from + chunks / 2 * chunk;
        group.spawn([&group, work, middle, to, chunk] { runRanges(group, work, middle, to, chunk); });
        to = middle;
    }
    (*work)(from, to);
}

} // namespace

void spawnChunks(TaskGroup& group, std::size_t count, std::size_t chunk, RangeWork work)
{
    if (count == 0)
        return;
    chunk = std::max<std::size_t>(chunk, 1);
    // Helpers start only for tasks spawned while another one runs.
    group.spawn([&group, count, chunk, work = std::make_shared<const RangeWork>(std::move(work))] {
        runRanges(group, work, 0, count, chunk);
    });
}

} // namespace dravelyn
