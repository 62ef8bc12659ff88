#pragma once
// What the benches that drive screens time: a thread's own processor time,
// a piece of work's wall and processor time, and the longest event the main
// thread handled.

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

namespace dravelyn::bench {

// The calling thread's processor time, in nanoseconds: what it spent
// working, not what the machine's other load kept it waiting.
inline qint64 threadTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds of wall and of this thread's processor time.
struct Milliseconds {
    double wall = 0;
    double cpu = 0;
};

// What the work took on this thread.
inline Milliseconds timed(const std::function<void()>& work)
{
    QElapsedTimer wall;
    wall.start();
    const qint64 start = threadTime();
    work();
    return {double(wall.nsecsElapsed()) / 1e6, double(threadTime() - start) / 1e6};
}

// Notes the longest the main thread spent handling one event, events
// handled inside it included.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer wall;
        wall.start();
        const qint64 start = threadTime();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        m_longest.cpu = std::max(m_longest.cpu, double(threadTime() - start) / 1e6);
        m_longest.wall = std::max(m_longest.wall, double(wall.nsecsElapsed()) / 1e6);
        return handled;
    }

    // The longest since the last call.
    Milliseconds takeLongest() { return std::exchange(m_longest, Milliseconds{}); }

private:
    int m_depth = 0;
    Milliseconds m_longest;
};

} // namespace dravelyn::bench
