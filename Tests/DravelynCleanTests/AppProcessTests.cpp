// The real program, started as its own process with no display.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <signal.h>

namespace {

TEST(AppProcess, StartsOffscreenAndKeepsRunning)
{
    QProcess app;
    // The test's own environment: offscreen, and a home inside the build tree.
    app.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(DRAVELYN_APP_PATH), {});
    ASSERT_TRUE(app.waitForStarted(10000)) << qPrintable(app.errorString());

    // A crash, a sanitizer report or an early quit while starting ends the
    // process; the window itself is checked in-process by the shell tests.
    EXPECT_FALSE(app.waitForFinished(4000)) << "exit code " << app.exitCode();

    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
}

// A second start of the program, while one runs, hands its activation over
// and ends; the first keeps running.
TEST(AppProcess, ASecondStartHandsOverToTheFirstAndEnds)
{
    std::string runtime = "/tmp/dravelyn-run-XXXXXX";
    ASSERT_TRUE(::mkdtemp(runtime.data()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A runtime folder of its own, so that no other test's program counts.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(DRAVELYN_APP_PATH), {});
    ASSERT_TRUE(first.waitForStarted(10000)) << qPrintable(first.errorString());
    // It listens once its socket is there.
    const std::filesystem::path socket = std::filesystem::path(runtime) / "dravelyn-clean.sock";
    while (!std::filesystem::exists(socket))
        ASSERT_FALSE(first.waitForFinished(50)) << "the first copy ended, exit code " << first.exitCode();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(DRAVELYN_APP_PATH), {});
    ASSERT_TRUE(second.waitForStarted(10000)) << qPrintable(second.errorString());
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}

// A first copy that holds the lock but does not answer (stopped here; one
// stuck at its end on a mount that went away behaves alike) is not trusted
// with the start: the second start says why and shows its own window, and
// never ends silently.
TEST(AppProcess, ASecondStartRunsOnItsOwnWhenTheFirstDoesNotAnswer)
{
    std::string runtime = "/tmp/dravelyn-run-XXXXXX";
    ASSERT_TRUE(::mkdtemp(runtime.data()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));

    QProcess first;
    QProcess second;
    const auto end = [](QProcess& copy) {
        if (copy.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(copy.processId()), SIGCONT);
        copy.terminate();
        if (!copy.waitForFinished(10000)) {
            copy.kill();
            copy.waitForFinished(5000);
        }
    };
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        end(second);
        end(first);
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
    }};

    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(DRAVELYN_APP_PATH), {});
    ASSERT_TRUE(first.waitForStarted(10000)) << qPrintable(first.errorString());
    const std::filesystem::path socket = std::filesystem::path(runtime) / "dravelyn-clean.sock";
    while (!std::filesystem::exists(socket))
        ASSERT_FALSE(first.waitForFinished(50)) << "the first copy ended, exit code " << first.exitCode();
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);

    second.setProcessEnvironment(environment);
    second.setReadChannel(QProcess::StandardError);
    second.start(QStringLiteral(DRAVELYN_APP_PATH), {});
    ASSERT_TRUE(second.waitForStarted(10000)) << qPrintable(second.errorString());
    QByteArray said;
    while (!said.contains("own window") && second.waitForReadyRead(60000))
        said += second.readAllStandardError();
    // Why depends on where the first copy stopped: after it took the
    // request (no answer), or before it listened (no request taken).
    EXPECT_TRUE(said.contains("within 2 seconds; this copy opens its own window")) << said.toStdString();
    // Its own window keeps it running.
    EXPECT_FALSE(second.waitForFinished(3000)) << "exit code " << second.exitCode();
    EXPECT_EQ(second.state(), QProcess::Running);
}

} // namespace
