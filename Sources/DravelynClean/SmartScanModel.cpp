// SmartScanModel, the model of the smart scan (declared in SmartScanView.h).

#include "SmartScanView.h"

#include "HistoryModel.h"
#include "ProgressRelay.h"
#include "TrashView.h"

#include "DravelynCore/Cleaning/HistoryStore.h"
#include "DravelynCore/LiveCacheCheck.h"
#include "DravelynCore/ScannerFactory.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/TrashFolders.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace dravelyn {

// ---------------------------------------------------------------------------
// Groups and claimed paths

qint64 SmartGroup::bytes() const
{
    return std::accumulate(items.begin(), items.end(), qint64(0),
                           [](qint64 sum, const CleanableItem& item) { return sum + item.size; });
}

namespace {

template <typename Visit> void forEachPath(const CleanableItem& item, Visit visit)
{
    visit(item.url);
    for (const fs::path& related : item.relatedURLs)
        visit(related);
}

} // namespace

bool PathClaims::overlaps(const fs::path& path) const
{
    if (m_paths.empty())
        return false;
    const fs::path standard = standardized(path);
    // The path itself or a folder above it.
    for (fs::path above = standard;; above = above.parent_path()) {
        if (m_paths.count(above.native()))
            return true;
        if (above.empty() || above == above.parent_path())
            break;
    }
    // A path below it: every one begins with the path and a separator, and
    // such texts sort next to each other.
    std::string prefix = standard.native();
    if (prefix.empty() || prefix.back() != '/')
        prefix.push_back('/');
    const auto below = m_paths.lower_bound(prefix);
    return below != m_paths.end() && below->compare(0, prefix.size(), prefix) == 0;
}

bool PathClaims::overlaps(const CleanableItem& item) const
{
    bool found = false;
    forEachPath(item, [&](const fs::path& path) { found = found || overlaps(path); });
    return found;
}

void PathClaims::claim(const CleanableItem& item)
{
    forEachPath(item, [&](const fs::path& path) { m_paths.insert(standardized(path).native()); });
}

// ---------------------------------------------------------------------------
// Services

qint64 SmartScanModel::trashSize(const std::vector<TrashLocation>& locations)
{
    qint64 total = 0;
    // A volume that did not answer adds nothing: nothing there is known. One
    // on a network share is measured where a deadline abandons the look.
    std::vector<TrashLocation> answered;
    std::copy_if(locations.begin(), locations.end(), std::back_inserter(answered),
                 [](const TrashLocation& location) { return location.answered; });
    const std::vector<std::optional<TrashFolders::Listing>> listed = TrashModel::listEach(
        answered, [](const TrashLocation& location, const CancellationQuery&) { return TrashFolders::list(location.folder()); },
        {}, TrashModel::shareListBudget);
    for (const std::optional<TrashFolders::Listing>& listing : listed) {
        if (!listing || listing->status != TrashFolders::ListStatus::listed)
            continue;
        for (const TrashFolders::Entry& entry : listing->entries)
            total = saturatingAdd(total, entry.size);
    }
    return total;
}

SmartScanServices SmartScanServices::standard()
{
    SmartScanServices services;
    services.module = ModuleServices::standard();
    services.module.makeScanner = [](ModuleKind kind) -> std::shared_ptr<const Scanner> {
        return ScannerFactory::makeScannerWhenScanning(kind);
    };
    services.measureTrash = [] { return SmartScanModel::trashSize(TrashModel::trashLocations()); };
    services.runTask = [](const MaintenanceTask& task, const std::function<bool()>& isCancelled) {
        return PerformanceModel::runTask(task, ShellLauncher{}, isCancelled);
    };
    return services;
}

// ---------------------------------------------------------------------------
// Runs

namespace {

void onMainThread(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// A clean run's strong reference to its model. The worker that ends a step
// moves it into the main-thread call that carries the step's result, so the
// model is never released on a worker.
using ModelBaton = std::shared_ptr<std::shared_ptr<SmartScanModel>>;

void deliverToModel(const ModelBaton& baton, std::function<void(SmartScanModel&)> work)
{
    std::shared_ptr<SmartScanModel> model = std::move(*baton);
    if (!model)
        return;
    onMainThread([model = std::move(model), work = std::move(work)] { work(*model); });
}

ScanProgress progressText(const QString& phase)
{
    ScanProgress progress;
    progress.phase = phase;
    return progress;
}

} // namespace

// One scan run: its flag, and what it has found so far. The groups are only
// touched on the main thread; the running programs and the claims only by the
// run's worker steps, which follow one another.
struct SmartScanModel::ScanRun {
    std::weak_ptr<SmartScanModel> model;
    std::shared_ptr<ManagedAtomicFlag> flag;
    ModuleServices services;
    std::function<qint64()> measureTrash;
    RunningPrograms running;
    PathClaims claims;
    std::vector<SmartGroup> groups;
    // What the scanners left out (network shares), as their reports said.
    std::vector<std::filesystem::path> leftOut;
};

// One clean run: what it moves and runs, and what came of it.
struct SmartScanModel::CleanRun {
    std::vector<CleanableItem> items;
    // The module each item was found by, item for item.
    std::vector<ModuleKind> foundBy;
    std::vector<MaintenanceTask> tasks;
    CleanResult result;
    // What the clean journaled, and the journal's files.
    std::vector<CleanupRecord> records;
    std::vector<std::string> journals;
    std::optional<QString> failure;
    QStringList optimizationsRan;
    QStringList optimizationsFailed;
};

// ---------------------------------------------------------------------------
// Model

std::shared_ptr<SmartScanModel> SmartScanModel::make(SmartScanServices services)
{
    return make(std::move(services), Maintenance::Host::current());
}

std::shared_ptr<SmartScanModel> SmartScanModel::make(SmartScanServices services, const Maintenance::Host& host)
{
    auto model = std::make_shared<SmartScanModel>(
        Token{}, std::move(services), [host] { return optimizationsFrom(Maintenance::tasksKnownNow(host)); });
    // A bus that never answers keeps only its own optimization away.
    Maintenance::findTasks(host, model.get(), [weak = std::weak_ptr<SmartScanModel>(model)](auto tasks) {
        if (const std::shared_ptr<SmartScanModel> alive = weak.lock())
            alive->offerOptimizations(optimizationsFrom(tasks));
    });
    return model;
}

std::shared_ptr<SmartScanModel> SmartScanModel::make(SmartScanServices services,
                                                     std::vector<Optimization> optimizations)
{
    return std::make_shared<SmartScanModel>(Token{}, std::move(services),
                                            [optimizations = std::move(optimizations)] { return optimizations; });
}

std::vector<SmartScanModel::Optimization> SmartScanModel::optimizationsFrom(const std::vector<MaintenanceTask>& tasks)
{
    std::vector<Optimization> optimizations;
    for (const MaintenanceTask& task : tasks) {
        if (task.id == QLatin1String("ram") || task.id == QLatin1String("dns"))
            optimizations.push_back(Optimization{task, task.canRun});
    }
    return optimizations;
}

SmartScanModel::SmartScanModel(Token, SmartScanServices services,
                               std::function<std::vector<Optimization>()> findOptimizations)
    : m_services(std::move(services)), m_findOptimizations(std::move(findOptimizations))
{
    // At quit the scanners and the cleaner stop at their next look at the
    // flag, and a command still running is ended.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_cancelFlag->store(true);
            m_quitFlag->store(true);
        });
}

SmartScanModel::~SmartScanModel()
{
    // Nothing would show what a scan of a closed window finds.
    m_cancelFlag->store(true);
}

HistoryModel* SmartScanModel::history() const
{
    return m_history.data();
}

void SmartScanModel::setHistory(HistoryModel* history)
{
    m_history = history;
}

const std::vector<ModuleKind>& SmartScanModel::modules()
{
    static const std::vector<ModuleKind> list = {ModuleKind::systemJunk, ModuleKind::developerJunk,
                                                 ModuleKind::loginItems};
    return list;
}

void SmartScanModel::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void SmartScanModel::setProgress(const ScanProgress& progress)
{
    m_progress = progress;
    emit progressChanged();
}

void SmartScanModel::setOptimizing(bool optimizing)
{
    if (optimizing == m_isOptimizing)
        return;
    m_isOptimizing = optimizing;
    emit optimizingChanged();
}

std::vector<CleanableItem> SmartScanModel::keptItems(std::vector<CleanableItem> items, const RunningPrograms& running,
                                                     PathClaims& claims)
{
    std::vector<CleanableItem> kept;
    for (CleanableItem& item : items) {
        if (!item.isSelected)
            continue;
        // A running program's caches are in use: clearing them breaks it or
        // is undone at once.
        if (!running.isEmpty() && LiveCacheCheck::belongsToRunningApp(item, running))
            continue;
        // Two modules may find one folder, or one inside another's: it is
        // counted and moved once, in the group that found it first.
        if (claims.overlaps(item))
            continue;
        claims.claim(item);
        kept.push_back(std::move(item));
    }
    return kept;
}

void SmartScanModel::scan()
{
    cancel();
    m_cleanFailure.reset();
    m_cancelFlag = std::make_shared<ManagedAtomicFlag>();
    setPhase(Phase::Scanning{});
    if (!m_groups.empty()) {
        m_groups.clear();
        emit groupsChanged();
    }
    setProgress(progressText(S::smartPreparing()));

    auto run = std::make_shared<ScanRun>();
    run->model = weak_from_this();
    run->flag = m_cancelFlag;
    run->services = m_services.module;
    run->measureTrash = m_services.measureTrash;
    // The running programs are read once per scan, off the main thread.
    blockingPool().start([run] {
        RunningPrograms running;
        try {
            if (run->services.runningPrograms)
                running = run->services.runningPrograms();
        } catch (...) {
            running = RunningPrograms();
        }
        run->running = std::move(running);
        onMainThread([run] {
            if (const std::shared_ptr<SmartScanModel> model = run->model.lock(); model && !run->flag->load())
                model->scanModule(run, 0);
        });
    });
}

void SmartScanModel::scanModule(const std::shared_ptr<ScanRun>& run, std::size_t index)
{
    if (run->flag->load())
        return;
    if (index >= modules().size()) {
        m_groups = std::move(run->groups);
        emit groupsChanged();
        measureTrash(run);
        return;
    }
    const ModuleKind kind = modules()[index];
    setProgress(progressText(S::smartScanningModule(title(kind).toLower())));

    std::shared_ptr<const Scanner> scanner = run->services.makeScanner ? run->services.makeScanner(kind) : nullptr;
    // Reports of a run that was stopped or replaced are dropped.
    std::shared_ptr<ProgressRelay> relay =
        ProgressRelay::make([model = run->model, flag = run->flag, run](const ScanProgress& progress) {
            if (flag->load())
                return;
            for (const std::filesystem::path& folder : progress.leftOutFolders)
                if (std::find(run->leftOut.begin(), run->leftOut.end(), folder) == run->leftOut.end())
                    run->leftOut.push_back(folder);
            if (const std::shared_ptr<SmartScanModel> alive = model.lock())
                alive->setProgress(progress);
        });
    QFuture<ScanOutcome> scanning = scanner
        ? runScan(std::move(scanner), relay->callback(), ManagedAtomicFlag::query(run->flag))
        : QtFuture::makeReadyFuture<ScanOutcome>(ScanFailure{});

    static_cast<void>(scanning.then(&computePool(), [run, relay, index, kind](QFuture<ScanOutcome> done) {
        // A module whose scan failed, whatever the reason, contributes nothing.
        std::vector<CleanableItem> kept;
        try {
            ScanOutcome outcome = done.result();
            auto* items = std::get_if<std::vector<CleanableItem>>(&outcome);
            if (items && !run->flag->load())
                kept = keptItems(std::move(*items), run->running, run->claims);
        } catch (...) {
            kept.clear();
        }
        onMainThread([run, relay, index, kind, kept = std::move(kept)]() mutable {
            relay->finish();
            const std::shared_ptr<SmartScanModel> model = run->model.lock();
            if (!model || run->flag->load())
                return;
            if (!kept.empty())
                run->groups.push_back(SmartGroup{kind, title(kind), symbol(kind), std::move(kept), true});
            model->scanModule(run, index + 1);
        });
    }));
}

void SmartScanModel::measureTrash(const std::shared_ptr<ScanRun>& run)
{
    // The measurement cannot be stopped; a stopped run just ignores it.
    computePool().start(
        [run] {
            qint64 total = 0;
            try {
                total = run->measureTrash ? run->measureTrash() : 0;
            } catch (...) {
                total = 0;
            }
            onMainThread([run, total] {
                const std::shared_ptr<SmartScanModel> model = run->model.lock();
                if (!model || run->flag->load())
                    return;
                if (model->m_trashBytes != total || model->m_leftOutFolders != run->leftOut) {
                    model->m_trashBytes = total;
                    model->m_leftOutFolders = run->leftOut;
                    emit model->trashBytesChanged();
                }
                model->setPhase(Phase::Results{});
            });
        },
        -1);
}

void SmartScanModel::cancel()
{
    m_cancelFlag->store(true);
    setOptimizing(false);
}

void SmartScanModel::reset()
{
    setPhase(Phase::Idle{});
    if (!m_groups.empty()) {
        m_groups.clear();
        emit groupsChanged();
    }
    setOptimizing(false);
}

void SmartScanModel::toggle(ModuleKind kind)
{
    const auto found =
        std::find_if(m_groups.begin(), m_groups.end(), [kind](const SmartGroup& group) { return group.id == kind; });
    if (found == m_groups.end())
        return;
    found->isOn = !found->isOn;
    emit groupSwitched(kind);
}

std::vector<SmartScanModel::Optimization>& SmartScanModel::offered() const
{
    if (!m_optimizations)
        m_optimizations = m_findOptimizations ? m_findOptimizations() : std::vector<Optimization>{};
    return *m_optimizations;
}

const std::vector<SmartScanModel::Optimization>& SmartScanModel::optimizations() const
{
    return offered();
}

void SmartScanModel::toggleOptimization(const QString& id)
{
    std::vector<Optimization>& optimizations = offered();
    const auto found = std::find_if(optimizations.begin(), optimizations.end(),
                                    [&id](const Optimization& optimization) { return optimization.id() == id; });
    if (found == optimizations.end())
        return;
    found->isOn = !found->isOn;
    emit optimizationsChanged();
}

void SmartScanModel::offerOptimizations(std::vector<Optimization> found)
{
    const std::vector<Optimization>& before = offered();
    for (Optimization& optimization : found) {
        const auto same = std::find_if(before.begin(), before.end(), [&optimization](const Optimization& old) {
            return old.id() == optimization.id();
        });
        if (same != before.end())
            optimization.isOn = same->isOn;
    }
    if (found == before)
        return;
    m_optimizations = std::move(found);
    emit optimizationsOffered();
}

qint64 SmartScanModel::selectedBytes() const
{
    qint64 bytes = 0;
    for (const SmartGroup& group : m_groups)
        if (group.isOn)
            bytes += group.bytes();
    return bytes;
}

qint64 SmartScanModel::selectedCount() const
{
    qint64 count = 0;
    for (const SmartGroup& group : m_groups)
        if (group.isOn)
            count += qint64(group.items.size());
    return count;
}

bool SmartScanModel::canClean() const
{
    return selectedCount() != 0
        || std::any_of(offered().begin(), offered().end(),
                       [](const Optimization& optimization) { return optimization.isOn; });
}

QString SmartScanModel::cleanButtonTitle() const
{
    return selectedCount() < 1 ? S::smartOptimize() : S::smartCleanAndOptimize();
}

QString SmartScanModel::confirmMessage() const
{
    QStringList lines;
    if (const qint64 count = selectedCount(); count >= 1)
        lines << S::smartConfirmMove(count, ByteFormatter::string(selectedBytes()));
    QStringList titles;
    for (const Optimization& optimization : offered())
        if (optimization.isOn)
            titles << optimization.task.title;
    if (!titles.isEmpty())
        lines << S::smartConfirmTasks(titles.join(QStringLiteral(", ")));
    return lines.join(QStringLiteral("\n\n"));
}

void SmartScanModel::clean()
{
    auto run = std::make_shared<CleanRun>();
    for (const SmartGroup& group : m_groups)
        if (group.isOn) {
            run->items.insert(run->items.end(), group.items.begin(), group.items.end());
            run->foundBy.insert(run->foundBy.end(), group.items.size(), group.id);
        }
    for (const Optimization& optimization : offered())
        if (optimization.isOn)
            run->tasks.push_back(optimization.task);
    if (run->items.empty() && run->tasks.empty())
        return;
    m_cleanFailure.reset();
    setPhase(Phase::Cleaning{});
    setProgress(progressText(S::smartCleaning()));

    if (run->items.empty()) {
        afterCleanup(std::move(run));
        return;
    }
    // The run holds the model until it has recorded and announced, also when
    // the window has closed meanwhile; its reports reach the model only while
    // something else holds it too.
    std::shared_ptr<ProgressRelay> relay =
        ProgressRelay::make([model = weak_from_this()](const ScanProgress& progress) {
            if (const std::shared_ptr<SmartScanModel> alive = model.lock())
                alive->setProgress(progress);
        });
    auto baton = std::make_shared<std::shared_ptr<SmartScanModel>>(shared_from_this());
    // The record is journaled in the history's store from the pool, before
    // the first move and when the clean ends: it never waits for the main
    // thread, which the program's end may have stopped.
    std::shared_ptr<HistoryStore> store = m_history ? m_history->store() : nullptr;
    static_cast<void>(QtConcurrent::run(&computePool(), [baton, relay, run, store, clean = m_services.module.clean,
                                                         isCancelled = ManagedAtomicFlag::query(m_cancelFlag)] {
        std::shared_ptr<HistoryStore::Journal> journal;
        QFuture<CleanResult> cleaning;
        bool threw = false;
        try {
            if (store) {
                journal = store->begin(
                    HistoryStore::cleanIntent(S::smartTitle(), CleanupRecord::smartScanKey(), run->items));
                if (!journal) {
                    // Nothing may move that no record would hold.
                    run->failure = S::cleanNotRecordable();
                    deliverToModel(baton, [relay, run](SmartScanModel& model) {
                        relay->finish();
                        model.failClean(*run->failure);
                    });
                    return;
                }
            }
            cleaning = clean ? clean(run->items, relay->callback(), isCancelled)
                             : QtFuture::makeReadyFuture(CleanResult{});
        } catch (...) {
            threw = true;
            cleaning = QtFuture::makeReadyFuture(CleanResult{});
        }
        static_cast<void>(cleaning.then(QtFuture::Launch::Sync, [baton, relay, run, journal,
                                                                 threw](QFuture<CleanResult> done) {
            bool failed = threw;
            try {
                if (!failed)
                    run->result = done.result();
            } catch (...) {
                failed = true;
                run->result = CleanResult{};
            }
            // The record, from here: what the cleaner said it did, or, when
            // it could not say, what the Trash holds of it.
            if (journal) {
                try {
                    run->records = journal->finishWith(failed ? nullptr : &run->result).records;
                    run->journals = journal->files();
                    run->result.restorable.clear(); // in the records
                } catch (...) {
                    // The journal written before the clean stays for the next start.
                }
            }
            if (failed)
                run->failure = S::cleanStoppedUnexpectedly();
            deliverToModel(baton, [relay, run](SmartScanModel& model) {
                relay->finish();
                if (model.m_history && (!run->records.empty() || !run->journals.empty()))
                    model.m_history->takeRecorded(std::move(run->records), std::move(run->journals));
                if (run->failure)
                    model.failClean(*run->failure);
                else
                    model.afterCleanup(run);
            });
        }));
    }));
}

void SmartScanModel::failClean(const QString& why)
{
    // The groups stay as they were: a rescan tells what is still there.
    m_cleanFailure = why;
    setOptimizing(false);
    setPhase(Phase::Results{});
}

void SmartScanModel::afterCleanup(std::shared_ptr<CleanRun> run)
{
    announceGone(*run);
    if (run->tasks.empty()) {
        setOptimizing(false);
        finishClean(*run);
        return;
    }
    setOptimizing(true);
    setProgress(progressText(S::smartOptimizing()));

    auto baton = std::make_shared<std::shared_ptr<SmartScanModel>>(shared_from_this());
    QTimer::singleShot(m_services.optimizationPause, QCoreApplication::instance(),
                       [baton, run, runTask = m_services.runTask, quit = m_quitFlag] {
        // One job runs the tasks one after the other, on the pool that
        // commands may block.
        static_cast<void>(QtConcurrent::run(&shellCommandPool(), [baton, run, runTask, quit] {
            QStringList ran;
            QStringList failed;
            for (const MaintenanceTask& task : run->tasks) {
                PerformanceModel::Outcome outcome = PerformanceModel::Failed{S::perfFailedGeneric()};
                try {
                    if (runTask)
                        outcome = runTask(task, ManagedAtomicFlag::query(quit));
                } catch (...) {
                }
                (std::holds_alternative<PerformanceModel::Ok>(outcome) ? ran : failed) << task.title;
            }
            deliverToModel(baton, [run, ran, failed](SmartScanModel& model) {
                run->optimizationsRan = ran;
                run->optimizationsFailed = failed;
                model.setOptimizing(false);
                model.finishClean(*run);
            });
        }));
    });
}

void SmartScanModel::announceGone(const CleanRun& run)
{
    if (run.items.empty())
        return;
    // Nothing stops a clean once started, so every item was reached: what
    // did not fail has left the disk (or had gone already).
    std::set<std::string> failed;
    for (const CleanFailure& failure : run.result.failures)
        failed.insert(standardized(failure.url).native());
    std::map<ModuleKind, std::vector<CleanableItem>> gone;
    for (std::size_t i = 0; i < run.items.size(); ++i)
        if (!failed.contains(standardized(run.items[i].url).native()))
            gone[run.foundBy[i]].push_back(run.items[i]);
    for (const auto& [kind, items] : gone)
        emit itemsGone(kind, items);
}

void SmartScanModel::finishClean(const CleanRun& run)
{
    const qint64 reclaimed = run.result.reclaimedBytes;
    const qint64 removed = run.result.removedItems;
    setPhase(Phase::Done{reclaimed, removed, run.result.failures, run.optimizationsFailed, qint64(run.items.size()),
                         run.optimizationsRan});
    // The notice speaks of the cleanup only; the optimizations' outcome is on
    // the screen.
    if ((reclaimed > 0 || removed >= 1) && m_services.module.notify)
        m_services.module.notify(S::notifyCleanedTitle(),
                                 S::notifyCleanedBody(ByteFormatter::string(reclaimed), removed));
}

} // namespace dravelyn
