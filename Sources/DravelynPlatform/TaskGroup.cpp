#include "DravelynPlatform/TaskGroup.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace dravelyn {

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

    void help()
    {
        std::unique_lock<std::mutex> held(lock);
        while (!queue.empty())
            runOne(held);
        --helpers;
    }
};

TaskGroup::TaskGroup(QThreadPool* pool, int maxHelpers) : m_state(std::make_shared<State>())
{
    m_state->pool = pool ? pool : QThreadPool::globalInstance();
    m_state->maxHelpers = maxHelpers >= 0 ? maxHelpers : m_state->pool->maxThreadCount();
}

TaskGroup::~TaskGroup()
{
    wait();
}

void TaskGroup::spawn(std::function<void()> task)
{
    bool startHelper = false;
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        m_state->queue.push_back(std::move(task));
        ++m_state->pending;
        // More work than the running tasks: let another thread take a share.
        if (m_state->running > 0 && m_state->helpers < m_state->maxHelpers) {
            ++m_state->helpers;
            startHelper = true;
        }
        if (m_state->waiters > 0)
            m_state->changed.notify_one();
    }
    if (startHelper) {
        // The helper keeps the state alive: it may start after the group is gone.
        m_state->pool->start([state = m_state] { state->help(); });
    }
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

void spawnChunks(TaskGroup& group, std::size_t count, std::size_t chunk,
                 std::function<void(std::size_t from, std::size_t to)> work)
{
    if (count == 0)
        return;
    chunk = std::max<std::size_t>(chunk, 1);
    // Helpers start only for tasks spawned while another one runs.
    group.spawn([&group, count, chunk, work = std::make_shared<const decltype(work)>(std::move(work))] {
        for (std::size_t from = chunk; from < count; from += chunk)
            group.spawn([work, from, to = std::min(count, from + chunk)] { (*work)(from, to); });
        (*work)(0, std::min(count, chunk));
    });
}

} // namespace dravelyn
