/*
 * Runs batches of work on one shared pool of QThreads that is never destroyed, with every worker
 * pulling Tasks from a single queue under a single mutex. A call to run queues one Task per usable
 * piece and starts threads if needed. It then waits on its Batch's condition variable until every
 * piece is done or the deadline passes, and hands finished pieces to the optional callback as they
 * arrive. Afterwards it collects the finished results, removes its own tasks that never started,
 * and marks running ones abandoned, counting their sources in m_held so later pieces of those
 * sources are skipped. A worker that finishes an abandoned task releases that hold and discards
 * the result.
 */
#include "DravelynPlatform/AbandonableWork.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace dravelyn::AbandonableWork {

namespace {

// Threads kept for new work besides the held ones, and a bound on all.
constexpr std::size_t freeThreads = 4;
constexpr std::size_t maxThreads = 64;

// Shared by the waiting run call and every Task of its batch; all fields are read and written
// under the pool's lock. outstanding counts tasks not yet finished and reported, and finished is
// signalled each time one is reported.
struct Batch {
    std::condition_variable finished;
    std::size_t outstanding = 0;
    // The indices of the pieces finished so far, in the order they finished.
    std::vector<std::size_t> landed;
};

// Held by shared_ptr from both the queue (or the worker running it) and run's tasks vector, so it
// lives until both have let go. state moves from queued to running to finished under the lock; run
// sets abandoned only on a running task.
struct Task {
    enum class State { queued, running, finished };

    std::string source;
    std::function<std::optional<std::string>()> work;
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    std::optional<std::string> result;
    State state = State::queued;
    bool abandoned = false;
};

class Pool {
public:
    // Never destroyed: a thread may wait in a piece of work for ever.
    static Pool& shared()
    {
        // Allocated on the heap and never deleted, so no static destructor tears down the mutex or
        // queue while worker threads still use them.
        static Pool* const pool = new Pool;
        return *pool;
    }

    std::vector<std::optional<std::string>> run(std::vector<Piece> pieces, Clock::time_point deadline,
                                                const Landed& landed)
    {
        // Sized to every piece up front, so skipped and unfinished pieces simply keep an empty
        // slot at their own index.
        std::vector<std::optional<std::string>> results(pieces.size());
        if (pieces.empty())
            return results;
        const auto batch = std::make_shared<Batch>();
        // An entry stays null for a piece with no work or a held source; the later loops skip null
        // entries.
        std::vector<std::shared_ptr<Task>> tasks(pieces.size());
        std::unique_lock<std::mutex> locker(m_lock);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // A held source still has an abandoned task running, so a new piece of it is given up
            // at once and gets no thread.
            if (!pieces[i].work || m_held.contains(pieces[i].source))
                continue;
            auto task = std::make_shared<Task>();
            task->source = std::move(pieces[i].source);
            task->work = std::move(pieces[i].work);
            task->batch = batch;
            task->index = i;
            m_queue.push_back(task);
            tasks[i] = std::move(task);
            ++batch->outstanding;
        }
        if (batch->outstanding == 0)
            return results;
        // Keeps freeThreads threads beyond the held ones, capped at maxThreads. Example: with 3
        // held and 5 threads started, 2 more start to reach 7; with 62 held, it stops at 64.
        // m_threads only grows, because threads never end.
        while (m_threads < m_heldCount + freeThreads && m_threads < maxThreads)
            startThread();
        m_wake.notify_all();
        std::size_t handed = 0;
        for (;;) {
            // Wakes when every piece is done or, only when a callback is given, when new indices
            // have landed beyond those already handed on; otherwise it sleeps until the deadline.
            // The predicate makes spurious wakeups harmless.
            batch->finished.wait_until(locker, deadline, [&] {
                return batch->outstanding == 0 || (landed && batch->landed.size() > handed);
            });
            // Ends the loop when there is no callback or nothing new arrived, which means either
            // all pieces are done and handed on, or the deadline passed.
            if (!landed || batch->landed.size() == handed)
                break;
            // Results are copied out while the lock is held so the callback can run unlocked; the
            // task keeps its own result for the final collection below.
            std::vector<std::pair<std::size_t, std::optional<std::string>>> now;
            for (; handed < batch->landed.size(); ++handed) {
                const std::size_t index = batch->landed[handed];
                now.emplace_back(index, tasks[index]->result);
            }
            // The callback runs without the pool lock, so workers can keep reporting meanwhile,
            // and a callback that takes long does not stall them.
            locker.unlock();
            for (const auto& [index, result] : now)
                landed(index, result);
            locker.lock();
        }

        // Each task is judged by its state at this moment; a piece finishing after this point is
        // never reported to this caller.
        bool dropQueued = false;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            Task* task = tasks[i].get();
            if (!task)
                continue;
            switch (task->state) {
            case Task::State::finished:
                results[i] = std::move(task->result);
                break;
            case Task::State::queued:
                dropQueued = true;
                break;
            // A running task cannot be stopped. It is flagged so its worker throws the result
            // away, and its source is counted as held until that worker returns.
            case Task::State::running:
                task->abandoned = true;
                ++m_held[task->source];
                ++m_heldCount;
                break;
            }
        }
        // Only this batch's tasks leave the shared queue; queued tasks of other callers stay.
        if (dropQueued)
            std::erase_if(m_queue, [&](const std::shared_ptr<Task>& task) { return task->batch == batch; });
        return results;
    }

    std::size_t heldCount()
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_heldCount;
    }

private:
    Pool() = default;

    // Under the lock.
    void startThread()
    {
        ++m_threads;
        // Never deleted: it may never end.
        QThread* thread = QThread::create([this] { serve(); });
        thread->setObjectName(QStringLiteral("AbandonableWork"));
        thread->start();
    }

    // Each worker loops for ever. Under the lock it waits for a task, marks it running and takes
    // its function; it runs the work unlocked, then relocks to record the outcome.
    void serve()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        for (;;) {
            m_wake.wait(locker, [&] { return !m_queue.empty(); });
            const std::shared_ptr<Task> task = std::move(m_queue.front());
            m_queue.pop_front();
            task->state = Task::State::running;
            std::function<std::optional<std::string>()> work = std::move(task->work);
            locker.unlock();
            std::optional<std::string> result;
            // Any exception becomes an empty result rather than ending the thread.
            try {
                result = work();
            } catch (...) {
                result.reset();
            }
            // Destroys the work's captured state before relocking, so those destructors never run
            // under the pool lock.
            work = nullptr;
            locker.lock();
            task->state = Task::State::finished;
            // Once run has given the task up, only the hold is released; the entry is erased at
            // zero, so that source's pieces may run again.
            if (task->abandoned) {
                const auto held = m_held.find(task->source);
                if (held != m_held.end() && --held->second == 0)
                    m_held.erase(held);
                --m_heldCount;
            } else {
                // Reports to the waiting run: the result is stored, the index is appended in
                // finishing order, and the caller is woken.
                task->result = std::move(result);
                task->batch->landed.push_back(task->index);
                --task->batch->outstanding;
                task->batch->finished.notify_all();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Task>> m_queue;
    // The sources of abandoned pieces still under way, with their count.
    std::unordered_map<std::string, std::size_t> m_held;
    // Sum of all counts in m_held; it sets how many extra threads run keeps.
    std::size_t m_heldCount = 0;
    // Threads started so far; it never goes down.
    std::size_t m_threads = 0;
};

} // namespace

std::vector<std::optional<std::string>> run(std::vector<Piece> pieces, Clock::time_point deadline)
{
    return Pool::shared().run(std::move(pieces), deadline, Landed());
}

std::vector<std::optional<std::string>> run(std::vector<Piece> pieces, Clock::time_point deadline,
                                            const Landed& landed)
{
    return Pool::shared().run(std::move(pieces), deadline, landed);
}

// A snapshot taken under the lock; it may change as soon as the lock is released.
std::size_t heldThreads()
{
    return Pool::shared().heldCount();
}

} // namespace dravelyn::AbandonableWork
