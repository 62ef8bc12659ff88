#pragma once

#include <QApplication>
#include <QMainWindow>

namespace dravelyn {

// The application object: owns what lives for the whole process.
class DravelynCleanApp : public QApplication {
    Q_OBJECT
public:
    DravelynCleanApp(int& argc, char** argv);

    // Opens a new main window.
    QMainWindow* openMainWindow();
};

} // namespace dravelyn
