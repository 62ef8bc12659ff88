#pragma once
// The application: the objects that live as long as the process, the main
// windows and the tray icon with its statistics panel.

#include "DravelynCore/SystemStats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;

namespace dravelyn {

class ContentView;
class HistoryModel;
class StatsModel;
class Updater;
class UpdaterController;

// The tray panel: wordmark, storage and memory gauges, Open and Quit.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarView(StatsModel& stats, QWidget* parent = nullptr);

    // The gauges' figures.
    static double storageFraction(const DiskUsage& disk);   // used ÷ total; 0 when total < 1
    static double memoryFraction(const SystemStats& stats); // used ÷ total; 0 when total is 0
    // The whole percent, truncated toward zero, followed by "%".
    static QString percentText(double fraction);
    // The bar's value: the fraction clamped to 0…1.
    static double barValue(double fraction);

    // Test access to the gauges: percent texts, bar values (0…1000), captions.
    struct GaugeState {
        QString percent;
        int bar;
        QString caption;
    };
    GaugeState storageGauge() const;
    GaugeState memoryGauge() const;

    // Whether the panel closed a moment ago because it lost the focus.
    bool justLostFocus() const;

signals:
    void openRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Gauge {
        QLabel* percent = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* caption = nullptr;
    };
    QWidget* metric(const QString& title, const QColor& tint, Gauge& gauge);
    static void setGauge(Gauge& gauge, double fraction, const QString& caption);
    static GaugeState stateOf(const Gauge& gauge);
    void refresh();

    StatsModel& m_stats;
    QElapsedTimer m_closedByFocusLoss;
    Gauge m_storage;
    Gauge m_memory;
};

// A main window: titled "Dravelyn Clean", at least 940 × 620, dark, with a
// ContentView inside. Its application menu holds, in order: About, the update
// command, Close Window (Ctrl+W) and Quit (Ctrl+Q).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(StatsModel& stats, HistoryModel* history, Updater& updater, QWidget* parent = nullptr);
    ContentView* contentView() const { return m_content; }
    QMenu* appMenu() const { return m_appMenu; }

    // The dark palette of the main windows, tinted gold.
    static QPalette darkPalette();

private:
    ContentView* m_content;
    QMenu* m_appMenu;
};

class DravelynCleanApp : public QApplication {
    Q_OBJECT
public:
    DravelynCleanApp(int& argc, char** argv);
    ~DravelynCleanApp() override;

    // The program's identifier: its desktop-entry id, fixed when it is built
    // (none only for a build configured without one). Known however the
    // program was started, so the updater always starts.
    static std::optional<QString> applicationIdentifier();
    // Gives `app` the program's names, version, desktop-entry id and, unless
    // told not to, icon (the constructor does it for the program itself; its
    // icon follows once the first window is on screen).
    static void setUpIdentity(QGuiApplication& app, bool withIcon = true);

    // The process's one model of each kind, made on first use.
    StatsModel& stats();
    HistoryModel& history();
    Updater& updater();

    // Opens a new main window.
    MainWindow* openMainWindow();
    // Brings every main window to the front; opens one when none is left.
    void bringWindowsToFront();

    // Whether the tray icon is shown; without one the program quits with
    // its last window.
    bool hasTrayIcon() const { return m_tray != nullptr; }

private:
    void setUpTray();
    // Sets the application's icon once `window` is on screen.
    void giveIconOnceShown(QWidget* window);
    static constexpr int kIconAfterExposureMs = 250;
    void togglePanel();

    UpdaterController* m_updaterController = nullptr;
    StatsModel* m_stats = nullptr;
    HistoryModel* m_history = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<QMenu> m_trayMenu;
    QPointer<MenuBarView> m_panel;
    // The gem, until the first window is on screen and it is handed over.
    std::optional<QIcon> m_pendingIcon;
};

} // namespace dravelyn
