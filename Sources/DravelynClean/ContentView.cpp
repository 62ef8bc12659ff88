#include "ContentView.h"
#include "Accessibility.h"

#include "AppStyle.h"
#include "BrandLogo.h"
#include "ConsentView.h"
#include "DashboardView.h"
#include "DiskMapView.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "ModuleDetailView.h"
#include "ModuleStore.h"
#include "Notifier.h"
#include "PerformanceView.h"
#include "SidebarDelegate.h"
#include "SmartScanView.h"
#include "StatsModel.h"
#include "SymbolIcon.h"
#include "Theme.h"
#include "TrashView.h"
#include "Wordmark.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/Defaults.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace dravelyn {

std::optional<ModuleKind> Screen::moduleKind() const
{
    if (const auto* module = std::get_if<Module>(&m_value))
        return module->kind;
    return std::nullopt;
}

size_t qHash(const Screen& screen, size_t seed)
{
    const size_t caseHash = ::qHash(int(screen.value().index()), seed);
    if (const auto kind = screen.moduleKind())
        return ::qHash(rawValue(*kind), caseHash);
    return caseHash;
}

std::vector<SidebarRow> sidebarRows()
{
    using T = SidebarRow::Type;
    std::vector<SidebarRow> rows;
    rows.push_back({T::header, {}, {}, {}, false, false, std::nullopt});
    rows.push_back({T::label, QStringLiteral("sparkles"), S::navSmartScan(), {}, true, true, Screen::smartScan()});
    rows.push_back({T::label, QStringLiteral("square.grid.2x2"), S::navDashboard(), {}, true, false, Screen::dashboard()});
    rows.push_back({T::topRow, QStringLiteral("bolt.fill"), S::navPerformance(), {}, false, false, Screen::performance()});
    rows.push_back({T::label, QStringLiteral("clock.arrow.circlepath"), S::navHistory(), {}, true, false, Screen::history()});
    for (const ModuleSection sec : allCases<ModuleSection>()) {
        rows.push_back({T::sectionHeader, {}, title(sec).toUpper(), {}, false, false, std::nullopt});
        for (const ModuleKind kind : allCases<ModuleKind>()) {
            if (section(kind) != sec)
                continue;
            rows.push_back({T::module, symbol(kind), title(kind), subtitle(kind), true, false, Screen::module(kind)});
        }
        if (sec == ModuleSection::space)
            rows.push_back({T::topRow, QStringLiteral("chart.pie.fill"), S::navDiskMap(), {}, false, false, Screen::diskMap()});
        if (sec == ModuleSection::cleanup)
            rows.push_back({T::label, QStringLiteral("trash.slash"), S::navEmptyTrash(), {}, true, false, Screen::trash()});
    }
    return rows;
}

std::optional<QString> reclaimableBadge(const std::map<ModuleKind, qint64>& reclaimable, ModuleKind kind)
{
    const auto found = reclaimable.find(kind);
    if (found == reclaimable.end() || found->second < 1)
        return std::nullopt;
    return ByteFormatter::string(found->second);
}

QString screenTitle(const Screen& screen)
{
    struct Visitor {
        QString operator()(const Screen::Module& m) const { return title(m.kind); }
        QString operator()(const Screen::SmartScan&) const { return S::navSmartScan(); }
        QString operator()(const Screen::Dashboard&) const { return S::navDashboard(); }
        QString operator()(const Screen::Performance&) const { return S::navPerformance(); }
        QString operator()(const Screen::DiskMap&) const { return S::navDiskMap(); }
        QString operator()(const Screen::History&) const { return S::navHistory(); }
        QString operator()(const Screen::Trash&) const { return S::navEmptyTrash(); }
    };
    return std::visit(Visitor{}, screen.value());
}

namespace {

QString screenSymbol(const Screen& screen)
{
    struct Visitor {
        QString operator()(const Screen::Module& m) const { return symbol(m.kind); }
        QString operator()(const Screen::SmartScan&) const { return QStringLiteral("sparkles"); }
        QString operator()(const Screen::Dashboard&) const { return QStringLiteral("square.grid.2x2"); }
        QString operator()(const Screen::Performance&) const { return QStringLiteral("bolt.fill"); }
        QString operator()(const Screen::DiskMap&) const { return QStringLiteral("chart.pie.fill"); }
        QString operator()(const Screen::History&) const { return QStringLiteral("clock.arrow.circlepath"); }
        QString operator()(const Screen::Trash&) const { return QStringLiteral("trash.slash"); }
    };
    return std::visit(Visitor{}, screen.value());
}

// The two columns' divider: the width of a hairline, and invisible (the
// sidebar draws its own edge).
class ClearSplitter : public QSplitter {
public:
    explicit ClearSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}

protected:
    QSplitterHandle* createHandle() override
    {
        class Handle : public QSplitterHandle {
        public:
            using QSplitterHandle::QSplitterHandle;

        protected:
            void paintEvent(QPaintEvent*) override {}
        };
        return new Handle(orientation(), this);
    }
};

// The sidebar's list: Home and End go to the first and last destination,
// past the rows that are no destination (the logo, the sections' titles),
// as the arrows do; a reader entering it hears the destination it is on.
class SidebarList : public QListWidget {
public:
    SidebarList()
    {
        Accessibility::sayCurrentRowOnEntry(this);
        // The logo's row and the sections' titles are no destinations.
        Accessibility::readTitleRowsAsSeparators(this);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && event->modifiers() == Qt::NoModifier) {
            const bool first = event->key() == Qt::Key_Home;
            for (int i = 0; i < count(); ++i) {
                QListWidgetItem* candidate = item(first ? i : count() - 1 - i);
                if (candidate->flags().testFlag(Qt::ItemIsSelectable)) {
                    setCurrentItem(candidate);
                    break;
                }
            }
            event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
    }
};

// The sidebar column: a dark panel with a hairline on its trailing edge.
class SidebarPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, withOpacity(Brand::deepest(), 0.97));
        fill.setColorAt(1, withOpacity(Brand::deep(), 0.97));
        painter.fillRect(rect(), Brand::deepest());
        painter.fillRect(rect(), fill);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), withOpacity(Qt::white, 0.08));
    }
};

// What a destination shows until its screen is built.
QWidget* placeholderScreen(const Screen& screen)
{
    auto* background = new BrandBackground;
    auto* layout = new QVBoxLayout(background);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addStretch(1);
    layout->addWidget(new IconChip(screenSymbol(screen), true, 48), 0, Qt::AlignHCenter);
    auto* title = plainLabel(screenTitle(screen), textStyleFont(TextStyle::title2, QFont::Bold), Brand::ink());
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return background;
}

} // namespace

ContentView::ContentView(StatsModel& stats, HistoryModel* history, QWidget* parent)
    : QWidget(parent), m_stats(stats), m_history(history), m_store(new ModuleStore(this)), m_rows(sidebarRows())
{
    connect(m_store, &ModuleStore::reclaimableChanged, this, &ContentView::refreshBadge);
    m_trash = new TrashModel(this);
    m_smartScan = SmartScanModel::make();
    m_store->followCleans(*m_smartScan);
    m_gate = new QStackedLayout(this);
    m_gate->setContentsMargins(0, 0, 0, 0);
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString& key) {
        if (key == AppConsent::versionKey)
            updateGate();
    });
    updateGate();
}

ContentView::~ContentView()
{
    // The window's smart scan stops with it, as its modules do (ModuleStore);
    // a clean records what it moved by then.
    m_smartScan->cancel();
}

int ContentView::consentVersion() const
{
    const qint64 stored = Defaults::standard().integer(AppConsent::versionKey);
    return int(std::clamp<qint64>(stored, -1, 1));
}

bool ContentView::showsConsent() const
{
    return m_consent && m_gate->currentWidget() == m_consent;
}

void ContentView::updateGate()
{
    if (consentVersion() < 1) {
        if (!m_consent) {
            m_consent = new ConsentView([] { Defaults::standard().setInteger(AppConsent::versionKey, 1); });
            m_gate->addWidget(m_consent);
        }
        m_gate->setCurrentWidget(m_consent);
        return;
    }
    const bool wasConsent = showsConsent() || !m_main;
    if (!m_main) {
        m_main = buildMainUI();
        m_gate->addWidget(m_main);
    }
    m_gate->setCurrentWidget(m_main);
    if (m_consent) {
        // The accept button that led here may still be on the call stack.
        m_gate->removeWidget(m_consent);
        m_consent->hide();
        m_consent->deleteLater();
        m_consent = nullptr;
    }
    if (wasConsent && isVisible())
        runAppearanceDuties();
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous() && !showsConsent() && m_main)
        runAppearanceDuties();
}

void ContentView::runAppearanceDuties()
{
    m_stats.start(3.0);
    m_smartScan->setHistory(m_history);
    m_trash->setHistory(m_history);
    Notifier::requestAuthorization();
    emit mainInterfaceAppeared();
    if (!m_warmUpStarted) {
        m_warmUpStarted = true;
        QTimer::singleShot(kWarmUpDelay, this, &ContentView::warmUpNextScreen);
    }
}

void ContentView::warmUpNextScreen()
{
    // The first module screen made in a process pays for what Qt sets up
    // once: styles and sheets resolved for each kind of widget, fonts
    // matched, glyphs and symbols drawn. Each module's screen is made once
    // here, for a model of its own that never scans, laid out, drawn off
    // screen and dropped; the first visit then costs what any later one
    // does. The first screen is made twice, once only made and once drawn,
    // so that what is paid once is paid over two turns. Each turn is a
    // timer some milliseconds after the last: a turn queued at once would
    // run before the loop's timers (animations) get theirs.
    const std::span<const ModuleKind> kinds = allCases<ModuleKind>();
    if (m_warmedUp >= kinds.size() || !m_detailHost)
        return;
    const bool onlyMade = !std::exchange(m_firstScreenMade, true);
    const ModuleKind kind = kinds[onlyMade ? m_warmedUp : m_warmedUp++];
    {
        ModuleDetailView screen(ModuleViewModel::make(kind, ModuleServices{}), nullptr, m_detailHost);
        if (!onlyMade) {
            screen.resize(m_detailHost->size().expandedTo(QSize(600, 400)));
            if (QLayout* layout = screen.layout())
                layout->activate();
            QPixmap canvas(screen.size() * screen.devicePixelRatio());
            canvas.setDevicePixelRatio(screen.devicePixelRatio());
            canvas.fill(Qt::transparent);
            screen.render(&canvas);
        }
    }
    QTimer::singleShot(kWarmUpPause, this, &ContentView::warmUpNextScreen);
}

QWidget* ContentView::buildMainUI()
{
    // Two columns; the sidebar can be widened, never below 248. Made inside
    // this view, so that the finished tree is not moved (and every widget of
    // it restyled) once more when the gate takes it.
    QSplitter* split = new ClearSplitter(this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);

    auto* panel = new SidebarPanel;
    panel->setMinimumWidth(248);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(10, 8, 10, 8);
    panelLayout->setSpacing(0);
    m_sidebar = new SidebarList;
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows follow the column's width as it changes.
    m_sidebar->setResizeMode(QListView::Adjust);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setFocusPolicy(Qt::StrongFocus);
    m_sidebar->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Its own name: the window already says the application's.
    m_sidebar->setAccessibleName(S::navSectionsName());
    m_sidebar->setItemDelegate(new SidebarDelegate(m_rows, m_sidebar));
    // Rows are lit under the pointer.
    m_sidebar->viewport()->setAttribute(Qt::WA_Hover);
    makeThinScrollBar(m_sidebar->verticalScrollBar());
    m_sidebar->viewport()->setAutoFillBackground(false);
    panelLayout->addWidget(m_sidebar);
    split->addWidget(panel);

    m_detailHost = new QWidget;
    auto* detailLayout = new QVBoxLayout(m_detailHost);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    split->addWidget(m_detailHost);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({264, 1000});

    buildSidebar();
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, &ContentView::onSidebarSelection);
    setSelection(m_selection);
    return split;
}

void ContentView::buildSidebar()
{
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        const SidebarRow& row = m_rows[index];
        auto* item = new QListWidgetItem(m_sidebar);
        item->setData(SidebarDelegate::rowRole, int(index));
        // The delegate paints the row; a screen reader hears the row's text.
        item->setData(Qt::AccessibleTextRole, row.type == SidebarRow::Type::header ? S::appName() : row.title);
        if (!row.subtitle.isEmpty())
            item->setData(Qt::AccessibleDescriptionRole, row.subtitle);
        item->setFlags(row.tag ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags);
        if (row.type == SidebarRow::Type::header) {
            // The header's gem moves as it appears: it keeps a widget.
            QWidget* header = sidebarHeader();
            item->setSizeHint(QSize(1, header->sizeHint().height()));
            m_sidebar->setItemWidget(item, header);
        }
        if (const auto kind = row.tag ? row.tag->moduleKind() : std::nullopt)
            showBadge(item, *kind);
    }
}

QWidget* ContentView::sidebarHeader()
{
    // Made where the list shows it, so that it is styled once.
    auto* row = new QWidget(m_sidebar->viewport());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 10, 8, 14);
    layout->setSpacing(11);
    auto* gem = new GemLogo(false);
    gem->setFixedSize(38, 38);
    layout->addWidget(gem, 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(0);
    words->addWidget(new Wordmark(textStyleFont(TextStyle::headline, QFont::Bold), {Brand::ink(), Brand::gold(), {}}),
                     0, Qt::AlignLeft);
    words->addWidget(plainLabel(QStringLiteral("Clean"), textStyleFont(TextStyle::caption), Brand::muted()));
    layout->addLayout(words);
    layout->addStretch(1);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

const std::map<ModuleKind, qint64>& ContentView::reclaimable() const
{
    return m_store->reclaimable();
}

void ContentView::setReclaimable(ModuleKind kind, qint64 bytes)
{
    m_store->setReclaimable(kind, bytes);
}

void ContentView::refreshBadge(ModuleKind kind)
{
    if (!m_sidebar)
        return;
    // The list holds one item per row, in order.
    for (std::size_t index = 0; index < m_rows.size(); ++index)
        if (m_rows[index].tag == Screen::module(kind)) {
            if (QListWidgetItem* item = m_sidebar->item(int(index)))
                showBadge(item, kind);
            return;
        }
}

void ContentView::showBadge(QListWidgetItem* item, ModuleKind kind)
{
    const std::optional<QString> text = reclaimableBadge(m_store->reclaimable(), kind);
    item->setData(SidebarDelegate::badgeRole, text ? QVariant(*text) : QVariant());
    // What a screen reader hears of the row: the subtitle, then the size.
    item->setData(Qt::AccessibleDescriptionRole, text ? subtitle(kind) + QStringLiteral(", ") + *text : subtitle(kind));
}

void ContentView::setSelection(std::optional<Screen> screen)
{
    const bool changed = !(m_selection == screen) || !m_detail;
    m_selection = screen;
    if (m_sidebar) {
        m_syncingSidebar = true;
        m_sidebar->clearSelection();
        for (int i = 0; screen && i < m_sidebar->count(); ++i) {
            QListWidgetItem* item = m_sidebar->item(i);
            const auto& tag = m_rows[std::size_t(item->data(Qt::UserRole).toInt())].tag;
            if (tag && *tag == *screen) {
                item->setSelected(true);
                m_sidebar->setCurrentItem(item, QItemSelectionModel::NoUpdate);
                // Scrolling lays out every row first. A list not on screen
                // yet scrolls to its current row by itself when it is shown.
                if (m_sidebar->isVisible())
                    m_sidebar->scrollToItem(item);
                break;
            }
        }
        m_syncingSidebar = false;
    }
    if (changed && m_detailHost) {
        showDetail();
        emit selectionChanged();
    }
}

void ContentView::onSidebarSelection()
{
    if (m_syncingSidebar)
        return;
    const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
    std::optional<Screen> screen;
    if (!selected.isEmpty()) {
        screen = m_rows[std::size_t(selected.first()->data(Qt::UserRole).toInt())].tag;
        if (!screen) {
            // A row without a destination never becomes the selection.
            setSelection(m_selection);
            return;
        }
    }
    if (m_selection == screen)
        return;
    m_selection = screen;
    showDetail();
    emit selectionChanged();
}

void ContentView::showDetail()
{
    if (m_detail) {
        m_detailHost->layout()->removeWidget(m_detail);
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detail = detailView(shownScreen());
    m_detailHost->layout()->addWidget(m_detail);
}

QWidget* ContentView::detailView(const Screen& screen)
{
    // Each screen is made inside the column that shows it: a tree moved
    // there once built would be styled twice, by the application's style and
    // again under the sheet of the split above it.
    QWidget* host = m_detailHost;
    // A module's screen is new at every visit (fresh search, folds and
    // confirmation); asking the store for its model each time also marks the
    // module as the most recently opened.
    if (const auto kind = screen.moduleKind())
        return new ModuleDetailView(m_store->viewModel(*kind, m_history), nullptr, host);
    if (std::holds_alternative<Screen::SmartScan>(screen.value()))
        return new SmartScanView(
            m_smartScan, [this](ModuleKind kind) { setSelection(Screen::module(kind)); },
            [this] { setSelection(Screen::trash()); }, host);
    if (std::holds_alternative<Screen::Performance>(screen.value()))
        return new PerformanceView(host);
    if (std::holds_alternative<Screen::Trash>(screen.value()))
        return new TrashView(*m_trash, host);
    if (std::holds_alternative<Screen::History>(screen.value()) && m_history)
        return new HistoryView(*m_history, host);
    if (std::holds_alternative<Screen::Dashboard>(screen.value()))
        return new DashboardView(
            m_stats, m_history, [this](const Screen& destination) { setSelection(destination); }, {}, host);
    if (std::holds_alternative<Screen::DiskMap>(screen.value()))
        return new DiskMapView(host);
    // Each screen plugs in here as it is built; until then a destination
    // shows its title.
    return placeholderScreen(screen);
}

} // namespace dravelyn
