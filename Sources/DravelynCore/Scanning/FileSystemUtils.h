#pragma once
// The file-system services every scanner, the cleaner and the disk map use:
// existence, sizes, one-level listings, deep enumeration of regular files,
// refused folders and content fingerprints.
//
// Everything here blocks on file-system calls; call it from worker threads.
// Nothing logs; failures become empty results, zero sizes, absent
// fingerprints or entries in an AccessDenials. Symbolic links are never
// followed, except by exists(), which asks whether a link's target is there.

#include "DravelynPlatform/PathText.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace dravelyn {

// Asked between units of work; true stops the work. An empty function never
// answers true.
using CancellationQuery = std::function<bool()>;

// The facts enumeration hands out for one regular file.
struct FileInfo {
    std::filesystem::path url;
    qint64 size = 0; // allocated bytes (st_blocks * 512)
    // Content modification and access, UTC; absent when the file system
    // holds a time that a date cannot express.
    std::optional<QDateTime> modified;
    std::optional<QDateTime> accessed;
};

// The folders the system refused to list during one scan, in the order they
// were first recorded, each path text at most once. One instance per scan,
// shared by every listing, enumeration and measurement of that scan; safe to
// use from several threads.
class AccessDenials {
public:
    AccessDenials() = default;
    AccessDenials(const AccessDenials&) = delete;
    AccessDenials& operator=(const AccessDenials&) = delete;

    // Adds the folder unless the same path text (exact bytes) is recorded.
    // A folder on a network share (a network-like mount met by a walk, which
    // never enters one) goes to leftOut() instead: it was not refused.
    void record(const std::filesystem::path& url);
    // Notes a folder left out because it lies on a network share, unless
    // the same path text is noted.
    void recordLeftOut(const std::filesystem::path& url);
    // The folders left out, in the order first noted.
    std::vector<std::filesystem::path> leftOut() const;
    bool isEmpty() const;
    std::optional<std::filesystem::path> first() const;
    std::vector<std::filesystem::path> all() const;
    // S::fdaTitle() when anything was recorded, else S::scanDone().
    const QString& finalPhase() const;
    // Throws ScanError::accessDenied(first) when itemCount is 0 and a folder
    // was recorded; otherwise returns.
    void throwIfNothingFound(qint64 itemCount) const;

    // A refusal: EACCES or EPERM (an error code of the generic or system
    // category, as std::filesystem and std::system_error report them).
    static bool isPermissionError(const std::error_code& error);
    static bool isPermissionError(int posixError);

private:
    mutable QMutex m_lock;
    std::vector<std::filesystem::path> m_roots;
    std::vector<std::filesystem::path> m_leftOut;
};

class WalkMemory;

namespace FileSystemUtils {

// True when there is an item at the path. A final symbolic link is followed,
// so a link whose target is gone does not exist.
bool exists(const std::filesystem::path& url);

// Allocated bytes of an item. A folder is the sum over every regular file
// below it, hidden files and package contents included; anything else (a
// file, a symbolic link) is its own allocated size; 0 when unreadable.
// Large folders are walked on the shared thread pool; the call blocks until
// done and the result (and the order of recorded refusals) is that of a
// sequential walk. On cancellation returns the sum so far. isCancelled may be
// asked from several pool threads at once.
qint64 size(const std::filesystem::path& url, AccessDenials* denials = nullptr,
            const CancellationQuery& isCancelled = {});

// The folder's direct entries in the order the system lists them; packages
// are ordinary entries. Empty on failure; a refusal is recorded.
std::vector<std::filesystem::path> children(const std::filesystem::path& folder, bool includeHidden,
                                            AccessDenials* denials = nullptr);

// The folder's direct entries that are folders themselves (not links to
// folders), in listing order. Empty on failure; a refusal is recorded.
std::vector<std::filesystem::path> childFolders(const std::filesystem::path& folder, bool includeHidden,
                                                AccessDenials* denials = nullptr);

// True when the item is a folder itself; false for a link to one, for
// anything else and when it cannot be examined.
bool isDirectory(const std::filesystem::path& url);

// The user's home folder ($HOME).
std::filesystem::path home();

// True when the folder is the home folder itself or a folder above it, as
// written or as the same folder reached another way. A base folder of the
// desktop set to one of these by mistake must not be read as the place of
// caches or settings: everything of the user's would be in it.
bool holdsHome(const std::filesystem::path& folder);

namespace detail {
inline std::filesystem::path component(const QString& text)
{
    return textToPath(text);
}
inline std::filesystem::path component(const char* text)
{
    return text;
}
inline std::filesystem::path component(const std::string& text)
{
    return text;
}
inline std::filesystem::path component(const std::filesystem::path& path)
{
    return path;
}
} // namespace detail

// The home folder's "Library" folder with the components (texts or paths)
// appended in order.
template <typename... Components>
std::filesystem::path homeLibrary(const Components&... components)
{
    std::filesystem::path result = home() / "Library";
    ((result /= detail::component(components)), ...);
    return result;
}

// A folder the user's set-up names (an XDG folder, the cache folder, a
// project folder) as a scan searches it: resolved once to its real path, so
// that a linked ~/Downloads is searched where it really is; links met below
// it are never followed. The links are resolved against the mount table
// (MountTable::resolveLexically): nothing inside a network share is looked
// at, so a folder that is, or leads into, a share never holds the caller.
// Absent when it is missing or not a folder, when it lies on a network
// share (noted in `denials`' leftOut() when given), when it lies in a
// protected system tree (nothing there can be cleaned), or when it is the
// home folder or a folder above it.
std::optional<std::filesystem::path> resolvedRoot(const std::filesystem::path& folder,
                                                  AccessDenials* denials = nullptr);

// The folders of a scan over several roots: each resolvedRoot, in the given
// order, without the ones that lie inside another of them (the outer one
// holds them) or that are the same folder as an earlier one (also through a
// bind mount). Those on a network share are noted in `denials`.
std::vector<std::filesystem::path> searchRoots(const std::vector<std::filesystem::path>& folders,
                                               AccessDenials* denials = nullptr);

// How enumerateRegularFiles goes through the roots of one scan.
struct RootWalk {
    // Shared by the enumerations of one scan: a folder or file met again
    // (through a bind mount, or as another name) is left out.
    WalkMemory* memory = nullptr;
    // Else the enumeration stays on the root's own file system.
    bool crossMounts = true;
};

// Calls visit, on the calling thread, once per regular file below root, in a
// depth-first walk in listing order. Hidden entries are skipped unless
// includeHidden; package contents unless descendIntoPackages. Symbolic links
// are never followed or visited. Refused folders (the root included) are
// recorded. Returns at once when isCancelled answers true.
void enumerateRegularFiles(const std::filesystem::path& root, bool descendIntoPackages, bool includeHidden,
                           AccessDenials* denials, const CancellationQuery& isCancelled,
                           const std::function<void(const FileInfo&)>& visit, const RootWalk& how = {});

// Folders as the screens name them: each path, with the home folder (as
// $HOME names it, or where it really is: MountTable::realHome()) written
// "~", joined by ", ".
QString folderListText(const std::vector<std::filesystem::path>& folders);

// True when listing the folder fails with a refusal.
bool isPermissionDenied(const std::filesystem::path& folder);

// SHA-256 of the first `prefix` bytes, as 64 lower-case hex digits. Absent
// when the file cannot be opened, is not a regular file, or a read fails.
std::optional<QString> quickFingerprint(const std::filesystem::path& url, qint64 prefix);

// SHA-256 of the whole file, read `chunkSize` bytes at a time, as 64
// lower-case hex digits. Absent when the file cannot be opened, is not a
// regular file, a read fails, or isCancelled answers true (asked before the
// first read and after every chunk).
std::optional<QString> fullHash(const std::filesystem::path& url, qint64 chunkSize,
                                const CancellationQuery& isCancelled = {});

} // namespace FileSystemUtils

} // namespace dravelyn
