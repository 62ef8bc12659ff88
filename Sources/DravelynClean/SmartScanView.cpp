/*
 * The smart scan screen, a stack of four pages (idle, busy, results, done) that follows the
 * model's phase. Only the idle page is built at first; the ensure methods build the others the
 * first time they are needed, and each refresh method returns early while its page does not exist
 * yet. The model's signals each drive a narrow refresh: a new set of groups rebuilds every group
 * card, a switched group or optimization updates one card plus the totals, and optimizations found
 * late rebuild their own cards and the tab order. Each switch sends a change back to the model
 * only when the model still disagrees with it, which stops the switch-to-model-to-switch round
 * trip. A clean is first confirmed through a dialog that is made on the first request.
 */
#include "SmartScanView.h"

#include "Announcement.h"
#include "BrandLogo.h"
#include "BrandSwitch.h"
#include "ElidedLabel.h"
#include "LinkButton.h"
#include "ListRows.h"
#include "ModulePhaseViews.h"
#include "SafetyPanel.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace dravelyn {

namespace {

// The large-title style of the platform.
QFont largeTitleFont()
{
    // Used by both the idle page's title and the done page's title, so the two stay the same size.
    return systemFont(26, QFont::Bold);
}

// `widget` centred in a row, at most `maxWidth` wide (0: its own width).
QWidget* centred(QWidget* widget, int maxWidth = 0)
{
    // The widget sits between two equal stretches, which keep it centred at any width.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    // With a cap, the widget's stretch of 100 against the side stretches of 1 lets it take nearly
    // all the spare width up to the cap. In a 1000-wide row with a cap of 460, the widget gets 460
    // and the remaining 540 splits 270 and 270.
    if (maxWidth > 0) {
        widget->setMaximumWidth(maxWidth);
        // Only the horizontal policy changes; the widget keeps its own vertical one.
        widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
        layout->addWidget(widget, 100);
    } else {
        // With no cap, the widget keeps its own size hint and the stretches centre it.
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    return row;
}

// Text filled with the gold gradient.
class GradientLabel : public QLabel {
public:
    GradientLabel(const QFont& font)
    {
        // Plain text, so characters in the text are never read as markup.
        setTextFormat(Qt::PlainText);
        setFont(font);
        setAlignment(Qt::AlignCenter);
    }

protected:
    // QLabel's own painting is replaced entirely: the text becomes a path, and the path is filled.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFontMetricsF metrics(font());
        const qreal width = metrics.horizontalAdvance(text());
        // x centres the text's advance width in the label. y places the baseline so that the line
        // box is centred vertically. With a height of 80, a line height of 60 and an ascent of 48,
        // the baseline lands at 10 + 48 = 58.
        const QPointF origin((this->width() - width) / 2, (height() - metrics.height()) / 2 + metrics.ascent());
        QPainterPath path;
        path.addText(origin, font(), text());
        // The gradient runs across the glyphs' own bounds, corner to corner, so the whole blend
        // shows however short or long the text is.
        const QRectF bounds = path.boundingRect();
        QLinearGradient fill(bounds.topLeft(), bounds.bottomRight());
        fill.setColorAt(0, Brand::goldHi());
        fill.setColorAt(1, Brand::gold());
        painter.fillPath(path, fill);
    }
};

// The footer's band: black at 18% over the background.
class FooterBand : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Translucent black painted over whatever lies beneath, so the brand background shows
        // through darkened.
        painter.fillRect(rect(), withOpacity(Qt::black, 0.18));
    }
};

// A bold caption on the left, with a stretch after it and 10 points above to set it off from the
// cards before it.
QWidget* sectionTitle(const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(plainLabel(text, textStyleFont(TextStyle::caption, QFont::Bold), Brand::muted()));
    layout->addStretch(1);
    return row;
}

// The row every card of the results holds: chip, two lines, then what
// follows a flexible space.
struct CardRow {
    QWidget* body = nullptr;
    QHBoxLayout* row = nullptr;
    QVBoxLayout* texts = nullptr;
};

// The caller adds its trailing widgets to row after the text column and wraps body in brandCard.
// When secondLabel is given, it receives the second line so the caller can change that text later;
// nullptr means the line never changes.
CardRow cardRow(IconChip* chip, const QString& first, const QString& second, QLabel** secondLabel)
{
    CardRow card;
    card.body = new QWidget;
    card.row = new QHBoxLayout(card.body);
    card.row->setContentsMargins(16, 16, 16, 16);
    card.row->setSpacing(14);
    // The chip keeps its size, and the text column's stretch of 1 takes the remaining width.
    card.row->addWidget(chip, 0, Qt::AlignVCenter);
    // The lines sit together in the middle of the card, however tall the
    // chip and the switch make it.
    auto* column = new QWidget;
    card.texts = new QVBoxLayout(column);
    card.texts->setContentsMargins(0, 0, 0, 0);
    card.texts->setSpacing(3);
    card.texts->addWidget(plainLabel(first, textStyleFont(TextStyle::body, QFont::DemiBold), Brand::ink()));
    QLabel* line = plainLabel(second, textStyleFont(TextStyle::caption), Brand::muted());
    // Long subtitles wrap instead of widening the card.
    line->setWordWrap(true);
    card.texts->addWidget(line);
    if (secondLabel)
        *secondLabel = line;
    card.row->addWidget(column, 1, Qt::AlignVCenter);
    return card;
}

// Shows or hides a widget placed by centred() together with its row, so that
// a hidden line leaves no gap in the column.
void showInRow(QWidget* widget, bool show)
{
    widget->setVisible(show);
    // This relies on the parent being the row made by centred(); with any other parent, that
    // parent would be hidden instead.
    widget->parentWidget()->setVisible(show);
}

// Whether the keyboard is somewhere on `widget` or nowhere at all.
bool focusWithin(const QWidget* widget)
{
    // True when no widget has focus, when focus is inside widget, or when the focused widget is
    // hidden and so no longer really holds the keyboard.
    const QWidget* focus = QApplication::focusWidget();
    return !focus || widget->isAncestorOf(focus) || !focus->isVisible();
}

} // namespace

// ---------------------------------------------------------------- screen

SmartScanView::SmartScanView(std::shared_ptr<SmartScanModel> model, std::function<void(ModuleKind)> onOpenModule,
                             std::function<void()> onOpenTrash, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_onOpenModule(std::move(onOpenModule)),
      m_onOpenTrash(std::move(onOpenTrash))
{
    // The background paints behind every page; the zero margins let it fill the whole view.
    auto* background = new BrandBackground;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    // Pages are added to this stack as they are built; setCurrentWidget in refreshPhase picks
    // which one shows.
    m_pages = new QStackedWidget;
    // Only the page shown is built now; the others when first shown. The
    // page goes into the stack before it is filled: the stack lays out the
    // page it shows at once, and a full page would be measured now for
    // nothing and again when the window appears.
    m_idle = new QWidget;
    m_pages->addWidget(m_idle);
    fillIdle(m_idle);
    column->addWidget(m_pages);

    // The confirmation is made when a clean is first asked for.
    m_confirmClean = new PresentedFlag(this);

    // Every connection uses this view as its context, so all of them end when the view is
    // destroyed.
    SmartScanModel& watched = *m_model;
    connect(&watched, &SmartScanModel::phaseChanged, this, [this] {
        // The question stands only over the results it was asked about.
        if (!m_model->phase().is<SmartScanModel::Phase::Results>())
            m_confirmClean->set(false);
        refreshPhase();
    });
    // Both the progress and the optimizing flag change the busy page's title, note and path.
    connect(&watched, &SmartScanModel::progressChanged, this, &SmartScanView::refreshBusy);
    connect(&watched, &SmartScanModel::optimizingChanged, this, &SmartScanView::refreshBusy);
    // A new set of groups replaces every card, and the totals follow because the selection changed
    // with it.
    connect(&watched, &SmartScanModel::groupsChanged, this, [this] {
        rebuildCards();
        refreshTotals();
    });
    // One switched group touches only its own card, plus the totals.
    connect(&watched, &SmartScanModel::groupSwitched, this, [this](ModuleKind kind) {
        refreshGroup(kind);
        refreshTotals();
    });
    connect(&watched, &SmartScanModel::optimizationsChanged, this, [this] {
        refreshOptimizations();
        refreshTotals();
    });
    // Optimizations can arrive after the results page exists, because they are found
    // asynchronously. The totals are refreshed either way, since the confirmation text and the
    // enabled clean button depend on them.
    connect(&watched, &SmartScanModel::optimizationsOffered, this, [this] {
        if (m_results) {
            rebuildOptimizationCards();
            orderTabs();
        }
        refreshTotals();
    });
    connect(&watched, &SmartScanModel::trashBytesChanged, this, &SmartScanView::refreshTrash);

    // At this point refreshTotals reaches only a confirmation (none exists yet), and refreshPhase
    // shows the page for the model's current phase, which need not be idle.
    refreshTotals();
    refreshPhase();
}

SmartScanView::~SmartScanView() = default;

QWidget* SmartScanView::currentPage() const
{
    return m_pages->currentWidget();
}

void SmartScanView::setShowSafety(bool show)
{
    // One flag serves both safety panels, so expanding one on one page carries over to the other.
    // ensureResults applies the flag to the results panel when it is built later.
    m_showSafety = show;
    m_idleSafety->setExpanded(show);
    if (m_resultsSafety)
        m_resultsSafety->setExpanded(show);
}

void SmartScanView::ensureBusy() const
{
    // The ensure methods are const so that const paths can call them; they build their page once
    // by casting const away, add it to the stack, and leave the shown page as it is.
    if (m_busy)
        return;
    auto* self = const_cast<SmartScanView*>(this);
    self->m_busy = self->buildBusy();
    m_pages->addWidget(m_busy);
}

void SmartScanView::ensureConfirm() const
{
    if (m_confirmView)
        return;
    auto* self = const_cast<SmartScanView*>(this);
    // The dialog holds the confirmation flag, and its action starts the model's clean. The message
    // passed here is the one at creation; refreshTotals and requestClean keep it current
    // afterwards.
    self->m_confirmView = brandConfirm(self, m_confirmClean, S::smartConfirmTitle(), m_model->confirmMessage(),
                                       S::smartConfirmAction(), [self] { self->m_model->clean(); });
}

void SmartScanView::ensureResults() const
{
    if (m_results)
        return;
    auto* self = const_cast<SmartScanView*>(this);
    self->m_results = self->buildResults();
    m_pages->addWidget(m_results);
    // The panel was just built, so it takes the expansion already chosen on the idle page.
    m_resultsSafety->setExpanded(m_showSafety);
    // These calls all returned early before m_results was set; now they fill the new page with the
    // model's current groups, totals and trash.
    self->rebuildCards();
    self->refreshTotals();
    self->refreshTrash();
}

void SmartScanView::ensureDone() const
{
    if (m_done)
        return;
    auto* self = const_cast<SmartScanView*>(this);
    self->m_done = self->buildDone();
    m_pages->addWidget(m_done);
}

void SmartScanView::fillIdle(QWidget* page)
{
    // The stretches above and below centre the idle content vertically.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(22);
    column->addStretch(1);
    auto* gem = new GemLogo(false);
    gem->setFixedSize(132, 132);
    column->addWidget(gem, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(centredLabel(S::smartTitle(), largeTitleFont(), Brand::ink()));
    texts->addWidget(centredLabel(S::smartSubtitle(), textStyleFont(TextStyle::title3), Brand::muted()));
    column->addLayout(texts);
    m_scanButton = new BrandButton(QStringLiteral("sparkles"), S::smartScanButton(), GoldButtonStyle{});
    m_scanButton->setLarge(true);
    // Starting a scan changes the model's phase, and that change switches the page.
    connect(m_scanButton, &QAbstractButton::clicked, this, [this] { m_model->scan(); });
    column->addWidget(m_scanButton, 0, Qt::AlignHCenter);
    m_idleSafety = new SafetyPanel;
    connect(m_idleSafety, &SafetyPanel::toggleRequested, this, [this] { setShowSafety(!m_showSafety); });
    column->addWidget(m_idleSafety);
    column->addStretch(1);
}

QWidget* SmartScanView::buildBusy()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(18);
    column->addStretch(1);
    auto* gem = new GemLogo(true);
    gem->setFixedSize(96, 96);
    column->addWidget(gem, 0, Qt::AlignHCenter);
    // Empty here; refreshBusy sets the text on every update.
    m_busyTitle = centredLabel(QString(), textStyleFont(TextStyle::title3, QFont::DemiBold), Brand::ink());
    column->addWidget(m_busyTitle);
    // Shown only while optimizations run, as refreshBusy decides.
    m_busyNote = centredLabel(S::smartAdminPromptNote(), textStyleFont(TextStyle::callout), Brand::lavender());
    column->addWidget(centred(m_busyNote, 460));
    auto* path = new ElidedLabel(QString(), Brand::muted());
    path->setFont(textStyleFont(TextStyle::caption));
    // Middle elision keeps both the start and the end of a long path readable.
    path->setElideMode(Qt::ElideMiddle);
    path->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Expanding lets the label fill the row up to its 440 cap, and its height stays fixed.
    path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_busyPath = path;
    column->addWidget(centred(m_busyPath, 440));
    m_stopButton = new BrandButton(S::smartStop(), GhostButtonStyle{Brand::muted()});
    // cancel raises the run's flag so its pending results are dropped; reset then returns the
    // model to idle with no groups, which shows the idle page.
    connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
        m_model->cancel();
        m_model->reset();
    });
    column->addWidget(m_stopButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* SmartScanView::buildResults()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* summary = new QVBoxLayout;
    summary->setContentsMargins(0, 26, 0, 26);
    summary->setSpacing(6);
    summary->addWidget(centredLabel(S::smartReadyToFree(), textStyleFont(TextStyle::headline), Brand::lavender()));
    // The amount is set by refreshTotals.
    m_readyAmount = new GradientLabel(systemFont(52, QFont::Bold));
    summary->addWidget(m_readyAmount);
    m_readyCount = centredLabel(QString(), textStyleFont(TextStyle::caption), Brand::muted());
    summary->addWidget(m_readyCount);
    // Hidden until refreshPhase finds a clean failure in the model.
    m_cleanFailure = centredLabel(QString(), textStyleFont(TextStyle::callout), Color::hex(u"F0A0A0"));
    m_cleanFailure->setContentsMargins(30, 8, 30, 0);
    m_cleanFailure->hide();
    summary->addWidget(m_cleanFailure);
    column->addLayout(summary);

    auto* content = new QWidget;
    // Translucent, so the brand background shows behind the list.
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(26, 0, 26, 20);
    list->setSpacing(12);
    // A sub-layout of its own, so that rebuilt group cards always land above the rest of the list.
    m_groupList = new QVBoxLayout;
    m_groupList->setSpacing(12);
    list->addLayout(m_groupList);
    // rebuildCards shows this only when the model has no groups at all.
    m_nothingToClean = centredLabel(S::smartNothingToClean(), textStyleFont(TextStyle::body), Brand::lavender());
    m_nothingToClean->setContentsMargins(0, 8, 0, 8);
    list->addWidget(m_nothingToClean);
    // A computer without any of the optimizations' programs gets no heading
    // over nothing.
    m_optimizationTitle = sectionTitle(S::smartSectionOptimization());
    list->addWidget(m_optimizationTitle);
    m_optimizationList = new QVBoxLayout;
    m_optimizationList->setSpacing(12);
    list->addLayout(m_optimizationList);

    // refreshTrash hides the whole section while the trash measures under one byte.
    m_trashSection = new QWidget;
    auto* trash = new QVBoxLayout(m_trashSection);
    trash->setContentsMargins(0, 0, 0, 0);
    trash->setSpacing(12);
    trash->addWidget(sectionTitle(S::smartSectionTrash()));
    // The card hands its second line back through m_trashSubtitle, where refreshTrash writes the
    // trash size.
    CardRow trashCard = cardRow(new IconChip(QStringLiteral("trash.slash.fill"), false, 44), S::smartTrashTitle(),
                                QString(), &m_trashSubtitle);
    m_reviewButton = new BrandButton(S::smartTrashReview(), GhostButtonStyle{Brand::lavender()});
    // The trash opens through the callback given at construction; with no callback, the button
    // does nothing.
    connect(m_reviewButton, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenTrash)
            m_onOpenTrash();
    });
    trashCard.row->addWidget(m_reviewButton, 0, Qt::AlignVCenter);
    trash->addWidget(brandCard(trashCard.body, false, 16));
    list->addWidget(m_trashSection);

    m_leftOutNote = plainLabel(QString(), textStyleFont(TextStyle::caption), Brand::lavender());
    m_leftOutNote->setWordWrap(true);
    m_leftOutNote->hide();
    list->addWidget(m_leftOutNote);

    m_resultsSafety = new SafetyPanel;
    m_resultsSafety->setContentsMargins(0, 8, 0, 0);
    connect(m_resultsSafety, &SafetyPanel::toggleRequested, this, [this] { setShowSafety(!m_showSafety); });
    list->addWidget(m_resultsSafety);
    list->addStretch(1);

    m_scroll = new QScrollArea;
    m_scroll->setAccessibleName(S::smartTitle());
    m_scroll->setWidget(content);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The second selector reaches the content widget inside the viewport, so that neither layer
    // paints over the background.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                           "QScrollArea > QWidget > QWidget { background: transparent; }")
                            + ListRows::scrollBarStyle());
    // The viewport does not fill itself either, so the background stays visible behind it.
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    auto* footer = new FooterBand;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(18, 18, 18, 18);
    m_rescanButton = new BrandButton(S::smartRescan(), GhostButtonStyle{Brand::muted()});
    connect(m_rescanButton, &QAbstractButton::clicked, this, [this] { m_model->scan(); });
    buttons->addWidget(m_rescanButton);
    buttons->addStretch(1);
    // The title is set by refreshTotals from the model's cleanButtonTitle.
    m_cleanButton = new BrandButton(QStringLiteral("sparkles"), QString(), DangerButtonStyle{});
    // A click asks for confirmation; it never cleans at once.
    connect(m_cleanButton, &QAbstractButton::clicked, this, &SmartScanView::requestClean);
    buttons->addWidget(m_cleanButton);
    column->addWidget(footer);
    return page;
}

QWidget* SmartScanView::buildDone()
{
    // Every text on this page starts empty; refreshDone fills it from the Done phase.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addStretch(1);
    m_doneSymbol = new SymbolView(QString(), 72, Brand::gold());
    column->addWidget(m_doneSymbol, 0, Qt::AlignHCenter);
    m_doneTitle = centredLabel(QString(), largeTitleFont(), Brand::ink());
    column->addWidget(m_doneTitle);
    m_doneSummary = centredLabel(QString(), textStyleFont(TextStyle::title3), Brand::muted());
    column->addWidget(m_doneSummary);
    m_doneOptimizationsRan = centredLabel(QString(), textStyleFont(TextStyle::callout), Brand::lavender());
    m_doneOptimizationsRan->setContentsMargins(30, 0, 30, 0);
    column->addWidget(m_doneOptimizationsRan);
    m_doneOptimizationsFailed = centredLabel(QString(), textStyleFont(TextStyle::callout), Brand::lavender());
    m_doneOptimizationsFailed->setContentsMargins(30, 0, 30, 0);
    column->addWidget(m_doneOptimizationsFailed);
    m_doneFailuresTitle = centredLabel(QString(), textStyleFont(TextStyle::callout), Brand::lavender());
    column->addWidget(m_doneFailuresTitle);
    // The failure model belongs to the view, so it outlives any rebuilt list.
    m_failuresModel = new FailureListModel(this);
    m_doneFailuresList = failureListView(m_failuresModel, FailureDelegate::compactLook());
    // The minimum is lifted so that the fixed height refreshDone sets can shrink the list to what
    // its cards need.
    m_doneFailuresList->setMinimumHeight(0);
    column->addWidget(centred(m_doneFailuresList, 520));
    m_scanAgainButton = new BrandButton(QStringLiteral("arrow.clockwise"), S::smartScanAgain(), GoldButtonStyle{});
    connect(m_scanAgainButton, &QAbstractButton::clicked, this, [this] { m_model->scan(); });
    column->addWidget(m_scanAgainButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

void SmartScanView::rebuildCards()
{
    if (!m_results)
        return;
    // The old cards leave the screen now and go once the event loop is back:
    // a screen reader may still be asking about them in this very turn.
    for (GroupCard& card : m_groupCards)
        retireWidget(card.card);
    m_groupCards.clear();
    // Each group gets a card holding a chip, its title, a summary line that refreshGroup fills, a
    // details link and a switch.
    for (const SmartGroup& group : m_model->groups()) {
        GroupCard card;
        card.id = group.id;
        card.chip = new IconChip(group.symbol, group.isOn, 44);
        CardRow row = cardRow(card.chip, group.title, QString(), &card.summary);
        auto* details = new LinkButton(S::smartGroupDetails());
        details->setFont(textStyleFont(TextStyle::caption));
        details->setColor(Brand::lavender());
        card.details = details;
        // Adding the group's title lets a screen reader tell the several details links apart.
        card.details->setAccessibleName(S::smartGroupDetails() + QStringLiteral(": ") + group.title);
        const ModuleKind kind = group.id;
        connect(card.details, &QAbstractButton::clicked, this, [this, kind] {
            if (m_onOpenModule)
                m_onOpenModule(kind);
        });
        row.texts->addWidget(card.details, 0, Qt::AlignLeft);
        card.toggle = new BrandSwitch;
        card.toggle->setAccessibleName(group.title);
        // The model follows the switch, whatever turned it: a click, a key
        // or a reader's toggle action (which sends no click).
        connect(card.toggle, &QAbstractButton::toggled, this, [this, kind](bool on) {
            const auto& groups = m_model->groups();
            const auto group = std::find_if(groups.begin(), groups.end(),
                                            [kind](const SmartGroup& candidate) { return candidate.id == kind; });
            // The check against the model stops a loop: refreshGroup calls setChecked, which emits
            // toggled again, but by then the model already matches the switch, so toggle is not
            // called a second time.
            if (group != groups.end() && group->isOn != on)
                m_model->toggle(kind);
        });
        row.row->addWidget(card.toggle, 0, Qt::AlignVCenter);
        card.card = brandCard(row.body, group.isOn, 16);
        m_groupList->addWidget(card.card);
        m_groupCards.push_back(card);
        // On a new card the switch starts unchecked. Here setChecked(true) for a group that is on
        // emits toggled(true), but the model already says on, so nothing is sent back.
        refreshGroup(kind);
    }
    m_nothingToClean->setVisible(m_model->groups().empty());
    // Optimization cards are built once, with the first results; after that only
    // optimizationsOffered rebuilds them, so a rescan keeps them and their switches.
    if (m_optimizationCards.empty())
        rebuildOptimizationCards();
    orderTabs();
    // New results start scrolled to the top.
    m_scroll->verticalScrollBar()->setValue(0);
}

void SmartScanView::rebuildOptimizationCards()
{
    if (!m_results)
        return;
    for (OptimizationCard& card : m_optimizationCards)
        retireWidget(card.card);
    m_optimizationCards.clear();
    m_optimizationTitle->setHidden(m_model->optimizations().empty());
    for (const SmartScanModel::Optimization& optimization : m_model->optimizations()) {
        OptimizationCard card;
        card.id = optimization.id();
        card.chip = new IconChip(optimization.task.symbol, optimization.isOn, 44);
        CardRow row = cardRow(card.chip, optimization.task.title, optimization.task.subtitle, nullptr);
        card.toggle = new BrandSwitch;
        card.toggle->setAccessibleName(optimization.task.title);
        // The same guard as for the group switches, keyed by the optimization's id instead of a
        // module.
        connect(card.toggle, &QAbstractButton::toggled, this, [this, id = card.id](bool on) {
            const auto& optimizations = m_model->optimizations();
            const auto found = std::find_if(optimizations.begin(), optimizations.end(),
                                            [&id](const auto& candidate) { return candidate.id() == id; });
            if (found != optimizations.end() && found->isOn != on)
                m_model->toggleOptimization(id);
        });
        row.row->addWidget(card.toggle, 0, Qt::AlignVCenter);
        card.card = brandCard(row.body, optimization.isOn, 16);
        m_optimizationList->addWidget(card.card);
        m_optimizationCards.push_back(card);
    }
    // Brings each new card's highlight, chip and switch into line with the model.
    refreshOptimizations();
}

void SmartScanView::orderTabs()
{
    // The keyboard goes through the results from top to bottom, then the footer.
    std::vector<QWidget*> order;
    for (const GroupCard& card : m_groupCards) {
        order.push_back(card.details);
        order.push_back(card.toggle);
    }
    for (const OptimizationCard& card : m_optimizationCards)
        order.push_back(card.toggle);
    order.push_back(m_reviewButton);
    order.push_back(m_resultsSafety->button());
    order.push_back(m_rescanButton);
    order.push_back(m_cleanButton);
    // setTabOrder chains neighbouring pairs: for the order a, b, c, it sets a then b, and b then
    // c. The list always holds the four fixed buttons at its end.
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void SmartScanView::refreshGroup(ModuleKind kind)
{
    const auto& groups = m_model->groups();
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [kind](const SmartGroup& candidate) { return candidate.id == kind; });
    const auto card = std::find_if(m_groupCards.begin(), m_groupCards.end(),
                                   [kind](const GroupCard& candidate) { return candidate.id == kind; });
    // Nothing happens when either side is missing, for example a switch signal for a kind that no
    // card shows.
    if (group == groups.end() || card == m_groupCards.end())
        return;
    card->card->setHighlighted(group->isOn);
    card->chip->setGold(group->isOn);
    card->toggle->setChecked(group->isOn);
    // The summary gives the group's item count and its summed size.
    card->summary->setText(S::smartGroupSummary(qint64(group->items.size()), ByteFormatter::string(group->bytes())));
}

void SmartScanView::refreshOptimizations()
{
    const auto& optimizations = m_model->optimizations();
    for (OptimizationCard& card : m_optimizationCards) {
        const auto found = std::find_if(optimizations.begin(), optimizations.end(),
                                        [&card](const auto& candidate) { return candidate.id() == card.id; });
        if (found == optimizations.end())
            continue;
        card.card->setHighlighted(found->isOn);
        card.chip->setGold(found->isOn);
        card.toggle->setChecked(found->isOn);
    }
}

void SmartScanView::refreshTotals()
{
    // The confirmation's message is kept current even when the results page does not exist.
    if (m_confirmView)
        m_confirmView->setMessage(m_model->confirmMessage());
    if (!m_results)
        return;
    m_readyAmount->setText(ByteFormatter::string(m_model->selectedBytes()));
    m_readyCount->setText(S::smartSelectedItems(m_model->selectedCount()));
    m_cleanButton->setText(m_model->cleanButtonTitle());
    m_cleanButton->setEnabled(m_model->canClean());
    // The title changes length with the selection, so the footer layout is asked to measure the
    // button again.
    m_cleanButton->updateGeometry();
}

void SmartScanView::refreshTrash()
{
    if (!m_results)
        return;
    const qint64 bytes = m_model->trashBytes();
    // A trash of 0 bytes hides the whole section, heading included.
    m_trashSection->setVisible(bytes >= 1);
    m_trashSubtitle->setText(S::smartTrashSubtitle(ByteFormatter::string(bytes)));
    const std::vector<std::filesystem::path>& leftOut = m_model->leftOutFolders();
    // Network shares the scanners left out are listed here; with none, the note is hidden.
    m_leftOutNote->setText(leftOut.empty() ? QString()
                                           : S::scanLeftOutShares(FileSystemUtils::folderListText(leftOut)));
    m_leftOutNote->setVisible(!leftOut.empty());
}

void SmartScanView::refreshBusy()
{
    if (!m_busy)
        return;
    const SmartScanModel::Phase& phase = m_model->phase();
    const bool scanning = phase.is<SmartScanModel::Phase::Scanning>();
    // Optimizing counts only while the phase is Cleaning; during a scan the title comes from the
    // progress's phase text.
    const bool optimizing = phase.is<SmartScanModel::Phase::Cleaning>() && m_model->isOptimizing();
    if (scanning)
        m_busyTitle->setText(m_model->progress().phase);
    else
        m_busyTitle->setText(optimizing ? S::smartOptimizing() : S::smartCleaning());
    showInRow(m_busyNote, optimizing);
    const std::optional<QString>& path = m_model->progress().currentPath;
    m_busyPath->setText(path.value_or(QString()));
    // The path row disappears whenever the progress names no current path.
    showInRow(m_busyPath, path.has_value());
    // Stop is offered only during a scan; nothing on this page stops a clean.
    m_stopButton->setVisible(scanning);
}

void SmartScanView::refreshDone()
{
    const auto* done = m_model->phase().get<SmartScanModel::Phase::Done>();
    // Nothing happens unless the phase is Done and the done page exists; refreshPhase builds the
    // page first.
    if (!done || !m_done)
        return;
    // The run counts as clean only when no item failed and no optimization failed.
    const bool clean = done->failures.empty() && done->optimizationsFailed.isEmpty();
    if (clean) {
        m_doneSymbol->setName(QStringLiteral("checkmark.seal.fill"));
        m_doneSymbol->setTint(Brand::goldGradient());
    } else {
        m_doneSymbol->setName(QStringLiteral("exclamationmark.circle.fill"));
        m_doneSymbol->setTint(withOpacity(Brand::gold(), 0.9));
    }
    m_doneTitle->setText(clean ? S::smartDoneTitle() : S::smartDonePartialTitle());
    // A run of optimizations alone moved nothing and says so by not
    // speaking of a move at all.
    m_doneSummary->setText(S::smartDoneSummary(ByteFormatter::string(done->reclaimed), done->removed));
    // Hidden when the run chose no items, that is, when only optimizations ran.
    m_doneSummary->setVisible(done->itemsChosen >= 1);
    m_doneOptimizationsRan->setVisible(!done->optimizationsRan.isEmpty());
    m_doneOptimizationsRan->setText(S::smartOptimizationsRan(done->optimizationsRan.join(QStringLiteral(", "))));
    m_doneOptimizationsFailed->setVisible(!done->optimizationsFailed.isEmpty());
    m_doneOptimizationsFailed->setText(
        S::smartOptimizationsFailed(done->optimizationsFailed.join(QStringLiteral(", "))));
    const qint64 failed = qint64(done->failures.size());
    m_doneFailuresTitle->setVisible(failed > 0);
    m_doneFailuresTitle->setText(S::cleanFailuresTitle(failed));
    m_failuresModel->setFailures(done->failures);
    showInRow(m_doneFailuresList, failed > 0);
    // As tall as its cards, up to 180 points; more scroll.
    const FailureDelegate cards(FailureDelegate::compactLook(), nullptr);
    int height = 0;
    // The loop stops once the height reaches 180. With cards of 70 and a spacing of 8, the sum
    // runs 78, 156, 234; the list is then set to 180, and the rest scrolls. With no failures, the
    // height is 0.
    for (std::size_t i = 0; i < done->failures.size() && height < 180; ++i)
        height += cards.cardHeight(done->failures[i].reason, 520) + FailureDelegate::compactLook().spacing;
    m_doneFailuresList->setFixedHeight(std::min(180, height));
}

void SmartScanView::refreshPhase()
{
    const SmartScanModel::Phase& phase = m_model->phase();
    // The keyboard follows the page when it was on the one that goes.
    const bool moveFocus = focusWithin(this);
    // Idle is the default, so any phase not matched below shows the idle page with focus on the
    // scan button.
    QWidget* page = m_idle;
    QWidget* focus = m_scanButton;
    if (phase.is<SmartScanModel::Phase::Scanning>() || phase.is<SmartScanModel::Phase::Cleaning>()) {
        ensureBusy();
        refreshBusy();
        page = m_busy;
        // A clean has no button to focus, so the view itself takes the focus.
        focus = phase.is<SmartScanModel::Phase::Scanning>() ? m_stopButton : nullptr;
    } else if (phase.is<SmartScanModel::Phase::Results>()) {
        ensureResults();
        const std::optional<QString>& failure = m_model->cleanFailure();
        m_cleanFailure->setText(failure.value_or(QString()));
        m_cleanFailure->setVisible(failure.has_value());
        page = m_results;
        // Focus goes to the clean button when it can act, and otherwise to rescan.
        focus = m_cleanButton->isEnabled() ? static_cast<QWidget*>(m_cleanButton) : m_rescanButton;
    } else if (phase.is<SmartScanModel::Phase::Done>()) {
        ensureDone();
        refreshDone();
        page = m_done;
        focus = m_scanAgainButton;
    }
    // When the page is unchanged, its contents were already refreshed above, and the focus and the
    // announcement stay as they are.
    if (m_pages->currentWidget() == page)
        return;
    // True when leaving the busy page, after a scan or after a clean that failed and went back to
    // the results.
    const bool fromScan = m_pages->currentWidget() == m_busy && m_busy;
    m_pages->setCurrentWidget(page);
    // Focus moves only when the view shows and the keyboard was on it or nowhere.
    if (moveFocus && isVisible()) {
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
    // What the scan found, or what the clean did, is said as it shows.
    QStringList outcome;
    // After a failed clean, the failure is announced; after a scan, the amount and the count are.
    if (page == m_results && fromScan && m_model->cleanFailure()) {
        outcome << *m_model->cleanFailure();
    } else if (page == m_results && fromScan) {
        outcome << S::smartReadyToFree() + QLatin1Char(' ') + ByteFormatter::string(m_model->selectedBytes())
                << S::smartSelectedItems(m_model->selectedCount());
    } else if (page == m_done) {
        // On the done page, only the labels that are visible and hold text are read, in their
        // order on screen.
        for (const QLabel* label : {m_doneTitle, m_doneSummary, m_doneOptimizationsRan, m_doneOptimizationsFailed,
                                    m_doneFailuresTitle})
            if (!label->isHidden() && !label->text().isEmpty())
                outcome << label->text();
    }
    // Nothing is announced while the view is hidden.
    if (isVisible())
        Announcement::say(this, outcome.join(QLatin1Char('\n')));
}

void SmartScanView::requestClean()
{
    // A clean is offered only from the results, and only when an item or an optimization is
    // selected.
    if (!m_model->phase().is<SmartScanModel::Phase::Results>() || !m_model->canClean())
        return;
    ensureConfirm();
    m_confirmView->setMessage(m_model->confirmMessage());
    // Raising the flag presents the confirmation; phaseChanged lowers it again once the phase
    // leaves Results.
    m_confirmClean->set(true);
    // Focus starts on the confirmation's cancel button, not on its action.
    m_confirmView->cancelButton()->setFocus(Qt::OtherFocusReason);
}

} // namespace dravelyn
