#pragma once
// The overview dashboard: the product's hero, a call to run the smart scan,
// ring gauges of the home volume's storage and of memory, the applications
// using the most memory, the cleanup reminder, and one card per tool.
//
// The screen starts no work: its cards only choose another destination
// through the window's callback, except the memory and reminder cards, whose
// models (MemoryMonitor, RemindersManager) it makes at each visit and
// releases when another screen is chosen. The gauges follow the process's
// StatsModel; the reminder card's date follows the history, and says it is
// being read until the history's read lands.
//
// Main thread only.

#include "ContentView.h"
#include "MemoryMonitor.h"

#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/SystemStats.h"
#include "DravelynPlatform/CalendarNotifications.h"

#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;

namespace dravelyn {

class HistoryModel;
class RemindersCard;
class RemindersManager;
class StatsModel;

// What one gauge shows.
struct GaugeValues {
    QString title;
    QString symbol;
    double fraction = 0;
    QString primary;
    QString secondary;
    QColor tint;
};

// The storage gauge (the home volume) and the memory gauge of a snapshot.
GaugeValues storageGauge(const SystemStats& stats);
GaugeValues memoryGauge(const SystemStats& stats);

// The fraction a ring shows: 0 at or below 0, at most 1.
double clampedFraction(double fraction);
// The ring's whole percentage: the clamped fraction × 100, truncated.
int gaugePercent(double fraction);

// Which characters of a percentage roll when it changes from `from` to `to`
// (one flag per character of `to`): those that differ from the character at
// the same place, and every one when the length changes.
std::vector<bool> rollingCharacters(const QString& from, const QString& to);

// The date of the newest record, whatever the records' order; none for an
// empty history.
template <typename Records = std::vector<CleanupRecord>>
std::optional<QDateTime> latestCleanupDate(const Records& records)
{
    std::optional<QDateTime> latest;
    for (const CleanupRecord& record : records) {
        if (record.date.isValid() && (!latest || record.date > *latest))
            latest = record.date;
    }
    return latest;
}

// The tool grid's columns at a width: as many of at least 232 points, 16
// apart, as fit; at least one.
int toolGridColumns(int width);

// One card of the tool grid.
struct ToolEntry {
    QString symbol;
    QString title;
    QString subtitle;
    Screen destination;
};
// The fifteen modules in their order, then the disk map, the maintenance
// tasks and the Trash.
std::vector<ToolEntry> toolEntries();

// What the dashboard's cards use of the system; tests replace each.
struct DashboardServices {
    // The running applications for the memory card (empty: the user's own).
    MemoryMonitor::Source applications;
    pid_t ownPid = 0; // with `applications`: the process left out
    // Where the reminder is registered (null: the desktop's scheduler).
    std::shared_ptr<NotificationScheduler> scheduler;
};

class DashboardView : public QWidget {
    Q_OBJECT
public:
    DashboardView(StatsModel& stats, HistoryModel* history, std::function<void(const Screen&)> onSelect,
                  DashboardServices services = {}, QWidget* parent = nullptr);
    ~DashboardView() override;

    MemoryMonitor& memoryMonitor() const { return *m_memoryMonitor; }
    RemindersManager& reminders() const { return *m_reminders; }

    // The parts, for tests.
    QAbstractButton* smartScanCTA() const { return m_cta; }
    const std::vector<QAbstractButton*>& toolCards() const { return m_toolCards; }
    // The title of a tool card as drawn, line by line.
    std::vector<QString> toolCardTitleLines(std::size_t index) const;
    // The percentage texts of the storage and memory rings.
    QString storagePercentText() const;
    QString memoryPercentText() const;
    RemindersCard* remindersCard() const { return m_remindersCard; }
    MemoryConsumersCard* memoryCard() const { return m_memoryCard; }
    // How many columns the tool grid has at its present width.
    int toolColumns() const { return m_columns; }

private:
    QWidget* hero();
    QWidget* toolsHeading();
    QWidget* toolGrid();
    void refreshGauges();
    void refreshLastCleanup();
    void layoutToolGrid();

    StatsModel& m_stats;
    QPointer<HistoryModel> m_history;
    std::function<void(const Screen&)> m_onSelect;
    MemoryMonitor* m_memoryMonitor = nullptr;
    RemindersManager* m_reminders = nullptr;

    QAbstractButton* m_cta = nullptr;
    QWidget* m_storageGauge = nullptr;
    QWidget* m_memoryGauge = nullptr;
    MemoryConsumersCard* m_memoryCard = nullptr;
    RemindersCard* m_remindersCard = nullptr;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    std::vector<QAbstractButton*> m_toolCards;
    int m_columns = 0;
};

} // namespace dravelyn
