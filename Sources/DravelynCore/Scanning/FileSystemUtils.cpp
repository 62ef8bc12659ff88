/*
 * Implements the per-scan refusal log and the file-system helpers the scanners share.
 * AccessDenials keeps two lists behind one mutex: folders that were refused, and folders left out
 * because they sit on a network share. Both lists drop repeats by exact path text, and listings,
 * measurements and walks all feed them through record. The helpers wrap platform calls
 * (readFileFacts, listDirectory, walkRegularFiles, measureTree and the SHA-256 digests) and turn
 * failures into empty, zero or absent results. Scan roots pass through resolvedRoot and then
 * searchRoots, which filters them first by place and then by identity and nesting.
 */
#include "DravelynCore/Scanning/FileSystemUtils.h"

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/ProtectedPlaces.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/PathText.h"

#include <QDir>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <array>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

// --- AccessDenials ---------------------------------------------------------

void AccessDenials::record(const fs::path& url)
{
    // A network mount point was not refused, so it goes to the left-out list. isEmpty, first and
    // throwIfNothingFound therefore never blame it.
    if (MountTable::isNetworkMountPoint(url)) {
        recordLeftOut(url);
        return;
    }
    // The duplicate search runs under the lock, so two threads cannot both append the same path.
    // The comparison is by native bytes, so "/a/b" and "/a/b/" are kept as two entries.
    QMutexLocker held(&m_lock);
    for (const fs::path& known : m_roots) {
        if (known.native() == url.native())
            return;
    }
    m_roots.push_back(url);
}

void AccessDenials::recordLeftOut(const fs::path& url)
{
    QMutexLocker held(&m_lock);
    for (const fs::path& known : m_leftOut) {
        if (known.native() == url.native())
            return;
    }
    m_leftOut.push_back(url);
}

std::vector<fs::path> AccessDenials::leftOut() const
{
    QMutexLocker held(&m_lock);
    return m_leftOut;
}

bool AccessDenials::isEmpty() const
{
    QMutexLocker held(&m_lock);
    // Only refused folders count here; folders left out on shares never make the log non-empty.
    return m_roots.empty();
}

std::optional<fs::path> AccessDenials::first() const
{
    QMutexLocker held(&m_lock);
    if (m_roots.empty())
        return std::nullopt;
    return m_roots.front();
}

std::vector<fs::path> AccessDenials::all() const
{
    QMutexLocker held(&m_lock);
    return m_roots;
}

const QString& AccessDenials::finalPhase() const
{
    return isEmpty() ? S::scanDone() : S::fdaTitle();
}

void AccessDenials::throwIfNothingFound(qint64 itemCount) const
{
    // A refusal is raised only to explain an empty result. For example, a refused ~/Documents with
    // 0 items throws accessDenied for it, while 3 items return normally.
    if (itemCount != 0)
        return;
    if (std::optional<fs::path> refused = first())
        throw ScanError::accessDenied(*refused);
}

bool AccessDenials::isPermissionError(const std::error_code& error)
{
    // Comparing with std::errc goes through the category's equivalence, so EACCES or EPERM match
    // whether they come in the generic or the system category.
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool AccessDenials::isPermissionError(int posixError)
{
    return isRefusalError(posixError);
}

// --- FileSystemUtils -------------------------------------------------------

namespace FileSystemUtils {

namespace {

FileInfo fileInfo(const fs::path& url, const FileFacts& facts)
{
    FileInfo info;
    info.url = url;
    // The size is the allocated bytes, not the length, so a sparse file reports only what it
    // occupies on disk.
    info.size = facts.allocatedSize;
    info.modified = fileDate(facts.modifiedMSecs);
    info.accessed = fileDate(facts.accessedMSecs);
    return info;
}

void recordAll(AccessDenials* denials, const std::vector<fs::path>& refused)
{
    // With no log given, refusals are dropped silently.
    if (!denials)
        return;
    for (const fs::path& folder : refused)
        denials->record(folder);
}

} // namespace

bool exists(const fs::path& url)
{
    struct stat st;
    // stat follows a final link, so a link whose target is gone reports false.
    return !url.empty() && ::stat(url.c_str(), &st) == 0;
}

qint64 size(const fs::path& url, AccessDenials* denials, const CancellationQuery& isCancelled)
{
    const std::optional<FileFacts> facts = readFileFacts(url);
    if (!facts)
        return 0;
    // Anything that is not a folder returns its own allocated size without a walk.
    if (facts->kind != FileKind::directory)
        return facts->allocatedSize;
    // WalkOptions{true, true} includes hidden entries and package contents. The refusals the walk
    // collects are recorded after it ends, in the order it returned them.
    const TreeSize measured = measureTree(url, WalkOptions{true, true}, isCancelled);
    recordAll(denials, measured.refused);
    return measured.bytes;
}

std::vector<fs::path> children(const fs::path& folder, bool includeHidden, AccessDenials* denials)
{
    DirectoryListing listing = listDirectory(folder, ListingOptions{includeHidden, false});
    // Any listing error yields no entries, but only a refusal is recorded, so a missing folder
    // leaves no trace.
    if (listing.error != 0) {
        if (listing.isRefused() && denials)
            denials->record(folder);
        return {};
    }
    std::vector<fs::path> entries;
    entries.reserve(listing.entries.size());
    for (const DirectoryEntry& entry : listing.entries)
        entries.push_back(folder / entry.name);
    return entries;
}

std::vector<fs::path> childFolders(const fs::path& folder, bool includeHidden, AccessDenials* denials)
{
    DirectoryListing listing = listDirectory(folder, ListingOptions{includeHidden, false});
    if (listing.error != 0) {
        if (listing.isRefused() && denials)
            denials->record(folder);
        return {};
    }
    std::vector<fs::path> folders;
    for (const DirectoryEntry& entry : listing.entries) {
        // Only entries whose kind is directory are kept, so links to folders are left out.
        if (entry.kind == FileKind::directory)
            folders.push_back(folder / entry.name);
    }
    return folders;
}

bool isDirectory(const fs::path& url)
{
    const std::optional<FileFacts> facts = readFileFacts(url);
    return facts && facts->kind == FileKind::directory;
}

fs::path home()
{
    return textToPath(QDir::homePath());
}

bool holdsHome(const fs::path& folder)
{
    const fs::path home = standardized(FileSystemUtils::home());
    const fs::path candidate = standardized(folder);
    // Paths are compared component by component. If the candidate runs out first, it is the home
    // folder or above it: with home /Users/ann, the folder /Users matches and /Users/ann/Music
    // does not.
    const auto mismatch = std::mismatch(candidate.begin(), candidate.end(), home.begin(), home.end());
    if (mismatch.first == candidate.end())
        return true;
    // A folder on a share is never the home folder reached another way (the
    // home's own file system never counts as a share), and asking would wait
    // on its server.
    const MountTable::Resolution real = MountTable::resolveLexically(candidate);
    if (real.network)
        return false;
    // Lexical resolution catches a candidate that lies above where the home really is, for example
    // when the home is reached through a link.
    const fs::path realHome = MountTable::resolveLexically(home).path;
    if (isSameOrInside(realHome, real.path))
        return true;
    std::error_code error;
    // As a last resort, identity on disk catches the same folder reached through another mount.
    // Any error counts as false.
    return fs::equivalent(real.path, realHome, error);
}

void enumerateRegularFiles(const fs::path& root, bool descendIntoPackages, bool includeHidden,
                           AccessDenials* denials, const CancellationQuery& isCancelled,
                           const std::function<void(const FileInfo&)>& visit, const RootWalk& how)
{
    walkRegularFiles(
        root, WalkOptions{includeHidden, descendIntoPackages, how.crossMounts, how.memory}, isCancelled,
        [&](const fs::path& url, const FileFacts& facts) {
            // An empty visit still runs the walk, so refusals are still recorded.
            if (visit)
                visit(fileInfo(url, facts));
        },
        [&](const fs::path& folder) {
            if (denials)
                denials->record(folder);
        });
}

std::optional<fs::path> resolvedRoot(const fs::path& folder, AccessDenials* denials)
{
    if (folder.empty())
        return std::nullopt;
    const fs::path given = standardized(folder);
    std::error_code error;
    // A relative path is made absolute against the current directory; if that fails, the folder is
    // absent.
    const fs::path absolute = given.is_absolute() ? given : standardized(fs::absolute(given, error));
    if (error)
        return std::nullopt;
    // Nothing on a share is looked at: a share that stops answering would
    // hold the scan for as long as it stays away.
    const MountTable::Resolution resolution = MountTable::resolveLexically(absolute);
    if (resolution.network) {
        if (denials)
            denials->recordLeftOut(given);
        return std::nullopt;
    }
    if (resolution.error)
        return std::nullopt;
    const fs::path& real = resolution.path;
    // Another mount at the folder (not a share) is opened only once its root
    // has answered.
    if (!MountTable::answersOnTheWay(real) || !isDirectory(real))
        return std::nullopt;
    // Both spellings are checked, so neither a link into a protected tree nor a protected name
    // that leads elsewhere gets through.
    if (ProtectedPlaces::isInProtectedTree(real) || ProtectedPlaces::isInProtectedTree(given))
        return std::nullopt;
    const fs::path homeFolder = standardized(home());
    const fs::path realHome = MountTable::resolveLexically(homeFolder).path;
    // The home is tested as $HOME names it and where it really is, against both spellings of the
    // folder. Given "/", for example, the folder is above either home and is rejected.
    for (const fs::path& mine : {homeFolder, realHome}) {
        if (isSameOrInside(mine, real) || isSameOrInside(mine, given))
            return std::nullopt;
    }
    // With no link on the way the folder keeps the name it was given.
    return absolute == real ? given : real;
}

std::vector<fs::path> searchRoots(const std::vector<fs::path>& folders, AccessDenials* denials)
{
    struct Root {
        fs::path path; // as searched
        fs::path real; // compared
        dev_t device;
        ino_t inode;
    };
    std::vector<Root> roots;
    for (const fs::path& folder : folders) {
        const std::optional<fs::path> root = resolvedRoot(folder, denials);
        if (!root)
            continue;
        // A returned given spelling is resolved again, so comparisons use the real form while the
        // searched path keeps the given one.
        const fs::path real = root->is_absolute() ? MountTable::resolveLexically(*root).path : *root;
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0)
            continue;
        // Device and inode catch the same folder through a bind mount; text equality catches the
        // rest. The first folder in input order wins.
        const bool known = std::any_of(roots.begin(), roots.end(), [&](const Root& other) {
            return (other.device == st.st_dev && other.inode == st.st_ino) || other.real == real;
        });
        if (!known)
            roots.push_back({*root, real, st.st_dev, st.st_ino});
    }
    std::vector<fs::path> result;
    for (const Root& root : roots) {
        // A root inside any other kept root is dropped whatever the input order, so only the
        // outermost folder is searched.
        const bool inside = std::any_of(roots.begin(), roots.end(), [&](const Root& other) {
            return &other != &root && isSameOrInside(root.real, other.real);
        });
        if (!inside)
            result.push_back(root.path);
    }
    return result;
}

QString folderListText(const std::vector<fs::path>& folders)
{
    // A folder met where the home really is (a walk goes there, or the mount
    // table names it so) is in the home all the same.
    const std::array<fs::path, 2> homes{standardized(home()), MountTable::realHome()};
    QStringList names;
    for (const fs::path& folder : folders) {
        const fs::path plain = standardized(folder);
        const auto holding = std::find_if(homes.begin(), homes.end(), [&](const fs::path& homeFolder) {
            // has_relative_path keeps "/" from being treated as a home, and the home itself is
            // printed in full. With home /home/ann, the folder /home/ann/Music prints "~/Music".
            return homeFolder.has_relative_path() && plain != homeFolder && isSameOrInside(plain, homeFolder);
        });
        if (holding != homes.end())
            names.push_back(QStringLiteral("~/") + pathToText(plain.lexically_relative(*holding)));
        else
            names.push_back(pathToText(plain));
    }
    return names.join(QStringLiteral(", "));
}

bool isPermissionDenied(const fs::path& folder)
{
    return listDirectory(folder).isRefused();
}

std::optional<QString> quickFingerprint(const fs::path& url, qint64 prefix)
{
    const std::optional<QByteArray> digest = sha256OfPrefix(url, prefix);
    if (!digest)
        return std::nullopt;
    // The digest becomes 64 lower-case hex digits, as toHex yields them.
    return QString::fromLatin1(digest->toHex());
}

std::optional<QString> fullHash(const fs::path& url, qint64 chunkSize, const CancellationQuery& isCancelled)
{
    const std::optional<QByteArray> digest = sha256OfFile(url, chunkSize, isCancelled);
    if (!digest)
        return std::nullopt;
    return QString::fromLatin1(digest->toHex());
}

} // namespace FileSystemUtils

} // namespace dravelyn
