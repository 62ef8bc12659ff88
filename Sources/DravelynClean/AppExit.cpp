#include "AppExit.h"

#include "ModuleViewModel.h"
#include "SingleInstance.h"

#include "DravelynPlatform/Defaults.h"
#include "DravelynPlatform/WorkPools.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace dravelyn::AppExit {

namespace {

// The pipe a caught signal writes to: read end, write end.
int quitPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a quit.
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void catchQuitSignals()
{
    if (quitPipe[0] >= 0)
        return;
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        quitPipe[0] = quitPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

void prepare(QApplication& app, SingleInstance& instance)
{
    // Connected before any model connects its own handler, so it runs first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, [&instance] {
        ManagedAtomicFlag::setEveryLiveFlag();
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        instance.release();
    });
    if (quitPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char bytes[64];
        while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
}

void leave(int status, std::chrono::milliseconds wait)
{
    // Whatever still runs stops at its next look at its flag (a quit that
    // came another way than through the event loop included).
    ManagedAtomicFlag::setEveryLiveFlag();
    if (!waitForWorkPools(QDeadlineTimer(qint64(wait.count()))))
        std::fprintf(stderr, "dravelyn-clean: work still running after %lld ms was left behind\n",
                     static_cast<long long>(wait.count()));
    Defaults::standard().sync();
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace dravelyn::AppExit
