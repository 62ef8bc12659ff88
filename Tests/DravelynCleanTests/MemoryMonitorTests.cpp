// The memory list: which applications it keeps and in what order, its
// refresh timer, the card, and Quit reaching a real child process.

#include "ShellTestSupport.h"

#include "MemoryMonitor.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravelyn {
namespace {

RunningApplication app(pid_t pid, std::optional<quint64> footprint, bool regular = true,
                       std::optional<QString> name = std::nullopt)
{
    RunningApplication application;
    application.pid = pid;
    application.footprint = footprint;
    application.regular = regular;
    application.localizedName = name ? name : QStringLiteral("App %1").arg(pid);
    return application;
}

std::vector<pid_t> ids(const std::vector<MemoryMonitor::Consumer>& consumers)
{
    std::vector<pid_t> result;
    for (const MemoryMonitor::Consumer& consumer : consumers)
        result.push_back(consumer.id);
    return result;
}

// Runs the event loop until the condition holds, or gives up after a long
// while (a bound against hanging, not a measure of speed).
template <typename Condition> bool spinUntil(Condition done)
{
    const QDeadlineTimer giveUp(30000);
    while (!done() && !giveUp.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
}

TEST(MemoryMonitor, KeepsTheSixLargestRegularApplicationsButThisOne)
{
    constexpr pid_t own = 500;
    RunningApplication ended = app(7, 900);
    ended.terminated = true;
    const std::vector<RunningApplication> applications = {
        app(1, 100),
        app(2, 300),
        app(own, 10'000),                // this program, however large
        app(3, 300),                     // ties keep the system's order
        app(4, 700, false),              // an agent or a helper process
        app(5, 0),                       // measured as nothing
        app(6, std::nullopt),            // could not be measured
        ended,
        app(8, 50),
        app(9, 400),
        app(10, 200),
        app(11, 250),
        app(12, 600, true, std::nullopt),
    };
    const std::vector<MemoryMonitor::Consumer> consumers = MemoryMonitor::select(applications, own, 6);
    EXPECT_EQ(ids(consumers), (std::vector<pid_t>{12, 9, 2, 3, 11, 10}));
    EXPECT_EQ(consumers[1].bytes, 400);
    EXPECT_EQ(consumers[1].name, QStringLiteral("App 9"));
    // An application without a name.
    EXPECT_EQ(MemoryMonitor::select({app(12, 600, true, std::nullopt)}, own, 6).front().name, QStringLiteral("App 12"));
    RunningApplication nameless = app(13, 5);
    nameless.localizedName.reset();
    EXPECT_EQ(MemoryMonitor::select({nameless}, own, 6).front().name, QStringLiteral("—"));
    EXPECT_TRUE(MemoryMonitor::select({}, own, 6).empty());
    EXPECT_EQ(MemoryMonitor::select(applications, own, 2).size(), 2u);
}

TEST(MemoryMonitor, StartRefreshesOnceAndKeepsOneTimer)
{
    std::atomic<int> reads = 0;
    MemoryMonitor monitor([&] { ++reads; return std::vector<RunningApplication>{app(1, 10)}; }, 99);
    EXPECT_TRUE(monitor.consumers().empty());
    EXPECT_EQ(monitor.timer(), nullptr);

    monitor.start(3.0);
    ASSERT_TRUE(spinUntil([&] { return !monitor.consumers().empty(); }));
    EXPECT_EQ(reads, 1);
    ASSERT_NE(monitor.timer(), nullptr);
    EXPECT_EQ(monitor.timer()->interval(), 3000);
    EXPECT_EQ(ids(monitor.consumers()), (std::vector<pid_t>{1}));
    const QTimer* timer = monitor.timer();
    monitor.start(3.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(monitor.timer(), timer);

    monitor.stop();
    EXPECT_EQ(monitor.timer(), nullptr);
    // Coming back measures at once.
    monitor.start(3.0);
    EXPECT_TRUE(spinUntil([&] { return reads == 2; }));
    monitor.stop();
}

// Reading a process's environment waits while that process holds its memory
// lock: the list is read on a pool thread, never on the main one, and the
// main thread goes on while a read is under way.
TEST(MemoryMonitor, ReadsTheListOffTheMainThread)
{
    QSemaphore inRead;
    QSemaphore mayFinish;
    std::atomic<int> reads = 0;
    std::atomic<bool> onMainThread = false;
    MemoryMonitor monitor(
        [&] {
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++reads;
            inRead.release();
            // Bounded, so that a read made on the main thread fails the test
            // rather than hanging it.
            mayFinish.tryAcquire(1, 5000);
            return std::vector<RunningApplication>{app(7, 70)};
        },
        99);
    int published = 0;
    QObject::connect(&monitor, &MemoryMonitor::consumersChanged, [&] { ++published; });

    monitor.refresh(6);
    ASSERT_TRUE(inRead.tryAcquire(1, 30000));
    EXPECT_FALSE(onMainThread);
    EXPECT_TRUE(monitor.consumers().empty());
    // Asked again during the read: one more read once this one is in.
    monitor.refresh(6);
    monitor.refresh(6);
    EXPECT_EQ(reads, 1);
    mayFinish.release(2);
    EXPECT_TRUE(spinUntil([&] { return published == 2; }));
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(onMainThread);
    EXPECT_EQ(ids(monitor.consumers()), (std::vector<pid_t>{7}));
}

TEST(MemoryMonitor, TheCardShowsTheListAndRunsTheTimerWhileShown)
{
    std::vector<RunningApplication> applications;
    MemoryMonitor monitor([&] { return applications; }, 99);
    int published = 0;
    QObject::connect(&monitor, &MemoryMonitor::consumersChanged, [&] { ++published; });
    MemoryConsumersCard card(&monitor);
    EXPECT_TRUE(card.rows().empty());
    card.show();
    EXPECT_NE(monitor.timer(), nullptr);
    EXPECT_TRUE(card.emptyNote()->isVisible());

    // The first read is in before the list changes under it.
    ASSERT_TRUE(spinUntil([&] { return published == 1; }));
    applications = {app(1, 2 * 1024 * 1024), app(2, 3 * 1024 * 1024, true, QStringLiteral("Editor"))};
    monitor.refresh(6);
    ASSERT_TRUE(spinUntil([&] { return card.rows().size() == 2; }));
    EXPECT_FALSE(card.emptyNote()->isVisible());
    EXPECT_EQ(card.rows()[0].name, QStringLiteral("Editor"));
    EXPECT_EQ(card.rows()[0].size, ByteFormatter::memory(3 * 1024 * 1024));
    EXPECT_TRUE(card.rows()[1].row->isVisible());

    card.hide();
    EXPECT_EQ(monitor.timer(), nullptr);
}

// A real child process, ended and reaped at the end of the test.
class Child {
public:
    Child()
    {
        char sleep[] = "sleep";
        char duration[] = "300";
        char* argv[] = {sleep, duration, nullptr};
        if (::posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = 0;
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
    }
    pid_t pid() const { return m_pid; }
    int reap()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return 0;
        m_pid = 0;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t m_pid = 0;
};

TEST(MemoryMonitor, QuitAsksTheApplicationToEndAndRefreshesLater)
{
    Child child;
    ASSERT_GT(child.pid(), 0);
    std::optional<ProcessInfo> listed;
    for (ProcessInfo& process : ProcessList::processesOfUser(::getuid()))
        if (process.pid == child.pid())
            listed = process;
    ASSERT_TRUE(listed.has_value());
    RunningApplication application = app(child.pid(), 4096, true, QStringLiteral("Sleeper"));
    application.handle = ProcessHandle::open(*listed);
    ASSERT_NE(application.handle, nullptr);

    std::atomic<int> reads = 0;
    MemoryMonitor monitor([&] { ++reads; return std::vector<RunningApplication>{application}; }, ::getpid());
    MemoryConsumersCard card(&monitor);
    card.show();
    ASSERT_TRUE(spinUntil([&] { return card.rows().size() == 1; }));
    ASSERT_EQ(reads, 1);

    static_cast<QAbstractButton*>(card.rows()[0].quit)->click();
    EXPECT_EQ(child.reap(), SIGTERM);
    // The row stays until the delayed refresh.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(ids(monitor.consumers()), (std::vector<pid_t>{application.pid}));
    card.hide(); // no timer refresh in the way
    EXPECT_TRUE(spinUntil([&] { return reads == 2; }));

    // Asking again reaches nothing: the process is gone, whatever now has its number.
    EXPECT_FALSE(application.handle->terminate());
}

} // namespace
} // namespace dravelyn
