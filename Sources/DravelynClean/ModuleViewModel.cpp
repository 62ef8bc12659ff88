#include "ModuleViewModel.h"

#include "DockCleaner.h"
#include "HistoryModel.h"
#include "Notifier.h"
#include "ProgressRelay.h"

#include "DravelynCore/Cleaning/HistoryStore.h"
#include "DravelynCore/LiveCacheCheck.h"
#include "DravelynCore/ScannerFactory.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/ProcessList.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

// ---------------------------------------------------------------------------
// ManagedAtomicFlag

namespace {

// Every flag alive, for the program's end.
struct LiveFlags {
    std::mutex lock;
    std::unordered_set<ManagedAtomicFlag*> flags;
};

LiveFlags& liveFlags()
{
    // Never destroyed: a flag may go after static destruction began.
    static auto* live = new LiveFlags;
    return *live;
}

} // namespace

ManagedAtomicFlag::ManagedAtomicFlag()
{
    LiveFlags& live = liveFlags();
    const std::lock_guard<std::mutex> locker(live.lock);
    live.flags.insert(this);
}

ManagedAtomicFlag::~ManagedAtomicFlag()
{
    LiveFlags& live = liveFlags();
    const std::lock_guard<std::mutex> locker(live.lock);
    live.flags.erase(this);
}

void ManagedAtomicFlag::setEveryLiveFlag()
{
    LiveFlags& live = liveFlags();
    const std::lock_guard<std::mutex> locker(live.lock);
    for (ManagedAtomicFlag* flag : live.flags)
        flag->store(true);
}

void ManagedAtomicFlag::store(bool value)
{
    const std::lock_guard<std::mutex> locker(m_lock);
    m_value = value;
}

bool ManagedAtomicFlag::load() const
{
    const std::lock_guard<std::mutex> locker(m_lock);
    return m_value;
}

CancellationQuery ManagedAtomicFlag::query(std::shared_ptr<const ManagedAtomicFlag> flag)
{
    return [flag = std::move(flag)] { return flag->load(); };
}

// ---------------------------------------------------------------------------
// RunningApps

namespace RunningApps {

namespace {

// NAME.app for an executable at NAME.app/Contents/MacOS/EXECUTABLE.
std::optional<fs::path> enclosingBundle(const fs::path& executable)
{
    const fs::path macOS = executable.parent_path();
    const fs::path contents = macOS.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

void insertLowered(QSet<QString>& identities, const QString& identity)
{
    if (!identity.isEmpty())
        identities.insert(identity.toLower());
}

} // namespace

QSet<QString> identities(const std::vector<ProcessInfo>& processes)
{
    QSet<QString> result;
    // Several processes of one application share one Info.plist.
    QHash<QString, std::optional<QString>> bundleIDs;
    for (const ProcessInfo& process : processes) {
        if (!process.executable.empty()) {
            insertLowered(result, pathToText(process.executable.filename()));
            if (const std::optional<fs::path> bundle = enclosingBundle(process.executable)) {
                const QString key = pathToText(*bundle);
                auto found = bundleIDs.find(key);
                if (found == bundleIDs.end())
                    found = bundleIDs.insert(key, BundleInfo::bundleIdentifier(*bundle));
                if (found.value())
                    insertLowered(result, *found.value());
            }
        }
        if (process.launchedDesktopFile) {
            QString entry = pathToText(process.launchedDesktopFile->filename());
            if (entry.endsWith(QStringLiteral(".desktop")))
                entry.chop(8);
            insertLowered(result, entry);
        }
        if (process.scopeAppID)
            insertLowered(result, *process.scopeAppID);
    }
    return result;
}

RunningPrograms snapshot(const ProcessList::MemoryReads& reads, const fs::path& procRoot, const fs::path& snapRoot)
{
    RunningPrograms running;
    const ProcessList::UserProcesses listed = ProcessList::listProcessesOfUser(::getuid(), procRoot, reads);
    running.identities = identities(listed.processes);
    ProcessList::FilesInUse files = ProcessList::filesInUse(::getuid(), ::getpid(), procRoot, reads);
    running.pathsInUse = std::move(files.all);
    running.filesRun = std::move(files.runOrMapped);
    running.complete = listed.complete && files.complete;
    // The kernel names the files a process runs by where they really are:
    // a distribution's /snap may be a link to /var/lib/snapd/snap.
    std::error_code error;
    const fs::path resolved = fs::canonical(snapRoot, error);
    running.snapRoot = standardized(error ? snapRoot : resolved);
    return running;
}

} // namespace RunningApps

// ---------------------------------------------------------------------------
// Services

namespace {

std::shared_ptr<const Scanner> standardScanner(ModuleKind kind)
{
    return ScannerFactory::makeScannerWhenScanning(kind);
}

} // namespace

ModuleServices ModuleServices::standard()
{
    ModuleServices services;
    services.makeScanner = standardScanner;
    services.clean = [](std::vector<CleanableItem> items, ProgressCallback progress, CancellationQuery isCancelled) {
        return Cleaner().clean(std::move(items), std::move(progress), std::move(isCancelled));
    };
    services.notify = [](const QString& title, const QString& body) { Notifier::notify(title, body); };
    services.removeDockEntries = [](const QSet<QString>& paths) { DockCleaner::removeEntries(paths); };
    services.runningPrograms = [] { return RunningApps::snapshot(); };
    return services;
}

// ---------------------------------------------------------------------------
// Jobs

namespace {

// A job's strong reference to its model. The job passes it to the main
// thread with its result, so the model never ends on a worker.
struct ModelBaton {
    std::shared_ptr<ModuleViewModel> model;
};

// Runs `work` on the main thread with the baton's model; the model's
// reference goes with it.
void deliverToModel(const std::shared_ptr<ModelBaton>& baton, std::function<void(ModuleViewModel&)> work)
{
    std::shared_ptr<ModuleViewModel> model = std::move(baton->model);
    QCoreApplication* app = QCoreApplication::instance();
    if (!model || !app)
        return;
    QMetaObject::invokeMethod(
        app, [model = std::move(model), work = std::move(work)] { work(*model); }, Qt::QueuedConnection);
}

// The nearest enclosing application bundle (extension exactly "app").
std::optional<fs::path> appBundle(const fs::path& url)
{
    for (fs::path current = url; std::distance(current.begin(), current.end()) > 1; current = current.parent_path()) {
        if (current.extension() == ".app")
            return current;
        if (current == current.parent_path())
            break;
    }
    return std::nullopt;
}

struct MASSplit {
    std::vector<CleanableItem> masProtected;
    std::vector<CleanableItem> actionable;
};

// Language files of App Store applications are never touched: removing them
// would break the store's receipt check.
MASSplit splitMASProtected(std::vector<CleanableItem> selection, ModuleKind kind)
{
    MASSplit split;
    if (kind != ModuleKind::appLanguages) {
        split.actionable = std::move(selection);
        return split;
    }
    for (CleanableItem& item : selection) {
        const std::optional<fs::path> bundle = appBundle(item.url);
        if (bundle && FileSystemUtils::exists(*bundle / "Contents" / "_MASReceipt"))
            split.masProtected.push_back(std::move(item));
        else
            split.actionable.push_back(std::move(item));
    }
    return split;
}

ScanProgress startingProgress()
{
    ScanProgress progress;
    progress.phase = S::moduleStarting();
    return progress;
}

} // namespace

struct ModuleViewModel::ScanResult {
    ScanOutcome outcome;
    ModuleResults::Prepared prepared;
};

std::shared_ptr<ModuleViewModel> ModuleViewModel::make(ModuleKind kind, ModuleServices services)
{
    return std::make_shared<ModuleViewModel>(Token{}, kind, std::move(services));
}

ModuleViewModel::ModuleViewModel(Token, ModuleKind kind, ModuleServices services)
    : m_kind(kind), m_services(std::move(services)), m_results(kind)
{
}

ModuleViewModel::~ModuleViewModel() = default;

HistoryModel* ModuleViewModel::history() const
{
    return m_history.data();
}

void ModuleViewModel::setHistory(HistoryModel* history)
{
    m_history = history;
}

void ModuleViewModel::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void ModuleViewModel::setProgress(const ScanProgress& progress)
{
    m_progress = progress;
    emit progressChanged();
}

void ModuleViewModel::applyProgress(std::uint64_t job, const ScanProgress& progress)
{
    // A replaced job's reports would mix its counts into the new one's.
    if (job != m_job)
        return;
    setProgress(progress);
}

GonePaths GonePaths::of(const std::vector<CleanableItem>& items)
{
    GonePaths gone;
    gone.m_paths.reserve(items.size());
    for (const CleanableItem& item : items)
        gone.add(item);
    return gone;
}

void GonePaths::add(const CleanableItem& item)
{
    m_paths.insert(standardized(item.url).native());
    for (const std::filesystem::path& related : item.relatedURLs)
        m_paths.insert(standardized(related).native());
    m_bytes = saturatingAdd(m_bytes, std::max<qint64>(item.size, 0));
}

bool GonePaths::covers(const std::filesystem::path& url) const
{
    if (m_paths.empty())
        return false;
    const std::filesystem::path path = standardized(url);
    // The path, then each folder above it up to the root ("/a/b", "/a",
    // "/") or its first component ("a/b", "a").
    std::string_view at = path.native();
    while (!at.empty()) {
        if (m_paths.find(at) != m_paths.end())
            return true;
        const std::size_t slash = at.rfind('/');
        if (slash == std::string_view::npos || at.size() == 1)
            break;
        at = at.substr(0, slash == 0 ? 1 : slash);
    }
    return false;
}

bool ModuleViewModel::forgetItems(const GonePaths& gone)
{
    if (m_phase.isBusy() || m_results.items().empty() || gone.isEmpty())
        return false;
    QSet<QUuid> dropped;
    for (const CleanableItem& item : m_results.items())
        if (gone.covers(item.url))
            dropped.insert(item.id);
    if (dropped.isEmpty())
        return false;
    m_results.removeItems(dropped);
    emit itemsChanged();
    emit groupsChanged();
    emit selectionChanged();
    reportReclaimable();
    return true;
}

void ModuleViewModel::reportReclaimable()
{
    if (m_onReclaimableChange)
        m_onReclaimableChange(m_kind, totalBytes());
}

void ModuleViewModel::startScan()
{
    m_cancelFlag->store(true);
    m_task.reset();
    m_cancelFlag = std::make_shared<ManagedAtomicFlag>();
    const std::uint64_t generation = ++m_scanGeneration;
    const std::uint64_t job = ++m_job;

    setPhase(Phase::Scanning{});
    m_results.clear();
    emit itemsChanged();
    emit groupsChanged();
    emit selectionChanged();
    if (m_blockedFolders != 0 || !m_leftOutFolders.empty()) {
        m_blockedFolders = 0;
        m_leftOutFolders.clear();
        emit blockedFoldersChanged();
    }
    setProgress(startingProgress());

    std::shared_ptr<const Scanner> scanner = m_services.makeScanner ? m_services.makeScanner(m_kind) : nullptr;
    std::shared_ptr<ProgressRelay> relay =
        ProgressRelay::make([weak = weak_from_this(), job](const ScanProgress& progress) {
            if (const std::shared_ptr<ModuleViewModel> model = weak.lock())
                model->applyProgress(job, progress);
        });
    QFuture<ScanOutcome> scan = scanner
        ? runScan(std::move(scanner), relay->callback(), ManagedAtomicFlag::query(m_cancelFlag))
        : QtFuture::makeReadyFuture<ScanOutcome>(ScanFailure{});

    auto baton = std::make_shared<ModelBaton>(ModelBaton{shared_from_this()});
    m_task = scan.then(&computePool(), [baton, relay, generation, kind = m_kind,
                                                 running = m_services.runningPrograms](QFuture<ScanOutcome> done) {
        auto result = std::make_shared<ScanResult>();
        try {
            // Taken, not copied: a copy of a large list would stay behind in
            // the future until it goes, and leave its pages in holes.
            result->outcome = done.takeResult();
            if (auto* items = std::get_if<std::vector<CleanableItem>>(&result->outcome)) {
                // Caches of running programs stay unselected: clearing them
                // under a running program breaks it or is undone at once.
                const RunningPrograms programs = running ? running() : RunningPrograms();
                if (!programs.isEmpty()) {
                    for (CleanableItem& item : *items) {
                        if (item.isSelected && LiveCacheCheck::belongsToRunningApp(item, programs))
                            item.isSelected = false;
                    }
                }
                result->prepared = ModuleResults::prepare(std::move(*items), kind);
            }
        } catch (...) {
            result->outcome = ScanFailure{};
            result->prepared = {};
        }
        deliverToModel(baton, [relay, generation, result](ModuleViewModel& model) {
            relay->finish();
            model.finishScan(generation, std::move(*result));
        });
    });
}

void ModuleViewModel::finishScan(std::uint64_t generation, ScanResult result)
{
    if (generation != m_scanGeneration)
        return;
    if (std::holds_alternative<std::vector<CleanableItem>>(result.outcome)) {
        if (m_blockedFolders != m_progress.blockedFolders || m_leftOutFolders != m_progress.leftOutFolders) {
            m_blockedFolders = m_progress.blockedFolders;
            m_leftOutFolders = m_progress.leftOutFolders;
            emit blockedFoldersChanged();
        }
        m_results.setItems(std::move(result.prepared));
        emit itemsChanged();
        emit groupsChanged();
        emit selectionChanged();
        setPhase(Phase::Results{});
        reportReclaimable();
    } else if (const auto* error = std::get_if<ScanError>(&result.outcome)) {
        if (error->isAccessDenied())
            setPhase(Phase::NeedsAccess{error->deniedURL()});
        else
            setPhase(Phase::Idle{});
    } else if (const auto* failure = std::get_if<ScanFailure>(&result.outcome)) {
        setPhase(Phase::Failed{failure->description});
    }
}

void ModuleViewModel::cancel()
{
    m_cancelFlag->store(true);
    m_task.reset();
    if (m_phase.is<Phase::Scanning>()) {
        // The scan may be held where no flag reaches (a share that stopped
        // answering): the screen does not wait for it, and whatever it
        // brings back later is dropped.
        ++m_scanGeneration;
        ++m_job;
        setPhase(Phase::Idle{});
    }
}

void ModuleViewModel::discardResults()
{
    m_results.clear();
    emit itemsChanged();
    emit groupsChanged();
    emit selectionChanged();
    setPhase(Phase::Idle{});
}

struct ModuleViewModel::CleanLanding {
    CleanResult result;
    // Items the cleaner reached, moved or not.
    QSet<QUuid> attempted;
    // What really left the disk: reached, and not among the failures.
    GonePaths gone;
    // The cleaner's failures, then the App Store's language files kept.
    std::vector<CleanFailure> failures;
    // What the cleaner was given (the uninstaller's Dock tiles follow it).
    std::vector<CleanableItem> actionable;
    // The records the clean journaled, and the journal's files.
    std::vector<CleanupRecord> records;
    std::vector<std::string> journals;
    // Why the clean did not end as a clean: it could not be recorded, so
    // nothing moved, or it stopped unexpectedly.
    std::optional<QString> failure;
};

void ModuleViewModel::clean()
{
    // Everything that grows with the selection happens on the pool: picking
    // the selected items out of the list, the cleaner's list of paths, and
    // after the clean what left and which lists must follow.
    if (m_results.selectedCount() == 0)
        return;
    m_cancelFlag = std::make_shared<ManagedAtomicFlag>();
    const std::uint64_t job = ++m_job;
    setPhase(Phase::Cleaning{});

    std::shared_ptr<ProgressRelay> relay =
        ProgressRelay::make([weak = weak_from_this(), job](const ScanProgress& progress) {
            if (const std::shared_ptr<ModuleViewModel> model = weak.lock())
                model->applyProgress(job, progress);
        });
    // The cleaner asks once at the head of every path and stops at the first
    // true answer, so the false answers count the paths it reached.
    auto reached = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<const ManagedAtomicFlag> flag = m_cancelFlag;
    CancellationQuery isCancelled = [flag, reached] {
        if (flag->load())
            return true;
        reached->fetch_add(1);
        return false;
    };
    auto baton = std::make_shared<ModelBaton>(ModelBaton{shared_from_this()});
    const bool othersFollow = bool(m_onItemsGone);
    const bool keepActionable = m_kind == ModuleKind::uninstaller;
    // The clean's record is journaled in the history's store from the pool,
    // before the first move and when the clean ends: it never waits for the
    // main thread, which the program's end may have stopped.
    std::shared_ptr<HistoryStore> store = m_history ? m_history->store() : nullptr;

    m_task = QtConcurrent::run(&computePool(), [list = m_results.sharedItems(), kind = m_kind, clean = m_services.clean,
                                                relay, progress = relay->callback(), reached, flag, baton,
                                                isCancelled = std::move(isCancelled), othersFollow, keepActionable,
                                                store]() mutable {
        auto split = std::make_shared<MASSplit>();
        auto landing = std::make_shared<CleanLanding>();
        std::shared_ptr<HistoryStore::Journal> journal;
        QFuture<CleanResult> cleaning;
        bool threw = false;
        try {
            std::vector<CleanableItem> selection;
            for (const CleanableItem& item : *list)
                if (item.isSelected)
                    selection.push_back(item);
            // The screen's list is its own again as soon as it changes.
            list.reset();
            *split = splitMASProtected(std::move(selection), kind);
            if (store && !split->actionable.empty()) {
                journal = store->begin(HistoryStore::cleanIntent(title(kind), rawValue(kind), split->actionable));
                if (!journal) {
                    // Nothing may move that no record would hold.
                    landing->failure = S::cleanNotRecordable();
                    deliverToModel(baton, [relay, landing](ModuleViewModel& model) {
                        relay->finish();
                        model.finishClean(std::move(*landing));
                    });
                    return;
                }
            }
            cleaning = clean ? clean(split->actionable, std::move(progress), std::move(isCancelled))
                             : QtFuture::makeReadyFuture(CleanResult{});
        } catch (...) {
            list.reset();
            threw = true;
            cleaning = QtFuture::makeReadyFuture(CleanResult{});
        }
        cleaning.then(QtFuture::Launch::Sync, [baton, relay, reached, flag, split, othersFollow, keepActionable,
                                               journal, landing, threw](QFuture<CleanResult> done) {
            bool failed = threw;
            try {
                if (!failed)
                    landing->result = done.result();
            } catch (...) {
                failed = true;
            }
            // The record, from here: what the cleaner said it did, or, when
            // it could not say, what the Trash holds of it.
            if (journal) {
                try {
                    landing->records = journal->finishWith(failed ? nullptr : &landing->result).records;
                    landing->journals = journal->files();
                } catch (...) {
                    // The journal written before the clean stays for the next start.
                }
            }
            if (failed) {
                // The items it may have reached stay listed until a rescan.
                landing->failure = S::cleanStoppedUnexpectedly();
                deliverToModel(baton, [relay, landing](ModuleViewModel& model) {
                    relay->finish();
                    model.finishClean(std::move(*landing));
                });
                return;
            }
            try {
                // Without a Stop every item was attempted, whatever the cleaner asked.
                const std::int64_t reachedPaths =
                    flag->load() ? reached->load() : std::numeric_limits<std::int64_t>::max();
                // Items the cleaner reached leave the list, moved or not; after
                // a Stop the ones it never reached are still on disk and stay.
                std::int64_t firstPath = 0;
                std::size_t reachedItems = 0;
                for (const CleanableItem& item : split->actionable) {
                    if (firstPath >= reachedPaths)
                        break;
                    landing->attempted.insert(item.id);
                    firstPath += 1 + std::int64_t(item.relatedURLs.size());
                    ++reachedItems;
                }
                if (othersFollow) {
                    std::unordered_set<std::string> failed;
                    for (const CleanFailure& failure : landing->result.failures)
                        failed.insert(standardized(failure.url).native());
                    for (std::size_t i = 0; i < reachedItems; ++i) {
                        const CleanableItem& item = split->actionable[i];
                        if (!failed.contains(standardized(item.url).native()))
                            landing->gone.add(item);
                    }
                }
                landing->failures = landing->result.failures;
                for (const CleanableItem& item : split->masProtected)
                    landing->failures.emplace_back(item.url, S::moduleMASProtected());
                if (keepActionable)
                    landing->actionable = std::move(split->actionable);
                else
                    landing->result.restorable.clear(); // in the records
            } catch (...) {
                landing->failures = landing->result.failures;
            }
            deliverToModel(baton, [relay, landing](ModuleViewModel& model) {
                relay->finish();
                model.finishClean(std::move(*landing));
            });
        });
    });
}

void ModuleViewModel::finishClean(CleanLanding landing)
{
    // What the clean journaled is shown in the history (and saved there).
    if (m_history && (!landing.records.empty() || !landing.journals.empty()))
        m_history->takeRecorded(std::move(landing.records), std::move(landing.journals));
    if (landing.failure) {
        setPhase(Phase::Failed{*landing.failure});
        return;
    }
    CleanResult& result = landing.result;
    // Applications that really went to the Trash lose their Dock tile.
    if (m_kind == ModuleKind::uninstaller)
        startDockCleanup(result, landing.actionable);

    if (!landing.attempted.isEmpty()) {
        m_results.removeItems(landing.attempted);
        emit itemsChanged();
        emit groupsChanged();
        emit selectionChanged();
    }

    setPhase(Phase::Done{result.reclaimedBytes, result.removedItems, std::move(landing.failures),
                         result.deletedFromTrash, result.deletedFromTrashBytes});
    reportReclaimable();
    if (m_onItemsGone && !landing.gone.isEmpty())
        m_onItemsGone(m_kind, landing.gone);

    if (result.reclaimedBytes > 0 || result.removedItems >= 1) {
        if (m_services.notify)
            m_services.notify(S::notifyCleanedTitle(),
                              S::notifyCleanedBody(ByteFormatter::string(result.reclaimedBytes), result.removedItems));
    }
}

void ModuleViewModel::startDockCleanup(const CleanResult& result, const std::vector<CleanableItem>& actionable)
{
    // Only applications that really went to the Trash lose their tile; one
    // whose move failed or was never reached keeps it.
    QSet<QString> applications;
    for (const CleanableItem& item : actionable) {
        if (item.url.extension() == ".app")
            applications.insert(pathToText(standardized(item.url)));
    }
    QSet<QString> moved;
    for (const TrashedEntry& entry : result.restorable) {
        const QString original = pathToText(standardized(entry.original));
        if (applications.contains(original))
            moved.insert(original);
    }
    if (moved.isEmpty() || !m_services.removeDockEntries)
        return;
    // Not awaited; whatever it finds never reaches the screen.
    blockingPool().start(
        [remove = m_services.removeDockEntries, moved] {
            try {
                remove(moved);
            } catch (...) {
            }
        },
        -1);
}

// ---------------------------------------------------------------------------
// Sorting, grouping, search and selection

void ModuleViewModel::setSortOrder(SortOrder order)
{
    if (order == m_results.sortOrder())
        return;
    m_results.setSortOrder(order);
    emit sortOrderChanged();
    emit groupsChanged();
}

std::vector<CleanableItem> ModuleViewModel::sortedItems() const
{
    std::vector<CleanableItem> sorted;
    sorted.reserve(items().size());
    for (const int position : sortedPositions())
        sorted.push_back(items()[std::size_t(position)]);
    return sorted;
}

std::vector<CleanableItem> ModuleViewModel::itemsOf(const ResultGroup& group) const
{
    std::vector<CleanableItem> members;
    members.reserve(group.positions.size());
    for (const int position : group.positions)
        members.push_back(items()[std::size_t(position)]);
    return members;
}

void ModuleViewModel::setSearchText(const QString& text)
{
    if (text == m_results.searchText())
        return;
    m_results.setSearchText(text);
    emit searchTextChanged();
    emit groupsChanged();
}

void ModuleViewModel::toggle(const CleanableItem& item)
{
    const int position = m_results.positionOf(item.id);
    if (position < 0 || !m_results.toggle(item.id))
        return;
    emit itemSelectionChanged(position);
    emit selectionChanged();
}

void ModuleViewModel::setAll(bool selected, const QString& groupKey)
{
    if (m_results.setAll(selected, groupKey) > 0)
        emit selectionChanged();
}

void ModuleViewModel::selectAll()
{
    if (m_results.selectAll() > 0)
        emit selectionChanged();
}

void ModuleViewModel::selectNone()
{
    if (m_results.selectNone() > 0)
        emit selectionChanged();
}

// ---------------------------------------------------------------------------
// What the screen shows

std::optional<QString> ModuleViewModel::infoNote(ModuleKind kind)
{
    switch (kind) {
    case ModuleKind::uninstaller: return S::moduleNoteUninstaller();
    case ModuleKind::appLanguages: return S::moduleNoteAppLanguages();
    case ModuleKind::mailAttachments: return S::moduleNoteMail();
    case ModuleKind::screenshots:
    case ModuleKind::downloadsJunk: return S::moduleNoteYourFiles();
    default: return std::nullopt;
    }
}

ModuleViewModel::ResultsStyle ModuleViewModel::resultsStyle() const
{
    switch (m_kind) {
    case ModuleKind::appLanguages: return ResultsStyle::languageKeepList;
    case ModuleKind::similarImages: return ResultsStyle::imageGallery;
    default: return ResultsStyle::list;
    }
}

bool ModuleViewModel::showsInstallDate() const
{
    return availableSortOrders().size() == allCases<ModuleSortOrder>().size();
}

std::optional<QString> ModuleViewModel::partialScanWarning() const
{
    if (!m_phase.is<Phase::Results>() || (m_blockedFolders < 1 && m_leftOutFolders.empty()))
        return std::nullopt;
    QStringList lines;
    if (m_blockedFolders >= 1)
        lines.push_back(S::moduleScanPartial(m_blockedFolders));
    if (!m_leftOutFolders.empty())
        lines.push_back(S::scanLeftOutShares(FileSystemUtils::folderListText(m_leftOutFolders)));
    return lines.join(QLatin1Char('\n'));
}

QString ModuleViewModel::selectedCountText() const
{
    return S::moduleSelectedCount(selectedCount());
}

QString ModuleViewModel::selectedSizeText() const
{
    return ByteFormatter::string(selectedBytes());
}

std::optional<QString> ModuleViewModel::shownDetail(int position) const
{
    if (position < 0 || std::size_t(position) >= items().size())
        return std::nullopt;
    const CleanableItem& item = items()[std::size_t(position)];
    // A duplicate moves only while its kept copy stays: with the kept copy
    // ticked, that copy goes and the copies ticked with it stay.
    if (item.isSelected && item.isGroupKeeper && m_kind == ModuleKind::duplicates)
        return S::detailOriginalGoes();
    if (item.isSelected && item.keeperURL && m_results.keeperTicked(position))
        return S::detailCopyStays();
    return item.detail;
}

namespace {

// The selected entries of the Trash, which a clean deletes for good.
struct SelectedTrashEntries {
    qint64 items = 0;
    qint64 paths = 0;
    qint64 bytes = 0;
    QStringList names;
};

SelectedTrashEntries selectedTrashEntries(const std::vector<CleanableItem>& items)
{
    constexpr qsizetype namesShown = 3;
    SelectedTrashEntries entries;
    for (const CleanableItem& item : items) {
        if (!item.isSelected || item.category != ScanCategory::trash)
            continue;
        if (++entries.items <= namesShown)
            entries.names << pathToText(item.url.filename());
        else if (entries.names.size() == namesShown)
            entries.names << QStringLiteral("…");
        entries.paths += 1 + qint64(item.relatedURLs.size());
        entries.bytes += item.size;
    }
    return entries;
}

// Whether a clean of the selection only deletes entries of the Trash.
bool deletesOnly(const SelectedTrashEntries& trash, qint64 selectedPaths)
{
    return trash.paths >= 1 && trash.paths >= selectedPaths;
}

} // namespace

QString ModuleViewModel::cleanConfirmTitle() const
{
    return deletesOnly(selectedTrashEntries(items()), selectedPathCount()) ? S::moduleConfirmDeleteTitle()
                                                                           : S::moduleConfirmTitle();
}

QString ModuleViewModel::cleanConfirmAction() const
{
    return deletesOnly(selectedTrashEntries(items()), selectedPathCount()) ? S::moduleConfirmDeleteAction()
                                                                           : S::moduleConfirmAction();
}

QString ModuleViewModel::cleanConfirmMessage(const RunningPrograms& programs) const
{
    // Entries of the Trash cannot be moved there again: the cleaner deletes
    // them for good. Only the rest is counted as moved, and the user is told
    // which are deleted.
    const SelectedTrashEntries trash = selectedTrashEntries(items());
    // Copies ticked along with their kept copy stay where they are: they are
    // not counted as moved, and the message says why (below).
    const ModuleResults::StayingCopies staying = m_results.stayingCopies();
    const qint64 moved = selectedPathCount() - trash.paths - staying.copies;
    QString message = deletesOnly(trash, selectedPathCount())
                          ? S::moduleConfirmDelete(trash.paths, ByteFormatter::string(trash.bytes))
                          : S::moduleConfirmMove(moved, ByteFormatter::string(selectedBytes() - trash.bytes - staying.bytes));
    if (m_kind == ModuleKind::mailAttachments)
        message += S::moduleConfirmMailWarning();
    if (trash.paths >= 1 && moved >= 1)
        message += S::moduleConfirmDeleteFromTrash(trash.paths, trash.names.join(QStringLiteral(", ")));
    qint64 running = 0;
    for (const CleanableItem& item : items()) {
        if (item.isSelected && item.category == ScanCategory::application
            && LiveCacheCheck::belongsToRunningApp(item, programs))
            ++running;
    }
    if (running >= 1)
        message += S::moduleConfirmRunningApps(running);
    if (staying.groups >= 1)
        message += S::moduleConfirmOriginalsTicked(staying.groups);
    return message;
}

RunningPrograms ModuleViewModel::runningPrograms() const
{
    return m_services.runningPrograms ? m_services.runningPrograms() : RunningPrograms();
}

} // namespace dravelyn
