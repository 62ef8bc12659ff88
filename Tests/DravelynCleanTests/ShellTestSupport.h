#pragma once
// Helpers of the application-shell tests.

#include "TestSupport.h"

#include "AppExit.h"
#include "SingleInstance.h"

#include "DravelynPlatform/Defaults.h"

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace dravelyn::test {

// Settings of one test in a file of their own, installed as the standard
// store for the test's lifetime.
class ScopedDefaults {
public:
    ScopedDefaults()
        : m_defaults(std::make_unique<Defaults>(QString::fromStdString((m_dir / "settings.ini").string())))
    {
        Defaults::setStandard(m_defaults.get());
    }
    ~ScopedDefaults() { Defaults::setStandard(nullptr); }
    ScopedDefaults(const ScopedDefaults&) = delete;
    ScopedDefaults& operator=(const ScopedDefaults&) = delete;

    Defaults& operator*() { return *m_defaults; }
    Defaults* operator->() { return m_defaults.get(); }

private:
    FixtureDir m_dir;
    std::unique_ptr<Defaults> m_defaults;
};

// A child process that ends as the program does: the signals that quit the
// program quit it, it is the first copy in `runtime`, and its end lets that
// go first (AppExit::prepare). It ends through AppExit::leave.
class EndsAsTheProgram {
public:
    explicit EndsAsTheProgram(const std::filesystem::path& runtime) : m_instance(runtime)
    {
        AppExit::catchQuitSignals();
        EXPECT_FALSE(m_instance.handOffToRunningCopy());
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        EXPECT_NE(app, nullptr);
        if (app)
            AppExit::prepare(*app, m_instance);
    }

private:
    SingleInstance m_instance;
};

} // namespace dravelyn::test
