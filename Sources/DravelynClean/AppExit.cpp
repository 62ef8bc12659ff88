#include "AppExit.h"

#include "SingleInstance.h"

#include "DravelynPlatform/Defaults.h"
#include "DravelynPlatform/WorkPools.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace dravelyn::AppExit {

void prepare(QApplication& app, SingleInstance& instance)
{
    // Connected before any model connects its own handler, so it runs first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, [&instance] {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        instance.release();
    });
}

void leave(int status, std::chrono::milliseconds wait)
{
    if (!waitForWorkPools(QDeadlineTimer(qint64(wait.count()))))
        std::fprintf(stderr, "dravelyn-clean: work still running after %lld ms was left behind\n",
                     static_cast<long long>(wait.count()));
    Defaults::standard().sync();
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace dravelyn::AppExit
