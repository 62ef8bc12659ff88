// Test entry point: makes sure no test can reach the real home, Trash or
// settings, then runs GoogleTest inside a QApplication (offscreen).

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
// When the binary is started by hand rather than by CTest, point every
// location at a private folder first.
void isolateFromTheRealHome()
{
    if (std::getenv("DRAVELYN_FIXTURE_ROOT"))
        return;
    const std::string base = (std::filesystem::current_path() / "test-home").string();
    setenv("HOME", base.c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 1);
    setenv("DRAVELYN_FIXTURE_ROOT", (base + "/fixtures").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::create_directories(base);
}
} // namespace

int main(int argc, char** argv)
{
    isolateFromTheRealHome();
    // Before any thread exists: mounts a test makes stay in this process's
    // own view and vanish with it, whatever way it ends.
    dravelyn::test::enterPrivateMountNamespace();
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Dravelyn"));
    app.setApplicationName(QStringLiteral("Dravelyn Clean"));
    return RUN_ALL_TESTS();
}
