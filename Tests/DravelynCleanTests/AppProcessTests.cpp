// The real program, started as its own process with no display.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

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

} // namespace
