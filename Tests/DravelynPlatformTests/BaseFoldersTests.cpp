/*
 * Checks how the XDG base folders are chosen from environment variables. A personal base folder
 * takes an absolute variable, lexically normalised, and otherwise falls back to its fixed folder
 * under the home path. A system list keeps only the absolute entries of a colon-separated
 * variable, and falls back to fixed defaults when none remain. Each case sets or unsets one
 * variable through ScopedVariable, which restores the earlier state when it goes out of scope, so
 * cases cannot leak into each other or into later tests.
 */
#include "DravelynPlatform/BaseFolders.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

using namespace dravelyn;
namespace fs = std::filesystem;

namespace {

// Sets a variable for one case and puts the old value back.
class ScopedVariable {
public:
    // The current value is copied into an owned string before it is changed, because a later
    // setenv or unsetenv may overwrite the text getenv pointed at. An absent optional means unset,
    // not empty, so the empty-string case and the unset case stay distinct.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        // Restores the exact earlier state: a variable that was unset before is unset again,
        // rather than left as an empty string.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(BaseFolders, AnAbsoluteVariableWinsElseTheFolderUnderHome)
{
    const fs::path home = QDir::homePath().toStdString();
    struct Base {
        const char* variable;
        std::function<fs::path()> read;
        fs::path underHome;
    } bases[] = {
        {"XDG_CACHE_HOME", BaseFolders::cacheHome, ".cache"},
        {"XDG_CONFIG_HOME", BaseFolders::configHome, ".config"},
        {"XDG_DATA_HOME", BaseFolders::dataHome, ".local/share"},
        {"XDG_STATE_HOME", BaseFolders::stateHome, ".local/state"},
    };
    struct Case {
        std::optional<std::string> value;
        std::optional<fs::path> expected; // absent: the folder under home
    } cases[] = {
        {"/srv/elsewhere/", fs::path("/srv/elsewhere")},
        {"/srv/a/../b", fs::path("/srv/b")},
        {"relative/cache", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Base& base : bases) {
        for (const Case& c : cases) {
            ScopedVariable set(base.variable, c.value);
            // Examples: "relative/cache" and "" have no expected path, so value_or gives
            // home/.cache for XDG_CACHE_HOME. "/srv/a/../b" must come back normalised to /srv/b,
            // and the trailing slash of "/srv/elsewhere/" is dropped.
            EXPECT_EQ(base.read(), c.expected.value_or(home / base.underHome))
                << base.variable << "=" << c.value.value_or("(unset)");
        }
    }
}

TEST(BaseFolders, SystemFolderListsAreTheAbsoluteEntriesElseTheUsualOnes)
{
    const std::vector<fs::path> usualData = {"/usr/local/share", "/usr/share"};
    const std::vector<fs::path> usualConfig = {"/etc/xdg"};
    struct Case {
        std::optional<std::string> value;
        std::optional<std::vector<fs::path>> expected; // absent: the usual folders
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/opt/share/:/var/lib/flatpak/exports/share", std::vector<fs::path>{"/opt/share", "/var/lib/flatpak/exports/share"}},
        // Relative and empty entries count for nothing.
        {"relative/share::/usr/share", std::vector<fs::path>{"/usr/share"}},
        {"relative:other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        {
            // The inner block ends XDG_DATA_DIRS's scope before XDG_CONFIG_DIRS is set, so each
            // list is read with only its own variable changed. The same value goes to both:
            // "relative:other" leaves no absolute entry, so each falls back to its defaults.
            ScopedVariable variable("XDG_DATA_DIRS", c.value);
            EXPECT_EQ(BaseFolders::dataDirs(), c.expected.value_or(usualData));
        }
        ScopedVariable variable("XDG_CONFIG_DIRS", c.value);
        EXPECT_EQ(BaseFolders::configDirs(), c.expected.value_or(usualConfig));
    }
}
