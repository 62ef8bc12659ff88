#include "ContentView.h"

#include "BrandLogo.h"
#include "ConsentView.h"
#include "DashboardView.h"
#include "DiskMapView.h"
#include "ElidedLabel.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "ModuleDetailView.h"
#include "ModuleStore.h"
#include "Notifier.h"
#include "PerformanceView.h"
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
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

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

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // The sidebar list is styled by a style sheet, which overrides palettes
    // below it; the colour goes through the style sheet as well.
    label->setStyleSheet(QStringLiteral("QLabel { color: rgba(%1, %2, %3, %4); background: transparent; }")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue())
                             .arg(color.alpha()));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A row's text: as wide as its text when there is room, else cut short
// with "…" at the end; the list then shows the whole text as the row's tooltip.
ElidedLabel* rowLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new ElidedLabel(text, color);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The whole texts of a row's cut labels, one per line, as its tooltip.
void updateRowToolTip(QListWidgetItem* item, QWidget* row)
{
    QStringList cut;
    for (const ElidedLabel* label : row->findChildren<ElidedLabel*>())
        if (label->isElided())
            cut << label->text();
    item->setToolTip(plainToolTip(cut.join(QLatin1Char('\n'))));
}

// The text colours of the dark sidebar.
QColor primaryText() { return Brand::ink(); }
QColor secondaryText() { return withOpacity(Brand::ink(), 0.55); }

constexpr qreal kRowSymbolPoints = 14;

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
    auto* title = styledLabel(screenTitle(screen), textStyleFont(TextStyle::title2, QFont::Bold), Brand::ink());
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

ContentView::~ContentView() = default;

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
}

QWidget* ContentView::buildMainUI()
{
    // Two columns; the sidebar can be widened, never below 248. Made inside
    // this view, so that the finished tree is not moved (and every widget of
    // it restyled) once more when the gate takes it.
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet(QStringLiteral("QSplitter::handle { background: transparent; }"));

    auto* panel = new SidebarPanel;
    panel->setMinimumWidth(248);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(10, 8, 10, 8);
    panelLayout->setSpacing(0);
    m_sidebar = new QListWidget;
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows follow the column's width as it changes.
    m_sidebar->setResizeMode(QListView::Adjust);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setFocusPolicy(Qt::StrongFocus);
    m_sidebar->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_sidebar->setAccessibleName(S::appName());
    m_sidebar->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; border: none; outline: none; }"
        "QListWidget::item { border: none; border-radius: 6px; margin: 0px; padding: 0px; }"
        "QListWidget::item:hover:enabled:!selected { background: rgba(255, 255, 255, 14); }"
        "QListWidget::item:selected { background: rgba(232, 176, 75, 56); }"
        // The row with the keyboard focus wears the focus ring.
        "QListWidget::item:focus { border: 2px solid #E8B04B; }"
        "QScrollBar:vertical { background: transparent; width: 8px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 50); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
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

QWidget* ContentView::newRow() const
{
    // Made where the list shows it: a row moved there once built would be
    // styled twice, by the application's style and then by the list's sheet.
    return new QWidget(m_sidebar->viewport());
}

void ContentView::buildSidebar()
{
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        const SidebarRow& row = m_rows[index];
        QWidget* widget = nullptr;
        switch (row.type) {
        case SidebarRow::Type::header: widget = sidebarHeader(); break;
        case SidebarRow::Type::label: widget = labelRow(row); break;
        case SidebarRow::Type::topRow: widget = topRow(row.symbol, row.title); break;
        case SidebarRow::Type::sectionHeader: widget = sectionHeaderRow(row.title); break;
        case SidebarRow::Type::module: widget = moduleRow(*row.tag->moduleKind()); break;
        }
        auto* item = new QListWidgetItem(m_sidebar);
        item->setData(Qt::UserRole, int(index));
        // The row's widget paints it; a screen reader hears the row's text.
        item->setData(Qt::AccessibleTextRole, row.type == SidebarRow::Type::header ? S::appName() : row.title);
        if (!row.subtitle.isEmpty())
            item->setData(Qt::AccessibleDescriptionRole, row.subtitle);
        item->setFlags(row.tag ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags);
        // Rows take the list's width (a wider hint would push the badges out
        // of sight); only their height comes from their contents.
        item->setSizeHint(QSize(1, widget->sizeHint().height()));
        m_sidebar->setItemWidget(item, widget);
        // A cut title or subtitle shows whole in the row's tooltip.
        for (ElidedLabel* label : widget->findChildren<ElidedLabel*>())
            connect(label, &ElidedLabel::elisionChanged, this, [item, widget] { updateRowToolTip(item, widget); });
    }
}

QWidget* ContentView::sidebarHeader()
{
    auto* row = newRow();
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
    words->addWidget(styledLabel(QStringLiteral("Clean"), textStyleFont(TextStyle::caption), Brand::muted()));
    layout->addLayout(words);
    layout->addStretch(1);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

QWidget* ContentView::labelRow(const SidebarRow& entry)
{
    auto* row = newRow();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    auto* icon = new SymbolView(entry.symbol, kRowSymbolPoints, entry.symbolGold ? Brand::gold() : primaryText());
    icon->setFrameWidth(20);
    layout->addWidget(icon);
    layout->addWidget(rowLabel(entry.title, textStyleFont(TextStyle::body, entry.semibold ? QFont::DemiBold : QFont::Normal),
                               primaryText()));
    layout->addStretch(1);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

QWidget* ContentView::topRow(const QString& symbolName, const QString& titleText)
{
    auto* row = newRow();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    auto* icon = new SymbolView(symbolName, kRowSymbolPoints, primaryText());
    icon->setFrameWidth(20);
    layout->addWidget(icon);
    layout->addWidget(rowLabel(titleText, textStyleFont(TextStyle::body), primaryText()));
    layout->addStretch(1);
    layout->addSpacing(4);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

QWidget* ContentView::moduleRow(ModuleKind kind)
{
    auto* row = newRow();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 3 + 3, 8, 3 + 3);
    layout->setSpacing(8);
    auto* icon = new SymbolView(symbol(kind), kRowSymbolPoints, Brand::gold());
    icon->setFrameWidth(20);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(rowLabel(title(kind), textStyleFont(TextStyle::body), primaryText()));
    texts->addWidget(rowLabel(subtitle(kind), textStyleFont(TextStyle::caption), secondaryText()));
    layout->addLayout(texts, 1);
    layout->addSpacing(4);
    // The badge is made when the module first reports a size: a row
    // without one looks the same, and the window appears sooner.
    m_badgeRows[kind] = layout;
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

QLabel* ContentView::badgeOf(ModuleKind kind)
{
    if (const auto made = m_badges.find(kind); made != m_badges.end())
        return made->second;
    const auto row = m_badgeRows.find(kind);
    if (row == m_badgeRows.end())
        return nullptr;
    auto* badge = new QLabel;
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(textStyleFont(TextStyle::caption2, QFont::DemiBold));
    badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(232, 176, 75, 38); color: #E8B04B;"
                                        " border-radius: 8px; padding: 2px 6px; }"));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->hide();
    row->second->addWidget(badge, 0, Qt::AlignVCenter);
    m_badges[kind] = badge;
    return badge;
}

QWidget* ContentView::sectionHeaderRow(const QString& titleText)
{
    auto* row = newRow();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 14, 8, 4);
    layout->addWidget(styledLabel(titleText, textStyleFont(TextStyle::caption, QFont::Bold), secondaryText()));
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
    const std::optional<QString> text = reclaimableBadge(m_store->reclaimable(), kind);
    QLabel* badge = text || m_badges.count(kind) ? badgeOf(kind) : nullptr;
    if (!badge)
        return;
    if (text) {
        badge->setText(*text);
        badge->show();
    } else {
        badge->clear();
        badge->hide();
    }
    // Keep the row's height in step with its contents, and what a screen
    // reader hears of it: the subtitle, then the size.
    for (int i = 0; i < m_sidebar->count(); ++i) {
        QListWidgetItem* item = m_sidebar->item(i);
        if (QWidget* widget = m_sidebar->itemWidget(item)) {
            if (!widget->isAncestorOf(badge))
                continue;
            item->setSizeHint(QSize(1, widget->sizeHint().height()));
            item->setData(Qt::AccessibleDescriptionRole,
                          text ? subtitle(kind) + QStringLiteral(", ") + *text : subtitle(kind));
        }
    }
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
