#include "DravelynCleanApp.h"

#include "AboutView.h"
#include "Accessibility.h"
#include "AppStyle.h"
#include "BrandLogo.h"
#include "CheckForUpdatesView.h"
#include "ContentView.h"
#include "HistoryModel.h"
#include "StatsModel.h"
#include "SymbolIcon.h"
#include "Theme.h"
#include "Updater.h"
#include "Wordmark.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCursor>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace dravelyn {

// ---- Tray panel ------------------------------------------------------------

double MenuBarView::storageFraction(const DiskUsage& disk)
{
    if (disk.total < 1)
        return 0;
    return double(std::max<qint64>(disk.total - disk.available, 0)) / double(disk.total);
}

double MenuBarView::memoryFraction(const SystemStats& stats)
{
    if (stats.memoryTotal == 0)
        return 0;
    return double(stats.memoryUsed) / double(stats.memoryTotal);
}

QString MenuBarView::percentText(double fraction)
{
    const double percent = std::trunc(fraction * 100.0);
    qint64 whole = 0;
    if (std::isfinite(percent)) {
        // Out-of-range figures stop at the ends of the integer range rather
        // than overflow.
        constexpr double limit = 9.0e18;
        whole = qint64(std::clamp(percent, -limit, limit));
    }
    return QString::number(whole) + QLatin1Char('%');
}

double MenuBarView::barValue(double fraction)
{
    if (!(fraction > 0)) // below 0, and NaN
        return 0;
    return std::min(fraction, 1.0);
}

namespace {
QLabel* panelLabel(const QString& text, const QFont& font)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The platform's secondary text colour in the panel's own palette.
QColor secondaryColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}
} // namespace

MenuBarView::MenuBarView(StatsModel& stats, QWidget* parent)
    // A tool window rather than a popup: popups are left out of the
    // application's accessibility tree, so a screen reader would never reach
    // the panel. It closes as a popup would: on Escape and when it loses focus.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_stats(stats)
{
    setWindowTitle(S::appName());
    setAccessibleName(S::appName());
    setFixedWidth(260);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    stack->addWidget(new Wordmark(textStyleFont(TextStyle::headline, QFont::Bold),
                                  {palette().color(QPalette::WindowText), Brand::gold(), secondaryColor(palette())}),
                     0, Qt::AlignLeft);

    stack->addWidget(metric(S::metricStorage(), Brand::gold(), m_storage));
    stack->addWidget(metric(S::metricMemory(), Brand::lavender(), m_memory));

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    auto* open = new QPushButton(symbolIcon(QStringLiteral("sparkles"), palette().color(QPalette::ButtonText)),
                                 S::menuBarOpenApp());
    connect(open, &QPushButton::clicked, this, [this] {
        hide();
        emit openRequested();
    });
    stack->addWidget(open, 0, Qt::AlignLeft);
    auto* quit = new QPushButton(S::menuBarQuit());
    connect(quit, &QPushButton::clicked, this, &MenuBarView::quitRequested);
    stack->addWidget(quit, 0, Qt::AlignLeft);

    connect(&m_stats, &StatsModel::statsChanged, this, &MenuBarView::refresh);
    refresh();
}

QWidget* MenuBarView::metric(const QString& title, const QColor& tint, Gauge& gauge)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(panelLabel(title, textStyleFont(TextStyle::subheadline)));
    top->addStretch(1);
    gauge.percent = panelLabel(QString(), textStyleFont(TextStyle::subheadline));
    setTextColor(gauge.percent, secondaryColor(palette()));
    top->addWidget(gauge.percent);
    column->addLayout(top);

    gauge.bar = new QProgressBar;
    gauge.bar->setRange(0, 1000);
    gauge.bar->setTextVisible(false);
    gauge.bar->setFixedHeight(6);
    gauge.bar->setAccessibleName(title);
    QPalette barPalette = gauge.bar->palette();
    barPalette.setColor(QPalette::Highlight, tint);
    gauge.bar->setPalette(barPalette);
    column->addWidget(gauge.bar);

    gauge.caption = panelLabel(QString(), textStyleFont(TextStyle::caption));
    setTextColor(gauge.caption, secondaryColor(palette()));
    column->addWidget(gauge.caption);
    return box;
}

void MenuBarView::setGauge(Gauge& gauge, double fraction, const QString& caption)
{
    gauge.percent->setText(percentText(fraction));
    gauge.bar->setValue(int(std::lround(barValue(fraction) * 1000.0)));
    gauge.caption->setText(caption);
}

MenuBarView::GaugeState MenuBarView::stateOf(const Gauge& gauge)
{
    return {gauge.percent->text(), gauge.bar->value(), gauge.caption->text()};
}

MenuBarView::GaugeState MenuBarView::storageGauge() const { return stateOf(m_storage); }
MenuBarView::GaugeState MenuBarView::memoryGauge() const { return stateOf(m_memory); }

void MenuBarView::refresh()
{
    const SystemStats& stats = m_stats.stats();
    setGauge(m_storage, storageFraction(stats.disk), S::metricFree(ByteFormatter::string(stats.disk.available)));
    const qint64 used = qint64(std::min<quint64>(stats.memoryUsed, quint64(std::numeric_limits<qint64>::max())));
    setGauge(m_memory, memoryFraction(stats), S::metricInUse(ByteFormatter::memory(used)));
}

void MenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_stats.start(3.0);
}

bool MenuBarView::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && isVisible()) {
        hide();
        m_closedByFocusLoss.start();
    }
    return QWidget::event(event);
}

bool MenuBarView::justLostFocus() const
{
    // A click on the tray icon first takes the focus away (closing the panel)
    // and then reaches the icon; that click meant "close", not "open again".
    return m_closedByFocusLoss.isValid() && m_closedByFocusLoss.elapsed() < 300;
}

void MenuBarView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Main window -----------------------------------------------------------

namespace {
// The desktop's own keys for a command, and always the usual Linux one first
// (a desktop theme that names none, or other keys, still gets it).
QList<QKeySequence> withPlatformKeys(const QKeySequence& usual, QKeySequence::StandardKey command)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    keys.removeAll(usual);
    keys.prepend(usual);
    return keys;
}
} // namespace

QPalette MainWindow::darkPalette()
{
    return brandPalette();
}

MainWindow::MainWindow(StatsModel& stats, HistoryModel* history, Updater& updater, QWidget* parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // A main window takes hover events for its dock separators, and every
    // hover event repaints the whole window: the pointer coming in or going
    // out redrew everything. This one has no docks.
    setAttribute(Qt::WA_Hover, false);
    setWindowTitle(S::appName());
    setPalette(darkPalette());
    setMinimumSize(940, 620);
    resize(1080, 720);
    // The native window and its pointer are made before the screens: their
    // round trips to the X server overlap the session bus's connection on a
    // worker, which the first widget's accessibility query waits for.
    create();
    windowHandle()->setCursor(QCursor(Qt::ArrowCursor));
    // Then, while the menu bar's needs load on workers (see the application).
    m_content = new ContentView(stats, history);

    // The application menu as desktop applications have it: About first,
    // the update command right after it, then closing and quitting.
    m_appMenu = menuBar()->addMenu(S::appName());
    QAction* about = m_appMenu->addAction(S::appMenuAbout());
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { AboutView::present(this); });
    m_appMenu->addAction(new CheckForUpdatesView(updater, m_appMenu));
    m_appMenu->addSeparator();
    QAction* closeWindow = m_appMenu->addAction(S::appMenuCloseWindow());
    closeWindow->setShortcuts(withPlatformKeys(QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence::Close));
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    QAction* quit = m_appMenu->addAction(S::menuBarQuit());
    quit->setShortcuts(withPlatformKeys(QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence::Quit));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    makeBrandMenuBar(menuBar());
    // The menu takes the brand's look when it first opens.
    connect(m_appMenu, &QMenu::aboutToShow, m_appMenu, [menu = m_appMenu] {
        if (menu->styleSheet().isEmpty())
            styleBrandMenu(*menu);
    });

    setCentralWidget(m_content);
}

// ---- Application -----------------------------------------------------------

DravelynCleanApp::DravelynCleanApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // Before any widget is asked for its interface, and after Qt's own are
    // in place.
    Accessibility::install();
    // The main window's first widgets set up the screen-reader bridge, and
    // its menu bar asks whether the desktop shows menus itself: both go
    // through the session bus, and connecting waits on the bus daemon, so it
    // starts now, on a worker, while the window is built.
    blockingPool().start([] { QDBusConnection::sessionBus(); });
    // The first text the window measures would wait for the system's font
    // set-up to be read; it is read now, on a worker, while the window is
    // being made.
    blockingPool().start([] { QFontDatabase::families(); });
    setUpIdentity(*this, false);
    // A window hands its icon to the window manager in every size, converted
    // and sent to the X server; the first window does not wait for that (its
    // bitmaps are decoded on a worker once it is up), and the window manager
    // shows the icon a moment later.
    m_pendingIcon = appIcon();
    setStyle(new AppStyle);

    // The updater starts when the program knows who it is, which it does
    // from the build on.
    m_updaterController = new UpdaterController(applicationIdentifier().has_value(), this);

    // Asking the desktop whether it has a tray opens the session bus and
    // waits for its answer; the first window is shown before that.
    QMetaObject::invokeMethod(this, &DravelynCleanApp::setUpTray, Qt::QueuedConnection);
}

DravelynCleanApp::~DravelynCleanApp()
{
    delete m_panel.data();
    delete m_tray;
    m_tray = nullptr;
}

std::optional<QString> DravelynCleanApp::applicationIdentifier()
{
    const QString id = QStringLiteral(DRAVELYN_DESKTOP_ID);
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void DravelynCleanApp::setUpIdentity(QGuiApplication& app, bool withIcon)
{
    app.setOrganizationName(QStringLiteral("Dravelyn"));
    // Also the class of the program's X11 windows, by which the desktop
    // entry's StartupWMClass finds them.
    app.setApplicationName(QStringLiteral("Dravelyn Clean"));
    app.setApplicationDisplayName(S::appName());
    app.setApplicationVersion(QStringLiteral(DRAVELYN_VERSION));
    // The desktop shell finds the entry and its icon by this id (on Wayland
    // it is the windows' application id).
    if (const std::optional<QString> identifier = applicationIdentifier())
        app.setDesktopFileName(*identifier);
    // Every window, dialog and the tray show the gem.
    if (withIcon)
        app.setWindowIcon(appIcon());
}

StatsModel& DravelynCleanApp::stats()
{
    if (!m_stats)
        m_stats = new StatsModel(this);
    return *m_stats;
}

HistoryModel& DravelynCleanApp::history()
{
    if (!m_history)
        m_history = new HistoryModel(this);
    return *m_history;
}

Updater& DravelynCleanApp::updater()
{
    return m_updaterController->updater();
}

MainWindow* DravelynCleanApp::openMainWindow()
{
    auto* window = new MainWindow(stats(), &history(), updater());
    window->show();
    if (m_pendingIcon)
        giveIconOnceShown(window);
    return window;
}

namespace {
// Runs `then` once, after `window` is first exposed and painted, or when it
// goes before that.
class AfterFirstExposure : public QObject {
public:
    AfterFirstExposure(QWindow* window, std::function<void()> then) : m_then(std::move(then))
    {
        window->installEventFilter(this);
        // Later, not while the window is half gone.
        connect(window, &QObject::destroyed, this, &AfterFirstExposure::run, Qt::QueuedConnection);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // The exposure is painted when this event is handled.
            QTimer::singleShot(0, this, &AfterFirstExposure::run);
        }
        return false;
    }

private:
    void run()
    {
        if (const auto then = std::exchange(m_then, nullptr))
            then();
        deleteLater();
    }

    std::function<void()> m_then;
};
} // namespace

void DravelynCleanApp::giveIconOnceShown(QWidget* window)
{
    // The bitmaps are decoded on a worker while the window is first painted.
    QMetaObject::invokeMethod(this, [] { prepareAppIcon(); }, Qt::QueuedConnection);
    window->winId(); // its native window exists once shown; this makes sure
    new AfterFirstExposure(window->windowHandle(), [this] {
        // Every size of the icon together is some 360 kB for the X server to
        // read; sent while the server still copies the first frame, the
        // window's next paint waited for both. It goes once the first frames
        // are on screen and the bitmaps are decoded, never waiting for them.
        QTimer::singleShot(kIconAfterExposureMs, this, [this] {
            prepareAppIcon().then(this, [this] {
                if (m_pendingIcon)
                    setWindowIcon(*std::exchange(m_pendingIcon, std::nullopt));
            });
        });
    });
}

void DravelynCleanApp::bringWindowsToFront()
{
    bool any = false;
    for (QWidget* widget : topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        if (!window || !window->isVisible())
            continue;
        any = true;
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
    // Nothing else on this desktop can bring a closed window back.
    if (!any)
        openMainWindow()->activateWindow();
}

void DravelynCleanApp::setUpTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        setQuitOnLastWindowClosed(true);
        return;
    }
    setQuitOnLastWindowClosed(false);
    m_tray = new QSystemTrayIcon(appIcon());
    m_tray->setToolTip(S::appName());

    // Hosts that only show menus get the panel's two commands.
    m_trayMenu = std::make_unique<QMenu>();
    styleBrandMenu(*m_trayMenu);
    m_trayMenu->addAction(S::menuBarOpenApp(), this, &DravelynCleanApp::bringWindowsToFront);
    m_trayMenu->addAction(S::menuBarQuit(), this, &QCoreApplication::quit);
    m_tray->setContextMenu(m_trayMenu.get());

    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePanel();
    });
    m_tray->show();
}

void DravelynCleanApp::togglePanel()
{
    if (m_panel && (m_panel->isVisible() || m_panel->justLostFocus())) {
        m_panel->hide();
        return;
    }
    if (!m_panel) {
        m_panel = new MenuBarView(stats());
        m_panel->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(m_panel, &MenuBarView::openRequested, this, &DravelynCleanApp::bringWindowsToFront);
        connect(m_panel, &MenuBarView::quitRequested, this, &QCoreApplication::quit);
    }
    m_panel->adjustSize();
    // Under the icon when the tray tells where it is, else at the pointer;
    // always inside the screen.
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    const QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor, m_panel->size());
    QPoint origin = anchor;
    if (origin.y() + m_panel->height() > area.bottom())
        origin.setY((icon.isValid() ? icon.top() : anchor.y()) - m_panel->height());
    origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - m_panel->width())));
    origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - m_panel->height())));
    m_panel->move(origin);
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

} // namespace dravelyn
