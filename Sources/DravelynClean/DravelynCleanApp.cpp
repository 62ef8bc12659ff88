#include "DravelynCleanApp.h"

#include "DravelynCore/Strings.h"

namespace dravelyn {

DravelynCleanApp::DravelynCleanApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Dravelyn"));
    setApplicationName(S::appName());
    setApplicationDisplayName(S::appName());
}

QMainWindow* DravelynCleanApp::openMainWindow()
{
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(S::appName());
    window->setMinimumSize(940, 620);
    window->show();
    return window;
}

} // namespace dravelyn
