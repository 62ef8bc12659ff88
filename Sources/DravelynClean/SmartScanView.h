#pragma once
// The smart scan: one click scans the System Junk, Developer Junk and Startup
// Items modules in turn, keeps only what their scanners mark as safe and what
// no running program uses, measures the Trash, and offers the result with the
// memory purge and the DNS flush as optional optimizations. One confirmed
// clean moves the chosen groups' items to the Trash, records the cleanup in
// the history, and then runs the chosen optimizations one after the other.
//
// SmartScanModel lives on the main thread and is owned by a std::shared_ptr
// (make()); the window keeps one for its whole life. A scan run holds its
// model only weakly (a model that is gone stops its scan); a clean run holds
// it until it has recorded, run the optimizations and posted its notice, so
// a clean that ends after its window closed is still in the history. Every
// run has its own ManagedAtomicFlag; a stopped or replaced scan publishes
// nothing more. Scanners, the Trash measurement and the cleaner run on the
// shared pool, the optimizations on the shell command pool; the main thread
// never touches the disk during a run.
//
// No path is counted or moved twice: a module's item whose path is the same
// as, lies inside, or holds a path of an item kept before it (from an earlier
// module or earlier in the same one) is left out, so each path belongs to one
// group only.
//
// SmartScanView is the screen: start, busy, results and done pages over the
// model, an expandable safety panel, and the in-window confirmation.

#include "ModuleViewModel.h"
#include "PerformanceView.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Models/Models.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace dravelyn {

class BrandButton;
class BrandCard;
class BrandConfirm;
class BrandSwitch;
class ElidedLabel;
class HistoryModel;
class IconChip;
class PresentedFlag;
class SafetyPanel;
class SymbolView;
struct TrashLocation;

// The items one module contributes to a smart scan.
struct SmartGroup {
    ModuleKind id;
    QString title;
    QString symbol;
    std::vector<CleanableItem> items; // in the scanner's order; never empty
    bool isOn = true;

    qint64 bytes() const;
    bool operator==(const SmartGroup&) const = default;
};

// The paths the smart scan has already given to a group. Not thread-safe:
// one scan run uses it from one step at a time.
class PathClaims {
public:
    // Whether a path of the item is claimed already, lies inside a claimed
    // path, or holds one.
    bool overlaps(const CleanableItem& item) const;
    // Claims every path of the item.
    void claim(const CleanableItem& item);

private:
    bool overlaps(const std::filesystem::path& path) const;
    std::set<std::string> m_paths; // standardized
};

// What the smart scan uses of the rest of the system; tests replace each.
struct SmartScanServices {
    // Scanners, cleaner, notices and the running programs, as a module uses them.
    ModuleServices module;
    // The bytes in the user's Trash folders; blocking, run on the pool.
    std::function<qint64()> measureTrash;
    // Runs one optimization to its end on a worker thread.
    PerformanceModel::Runner runTask;
    // The pause between the cleanup and the first optimization.
    std::chrono::milliseconds optimizationPause{1200};

    // The module scanners, the real cleaner and Trash, and the maintenance
    // commands.
    static SmartScanServices standard();
};

class SmartScanModel : public QObject, public std::enable_shared_from_this<SmartScanModel> {
    Q_OBJECT
    struct Token {};

public:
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
            QStringList optimizationsFailed; // task titles, in task order
            // The items there were to move: none when only optimizations
            // were chosen.
            qint64 itemsChosen = 0;
            QStringList optimizationsRan; // task titles, in task order
            bool operator==(const Done&) const = default;
        };
        using Value = std::variant<Idle, Scanning, Results, Cleaning, Done>;

        Phase() = default;
        template <typename Case>
            requires std::is_constructible_v<Value, Case&&>
        Phase(Case&& value) : m_value(std::forward<Case>(value))
        {
        }
        const Value& value() const { return m_value; }
        template <typename Case> bool is() const { return std::holds_alternative<Case>(m_value); }
        template <typename Case> const Case* get() const { return std::get_if<Case>(&m_value); }
        bool operator==(const Phase&) const = default;

    private:
        Value m_value;
    };

    struct Optimization {
        MaintenanceTask task;
        bool isOn = true;
        const QString& id() const { return task.id; }
        bool operator==(const Optimization&) const = default;
    };

    static std::shared_ptr<SmartScanModel> make(SmartScanServices services = SmartScanServices::standard());
    // A model offering the optimizations of `host`'s table: at first those
    // known without the bus, then the whole table's once it is found off the
    // main thread.
    static std::shared_ptr<SmartScanModel> make(SmartScanServices services, const Maintenance::Host& host);
    // A model offering the given optimizations (tests).
    static std::shared_ptr<SmartScanModel> make(SmartScanServices services, std::vector<Optimization> optimizations);
    // The optimizations offered from a maintenance table: "ram" and "dns"
    // where the table has them, in its order, switched on where they can run.
    static std::vector<Optimization> optimizationsFrom(const std::vector<MaintenanceTask>& tasks);

    // `findOptimizations` is asked once, when the optimizations are first
    // needed: finding them looks through the system, which the window's
    // first appearance does not wait for.
    SmartScanModel(Token, SmartScanServices services, std::function<std::vector<Optimization>()> findOptimizations);
    // Stops a scan still running.
    ~SmartScanModel() override;

    // The modules a scan visits, in order.
    static const std::vector<ModuleKind>& modules();

    const Phase& phase() const { return m_phase; }
    const ScanProgress& progress() const { return m_progress; }
    const std::vector<SmartGroup>& groups() const { return m_groups; }
    bool isOptimizing() const { return m_isOptimizing; }
    const std::vector<Optimization>& optimizations() const;
    // The Trash's size at the end of the last completed scan.
    qint64 trashBytes() const { return m_trashBytes; }
    // The folders the last completed scan left out because they lie on a
    // network share, in the order met (trashBytesChanged tells of a change).
    const std::vector<std::filesystem::path>& leftOutFolders() const { return m_leftOutFolders; }

    // Where cleanups are recorded; held weakly.
    HistoryModel* history() const;
    void setHistory(HistoryModel* history);

    // Stops any run and scans anew; returns at once.
    void scan();
    // Stops the current run; the phase stays.
    void cancel();
    // Back to the start screen; progress, the Trash size and the
    // optimization switches stay.
    void reset();
    void toggle(ModuleKind kind);
    void toggleOptimization(const QString& id);
    // Offers `found` in place of the optimizations offered so far; one
    // offered before keeps its switch.
    void offerOptimizations(std::vector<Optimization> found);
    // Moves the items of the groups that are on to the Trash, then runs the
    // optimizations that are on; nothing happens when both are none. The
    // move is journaled in the history from the pool before it starts and
    // when it ends. When its record cannot be written nothing moves, and
    // when the move stops unexpectedly, the results stay (with what did
    // move recorded); either way the results come back with cleanFailure()
    // saying why, and no optimization runs.
    void clean();
    // Why the last clean did not go through; cleared by the next scan or
    // clean.
    const std::optional<QString>& cleanFailure() const { return m_cleanFailure; }

    // The items of the groups that are on.
    qint64 selectedBytes() const;
    qint64 selectedCount() const;
    // Whether anything is chosen, so that the clean button can act.
    bool canClean() const;
    // "Optimize" with nothing to move, "Clean up and optimize" otherwise.
    QString cleanButtonTitle() const;
    // The confirmation: the move line and the tasks line, as chosen.
    QString confirmMessage() const;

    // Everything at the top of the Trash folders, hidden entries included,
    // each measured whole; a folder that cannot be listed adds nothing.
    // Blocking.
    static qint64 trashSize(const std::vector<TrashLocation>& locations);

    // What a module contributes: the pre-selected items that belong to no
    // running program and whose paths no earlier kept item claims (claims
    // grows with them). Blocking: may read bundles of applications.
    static std::vector<CleanableItem> keptItems(std::vector<CleanableItem> items, const RunningPrograms& running,
                                                PathClaims& claims);

signals:
    void phaseChanged();
    void progressChanged();
    // The list of groups was replaced.
    void groupsChanged();
    // One group's switch flipped.
    void groupSwitched(ModuleKind kind);
    // One optimization's switch flipped.
    void optimizationsChanged();
    // The list of optimizations offered was replaced.
    void optimizationsOffered();
    void trashBytesChanged();
    void optimizingChanged();
    // The cleanup moved (or found already gone) these items, which `kind`'s
    // scanner found; emitted once per module right after the cleanup.
    void itemsGone(ModuleKind kind, const std::vector<CleanableItem>& items);

private:
    struct ScanRun;
    struct CleanRun;

    void setPhase(Phase phase);
    void setProgress(const ScanProgress& progress);
    void setOptimizing(bool optimizing);
    void scanModule(const std::shared_ptr<ScanRun>& run, std::size_t index);
    void measureTrash(const std::shared_ptr<ScanRun>& run);
    void afterCleanup(std::shared_ptr<CleanRun> run);
    // The clean could not be recorded, or stopped unexpectedly.
    void failClean(const QString& why);
    void announceGone(const CleanRun& run);
    void finishClean(const CleanRun& run);

    const SmartScanServices m_services;
    Phase m_phase;
    ScanProgress m_progress;
    std::vector<SmartGroup> m_groups;
    bool m_isOptimizing = false;
    std::optional<QString> m_cleanFailure;
    std::vector<Optimization>& offered() const;
    std::function<std::vector<Optimization>()> m_findOptimizations;
    mutable std::optional<std::vector<Optimization>> m_optimizations;
    qint64 m_trashBytes = 0;
    std::vector<std::filesystem::path> m_leftOutFolders;
    QPointer<HistoryModel> m_history;
    std::shared_ptr<ManagedAtomicFlag> m_cancelFlag = std::make_shared<ManagedAtomicFlag>();
    // Set at quit: ends an optimization still running.
    std::shared_ptr<ManagedAtomicFlag> m_quitFlag = std::make_shared<ManagedAtomicFlag>();
};

class SmartScanView : public QWidget {
    Q_OBJECT
public:
    SmartScanView(std::shared_ptr<SmartScanModel> model, std::function<void(ModuleKind)> onOpenModule,
                  std::function<void()> onOpenTrash, QWidget* parent = nullptr);
    ~SmartScanView() override;

    SmartScanModel& model() const { return *m_model; }

    // For tests: the page shown and its controls. The busy, results and done
    // pages are built when first shown, or when first asked for here.
    QWidget* currentPage() const;
    QWidget* idlePage() const { return m_idle; }
    QWidget* busyPage() const { return ensureBusy(), m_busy; }
    QWidget* resultsPage() const { return ensureResults(), m_results; }
    QWidget* donePage() const { return ensureDone(), m_done; }
    BrandButton* scanButton() const { return m_scanButton; }
    BrandButton* stopButton() const { return ensureBusy(), m_stopButton; }
    BrandButton* rescanButton() const { return ensureResults(), m_rescanButton; }
    BrandButton* cleanButton() const { return ensureResults(), m_cleanButton; }
    BrandButton* scanAgainButton() const { return ensureDone(), m_scanAgainButton; }
    PresentedFlag* confirmClean() const { return m_confirmClean; }
    BrandConfirm* confirmView() const { return ensureConfirm(), m_confirmView; }
    bool showSafety() const { return m_showSafety; }
    void setShowSafety(bool show);
    // The safety panels of the start and results pages.
    SafetyPanel* idleSafety() const { return m_idleSafety; }
    SafetyPanel* resultsSafety() const { return ensureResults(), m_resultsSafety; }

    struct GroupCard {
        ModuleKind id;
        BrandCard* card = nullptr;
        IconChip* chip = nullptr;
        QLabel* summary = nullptr;
        QAbstractButton* details = nullptr;
        BrandSwitch* toggle = nullptr;
    };
    struct OptimizationCard {
        QString id;
        BrandCard* card = nullptr;
        IconChip* chip = nullptr;
        BrandSwitch* toggle = nullptr;
    };
    const std::vector<GroupCard>& groupCards() const { return ensureResults(), m_groupCards; }
    const std::vector<OptimizationCard>& optimizationCards() const { return ensureResults(), m_optimizationCards; }
    QWidget* trashSection() const { return ensureResults(), m_trashSection; }
    QLabel* trashSubtitle() const { return ensureResults(), m_trashSubtitle; }
    // The note naming the folders the scan left out (hidden without any).
    QLabel* leftOutNote() const { return ensureResults(), m_leftOutNote; }
    BrandButton* reviewButton() const { return ensureResults(), m_reviewButton; }
    QLabel* nothingToClean() const { return ensureResults(), m_nothingToClean; }
    QLabel* busyTitle() const { return ensureBusy(), m_busyTitle; }
    QLabel* busyNote() const { return ensureBusy(), m_busyNote; }
    ElidedLabel* busyPath() const { return ensureBusy(), m_busyPath; }
    QLabel* readyAmount() const { return ensureResults(), m_readyAmount; }
    QLabel* readyCount() const { return ensureResults(), m_readyCount; }
    // Why the last clean did not go through, above the results it left.
    QLabel* cleanFailureLabel() const { return ensureResults(), m_cleanFailure; }
    SymbolView* doneSymbol() const { return ensureDone(), m_doneSymbol; }
    QLabel* doneTitle() const { return ensureDone(), m_doneTitle; }
    QLabel* doneSummary() const { return ensureDone(), m_doneSummary; }
    QLabel* doneOptimizationsRan() const { return ensureDone(), m_doneOptimizationsRan; }
    QLabel* doneOptimizationsFailed() const { return ensureDone(), m_doneOptimizationsFailed; }
    QLabel* doneFailuresTitle() const { return ensureDone(), m_doneFailuresTitle; }
    QWidget* doneFailuresList() const { return ensureDone(), m_doneFailuresList; }

    // The clean button's action: asks before anything is moved.
    void requestClean();

private:
    void fillIdle(QWidget* page);
    QWidget* buildBusy();
    QWidget* buildResults();
    QWidget* buildDone();
    // Build a page the first time it is needed; what the view shows does not
    // change, hence const.
    void ensureBusy() const;
    void ensureResults() const;
    void ensureDone() const;
    void ensureConfirm() const;
    void rebuildCards();
    void rebuildOptimizationCards();
    void orderTabs();
    void refreshPhase();
    void refreshBusy();
    void refreshTotals();
    void refreshGroup(ModuleKind kind);
    void refreshOptimizations();
    void refreshTrash();
    void refreshDone();

    std::shared_ptr<SmartScanModel> m_model;
    std::function<void(ModuleKind)> m_onOpenModule;
    std::function<void()> m_onOpenTrash;
    bool m_showSafety = false;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_idle = nullptr;
    QWidget* m_busy = nullptr;
    QWidget* m_results = nullptr;
    QWidget* m_done = nullptr;

    BrandButton* m_scanButton = nullptr;
    SafetyPanel* m_idleSafety = nullptr;

    QLabel* m_busyTitle = nullptr;
    QLabel* m_busyNote = nullptr;
    ElidedLabel* m_busyPath = nullptr;
    BrandButton* m_stopButton = nullptr;

    QLabel* m_readyAmount = nullptr;
    QLabel* m_readyCount = nullptr;
    QLabel* m_cleanFailure = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_groupList = nullptr;
    QLabel* m_nothingToClean = nullptr;
    QWidget* m_optimizationTitle = nullptr;
    QVBoxLayout* m_optimizationList = nullptr;
    QWidget* m_trashSection = nullptr;
    QLabel* m_trashSubtitle = nullptr;
    QLabel* m_leftOutNote = nullptr;
    BrandButton* m_reviewButton = nullptr;
    SafetyPanel* m_resultsSafety = nullptr;
    BrandButton* m_rescanButton = nullptr;
    BrandButton* m_cleanButton = nullptr;
    std::vector<GroupCard> m_groupCards;
    std::vector<OptimizationCard> m_optimizationCards;

    class FailureListModel* m_failuresModel = nullptr;
    SymbolView* m_doneSymbol = nullptr;
    QLabel* m_doneTitle = nullptr;
    QLabel* m_doneSummary = nullptr;
    QLabel* m_doneOptimizationsRan = nullptr;
    QLabel* m_doneOptimizationsFailed = nullptr;
    QLabel* m_doneFailuresTitle = nullptr;
    QWidget* m_doneFailuresList = nullptr;
    BrandButton* m_scanAgainButton = nullptr;

    PresentedFlag* m_confirmClean = nullptr;
    BrandConfirm* m_confirmView = nullptr;
};

} // namespace dravelyn
