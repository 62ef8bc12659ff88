#include "DravelynCore/Cleaning/Cleaner.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Scanning/SystemAppGuard.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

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

// The home folder's standard folders, refused themselves.
constexpr std::array<std::string_view, 15> kHomeFolders = {
    "/documents", "/desktop", "/downloads", "/pictures", "/movies", "/music", "/public", "/library",
    "/library/containers", "/library/group containers", "/library/keychains", "/library/application support",
    "/library/preferences", "/library/mail", "/library/caches"};

// An absolute, lexically standardized form of the path.
fs::path normalized(const fs::path& url)
{
    if (url.empty())
        return url;
    std::error_code ec;
    const fs::path absolute = url.is_absolute() ? url : fs::absolute(url, ec);
    return standardized(ec ? url : absolute);
}

// The path with the links of its parent folders resolved; the last component
// is kept, since moving a link moves only the link.
fs::path withResolvedParent(const fs::path& path)
{
    if (!path.has_relative_path())
        return path;
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec)
        return path;
    return standardized(parent / path.filename());
}

QString lowered(const fs::path& path) { return pathToText(path).toLower(); }

bool isProtectedText(const QString& p, const QStringList& homes)
{
    for (std::string_view tree : kProtectedTrees) {
        const QString folder = QString::fromLatin1(tree.data(), qsizetype(tree.size()));
        if (p == folder || p.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    for (std::string_view folder : kProtectedFolders) {
        if (p == QLatin1String(folder.data(), qsizetype(folder.size())))
            return true;
    }
    for (const QString& home : homes) {
        if (p == home)
            return true;
        for (std::string_view suffix : kHomeFolders) {
            if (p == home + QLatin1String(suffix.data(), qsizetype(suffix.size())))
                return true;
        }
    }
    return false;
}

bool hasAppExtension(const fs::path& path)
{
    return pathToText(path.extension()).toLower() == QStringLiteral(".app");
}

bool isProtectedApplication(const fs::path& path)
{
    return hasAppExtension(path) && SystemAppGuard::isProtectedApp(path, BundleInfo::bundleIdentifier(path));
}

bool isProtectedLocation(const fs::path& path)
{
    const fs::path home = normalized(FileSystemUtils::home());
    QStringList homes{lowered(home)};
    std::error_code ec;
    if (const fs::path resolvedHome = fs::weakly_canonical(home, ec); !ec)
        homes.append(lowered(standardized(resolvedHome)));

    if (isProtectedText(lowered(path), homes))
        return true;
    const fs::path resolved = withResolvedParent(path);
    return resolved != path && isProtectedText(lowered(resolved), homes);
}

// Why a path must not be touched, or nothing.
std::optional<QString> protectionReason(const fs::path& path)
{
    if (isProtectedApplication(path))
        return S::scanSystemAppProtected();
    if (isProtectedLocation(path))
        return S::scanProtectedPath();
    return std::nullopt;
}

// Something is at the path itself (a dangling link counts).
bool existsHere(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Something is at the path, links followed.
bool existsFollowingLinks(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

ScanProgress removingReport(const fs::path& path, std::size_t index, std::size_t count)
{
    ScanProgress report;
    report.phase = S::scanRemoving();
    report.currentPath = pathToText(path.filename());
    report.fractionCompleted = double(index) / double(count);
    return report;
}

ScanProgress doneReport()
{
    ScanProgress report;
    report.phase = S::scanDone();
    report.fractionCompleted = 1.0;
    return report;
}

void report(const ProgressCallback& progress, const ScanProgress& value)
{
    if (progress)
        progress(value);
}

bool cancelled(const CancellationQuery& isCancelled) { return isCancelled && isCancelled(); }

enum class Removal { toTrash, forGood };

// The loop shared by clean and removePermanently.
CleanResult removeAll(const std::vector<fs::path>& paths, Removal removal, const fs::path& homeTrash,
                      const ProgressCallback& progress, const CancellationQuery& isCancelled)
{
    CleanResult result;
    try {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (cancelled(isCancelled))
                break;
            const fs::path path = normalized(paths[i]);
            report(progress, removingReport(path, i, paths.size()));

            if (const std::optional<QString> reason = protectionReason(path)) {
                result.failures.emplace_back(path, *reason);
                continue;
            }
            if (!existsHere(path))
                continue;
            // Moving an entry of the Trash "to the Trash" would free nothing.
            if (removal == Removal::toTrash && Trash::isInTrash(path, homeTrash)) {
                result.failures.emplace_back(path, S::detailInTheTrash());
                continue;
            }

            const qint64 size = FileSystemUtils::size(path, nullptr, [] { return false; });
            if (removal == Removal::toTrash) {
                const Trash::Outcome outcome = Trash::moveToTrash(path, homeTrash);
                if (!outcome.ok) {
                    result.failures.emplace_back(path, outcome.error);
                    continue;
                }
                ++result.removedItems;
                result.reclaimedBytes += size;
                if (!outcome.location.empty())
                    result.restorable.emplace_back(path, outcome.location);
            } else {
                const Trash::Outcome outcome = Trash::deleteForGood(path);
                if (!outcome.ok) {
                    result.failures.emplace_back(path, outcome.error);
                    continue;
                }
                ++result.removedItems;
                result.reclaimedBytes += size;
            }
        }
    } catch (...) {
        // Keep what was done; the final report still goes out.
    }
    try {
        report(progress, doneReport());
    } catch (...) {
    }
    return result;
}

// Creates the missing folders of `folder` with mode 0700. Returns 0 or errno.
int createFolderChain(const fs::path& folder)
{
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (!partial.has_relative_path() || existsFollowingLinks(partial))
            continue;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // Owner only, whatever the process's umask.
            ::chmod(partial.c_str(), 0700);
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

std::size_t depth(const fs::path& path)
{
    return std::size_t(std::distance(path.begin(), path.end()));
}

RestoreResult restoreAll(std::vector<TrashedEntry> entries)
{
    RestoreResult result;
    try {
        std::stable_sort(entries.begin(), entries.end(), [](const TrashedEntry& a, const TrashedEntry& b) {
            return depth(standardized(a.original)) < depth(standardized(b.original));
        });
        for (const TrashedEntry& entry : entries) {
            const fs::path original = standardized(entry.original);
            if (!Trash::holds(entry.trashed, original)) {
                result.failures.emplace_back(original, S::restoreGoneFromTrash());
                result.pending.push_back(entry);
                continue;
            }
            const fs::path parent = original.parent_path();
            if (!existsFollowingLinks(parent)) {
                if (const int error = createFolderChain(parent)) {
                    result.failures.emplace_back(original, qt_error_string(error));
                    result.pending.push_back(entry);
                    continue;
                }
            }
            const Trash::Outcome outcome = Trash::putBack(entry.trashed, original);
            if (outcome.ok) {
                ++result.restored;
            } else {
                result.failures.emplace_back(original, outcome.gone ? S::restoreGoneFromTrash() : outcome.error);
                result.pending.push_back(entry);
            }
        }
    } catch (...) {
    }
    return result;
}

} // namespace

QString CleanFailure::id() const { return pathToText(url) + QLatin1Char('|') + reason; }

size_t qHash(const CleanFailure& failure, size_t seed)
{
    return qHashMulti(seed, QByteArray::fromStdString(failure.url.native()), failure.reason);
}

fs::path Cleaner::homeTrash() const { return m_homeTrash ? *m_homeTrash : Trash::defaultHomeTrash(); }

QFuture<CleanResult> Cleaner::clean(std::vector<CleanableItem> items, ProgressCallback progress,
                                    CancellationQuery isCancelled) const
{
    std::vector<fs::path> paths;
    for (const CleanableItem& item : items) {
        paths.push_back(item.url);
        paths.insert(paths.end(), item.relatedURLs.begin(), item.relatedURLs.end());
    }
    return QtConcurrent::run([paths = std::move(paths), trash = homeTrash(), progress = std::move(progress),
                              isCancelled = std::move(isCancelled)] {
        return removeAll(paths, Removal::toTrash, trash, progress, isCancelled);
    });
}

QFuture<CleanResult> Cleaner::removePermanently(std::vector<fs::path> urls, ProgressCallback progress,
                                                CancellationQuery isCancelled) const
{
    return QtConcurrent::run([urls = std::move(urls), trash = homeTrash(), progress = std::move(progress),
                              isCancelled = std::move(isCancelled)] {
        return removeAll(urls, Removal::forGood, trash, progress, isCancelled);
    });
}

QFuture<RestoreResult> Cleaner::restore(std::vector<TrashedEntry> entries) const
{
    return QtConcurrent::run([entries = std::move(entries)]() mutable { return restoreAll(std::move(entries)); });
}

bool Cleaner::isProtected(const fs::path& url)
{
    const fs::path path = normalized(url);
    return isProtectedApplication(path) || isProtectedLocation(path);
}

} // namespace dravelyn
