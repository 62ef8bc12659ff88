// The program's end: whatever a pool task waits on, quitting lets the next
// start be first before anything waits, writes the history, and ends the
// process within a bounded time.

#include "AppExit.h"
#include "HistoryModel.h"
#include "SingleInstance.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UniqueFd.h"
#include "DravelynPlatform/WorkPools.h"

#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// The exit status the child hands to the program's end, so that the parent
// knows the process ended there.
constexpr int kOrderlyEnd = 7;

// Whether nothing holds the single-instance lock in `folder` (a new
// descriptor of its own, so even this process's lock would count).
bool lockIsFree(const fs::path& folder)
{
    UniqueFd lock(::open((folder / "dravelyn-clean.lock").c_str(), O_RDWR | O_CLOEXEC));
    return lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// Blocks until the parent closes this process's standard input, which it
// never writes: a task stuck on something only the test ends.
void waitOnInput()
{
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

// Runs in a child process (started by the test below): quits as the program
// does, with a task of each pool stuck, one of them at the end of a chain
// that crossed the pools, and a history record made just before.
TEST(AppExitChild, QuitWhileTasksAreStuck)
{
    const char* folder = std::getenv("DRAVELYN_EXIT_FOLDER");
    const char* runtimeFolder = std::getenv("DRAVELYN_EXIT_RUNTIME");
    if (!folder || !runtimeFolder)
        GTEST_SKIP() << "runs only as the child of AppExit.QuitEndsWhileAPoolTaskIsStuck";
    const fs::path base(folder);
    const fs::path runtime(runtimeFolder);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);

    SingleInstance instance(runtime);
    ASSERT_FALSE(instance.handOffToRunningCopy());
    ASSERT_TRUE(instance.isFirst());
    AppExit::prepare(*app, instance);
    instance.listen();
    // What the quit has done by the time the history's own handler runs.
    QWidget window;
    window.show();
    QObject::connect(app, &QCoreApplication::aboutToQuit, [&] {
        say(std::string("before the history: hidden ") + (window.isVisible() ? "no" : "yes") + ", lock "
            + (lockIsFree(runtime) ? "free" : "held"));
    });
    HistoryModel history(base / "history", Cleaner(base / "Trash"));

    computePool().start([] { blockingPool().start(waitOnInput); });
    blockingPool().start(waitOnInput);
    QTimer::singleShot(0, [&] {
        CleanResult result;
        result.removedItems = 1;
        result.reclaimedBytes = 1;
        history.addRecord(QStringLiteral("At quit"), std::nullopt, result);
        say("quitting");
        QCoreApplication::quit();
    });
    const int status = QCoreApplication::exec();
    say(std::string("pools busy: ") + (waitForWorkPools(QDeadlineTimer(0)) ? "no" : "yes"));
    AppExit::leave(status == 0 ? kOrderlyEnd : 1);
}

TEST(AppExit, QuitEndsWhileAPoolTaskIsStuck)
{
    test::FixtureDir fixture;
    const fs::path& base = fixture.path();
    // A short private folder: a socket's path must fit in 108 bytes.
    std::string runtime = "/tmp/dravelyn-run-XXXXXX";
    ASSERT_TRUE(::mkdtemp(runtime.data()));
    struct Removed {
        fs::path path;
        ~Removed()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removed{runtime};

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_EXIT_FOLDER"), pathToText(base));
    environment.insert(QStringLiteral("DRAVELYN_EXIT_RUNTIME"), QString::fromStdString(runtime));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AppExitChild.QuitWhileTasksAreStuck")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    while (!output.contains("quitting\n") && child.waitForReadyRead(60000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("quitting\n")) << output.toStdString() << child.readAllStandardError().toStdString();
    QElapsedTimer quitting;
    quitting.start();
    // Its standard input stays open: the stuck tasks never end by themselves.
    // The bound only tells an end from none on a loaded machine.
    const bool ended = child.waitForFinished(30000);
    const qint64 took = quitting.elapsed();
    output += child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << output.toStdString() << errors.toStdString();
    std::printf("the child ended %lld ms after it was asked to quit\n", static_cast<long long>(took));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), kOrderlyEnd) << output.toStdString() << errors.toStdString();
    // The next start was free before the history's wait, and the windows had gone.
    EXPECT_TRUE(output.contains("before the history: hidden yes, lock free")) << output.toStdString();
    // The program ended with its tasks still stuck.
    EXPECT_TRUE(output.contains("pools busy: yes")) << output.toStdString();
    EXPECT_TRUE(errors.contains("left behind")) << errors.toStdString();
    // The record made just before the quit is on disk.
    EXPECT_NE(test::readBytes(base / "history" / "history.json").find("At quit"), std::string::npos);
}
