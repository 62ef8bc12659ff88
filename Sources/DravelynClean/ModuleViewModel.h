#pragma once
// The screen model of one cleaning module: it runs the module's scanner,
// keeps the found items with their order, groups, search and selection,
// moves the chosen ones to the Trash, records and announces the cleanup, and
// reports how many bytes the module could free.
//
// Threads: every member is called on the main thread and every signal is
// emitted there. Scans and cleanups run on the compute pool. They share
// with the model the job's cancel flag and, for a cleanup, the found items
// as they stood at the confirm: the job reads its selection out of them on
// the pool, and a change to the list meanwhile goes to a copy of the
// screen's own. Progress comes back coalesced through a ProgressRelay,
// tagged with its job, so a report of a replaced job is dropped and the
// last report of a job comes before its result. A model is always owned by
// a std::shared_ptr (make()): a running job holds it, so its result still
// reaches the model, through the main loop, when the window that showed it
// is gone. The job posts that reference to the main thread with the result,
// so a model that outlived its window ends there; only a job that ends after
// the application object drops it on its own thread.
// A cleanup's record never waits for the main loop: the job journals it in
// the history's store (HistoryStore.h) before the first move and when the
// cleaner ends, and nothing moves when that journal cannot be written.
//
// Also here: ManagedAtomicFlag, the cancellation signal of every background
// job, and RunningApps, the identities of the programs the user runs.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/LiveCacheCheck.h"
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/ProcessList.h"
#include "ModuleResults.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

namespace dravelyn {

class HistoryModel;

// A one-way stop signal from the main thread to the work it started. A set
// flag is never cleared: a new run takes a new flag. Each operation holds the
// lock for one read or write and allocates nothing. Every flag alive is known,
// so that the program's end stops all work at once (setEveryLiveFlag).
class ManagedAtomicFlag {
public:
    ManagedAtomicFlag();
    ~ManagedAtomicFlag();
    ManagedAtomicFlag(const ManagedAtomicFlag&) = delete;
    ManagedAtomicFlag& operator=(const ManagedAtomicFlag&) = delete;

    void store(bool value);
    bool load() const;

    // Sets every flag alive now, from any thread: each job stops at its next
    // look at its flag.
    static void setEveryLiveFlag();

    // A cancellation query that holds this flag (never the model).
    static CancellationQuery query(std::shared_ptr<const ManagedAtomicFlag> flag);

private:
    mutable std::mutex m_lock;
    bool m_value = false;
};

namespace RunningApps {

// What this user runs now: the lower-cased identities of the programs (the
// bundle identifier of an executable inside NAME.app/Contents/MacOS/, the
// desktop entry a program was launched from, or the application scope it
// runs in, and the executable's file name) and the paths their processes
// use, this program's own aside (and the files they run or map), where Snaps
// are mounted (`snapRoot`, where it leads), and whether every process could
// be read. Read from the /proc tree at `procRoot` at every call; nothing is
// cached. Blocking, on /proc only: the reads of the processes' memory end by
// the deadline of `reads` (what they did not give is left out), so the call
// returns. Call it on a pool thread.
RunningPrograms snapshot(const ProcessList::MemoryReads& reads = ProcessList::MemoryReads::within(),
                         const std::filesystem::path& procRoot = ProcessList::defaultRoot(),
                         const std::filesystem::path& snapRoot = "/snap");

// The same, from a list of processes.
QSet<QString> identities(const std::vector<ProcessInfo>& processes);

} // namespace RunningApps

// What a clean moved or deleted, as the lists drop it: every item's path
// and related paths, standardized, in one hashed set made once (on any
// thread), and the items' bytes.
class GonePaths {
public:
    GonePaths() = default;
    static GonePaths of(const std::vector<CleanableItem>& items);
    void add(const CleanableItem& item);

    bool isEmpty() const { return m_paths.empty(); }
    std::size_t size() const { return m_paths.size(); }
    qint64 bytes() const { return m_bytes; }
    // Whether the path, or a folder holding it, is among them (compared as
    // standardized paths).
    bool covers(const std::filesystem::path& url) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> m_paths;
    qint64 m_bytes = 0;
};

// What a module model uses of the rest of the system; tests replace each.
struct ModuleServices {
    // The module's scanner; asked on the main thread at every scan start.
    std::function<std::shared_ptr<const Scanner>(ModuleKind)> makeScanner;
    // Moves items to the Trash on the pool (Cleaner::clean). The cancellation
    // query is asked once at the head of every path.
    std::function<QFuture<CleanResult>(std::vector<CleanableItem>, ProgressCallback, CancellationQuery)> clean;
    // Posts a notice; main thread.
    std::function<void(const QString& title, const QString& body)> notify;
    // Drops the Dock tiles of removed applications; runs on a pool thread.
    std::function<void(const QSet<QString>& removedAppPaths)> removeDockEntries;
    // RunningApps::snapshot; asked on a pool thread after every scan.
    std::function<RunningPrograms()> runningPrograms;

    // The real scanners, cleaner, notices, Dock and process list.
    static ModuleServices standard();
};

class ModuleViewModel : public QObject, public std::enable_shared_from_this<ModuleViewModel> {
    Q_OBJECT
    struct Token {};

public:
    using SortOrder = ModuleSortOrder;
    using ResultGroup = dravelyn::ResultGroup;

    // What the screen shows.
    class Phase {
    public:
        struct Idle { bool operator==(const Idle&) const = default; };
        struct Scanning { bool operator==(const Scanning&) const = default; };
        struct Results { bool operator==(const Results&) const = default; };
        struct Cleaning { bool operator==(const Cleaning&) const = default; };
        struct Done {
            qint64 reclaimed = 0;
            qint64 removed = 0;
            std::vector<CleanFailure> failures;
            // Of those: entries of the Trash, deleted for good.
            qint64 deleted = 0;
            qint64 deletedBytes = 0;
            bool operator==(const Done&) const = default;
        };
        struct Failed {
            QString message;
            bool operator==(const Failed&) const = default;
        };
        // The folder the system refused; on Linux the screen names it, as
        // there is no settings page that grants access.
        struct NeedsAccess {
            std::filesystem::path folder;
            bool operator==(const NeedsAccess&) const = default;
        };
        using Value = std::variant<Idle, Scanning, Results, Cleaning, Done, Failed, NeedsAccess>;

        Phase() = default;
        // Implicit, so that a case converts to its phase.
        template <typename Case>
            requires std::is_constructible_v<Value, Case&&>
        Phase(Case&& value) : m_value(std::forward<Case>(value))
        {
        }
        const Value& value() const { return m_value; }
        template <typename Case> bool is() const { return std::holds_alternative<Case>(m_value); }
        template <typename Case> const Case* get() const { return std::get_if<Case>(&m_value); }
        // Scanning or cleaning.
        bool isBusy() const { return is<Scanning>() || is<Cleaning>(); }
        bool operator==(const Phase&) const = default;

    private:
        Value m_value;
    };

    // How the screen lays out the results of a module.
    enum class ResultsStyle { list, languageKeepList, imageGallery };

    static std::shared_ptr<ModuleViewModel> make(ModuleKind kind, ModuleServices services = ModuleServices::standard());
    ModuleViewModel(Token, ModuleKind kind, ModuleServices services);
    ~ModuleViewModel() override;

    ModuleKind kind() const { return m_kind; }
    QString id() const { return dravelyn::id(m_kind); }

    // Where cleanups are recorded; held weakly.
    HistoryModel* history() const;
    void setHistory(HistoryModel* history);

    // Told the module's found bytes after each scan and each cleanup.
    using ReclaimableCallback = std::function<void(ModuleKind, qint64)>;
    void setOnReclaimableChange(ReclaimableCallback callback) { m_onReclaimableChange = std::move(callback); }
    bool hasOnReclaimableChange() const { return bool(m_onReclaimableChange); }

    // Told what each cleanup of this module moved or deleted, so that other
    // lists holding the same paths can drop them.
    using ItemsGoneCallback = std::function<void(ModuleKind, const GonePaths&)>;
    void setOnItemsGone(ItemsGoneCallback callback) { m_onItemsGone = std::move(callback); }

    // A clean elsewhere (the smart scan, another module) moved or deleted
    // these paths: the items at them or inside them leave the list, and the
    // new total is reported. Nothing happens while a scan or a cleanup runs
    // (its own result is the newer word). True when an item left.
    bool forgetItems(const GonePaths& gone);

    const Phase& phase() const { return m_phase; }
    const ScanProgress& progress() const { return m_progress; }
    const std::vector<CleanableItem>& items() const { return m_results.items(); }
    // The position in items() of the item with this id, or -1.
    int positionOf(const QUuid& id) const { return m_results.positionOf(id); }
    // Unreadable folders met by the last successful scan.
    qint64 blockedFolders() const { return m_blockedFolders; }
    // Folders the last successful scan left out because they lie on a
    // network share (blockedFoldersChanged tells of a change).
    const std::vector<std::filesystem::path>& leftOutFolders() const { return m_leftOutFolders; }
    // Bytes of all items, selected or not.
    qint64 totalBytes() const { return m_results.totalBytes(); }

    // Stops any job, empties the list and scans again.
    void startScan();
    // Tells the current job to stop. A scan is abandoned at once: the screen
    // goes idle now and the scan's late result is dropped (a scan held by a
    // file system that stopped answering may never return). A cleanup goes
    // on to its end, so that what it moved is recorded.
    void cancel();
    // Empties the list and the date cache and goes idle (the store calls it
    // only on a model that is neither scanning nor cleaning).
    void discardResults();
    // Moves the selected items to the Trash; nothing happens without a
    // selection.
    void clean();

    // Sorting and grouping.
    SortOrder sortOrder() const { return m_results.sortOrder(); }
    void setSortOrder(SortOrder order);
    std::vector<SortOrder> availableSortOrders() const { return ModuleResults::availableSortOrders(m_kind); }
    const std::vector<int>& sortedPositions() const { return m_results.sortedPositions(); }
    std::vector<CleanableItem> sortedItems() const;
    const std::vector<ResultGroup>& groupedResults() const { return m_results.groups(); }
    // A group's items, in its order.
    std::vector<CleanableItem> itemsOf(const ResultGroup& group) const;
    // The item's date as the date orders use it (cached until the next scan).
    std::optional<QDateTime> installDate(int position) const { return m_results.installDate(position); }
    // Whether the item was a folder itself when the scan ended.
    bool isDirectory(int position) const { return m_results.isDirectory(position); }

    // The search box's text (kept while the screen shows this module; the
    // screen clears it when it opens the module anew).
    const QString& searchText() const { return m_results.searchText(); }
    void setSearchText(const QString& text);
    // The groups the list shows: groupedResults() narrowed by the search.
    const std::vector<ResultGroup>& filteredGroups() const { return m_results.filteredGroups(); }

    // Selection.
    void toggle(const CleanableItem& item);
    void setAll(bool selected, const QString& groupKey);
    // Every item but the group keepers, hidden ones included.
    void selectAll();
    // Every item, group keepers included.
    void selectNone();
    std::vector<CleanableItem> selectedItems() const { return m_results.selectedItems(); }
    qint64 selectedCount() const { return m_results.selectedCount(); }
    qint64 selectedBytes() const { return m_results.selectedBytes(); }
    qint64 selectedPathCount() const { return m_results.selectedPathCount(); }

    // What the module's screen shows, by module and state.
    static std::optional<QString> infoNote(ModuleKind kind);
    std::optional<QString> infoNote() const { return infoNote(m_kind); }
    ResultsStyle resultsStyle() const;
    // Whether item rows show their date.
    bool showsInstallDate() const;
    // Whether the search matches group titles (languages) rather than items.
    bool searchMatchesGroupTitles() const { return m_kind == ModuleKind::appLanguages; }
    // The banner of a partial scan: in results, with at least one refused
    // folder, or a folder left out because it lies on a network share (each
    // said on its own line).
    std::optional<QString> partialScanWarning() const;
    // "{n} selected" and the selected size.
    QString selectedCountText() const;
    QString selectedSizeText() const;
    // The detail an item's row shows: its own, except for duplicates that
    // the clean will not treat as the ticks say (a ticked kept copy goes;
    // the copies ticked with it stay).
    std::optional<QString> shownDetail(int position) const;
    // The cleanup confirmation's message, warning about the selected
    // applications that run (given the screen's last snapshot). Selected
    // entries of the Trash are deleted for good: the message counts them
    // apart from what is moved and says they cannot be put back. Duplicates
    // ticked along with their kept copy are said to stay, not counted as
    // moved.
    QString cleanConfirmMessage(const RunningPrograms& programs) const;
    // The confirmation's title and button: they name the deletion when every
    // selected item is an entry of the Trash, the move otherwise.
    QString cleanConfirmTitle() const;
    QString cleanConfirmAction() const;
    // A fresh snapshot of the running programs, for the screen.
    RunningPrograms runningPrograms() const;
    // Where the snapshot comes from, for a screen that takes it off the main
    // thread (safe to call on any thread).
    std::function<RunningPrograms()> runningAppsSource() const { return m_services.runningPrograms; }

signals:
    void phaseChanged();
    void progressChanged();
    // The list was replaced or items left it; groups and order are new.
    void itemsChanged();
    // The order or the groups changed (sort order, search, items).
    void groupsChanged();
    void sortOrderChanged();
    void searchTextChanged();
    void blockedFoldersChanged();
    // One item's selection changed (position in items()); selectionChanged
    // follows.
    void itemSelectionChanged(int position);
    // Selection flags and counts changed.
    void selectionChanged();

private:
    struct ScanResult;
    struct CleanLanding;

    void setPhase(Phase phase);
    void setProgress(const ScanProgress& progress);
    void applyProgress(std::uint64_t job, const ScanProgress& progress);
    void finishScan(std::uint64_t generation, ScanResult result);
    void finishClean(CleanLanding landing);
    void reportReclaimable();
    void startDockCleanup(const CleanResult& result, const std::vector<CleanableItem>& actionable);

    const ModuleKind m_kind;
    const ModuleServices m_services;
    QPointer<HistoryModel> m_history;
    ReclaimableCallback m_onReclaimableChange;
    ItemsGoneCallback m_onItemsGone;

    Phase m_phase;
    ScanProgress m_progress;
    ModuleResults m_results;
    qint64 m_blockedFolders = 0;
    std::vector<std::filesystem::path> m_leftOutFolders;

    std::optional<QFuture<void>> m_task;
    std::shared_ptr<ManagedAtomicFlag> m_cancelFlag = std::make_shared<ManagedAtomicFlag>();
    std::uint64_t m_scanGeneration = 0;
    // Raised by every job start; progress of any other job is dropped.
    std::uint64_t m_job = 0;
};

} // namespace dravelyn
