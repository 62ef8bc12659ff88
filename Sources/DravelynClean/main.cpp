#include "DravelynCleanApp.h"
#include "SingleInstance.h"

int main(int argc, char** argv)
{
    // A copy already running shows a window instead; this one ends before
    // showing anything.
    dravelyn::SingleInstance instance;
    if (instance.handOffToRunningCopy())
        return 0;

    dravelyn::DravelynCleanApp app(argc, argv);
    instance.listen();
    QObject::connect(&instance, &dravelyn::SingleInstance::activationRequested, &app,
                     &dravelyn::DravelynCleanApp::bringWindowsToFront);
    app.openMainWindow();
    return app.exec();
}
