/*
 * Decides whether a path is a place the cleaner must refuse. There are three kinds: fixed system
 * trees, refused together with everything they hold; fixed top-level folders, refused only
 * themselves; and the current home's own folders. Every comparison is on lower-cased text, so
 * "/USR/bin" falls under "/usr". The set of home folders is built by placesFor from the home path,
 * four XDG variables and the identity of user-dirs.dirs. homePlaces caches that set behind a mutex
 * and rebuilds it only when currentKey gives a different key. isProtectedLocation checks a path as
 * written and then again with the links in its parent folders resolved.
 */
#include "DravelynCore/Scanning/ProtectedPlaces.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UserFolders.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn::ProtectedPlaces {

namespace {

// Folders that are refused together with everything below them.
constexpr std::array<std::string_view, 23> kProtectedTrees = {
    "/system", "/usr", "/bin", "/sbin", "/private/var", "/private/etc", "/cores", "/library", "/var", "/etc",
    "/tmp", "/private",
    // This host's own system.
    "/boot", "/dev", "/proc", "/sys", "/run", "/lib", "/lib32", "/lib64", "/libx32", "/srv", "/snap"};

// Folders that are refused themselves; what lies inside can be cleaned.
constexpr std::array<std::string_view, 10> kProtectedFolders = {
    "/", "/users", "/applications", "/volumes", "/opt/homebrew", "/home", "/media", "/mnt", "/opt", "/root"};

// The home folder's own folders, refused themselves.
constexpr std::array<std::string_view, 26> kHomeFolders = {
    "/documents", "/desktop", "/downloads", "/pictures", "/movies", "/music", "/public", "/library",
    "/library/containers", "/library/group containers", "/library/keychains", "/library/application support",
    "/library/preferences", "/library/mail", "/library/caches",
    // The same on Linux, and the structure the desktop keeps there.
    "/videos", "/templates", "/.config", "/.local", "/.local/share", "/.local/state", "/.local/bin", "/.cache",
    "/.local/share/trash", "/.local/share/trash/files", "/.local/share/trash/info"};

// Lower-casing here makes every lookup case-insensitive against the lower-case tables.
QString lowered(const fs::path& path) { return pathToText(path).toLower(); }

QString text(std::string_view value) { return QString::fromLatin1(value.data(), qsizetype(value.size())); }

// Any failure of weakly_canonical falls back to the path as given, so a place that cannot be
// resolved is still listed under its written name.
fs::path resolvedOrSelf(const fs::path& path)
{
    std::error_code error;
    const fs::path real = fs::weakly_canonical(path, error);
    return error ? path : standardized(real);
}

// The path with the links of its parent folders resolved; the last component
// is kept, since moving a link moves only the link.
fs::path withResolvedParent(const fs::path& path)
{
    // A path with no relative part, such as "/", has no parent to resolve and is returned as is.
    if (!path.has_relative_path())
        return path;
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    // On failure the path comes back unchanged; isProtectedLocation then sees resolved == path and
    // skips its second check.
    if (ec)
        return path;
    return standardized(parent / path.filename());
}

// What the home folder's places were worked out from.
struct HomeKey {
    std::string home;
    std::array<std::string, 4> variables;
    // Device, inode, size and modification time stand in for the file's contents, so editing or
    // replacing user-dirs.dirs changes the key without the file being read.
    struct stat userDirs {};
    bool hasUserDirs = false;

    bool operator==(const HomeKey& other) const
    {
        return home == other.home && variables == other.variables && hasUserDirs == other.hasUserDirs
            && (!hasUserDirs
                || (userDirs.st_dev == other.userDirs.st_dev && userDirs.st_ino == other.userDirs.st_ino
                    && userDirs.st_size == other.userDirs.st_size
                    && userDirs.st_mtim.tv_sec == other.userDirs.st_mtim.tv_sec
                    && userDirs.st_mtim.tv_nsec == other.userDirs.st_mtim.tv_nsec));
    }
};

struct HomePlaces {
    HomeKey key;
    QSet<QString> folders; // lowered, each protected itself
};

HomeKey currentKey()
{
    HomeKey key;
    key.home = FileSystemUtils::home().native();
    const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
    for (std::size_t i = 0; i < key.variables.size(); ++i) {
        const char* value = std::getenv(names[i]);
        key.variables[i] = value ? value : "";
    }
    const fs::path userDirs = BaseFolders::configHome() / "user-dirs.dirs";
    // A failed stat leaves hasUserDirs false, and two keys without the file compare equal whatever
    // their stat buffers hold.
    key.hasUserDirs = ::stat(userDirs.c_str(), &key.userDirs) == 0;
    return key;
}

std::shared_ptr<const HomePlaces> placesFor(const HomeKey& key)
{
    auto places = std::make_shared<HomePlaces>();
    places->key = key;
    auto add = [&](const fs::path& folder) {
        if (folder.empty() || !folder.is_absolute())
            return;
        // Both the written and the resolved form are stored, so a folder reached through a link is
        // protected under either name.
        places->folders.insert(lowered(standardized(folder)));
        places->folders.insert(lowered(resolvedOrSelf(folder)));
    };
    // A relative home is made absolute against the current directory before the suffixes are
    // appended.
    const fs::path home = standardized(fs::path(key.home).is_absolute() ? fs::path(key.home)
                                                                       : fs::absolute(fs::path(key.home)));
    // Every table suffix is appended to both home forms; for example, home "/home/u" gives
    // "/home/u/documents" and "/home/u/.local/share/trash".
    for (const fs::path& base : {home, resolvedOrSelf(home)}) {
        places->folders.insert(lowered(base));
        for (std::string_view suffix : kHomeFolders)
            places->folders.insert(lowered(base) + text(suffix));
    }
    const fs::path dataHome = BaseFolders::dataHome();
    for (const fs::path& folder : {BaseFolders::configHome(), dataHome, BaseFolders::cacheHome(),
                                   BaseFolders::stateHome(), dataHome / "Trash", dataHome / "Trash" / "files",
                                   dataHome / "Trash" / "info"})
        add(folder);
    for (UserFolders::Kind kind : UserFolders::allKinds())
        if (const std::optional<fs::path> folder = UserFolders::xdgLocation(kind))
            add(*folder);
    return places;
}

// The places of the current home folder, worked out again only when what
// they depend on changed.
std::shared_ptr<const HomePlaces> homePlaces()
{
    static QMutex lock;
    static std::shared_ptr<const HomePlaces> cached;
    // The key is read, and a new set built, outside the lock, so two threads that both see a
    // change may each build one; the later store wins. Callers holding the older shared_ptr can
    // keep using it safely.
    const HomeKey key = currentKey();
    {
        QMutexLocker held(&lock);
        if (cached && cached->key == key)
            return cached;
    }
    std::shared_ptr<const HomePlaces> fresh = placesFor(key);
    QMutexLocker held(&lock);
    cached = fresh;
    return fresh;
}

bool inProtectedTree(const QString& p)
{
    for (std::string_view tree : kProtectedTrees) {
        const QString folder = text(tree);
        // The added "/" keeps "/usr" from matching "/usrx" while still matching "/usr/share".
        if (p == folder || p.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool isProtectedText(const QString& p, const HomePlaces& home)
{
    if (inProtectedTree(p))
        return true;
    for (std::string_view folder : kProtectedFolders) {
        if (p == text(folder))
            return true;
    }
    // Home folders match only as exact paths: "/home/u/documents" is refused,
    // "/home/u/documents/a.txt" is not.
    return home.folders.contains(p);
}

} // namespace

bool isProtectedLocation(const fs::path& path)
{
    const std::shared_ptr<const HomePlaces> home = homePlaces();
    if (isProtectedText(lowered(path), *home))
        return true;
    const fs::path resolved = withResolvedParent(path);
    // This catches a parent folder that is a link into a protected place: if "/home/u/s" links to
    // "/usr", then "/home/u/s/share" resolves under "/usr". The last component is never resolved,
    // so a link is judged by the folder it lies in.
    return resolved != path && isProtectedText(lowered(resolved), *home);
}

bool isInProtectedTree(const fs::path& path)
{
    // Unlike isProtectedLocation, this checks only the fixed trees, on the standardized path, with
    // no link resolution and no home folders.
    return inProtectedTree(lowered(standardized(path)));
}

} // namespace dravelyn::ProtectedPlaces
