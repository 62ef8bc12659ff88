#include "DravelynCore/Cleaning/Cleaner.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Scanning/ProtectedPlaces.h"
#include "DravelynCore/Scanning/SystemAppGuard.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PinnedItem.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/WorkPools.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <variant>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// An absolute, lexically standardized form of the path.
fs::path normalized(const fs::path& url)
{
    if (url.empty())
        return url;
    std::error_code ec;
    const fs::path absolute = url.is_absolute() ? url : fs::absolute(url, ec);
    return standardized(ec ? url : absolute);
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
    return ProtectedPlaces::isProtectedLocation(path);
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

void beforeActing(const std::shared_ptr<const Cleaner::StepHook>& hook, const fs::path& path)
{
    if (hook && *hook)
        (*hook)(path);
}

// Why a failed step failed, as the screens show it.
QString reasonFor(int error)
{
    return error == ESTALE ? S::cleanChangedMeanwhile() : S::failureReason(error);
}

QString reasonFor(const Trash::Outcome& outcome)
{
    if (outcome.changed)
        return S::cleanChangedMeanwhile();
    if (outcome.notInTrash)
        return S::restoreNotInTrash();
    if (outcome.gone)
        return S::restoreGoneFromTrash();
    return reasonFor(outcome.error);
}

// The protection reason for the path as given and, when its folder really
// is elsewhere, for where it really is.
std::optional<QString> protectionReason(const fs::path& path, const fs::path& real)
{
    if (std::optional<QString> reason = protectionReason(path))
        return reason;
    if (real != path)
        return protectionReason(real);
    return std::nullopt;
}

enum class Removal { toTrash, forGood };

// One path to move or delete, with the keeper its removal depends on.
struct Target {
    fs::path path;
    std::optional<fs::path> keeper;
    qint64 keeperSize = 0;
};

// Whether a duplicate's keeper is still there as it was found: a regular
// file of the group's size, and another file than the copy itself.
bool keeperIsThere(const fs::path& keeper, qint64 size, const PinnedItem& copy)
{
    struct stat st {};
    if (::lstat(keeper.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (saturatingMultiply(qint64(st.st_blocks), 512) != size)
        return false;
    return !(st.st_dev == copy.identity.device && st.st_ino == copy.identity.inode);
}

bool keeperIsGone(const fs::path& keeper)
{
    struct stat st {};
    return ::lstat(keeper.c_str(), &st) != 0 && errno == ENOENT;
}

std::optional<CleanFailure> restoreOne(const TrashedEntry& entry, const fs::path& homeTrash,
                                       const std::shared_ptr<const Cleaner::StepHook>& hook,
                                       const std::function<bool()>& mayAct = {});

// Moves or deletes one path; nothing when it is missing, else a failure or
// the size removed (and where it landed).
struct Removed {
    qint64 size = 0;
    fs::path location;
    // Moved, yet a failure all the same (it could not be put back at once).
    std::optional<QString> failure = std::nullopt;
    // An entry of a Trash, deleted for good.
    bool fromTrash = false;
};

// The Trash "files" folder holding the pinned item directly, when it is an
// entry of the home Trash or of an accepted volume Trash.
std::optional<TrashFolders::Folder> trashHoldingEntry(const fs::path& path, const fs::path& real,
                                                      const PinnedItem& item, const fs::path& homeTrash)
{
    for (const fs::path& candidate : {path, real}) {
        std::optional<TrashFolders::Folder> folder = Trash::trashFolderOf(candidate, homeTrash);
        if (folder && folder->device == item.folder.identity.device && folder->inode == item.folder.identity.inode)
            return folder;
    }
    return std::nullopt;
}

// Deletes the pinned entry of a Trash by name inside its held "files"
// folder, with its .trashinfo.
Trash::Outcome deleteTrashEntry(const TrashFolders::Folder& folder, const PinnedItem& item)
{
    Trash::HeldTrash held;
    if (const int error = Trash::holdTrash(folder, held)) {
        Trash::Outcome outcome;
        outcome.changed = error == ESTALE;
        outcome.error = error;
        return outcome;
    }
    return Trash::deleteEntry(held, item.name, item.identity);
}

std::variant<std::monostate, CleanFailure, Removed> removeOne(const Target& target, Removal removal,
                                                               const fs::path& homeTrash,
                                                               const std::shared_ptr<const Cleaner::StepHook>& hook)
{
    const fs::path& path = target.path;
    if (std::optional<QString> reason = protectionReason(path))
        return CleanFailure(path, *reason);

    // From here on the item is the entry of the folder held open.
    PinnedItem item;
    if (const int error = pinItem(path, item))
        return error == ENOENT ? std::variant<std::monostate, CleanFailure, Removed>()
                               : CleanFailure(path, reasonFor(error));
    const fs::path real = standardized(item.realPath());
    if (std::optional<QString> reason = protectionReason(path, real))
        return CleanFailure(path, *reason);
    // An entry of a Trash has nowhere else to go: it is deleted for good.
    // Anything else inside a Trash (the Trash itself, what lies inside an
    // entry) is not moved "to the Trash", which would free nothing.
    std::optional<TrashFolders::Folder> trashFolder;
    if (removal == Removal::toTrash) {
        trashFolder = trashHoldingEntry(path, real, item, homeTrash);
        if (!trashFolder && (Trash::isInTrash(path, homeTrash) || Trash::isInTrash(real, homeTrash)))
            return CleanFailure(path, S::detailInTheTrash());
    }
    if (isMountBoundary(item.folder.fd.get(), item.name, item.folder.identity))
        return CleanFailure(path, S::cleanMountPoint());

    // Measured through the folder held open, so that the size is the chosen
    // item's whatever happens to the names above it.
    const qint64 size = FileSystemUtils::size(item.folder.accessPath() / item.name, nullptr, [] { return false; });
    beforeActing(hook, path);
    if (!stillNamedBy(item.folder, path.parent_path()))
        return CleanFailure(path, S::cleanChangedMeanwhile());
    // A copy goes only while its keeper stays.
    if (target.keeper && !keeperIsThere(*target.keeper, target.keeperSize, item))
        return CleanFailure(path, S::cleanKeeperGone());

    const bool moving = removal == Removal::toTrash && !trashFolder;
    const Trash::Outcome outcome = moving          ? Trash::moveToTrash(item, path, homeTrash)
                                   : trashFolder ? deleteTrashEntry(*trashFolder, item)
                                                 : Trash::deleteForGood(item);
    if (!outcome.ok && outcome.mountPoint)
        return CleanFailure(path, moving ? S::cleanMountPoint() : S::cleanVolumeInside());
    if (!outcome.ok && outcome.gone)
        return std::monostate(); // deleted by someone else meanwhile
    if (!outcome.ok)
        return CleanFailure(path, reasonFor(outcome));
    // The keeper left with the copy: both were names of one file (a mirror
    // shows a file again under another device number). The copy comes back
    // at once; should that fail, it stays in the Trash, noted, to be put
    // back from the history.
    if (moving && target.keeper && keeperIsGone(*target.keeper)) {
        const TrashedEntry moved(path, outcome.location);
        if (restoreOne(moved, homeTrash, nullptr))
            return Removed{size, outcome.location, S::cleanKeeperGone()};
        return CleanFailure(path, S::cleanKeeperGone());
    }
    return Removed{size, moving ? outcome.location : fs::path(), std::nullopt, trashFolder.has_value()};
}

// The loop shared by clean and removePermanently.
CleanResult removeAll(const std::vector<Target>& targets, Removal removal, const fs::path& homeTrash,
                      const ProgressCallback& progress, const CancellationQuery& isCancelled,
                      const std::shared_ptr<const Cleaner::StepHook>& hook)
{
    CleanResult result;
    try {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (cancelled(isCancelled))
                break;
            Target target = targets[i];
            target.path = normalized(target.path);
            const fs::path& path = target.path;
            report(progress, removingReport(path, i, targets.size()));

            auto outcome = removeOne(target, removal, homeTrash, hook);
            if (auto* failure = std::get_if<CleanFailure>(&outcome)) {
                result.failures.push_back(std::move(*failure));
            } else if (auto* stuck = std::get_if<Removed>(&outcome); stuck && stuck->failure) {
                result.failures.emplace_back(path, *stuck->failure);
                result.restorable.emplace_back(path, stuck->location);
            } else if (auto* removed = std::get_if<Removed>(&outcome)) {
                ++result.removedItems;
                result.reclaimedBytes = saturatingAdd(result.reclaimedBytes, removed->size);
                if (!removed->location.empty())
                    result.restorable.emplace_back(path, removed->location);
                if (removed->fromTrash) {
                    ++result.deletedFromTrash;
                    result.deletedFromTrashBytes = saturatingAdd(result.deletedFromTrashBytes, removed->size);
                }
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

// Removes the .trashinfo files of a held Trash that have no entry beside
// them and were made before `before` (a move in flight now makes its note
// first and is left alone): a move stopped after it reserved its name leaves
// one, and no listing of the entries would ever show it.
void removeStrayNotes(const Trash::HeldTrash& trash, const struct timespec& before)
{
    if (!trash.info.valid())
        return;
    // The folder is held as a path only: it is opened here to be listed.
    const int listingFd = ::openat(trash.info.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        return;
    }
    static const std::string suffix = ".trashinfo";
    std::vector<std::string> stray;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name.size() <= suffix.size() || !name.ends_with(suffix))
            continue;
        struct stat note {};
        if (::fstatat(trash.info.get(), name.c_str(), &note, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(note.st_mode))
            continue;
        if (note.st_mtim.tv_sec > before.tv_sec
            || (note.st_mtim.tv_sec == before.tv_sec && note.st_mtim.tv_nsec >= before.tv_nsec))
            continue;
        struct stat entry {};
        const std::string entryName = name.substr(0, name.size() - suffix.size());
        if (::fstatat(trash.files.fd.get(), entryName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            stray.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : stray)
        ::unlinkat(trash.info.get(), name.c_str(), 0);
}

// Deletes the entries of each Trash inside its "files" folder held open.
CleanResult emptyAll(const std::vector<TrashEntries>& trashes, const ProgressCallback& progress,
                     const CancellationQuery& isCancelled, const std::shared_ptr<const Cleaner::StepHook>& hook)
{
    CleanResult result;
    struct timespec started {};
    ::clock_gettime(CLOCK_REALTIME, &started);
    try {
        std::size_t count = 0;
        for (const TrashEntries& trash : trashes)
            count += trash.names.size();
        // Reports and the hook come one at a time, in the order the entries
        // are taken, whichever thread takes them.
        std::mutex announcing;
        std::size_t index = 0;
        for (const TrashEntries& trash : trashes) {
            if (trash.names.empty())
                continue;
            const auto failAll = [&](const QString& reason) {
                for (const std::string& name : trash.names)
                    result.failures.emplace_back(trash.folder.url / name, reason);
                index += trash.names.size();
            };
            // The protection rules that refuse one entry of a folder refuse
            // them all: asked once, for the folder as named and then for
            // where it really is.
            const fs::path sample(trash.names.front());
            if (std::optional<QString> reason = protectionReason(normalized(trash.folder.url / sample))) {
                failAll(*reason);
                continue;
            }
            Trash::HeldTrash held;
            if (const int error = Trash::holdTrash(trash.folder, held)) {
                failAll(error == ENOENT || error == ESTALE ? S::restoreGoneFromTrash() : reasonFor(error));
                continue;
            }
            if (std::optional<QString> reason = protectionReason(standardized(held.files.path / sample))) {
                failAll(*reason);
                continue;
            }

            // Ranges of entries are deleted side by side, on a disk and on
            // a tmpfs alike: the file system does the parts of a deletion
            // that lie outside the folder's own lock in parallel. What each
            // range did is put together in the order of the list.
            struct Part {
                qint64 removed = 0;
                qint64 bytes = 0;
                std::vector<CleanFailure> failures;
            };
            constexpr std::size_t partSize = 256;
            std::vector<Part> parts((trash.names.size() + partSize - 1) / partSize);
            const auto deleteRange = [&](std::size_t from, std::size_t to) {
                Part& part = parts[from / partSize];
                try {
                    for (std::size_t i = from; i < to; ++i) {
                        const std::string& name = trash.names[i];
                        if (cancelled(isCancelled))
                            break;
                        {
                            const std::lock_guard<std::mutex> oneAtATime(announcing);
                            if (progress) {
                                ScanProgress report;
                                report.phase = S::scanRemoving();
                                report.currentPath = pathToText(fs::path(name));
                                report.fractionCompleted = double(index) / double(count);
                                progress(report);
                            }
                            ++index;
                            if (hook && *hook)
                                (*hook)(trash.folder.url / name);
                        }
                        const Trash::Outcome outcome = Trash::deleteEntry(held, name);
                        if (outcome.ok) {
                            ++part.removed;
                            part.bytes = saturatingAdd(part.bytes, i < trash.sizes.size() ? trash.sizes[i] : 0);
                        } else if (!outcome.gone) {
                            part.failures.emplace_back(trash.folder.url / name,
                                                       outcome.mountPoint ? S::cleanVolumeInside() : reasonFor(outcome));
                        }
                    }
                } catch (...) {
                    // The rest of the range stays; what was done counts.
                }
            };
            if (trash.names.size() <= partSize) {
                deleteRange(0, trash.names.size());
            } else {
                TaskGroup group;
                spawnChunks(group, trash.names.size(), partSize, deleteRange);
                group.wait();
            }
            if (!cancelled(isCancelled))
                removeStrayNotes(held, started);
            for (Part& part : parts) {
                result.removedItems += part.removed;
                result.reclaimedBytes = saturatingAdd(result.reclaimedBytes, part.bytes);
                result.failures.insert(result.failures.end(), std::make_move_iterator(part.failures.begin()),
                                       std::make_move_iterator(part.failures.end()));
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

std::size_t depth(const fs::path& path)
{
    return std::size_t(std::distance(path.begin(), path.end()));
}

// Puts one entry back, or says why not.
std::optional<CleanFailure> restoreOne(const TrashedEntry& entry, const fs::path& homeTrash,
                                       const std::shared_ptr<const Cleaner::StepHook>& hook,
                                       const std::function<bool()>& mayAct)
{
    return Cleaner::restoreEntry(entry, homeTrash, hook, mayAct);
}

// The network share an entry's put-back touches (its Trash or its place),
// named for AbandonableWork; none when it touches none.
std::optional<std::string> shareOf(const TrashedEntry& entry)
{
    for (const fs::path& path : {standardized(entry.trashed), standardized(entry.original)})
        if (const std::optional<MountEntry> share = MountTable::networkMountOnTheWay(path))
            return "put-back:" + share->mountPoint.native();
    return std::nullopt;
}

// restoreOne, on its own thread when the entry touches a share, waited for
// only until `budget` has passed.
std::optional<CleanFailure> restoreWithin(const TrashedEntry& entry, const fs::path& homeTrash,
                                          const std::shared_ptr<const Cleaner::StepHook>& hook,
                                          std::chrono::milliseconds budget)
{
    const std::optional<std::string> share = shareOf(entry);
    if (!share)
        return restoreOne(entry, homeTrash, hook);
    // A put-back given up on must not happen later behind the record's back
    // (the record keeps the entry): the work acts only if it gets there
    // before the caller gives up.
    enum : int { waiting, acting, givenUp };
    auto state = std::make_shared<std::atomic<int>>(waiting);
    const std::function<bool()> mayAct = [state] {
        int expected = waiting;
        return state->compare_exchange_strong(expected, acting);
    };
    std::vector<std::function<std::optional<CleanFailure>()>> work;
    work.emplace_back([entry, homeTrash, hook, mayAct] { return restoreOne(entry, homeTrash, hook, mayAct); });
    std::vector<std::optional<std::optional<CleanFailure>>> done =
        AbandonableWork::runEach({*share}, std::move(work), AbandonableWork::Clock::now() + budget);
    if (done.empty() || !done.front()) {
        int expected = waiting;
        state->compare_exchange_strong(expected, givenUp);
        return CleanFailure(standardized(entry.original), S::restoreNotAnswering());
    }
    return std::move(*done.front());
}

} // namespace

std::optional<CleanFailure> Cleaner::restoreEntry(const TrashedEntry& entry, const fs::path& homeTrash,
                                                  const std::shared_ptr<const StepHook>& hook,
                                                  const std::function<bool()>& mayAct)
{
    const fs::path original = standardized(entry.original);
    // A history file can name any place: only the protection rules decide.
    if (std::optional<QString> reason = protectionReason(original))
        return CleanFailure(original, *reason);

    Trash::PutBackPlan plan;
    const Trash::Outcome prepared = Trash::preparePutBack(entry.trashed, original, homeTrash, plan);
    if (!prepared.ok)
        return CleanFailure(original, reasonFor(prepared));
    const fs::path real = standardized(plan.target.path / plan.targetName);
    if (std::optional<QString> reason = protectionReason(original, real))
        return CleanFailure(original, *reason);

    beforeActing(hook, original);
    if (!stillNamedBy(plan.target, original.parent_path()))
        return CleanFailure(original, S::cleanChangedMeanwhile());
    if (mayAct && !mayAct())
        return CleanFailure(original, S::restoreNotAnswering());
    const Trash::Outcome outcome = Trash::putBack(plan);
    if (!outcome.ok)
        return CleanFailure(original, reasonFor(outcome));
    return std::nullopt;
}

namespace {

RestoreResult restoreAll(std::vector<TrashedEntry> entries, const fs::path& homeTrash,
                         const CancellationQuery& isCancelled, const std::shared_ptr<const Cleaner::StepHook>& hook,
                         std::chrono::milliseconds budget)
{
    RestoreResult result;
    std::size_t next = 0;
    try {
        std::stable_sort(entries.begin(), entries.end(), [](const TrashedEntry& a, const TrashedEntry& b) {
            return depth(standardized(a.original)) < depth(standardized(b.original));
        });
        for (; next < entries.size(); ++next) {
            // Stopped: the rest stays in the Trash, still to be put back.
            if (cancelled(isCancelled)) {
                result.pending.insert(result.pending.end(), entries.begin() + std::ptrdiff_t(next), entries.end());
                next = entries.size();
                break;
            }
            const TrashedEntry& entry = entries[next];
            try {
                if (std::optional<CleanFailure> failure = restoreWithin(entry, homeTrash, hook, budget)) {
                    result.failures.push_back(std::move(*failure));
                    result.pending.push_back(entry);
                } else {
                    ++result.restored;
                }
            } catch (...) {
                // Whatever went wrong, the entry is still to be put back.
                result.failures.emplace_back(standardized(entry.original), S::failureReason(EIO));
                result.pending.push_back(entry);
            }
        }
    } catch (...) {
        // No entry that was not put back may fall out of the record.
        for (; next < entries.size(); ++next)
            result.pending.push_back(entries[next]);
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

void Cleaner::setBeforeActingHook(StepHook hook)
{
    m_beforeActing = std::make_shared<const StepHook>(std::move(hook));
}

QFuture<CleanResult> Cleaner::clean(std::vector<CleanableItem> items, ProgressCallback progress,
                                    CancellationQuery isCancelled) const
{
    // The list of paths grows with the items: it is made on the pool.
    return QtConcurrent::run(&computePool(), [items = std::move(items), trash = homeTrash(), progress = std::move(progress),
                              isCancelled = std::move(isCancelled), hook = m_beforeActing] {
        std::vector<Target> paths;
        for (const CleanableItem& item : items) {
            paths.push_back(Target{item.url, item.keeperURL, item.size});
            for (const fs::path& related : item.relatedURLs)
                paths.push_back(Target{related, std::nullopt, 0});
        }
        return removeAll(paths, Removal::toTrash, trash, progress, isCancelled, hook);
    });
}

QFuture<CleanResult> Cleaner::removePermanently(std::vector<fs::path> urls, ProgressCallback progress,
                                                CancellationQuery isCancelled) const
{
    std::vector<Target> targets;
    targets.reserve(urls.size());
    for (fs::path& url : urls)
        targets.push_back(Target{std::move(url), std::nullopt, 0});
    return QtConcurrent::run(&computePool(), [targets = std::move(targets), trash = homeTrash(), progress = std::move(progress),
                              isCancelled = std::move(isCancelled), hook = m_beforeActing] {
        return removeAll(targets, Removal::forGood, trash, progress, isCancelled, hook);
    });
}

QFuture<CleanResult> Cleaner::emptyTrash(std::vector<TrashEntries> trashes, ProgressCallback progress,
                                         CancellationQuery isCancelled) const
{
    return QtConcurrent::run(&computePool(), [trashes = std::move(trashes), progress = std::move(progress),
                                              isCancelled = std::move(isCancelled), hook = m_beforeActing] {
        return emptyAll(trashes, progress, isCancelled, hook);
    });
}

QFuture<RestoreResult> Cleaner::restore(std::vector<TrashedEntry> entries, CancellationQuery isCancelled) const
{
    return QtConcurrent::run(&computePool(), [entries = std::move(entries), trash = homeTrash(),
                                              isCancelled = std::move(isCancelled), hook = m_beforeActing,
                                              budget = m_shareWaitBudget]() mutable {
        return restoreAll(std::move(entries), trash, isCancelled, hook, budget);
    });
}

RestoreResult Cleaner::restoreNow(std::vector<TrashedEntry> entries, const CancellationQuery& isCancelled) const
{
    return restoreAll(std::move(entries), homeTrash(), isCancelled, m_beforeActing, m_shareWaitBudget);
}

bool Cleaner::isProtected(const fs::path& url)
{
    const fs::path path = normalized(url);
    return isProtectedApplication(path) || isProtectedLocation(path);
}

} // namespace dravelyn
