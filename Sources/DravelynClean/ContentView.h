#pragma once
// The root view of every main window: the first-run consent gate, then the
// main interface — the sidebar of every destination and the screen of the
// selected one.

#include "DravelynCore/Models/Models.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QStackedLayout;

namespace dravelyn {

class ConsentView;
class HistoryModel;
class ModuleStore;
class SmartScanModel;
class StatsModel;
class TrashModel;

// A destination of the sidebar.
class Screen {
public:
    struct Module {
        ModuleKind kind;
        bool operator==(const Module&) const = default;
    };
    struct SmartScan { bool operator==(const SmartScan&) const = default; };
    struct Dashboard { bool operator==(const Dashboard&) const = default; };
    struct Performance { bool operator==(const Performance&) const = default; };
    struct DiskMap { bool operator==(const DiskMap&) const = default; };
    struct History { bool operator==(const History&) const = default; };
    struct Trash { bool operator==(const Trash&) const = default; };
    using Value = std::variant<Module, SmartScan, Dashboard, Performance, DiskMap, History, Trash>;

    // Implicit, so that a case converts to its destination.
    Screen(Value value) : m_value(value) {}
    static Screen module(ModuleKind kind) { return Screen(Module{kind}); }
    static Screen smartScan() { return Screen(SmartScan{}); }
    static Screen dashboard() { return Screen(Dashboard{}); }
    static Screen performance() { return Screen(Performance{}); }
    static Screen diskMap() { return Screen(DiskMap{}); }
    static Screen history() { return Screen(History{}); }
    static Screen trash() { return Screen(Trash{}); }

    const Value& value() const { return m_value; }
    // The module of a module destination.
    std::optional<ModuleKind> moduleKind() const;

    bool operator==(const Screen&) const = default;

private:
    Value m_value;
};

size_t qHash(const Screen& screen, size_t seed = 0);

// One row of the sidebar, top to bottom.
struct SidebarRow {
    enum class Type {
        header,        // gem and wordmark; not selectable
        label,         // symbol (in the tint) and title
        topRow,        // symbol in the default colour and title
        sectionHeader, // a section's title in upper case; not selectable
        module,        // symbol, title, subtitle and the reclaimable badge
    };
    Type type;
    QString symbol;
    QString title;
    QString subtitle;
    bool symbolGold = false;
    bool semibold = false;
    std::optional<Screen> tag; // rows with a tag are selectable and select it
};

// The rows of the sidebar in order, in the interface's language.
std::vector<SidebarRow> sidebarRows();

// The badge text of a module row: the last reported size, when at least one
// byte; no badge otherwise.
std::optional<QString> reclaimableBadge(const std::map<ModuleKind, qint64>& reclaimable, ModuleKind kind);

// The title a destination is known by.
QString screenTitle(const Screen& screen);

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(StatsModel& stats, HistoryModel* history, QWidget* parent = nullptr);
    ~ContentView() override;

    // Whether the consent screen is shown (instead of the main interface).
    bool showsConsent() const;
    ConsentView* consentView() const { return m_consent; }

    // The selected destination; none shows the smart scan.
    std::optional<Screen> selection() const { return m_selection; }
    void setSelection(std::optional<Screen> screen);
    // The destination whose screen the detail column shows.
    Screen shownScreen() const { return m_selection.value_or(Screen::smartScan()); }

    // The window's Trash model; it outlives every Trash screen.
    TrashModel* trashModel() const { return m_trash; }
    // The window's smart-scan model; its results outlive the screen.
    SmartScanModel& smartScanModel() const { return *m_smartScan; }

    QListWidget* sidebar() const { return m_sidebar; }
    QWidget* detail() const { return m_detail; }

    // The window's module models and the sizes they last reported.
    ModuleStore& moduleStore() const { return *m_store; }
    // The bytes each module last reported; the sidebar badges show them.
    const std::map<ModuleKind, qint64>& reclaimable() const;
    void setReclaimable(ModuleKind kind, qint64 bytes);

signals:
    // The appearance duties of the main interface have just run.
    void mainInterfaceAppeared();
    void selectionChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    int consentVersion() const;
    void updateGate();
    QWidget* buildMainUI();
    void buildSidebar();
    QWidget* sidebarHeader();
    void refreshBadge(ModuleKind kind);
    void showBadge(QListWidgetItem* item, ModuleKind kind);
    void showDetail();
    QWidget* detailView(const Screen& screen);
    void runAppearanceDuties();
    void onSidebarSelection();
    // Makes the next module's screen once, unseen (see the definition).
    void warmUpNextScreen();

    StatsModel& m_stats;
    QPointer<HistoryModel> m_history;
    TrashModel* m_trash = nullptr;
    std::shared_ptr<SmartScanModel> m_smartScan;
    std::optional<Screen> m_selection = Screen::smartScan();
    ModuleStore* m_store = nullptr;
    std::vector<SidebarRow> m_rows;

    QStackedLayout* m_gate = nullptr;
    ConsentView* m_consent = nullptr;
    QWidget* m_main = nullptr;
    QListWidget* m_sidebar = nullptr;
    QWidget* m_detailHost = nullptr;
    QWidget* m_detail = nullptr;
    // The module screens made once before any was shown.
    static constexpr int kWarmUpDelay = 300; // ms after the main interface appears
    static constexpr int kWarmUpPause = 20;  // ms between two screens
    bool m_warmUpStarted = false;
    std::size_t m_warmedUp = 0;
    bool m_firstScreenMade = false;
    bool m_syncingSidebar = false;
};

} // namespace dravelyn
