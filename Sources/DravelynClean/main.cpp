#include "AppExit.h"
#include "DravelynCleanApp.h"
#include "SingleInstance.h"

#include "DravelynPlatform/DescriptorLimit.h"
#include "DravelynPlatform/HomeOwnership.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The session's default of 1,024 descriptors is too few for a session
    // of many processes; raised before any thread exists.
    dravelyn::DescriptorLimit::raiseToHardLimit();

    // Run as the administrator by the permissions task: no window, no
    // settings, nothing of the application is made.
    if (argc >= 2 && std::strcmp(argv[1], dravelyn::HomeOwnership::commandName) == 0)
        return dravelyn::HomeOwnership::runCommand(std::vector<std::string>(argv + 2, argv + argc));

    // A session's end (SIGTERM, then SIGHUP) or a terminal's Ctrl+C quits as
    // the menu does, from the first moment on.
    dravelyn::AppExit::catchQuitSignals();

    // A copy already running shows a window instead; this one ends before
    // showing anything. A copy that does not answer is not relied on.
    dravelyn::SingleInstance instance;
    if (instance.handOffToRunningCopy())
        return 0;
    if (!instance.handOffProblem().empty())
        std::fprintf(stderr, "dravelyn-clean: %s; this copy opens its own window\n", instance.handOffProblem().c_str());

    dravelyn::DravelynCleanApp app(argc, argv);
    dravelyn::AppExit::prepare(app, instance);
    instance.listen();
    QObject::connect(&instance, &dravelyn::SingleInstance::activationRequested, &app,
                     &dravelyn::DravelynCleanApp::bringWindowsToFront);
    app.openMainWindow();
    dravelyn::AppExit::leave(app.exec());
}
