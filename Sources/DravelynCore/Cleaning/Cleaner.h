#pragma once
// The only place that removes anything from the disk: moves found items to
// the Trash (noting where each path landed), deletes paths for good, and puts
// Trash entries back. Protected locations are never touched.
//
// Every operation runs on the compute pool (WorkPools.h) and never throws: each path
// that fails becomes a CleanFailure with a reason the screens show as it is.
//
// A path is checked where it really is: its folder is opened once, with no
// link followed (PinnedItem.h), the protection rules are applied to that
// folder's real path as well as to the path given, and the move, deletion or
// put-back then happens inside that folder, on the very entry that was
// checked and measured. A folder renamed or swapped for a link meanwhile
// makes that path fail; nothing outside the chosen item is touched.
//
// A copy in a group of duplicates (an item with a keeperURL) is moved only
// while its keeper is still there with the copy's size and is another file;
// when the keeper is gone after the move (both were names of one file, as
// on a mirror), the copy is put back at once. Either way the copy fails with
// S::cleanKeeperGone().
//
// An entry of a Trash has nowhere else to go: a clean deletes it for good,
// with its .trashinfo, as emptying the Trash does. Emptying holds each
// Trash's "files" folder open once and deletes every entry by name inside it.

#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/TrashFolders.h"

#include <QFuture>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravelyn {

// One path that failed to be cleaned or put back (for a put-back, the place
// the entry came from), with the user-visible reason.
struct CleanFailure {
    CleanFailure(std::filesystem::path url, QString reason) : url(std::move(url)), reason(std::move(reason)) {}

    std::filesystem::path url;
    QString reason;

    // The path's text, "|", the reason.
    QString id() const;

    bool operator==(const CleanFailure&) const = default;
};

size_t qHash(const CleanFailure& failure, size_t seed = 0);

struct CleanResult {
    // Paths moved or deleted (each item's url and each related path count once).
    qint64 removedItems = 0;
    // Sizes measured just before each successful move or deletion.
    qint64 reclaimedBytes = 0;
    std::vector<CleanFailure> failures;
    // One entry per moved path, in processing order; empty after deleting.
    std::vector<TrashedEntry> restorable;
    // Of the paths a clean removed, those that were entries of a Trash
    // already and were deleted for good (nothing to put back), and their
    // bytes.
    qint64 deletedFromTrash = 0;
    qint64 deletedFromTrashBytes = 0;
};

// Entries of one Trash to delete for good: names directly inside its "files"
// folder as that folder was found, each with the size it was listed with.
struct TrashEntries {
    TrashFolders::Folder folder;
    std::vector<std::string> names;
    std::vector<qint64> sizes;
};

struct RestoreResult {
    qint64 restored = 0;
    std::vector<CleanFailure> failures;
    // Entries still not back, in processing order.
    std::vector<TrashedEntry> pending;
};

class Cleaner {
public:
    // Uses the user's home Trash.
    Cleaner() = default;
    // Uses another home Trash folder (tests).
    explicit Cleaner(std::filesystem::path homeTrash) : m_homeTrash(std::move(homeTrash)) {}

    // Moves every path of every item (its url, then its related paths) to the
    // Trash. progress is called on the worker once per path and once at the
    // end ("Done", fraction 1.0), also when cancelled or given nothing.
    QFuture<CleanResult> clean(std::vector<CleanableItem> items, ProgressCallback progress,
                               CancellationQuery isCancelled = {}) const;

    // Deletes every given path for good, with the same progress, protection
    // and skipping rules as clean.
    QFuture<CleanResult> removePermanently(std::vector<std::filesystem::path> urls, ProgressCallback progress,
                                           CancellationQuery isCancelled = {}) const;

    // Deletes the given Trash entries for good, with their .trashinfo files.
    // Each Trash's "files" folder is opened once, with no link followed, and
    // must still be the folder that was found; its protection is checked
    // once; each entry is then deleted by name inside it, a large Trash by
    // several pool threads at once. The sizes given are what is reclaimed.
    // A failure names the folder's url and the entry; failures come in the
    // order of the names. progress as for clean, though it (and the step
    // hook) may be called from any of those threads, never two at once.
    // isCancelled is asked before each entry: a cancelled run deletes no
    // more, and what it deleted is in the result. A run that was not
    // cancelled also removes the .trashinfo files of each Trash that have no
    // entry beside them (left by a move that was stopped half way) and are
    // older than the run.
    QFuture<CleanResult> emptyTrash(std::vector<TrashEntries> trashes, ProgressCallback progress,
                                    CancellationQuery isCancelled = {}) const;

    // Puts entries back, folders before what belongs inside them. Missing
    // parent folders are recreated with mode 0700; nothing is ever replaced.
    // An entry in a Trash on a network share, or going back onto one, is put
    // back as abandonable work (AbandonableWork) waited for only until
    // shareWaitBudget() has passed: one whose volume does not answer by then
    // fails with S::restoreNotAnswering() and stays pending, and the rest go
    // on. Each entry is put back by restoreEntry().
    // isCancelled is asked before each entry: once it answers true, every
    // entry not yet put back is pending.
    QFuture<RestoreResult> restore(std::vector<TrashedEntry> entries, CancellationQuery isCancelled = {}) const;
    // The same on the caller's thread (a pool thread: it blocks).
    RestoreResult restoreNow(std::vector<TrashedEntry> entries, const CancellationQuery& isCancelled = {}) const;

    // How long a put-back on a network share is waited for.
    static constexpr std::chrono::milliseconds defaultShareWaitBudget{10000};
    std::chrono::milliseconds shareWaitBudget() const { return m_shareWaitBudget; }
    // Tests: a shorter wait.
    void setShareWaitBudget(std::chrono::milliseconds budget) { m_shareWaitBudget = budget; }

    // True for paths that are never touched: protected applications, the
    // system's folders and everything under them, and a few folders themselves
    // (the root, the home folder, its standard and desktop folders, its
    // configuration, data, state and cache folders, its Trash, …; see
    // ProtectedPlaces.h). Cheap enough to ask once per path.
    static bool isProtected(const std::filesystem::path& url);

    // The home Trash this cleaner moves items into.
    std::filesystem::path homeTrash() const;

    // Tests only: called on the worker with a path (for a put-back, its
    // original) after the path passed every check and was measured, right
    // before it is moved, deleted or put back. A test changes the file
    // system there, at exactly that moment.
    using StepHook = std::function<void(const std::filesystem::path&)>;
    void setBeforeActingHook(StepHook hook);

    // Puts one entry back into `homeTrash`'s system (blocking; any thread):
    // none when it is back, else why not. `mayAct`, when given, is asked
    // once right before the entry moves: false (its caller gave up waiting)
    // leaves it in the Trash.
    static std::optional<CleanFailure> restoreEntry(const TrashedEntry& entry, const std::filesystem::path& homeTrash,
                                                    const std::shared_ptr<const StepHook>& hook = nullptr,
                                                    const std::function<bool()>& mayAct = {});

private:
    std::optional<std::filesystem::path> m_homeTrash;
    std::shared_ptr<const StepHook> m_beforeActing;
    std::chrono::milliseconds m_shareWaitBudget = defaultShareWaitBudget;
};

} // namespace dravelyn
