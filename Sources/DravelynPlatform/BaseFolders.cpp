/*
 * Resolves the XDG base folders from the environment. A home variable falls back to a folder under
 * QDir::homePath(); a list variable falls back to fixed system folders. Every call reads the
 * environment again, so a change shows up on the next call.
 */
#include "DravelynPlatform/BaseFolders.h"

#include "DravelynPlatform/PathText.h"

#include <QDir>

#include <cstdlib>
#include <string_view>

namespace dravelyn::BaseFolders {

namespace fs = std::filesystem;

// Only a value starting with '/' is used; unset, empty and relative values all fall back. Example:
// with XDG_CACHE_HOME="cache" and home /home/u, the result is /home/u/.cache.
static fs::path fromEnvironment(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return standardized(fs::path(value));
    return standardized(textToPath(QDir::homePath()) / underHome);
}

fs::path cacheHome()
{
    return fromEnvironment("XDG_CACHE_HOME", ".cache");
}

fs::path configHome()
{
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

fs::path dataHome()
{
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

fs::path stateHome()
{
    return fromEnvironment("XDG_STATE_HOME", ".local/state");
}

// The absolute entries of a colon-separated list of folders, in order.
static std::vector<fs::path> folderList(const char* variable)
{
    std::vector<fs::path> dirs;
    if (const char* value = std::getenv(variable)) {
        std::string_view rest(value);
        // Example: "/a::rel:/b" yields /a and /b, because the empty entry and the relative entry
        // are skipped.
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // When no colon remains, the whole rest is consumed, so the loop ends after the last
            // entry.
            rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
            if (!entry.empty() && entry.front() == '/')
                dirs.push_back(standardized(fs::path(entry)));
        }
    }
    return dirs;
}

std::vector<fs::path> configDirs()
{
    std::vector<fs::path> dirs = folderList("XDG_CONFIG_DIRS");
    // The fallback applies whenever no absolute entry survives, so a value made only of relative
    // entries counts as unset.
    if (dirs.empty())
        dirs = {"/etc/xdg"};
    return dirs;
}

std::vector<fs::path> dataDirs()
{
    std::vector<fs::path> dirs = folderList("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

} // namespace dravelyn::BaseFolders
