// The real program, started as its own process with no display.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <string>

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

} // namespace
