#pragma once
// Helpers of the application-shell tests.

#include "TestSupport.h"

#include "DravelynPlatform/Defaults.h"

#include <QString>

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

} // namespace dravelyn::test
