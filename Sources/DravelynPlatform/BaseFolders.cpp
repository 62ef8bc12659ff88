#include "DravelynPlatform/BaseFolders.h"

#include "DravelynPlatform/PathText.h"

#include <QDir>

#include <cstdlib>

namespace dravelyn::BaseFolders {

namespace fs = std::filesystem;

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

} // namespace dravelyn::BaseFolders
