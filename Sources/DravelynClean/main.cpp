#include "DravelynCleanApp.h"

int main(int argc, char** argv)
{
    dravelyn::DravelynCleanApp app(argc, argv);
    app.openMainWindow();
    return app.exec();
}
