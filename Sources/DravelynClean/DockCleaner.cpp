/*
 * Reads the Dock's persistent-apps array from a preference domain and drops tiles whose
 * application is in the removed set or no longer exists. It then writes the filtered array back
 * and restarts the Dock. appPath pulls each tile's path; tiles without a readable path are always
 * kept. One process-wide mutex makes each read-filter-write cycle run alone.
 */
#include "DockCleaner.h"

#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PropertyList.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <plist/plist.h>

#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn::DockCleaner {

namespace {

const QString& domainName()
{
    static const QString name = QStringLiteral("com.apple.dock");
    return name;
}

const QString& persistentAppsKey()
{
    static const QString key = QStringLiteral("persistent-apps");
    return key;
}

QMutex& dockLock()
{
    static QMutex lock;
    return lock;
}

// The application path of one tile: tile-data → file-data → _CFURLString,
// a file URL or a plain absolute path (taken as it is written, "%" and all),
// standardized. None for spacers, other kinds of tile, relative paths and
// unreadable URLs.
std::optional<fs::path> appPath(plist_t tile)
{
    using PropertyList::dictItem;
    plist_t fileData = dictItem(dictItem(tile, "tile-data"), "file-data");
    const std::optional<QString> text = PropertyList::stringValue(dictItem(fileData, "_CFURLString"));
    if (!text)
        return std::nullopt;
    if (text->startsWith(QLatin1Char('/'))) {
        // An embedded NUL would cut the path short at the system call, so such a tile yields no
        // path and is kept.
        if (text->contains(QChar(0)))
            return std::nullopt;
        return standardized(textToPath(*text));
    }

    // StrictMode rejects malformed URLs instead of repairing them.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const std::optional<fs::path> path = pathFromFileURL(url.toString(QUrl::FullyEncoded));
    if (!path)
        return std::nullopt;
    return standardized(*path);
}

bool existsFollowingLinks(const fs::path& path)
{
    struct stat st {};
    // stat follows symlinks, so a link whose target is gone counts as missing; any stat failure,
    // permission errors included, drops the tile.
    return ::stat(path.c_str(), &st) == 0;
}

// True when the value is an array whose every element is a dictionary.
bool isArrayOfDictionaries(plist_t value)
{
    if (!value || plist_get_node_type(value) != PLIST_ARRAY)
        return false;
    const uint32_t count = plist_array_get_size(value);
    for (uint32_t i = 0; i < count; ++i) {
        if (plist_get_node_type(plist_array_get_item(value, i)) != PLIST_DICT)
            return false;
    }
    return true;
}

} // namespace

int removeEntries(const QSet<QString>& removedAppPaths)
{
    PreferenceDomain dock(domainName());
    return removeEntries(removedAppPaths, dock, systemDockRestarter());
}

int removeEntries(const QSet<QString>& removedAppPaths, PreferenceDomain& dock, DockRestarter& restarter)
{
    QMutexLocker locker(&dockLock());

    const PlistPtr tiles = dock.copyValue(persistentAppsKey());
    // A missing key, or an array with any non-dictionary element, leaves the Dock untouched and
    // returns 0.
    if (!isArrayOfDictionaries(tiles.get()))
        return 0;

    PlistPtr kept(plist_new_array());
    const uint32_t count = plist_array_get_size(tiles.get());
    int dropped = 0;
    for (uint32_t i = 0; i < count; ++i) {
        plist_t tile = plist_array_get_item(tiles.get(), i);
        const std::optional<fs::path> path = appPath(tile);
        // Example: with the set {"/Applications/Foo.app"}, a tile for that app is dropped, a tile
        // for a deleted app is dropped, and a spacer is kept. Set entries must match pathToText of
        // the standardized path.
        const bool drop = path && (removedAppPaths.contains(pathToText(*path)) || !existsFollowingLinks(*path));
        if (drop)
            ++dropped;
        else
            plist_array_append_item(kept.get(), plist_copy(tile));
    }
    // Nothing dropped means no write and no Dock restart.
    if (dropped == 0)
        return 0;

    dock.setValue(persistentAppsKey(), std::move(kept));
    restarter.restartDock();
    return dropped;
}

} // namespace dravelyn::DockCleaner
