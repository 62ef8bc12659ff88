// The yardstick of the start-up benchmark: the least a Qt 6 Widgets program
// does to show a window.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1100, 720);
    window.setWindowTitle(QStringLiteral("Bare"));
    window.show();
    return app.exec();
}
