#include "DravelynCleanApp.h"

#include "CheckForUpdatesView.h"
#include "ContentView.h"
#include "HistoryModel.h"
#include "StatsModel.h"
#include "SymbolIcon.h"
#include "Theme.h"
#include "Updater.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <unistd.h>

#include <cmath>
#include <limits>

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
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_stats(stats)
{
    setWindowTitle(S::appName());
    setFixedWidth(260);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    auto* wordmark = new QHBoxLayout;
    wordmark->setSpacing(0);
    const QFont headline = textStyleFont(TextStyle::headline, QFont::Bold);
    wordmark->addWidget(panelLabel(QStringLiteral("Drav"), headline));
    auto* elyn = panelLabel(QStringLiteral("elyn"), headline);
    setTextColor(elyn, Brand::gold());
    wordmark->addWidget(elyn);
    auto* clean = panelLabel(QStringLiteral(" Clean"), headline);
    setTextColor(clean, secondaryColor(palette()));
    wordmark->addWidget(clean);
    wordmark->addStretch(1);
    stack->addLayout(wordmark);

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

// ---- Main window -----------------------------------------------------------

QPalette MainWindow::darkPalette()
{
    QPalette palette;
    const QColor window = Brand::deep();
    const QColor base = Brand::deepest();
    const QColor text = Brand::ink();
    const QColor dim = withOpacity(Brand::ink(), 0.38);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, Brand::purple());
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, Brand::purple());
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Brand::goldHi());
        palette.setColor(group, QPalette::Highlight, Brand::gold());
        palette.setColor(group, QPalette::HighlightedText, Brand::deepest());
        palette.setColor(group, QPalette::ToolTipBase, Brand::purple2());
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, withOpacity(Brand::ink(), 0.45));
        palette.setColor(group, QPalette::Link, Brand::gold());
        palette.setColor(group, QPalette::LinkVisited, Brand::gold());
        palette.setColor(group, QPalette::Light, Brand::purple2());
        palette.setColor(group, QPalette::Midlight, Brand::purple2());
        palette.setColor(group, QPalette::Mid, Brand::purple());
        palette.setColor(group, QPalette::Dark, Brand::deepest());
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Disabled, QPalette::Button, Brand::purple());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    palette.setColor(QPalette::Disabled, QPalette::Text, dim);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(Brand::gold(), 0.5));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, Brand::deepest());
    return palette;
}

MainWindow::MainWindow(StatsModel& stats, HistoryModel* history, Updater& updater, QWidget* parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(S::appName());
    setPalette(darkPalette());
    setMinimumSize(940, 620);
    resize(1080, 720);

    QMenu* appMenu = menuBar()->addMenu(S::appName());
    appMenu->addAction(new CheckForUpdatesView(updater, appMenu));
    menuBar()->setStyleSheet(QStringLiteral(
        "QMenuBar { background: #120A26; color: #F6F2FF; border-bottom: 1px solid rgba(255, 255, 255, 20); }"
        "QMenuBar::item { background: transparent; padding: 4px 10px; }"
        "QMenuBar::item:selected { background: rgba(232, 176, 75, 56); border-radius: 4px; }"
        "QMenu { background: #1E1238; color: #F6F2FF; border: 1px solid rgba(255, 255, 255, 26); padding: 4px; }"
        "QMenu::item { padding: 5px 18px; border-radius: 4px; }"
        "QMenu::item:selected { background: rgba(232, 176, 75, 70); }"
        "QMenu::item:disabled { color: rgba(246, 242, 255, 100); }"));

    m_content = new ContentView(stats, history);
    setCentralWidget(m_content);
}

// ---- Application -----------------------------------------------------------

DravelynCleanApp::DravelynCleanApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Dravelyn"));
    setApplicationName(QStringLiteral("Dravelyn Clean"));
    setApplicationDisplayName(S::appName());
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The updater starts only when the program knows who it is.
    const std::optional<QString> identifier = applicationIdentifier();
    if (identifier)
        setDesktopFileName(*identifier);
    m_updaterController = new UpdaterController(identifier.has_value(), this);

    setUpTray();
}

DravelynCleanApp::~DravelynCleanApp()
{
    delete m_panel.data();
    delete m_tray;
    m_tray = nullptr;
}

std::optional<QString> DravelynCleanApp::applicationIdentifier()
{
    // A launcher that follows the desktop-entry conventions names the entry
    // and the process it started; children inherit both, so the process id
    // must be this one.
    const QByteArray file = qgetenv("GIO_LAUNCHED_DESKTOP_FILE");
    const QByteArray pid = qgetenv("GIO_LAUNCHED_DESKTOP_FILE_PID");
    bool ok = false;
    if (file.isEmpty() || pid.toLongLong(&ok) != qint64(::getpid()) || !ok)
        return std::nullopt;
    QString name = QFileInfo(QString::fromLocal8Bit(file)).fileName();
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    if (name.isEmpty())
        return std::nullopt;
    return name;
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
    return window;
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
    m_tray = new QSystemTrayIcon(symbolIcon(QStringLiteral("shield.lefthalf.filled"), Brand::gold()));
    m_tray->setToolTip(S::appName());

    // Hosts that only show menus get the panel's two commands.
    m_trayMenu = std::make_unique<QMenu>();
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
    if (m_panel && m_panel->isVisible()) {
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
