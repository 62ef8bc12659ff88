#pragma once
// The main thread's heartbeat of the window benches: a timer ticks every
// 5 ms on the main thread; the longest gap between two ticks bounds the
// longest event-loop iteration (a gap is the iteration plus at most one
// tick), split into the main thread's own processor time, its time ready to
// run but waiting for a processor (the machine's other load) and the rest.

#include "EventTiming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dravelyn::bench {

// Nanoseconds the calling thread has spent ready to run, waiting for a
// processor; 0 when the kernel keeps none.
inline qint64 runQueueWait()
{
    char text[96] = {};
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return 0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? qint64(waiting) : 0;
}

// The calling thread's major page faults so far: code or data of the
// program read back from the disk.
inline long majorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_majflt;
}

struct Gap {
    double wallMs = 0;
    double cpuMs = 0;
    double queuedMs = 0; // ready to run, waiting for a processor
    double atMs = 0; // since the phase began, at the gap's end
    long faults = 0; // major page faults
};

// The gaps between ticks of a fast timer on the main thread.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void begin()
    {
        m_gaps.clear();
        m_phase.start();
        m_last.start();
        m_lastCpu = threadTime();
        m_lastQueued = runQueueWait();
        m_lastFaults = majorFaults();
        m_timer.start();
    }

    void tick()
    {
        const qint64 cpu = threadTime();
        const qint64 queued = runQueueWait();
        const long faults = majorFaults();
        m_gaps.push_back(Gap{double(m_last.nsecsElapsed()) / 1e6, double(cpu - m_lastCpu) / 1e6,
                             double(queued - m_lastQueued) / 1e6, double(m_phase.nsecsElapsed()) / 1e6,
                             faults - m_lastFaults});
        m_lastFaults = faults;
        m_last.start();
        m_lastCpu = cpu;
        m_lastQueued = queued;
    }

    // The gaps since begin(), and the timer stopped.
    std::vector<Gap> end()
    {
        tick();
        m_timer.stop();
        return std::move(m_gaps);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_phase;
    QElapsedTimer m_last;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueued = 0;
    long m_lastFaults = 0;
    std::vector<Gap> m_gaps;
};

inline std::string loadAverage()
{
    char text[64] = {};
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, file))
            text[0] = 0;
        std::fclose(file);
    }
    std::string line(text);
    std::size_t cut = 0;
    for (int field = 0; field < 3 && cut != std::string::npos; ++field)
        cut = line.find(' ', cut + 1);
    return line.substr(0, cut);
}

inline double worst = 0;

// Prints the longest gap of a step (and of its first 250 ms, the click's
// own iteration) and keeps the worst.
inline void print(const char* what, const std::vector<Gap>& gaps)
{
    Gap longest;
    Gap click;
    int over50 = 0;
    for (const Gap& gap : gaps) {
        if (gap.wallMs > longest.wallMs)
            longest = gap;
        if (gap.atMs < 250 && gap.wallMs > click.wallMs)
            click = gap;
        over50 += gap.wallMs > 50 ? 1 : 0;
    }
    worst = std::max(worst, longest.wallMs);
    std::printf("  %-30s longest gap %6.1f ms (busy %5.1f, queued %5.1f, at %6.0f ms); the click's %6.1f ms "
                "(busy %5.1f); gaps > 50 ms: %d  load %s\n",
                what, longest.wallMs, longest.cpuMs, longest.queuedMs, longest.atMs, click.wallMs, click.cpuMs, over50,
                loadAverage().c_str());
    std::fflush(stdout);
}

// Runs `start`, then the event loop until `done` and `afterMs` more.
inline std::vector<Gap> step(Heartbeat& heartbeat, const std::function<void()>& start, const std::function<bool()>& done,
                      int afterMs = 1000, int limitMs = 600000)
{
    heartbeat.begin();
    // The step's first action runs inside an iteration of the loop, as a
    // click does.
    QTimer::singleShot(0, start);
    QElapsedTimer elapsed;
    elapsed.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (!done() && elapsed.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < afterMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return heartbeat.end();
}

} // namespace dravelyn::bench
