/*
 * Provides shared controls for module screens: a tinted message banner, a search field kept in
 * step with the ModuleViewModel's search text, a sort bar that shows how many items are visible
 * and picks the sort order, and a thin gold progress bar. The search field's inner line edit
 * delays selecting its text after keyboard focus. `bindSearch` avoids feedback loops, because
 * `textEdited` fires only for the user's edits and `setText` writes only changed text. The sort
 * bar reads its count and order again whenever the model reports item, group or sort changes. The
 * progress bar shows either a fraction or a segment that bounces on a timer.
 */
#include "ModuleControls.h"

#include "FocusRing.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/NumberText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <string>

namespace dravelyn {

namespace {

QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel(text);
    // Plain text format keeps names from being read as rich text; the colour is set through the
    // palette's WindowText role.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QString rgba(const QColor& color)
{
    // Builds a style-sheet colour with alpha in 0–255: opaque white gives rgba(255, 255, 255,
    // 255).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The search box's line. Reached with Tab or Backtab, a line edit selects
// its text as it takes the focus, which tells the bus of its caret and
// selection before the bus hears that it is focused; a reader then takes it
// as focused already and never says where the keyboard went. The text is
// selected once the focus has been told.
class SearchEdit : public QLineEdit {
protected:
    void focusInEvent(QFocusEvent* event) override
    {
        const Qt::FocusReason reason = event->reason();
        // Focus from the mouse or any other reason takes the usual path.
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason)
            return QLineEdit::focusInEvent(event);
        // The base handler gets the same focus-in with OtherFocusReason, which does not select
        // all, so the focus is announced before any selection change.
        QFocusEvent quiet(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&quiet);
        // Queued, so the selection comes after the focus has been told; it is skipped if the focus
        // left meanwhile or text is already selected.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (hasFocus() && !hasSelectedText())
                    selectAll();
            },
            Qt::QueuedConnection);
    }
};

// The sort menu: the chosen order and a chevron, in the menu's tint.
class SortMenu : public QComboBox {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints the box and text; the chevron is drawn on top, 6 px from the right
        // edge and vertically centred, in the space the 18 px right padding of the style sheet
        // keeps free.
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal side = symbolSide(9);
        paintSymbol(painter, QStringLiteral("chevron.down"),
                    QRectF(width() - 6 - side, (height() - side) / 2, side, side), Brand::lavender());
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Banner

Banner::Banner(const QString& symbol, const QColor& symbolColor, const QColor& textColor, const QColor& background,
               QWidget* parent)
    : QWidget(parent), m_background(background)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(10);
    auto* icon = new SymbolView(symbol, 10, symbolColor);
    layout->addWidget(icon, 0, Qt::AlignTop);
    m_label = coloredLabel(QString(), textStyleFont(TextStyle::caption), textColor);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    // The Maximum vertical policy keeps the banner no taller than its wrapped text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void Banner::setText(const QString& text)
{
    m_label->setText(text);
}

QString Banner::text() const
{
    return m_label->text();
}

void Banner::paintEvent(QPaintEvent*)
{
    // The background is filled by hand; the child label draws on top of it.
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

// ---------------------------------------------------------------------------
// Search field

SearchField::SearchField(QWidget* parent) : QWidget(parent)
{
    setMaximumWidth(260);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 10, Brand::muted()), 0, Qt::AlignVCenter);
    m_edit = new SearchEdit;
    m_edit->setPlaceholderText(S::searchPlaceholder());
    m_edit->setFrame(false);
    m_edit->setFont(textStyleFont(TextStyle::body));
    m_edit->setAccessibleName(S::searchPlaceholder());
    // A transparent line edit lets the capsule painted by `SearchField::paintEvent` show through.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; border: none;"
                                         " selection-background-color: rgba(232, 176, 75, 90); }")
                              .arg(rgba(Brand::ink())));
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::PlaceholderText, withOpacity(Brand::muted(), 0.8));
    m_edit->setPalette(palette);
    layout->addWidget(m_edit, 1);
    auto* clear = new QToolButton;
    clear->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), Brand::muted()));
    clear->setIconSize(QSize(13, 13));
    clear->setAutoRaise(true);
    clear->setCursor(Qt::ArrowCursor);
    // The clear button takes focus by Tab only, so a click does not pull focus out of the line
    // edit.
    clear->setFocusPolicy(Qt::TabFocus);
    clear->setAccessibleName(S::actionCancel());
    clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    addRoundedFocusRing(clear, 7);
    clear->hide();
    m_clear = clear;
    layout->addWidget(clear, 0, Qt::AlignVCenter);
    // `textEdited` fires only for the user's typing, so only this path passes the text on to
    // listeners.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        emit textEdited(text);
    });
    // `textChanged` also fires for `setText` from the model; it updates the clear button and
    // repaints without emitting.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        update();
    });
    connect(clear, &QToolButton::clicked, this, [this] {
        // Clearing from code does not emit the line edit's `textEdited`, so the field emits an
        // empty one itself and the model's search is cleared.
        m_edit->clear();
        m_edit->setFocus();
        emit textEdited(QString());
    });
    // The typing happens in the line edit; the ring goes round the capsule.
    new FocusRing(
        this,
        [](const QRectF& bounds) {
            // The ring follows the capsule, grown by `FocusRing::distance` on every side, and
            // shows while the inner edit has focus.
            const qreal d = FocusRing::distance;
            return capsulePath(bounds.adjusted(-d, -d, d, d));
        },
        [edit = m_edit] { return edit->hasFocus(); });
}

QString SearchField::text() const
{
    return m_edit->text();
}

void SearchField::setText(const QString& text)
{
    // Equal text is skipped so the caret and selection stay put when the model sends back what was
    // just typed.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void SearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px stroke on whole pixels instead of clipping it at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(capsulePath(box), withOpacity(Qt::white, 0.06));
    painter.setPen(QPen(withOpacity(Qt::white, 0.12), 1));
    painter.drawPath(capsulePath(box));
}

void bindSearch(SearchField* field, ModuleViewModel* model)
{
    // Typing reaches the model through `textEdited`; the model's `searchTextChanged` comes back to
    // `setText`, which ignores it because the text is unchanged.
    field->setText(model->searchText());
    QObject::connect(field, &SearchField::textEdited, model,
                     [model](const QString& text) { model->setSearchText(text); });
    QObject::connect(model, &ModuleViewModel::searchTextChanged, field,
                     [field, model] { field->setText(model->searchText()); });
}

// ---------------------------------------------------------------------------
// Sort bar

QString shownCountText(const ModuleViewModel& model)
{
    qint64 shown = qint64(model.items().size());
    // A search narrows the list, and the count with it.
    if (!model.searchText().isEmpty()) {
        // With a search, the count is the sum of matches over the filtered groups: groups of 3 and
        // 2 give 5.
        shown = 0;
        for (const ResultGroup& group : model.filteredGroups())
            shown += qint64(group.positions.size());
    }
    // The number is formatted in the locale with no decimals, and the same count also selects the
    // plural form.
    return S::countItemsShown(NumberText::localizedDecimal(std::to_string(shown), 0), shown);
}

SortBar::SortBar(ModuleViewModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 9, 18, 9);
    layout->setSpacing(8);
    m_count = coloredLabel(QString(), textStyleFont(TextStyle::caption, QFont::Medium), Brand::lavender());
    layout->addWidget(m_count);
    m_search = new SearchField;
    bindSearch(m_search, model);
    layout->addWidget(m_search, 1);
    layout->addStretch(0);
    layout->addWidget(new SymbolView(QStringLiteral("arrow.up.arrow.down"), 10, Brand::muted()));
    m_sort = new SortMenu;
    m_sort->setAccessibleName(S::moduleSortBy());
    m_sort->setToolTip(S::moduleSortBy());
    m_sort->setFont(textStyleFont(TextStyle::body));
    m_sort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_sort->setStyleSheet(
        QStringLiteral("QComboBox { color: %1; background: transparent; border: 1px solid transparent;"
                       " border-radius: 6px; padding: 2px 18px 2px 6px; }"
                       "QComboBox::drop-down { border: none; width: 14px; }"
                       "QComboBox QAbstractItemView { background: #2A1A4A; color: #F6F2FF;"
                       " selection-background-color: rgba(232, 176, 75, 90); border: 1px solid rgba(255,255,255,36); }")
            .arg(rgba(Brand::lavender())));
    addRoundedFocusRing(m_sort, 6);
    // Only the model's available orders are listed; each item stores its raw value, so lookups go
    // by value, never by position.
    for (const ModuleSortOrder order : model->availableSortOrders())
        m_sort->addItem(sortOrderTitle(order), rawValue(order));
    layout->addWidget(m_sort);
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        // `activated` fires only for the user's picks; an item whose data does not parse is
        // ignored.
        if (const auto order = fromRawValue<ModuleSortOrder>(m_sort->itemData(index).toString()))
            m_model->setSortOrder(*order);
    });
    connect(model, &ModuleViewModel::itemsChanged, this, &SortBar::refresh);
    connect(model, &ModuleViewModel::groupsChanged, this, &SortBar::refresh);
    connect(model, &ModuleViewModel::sortOrderChanged, this, &SortBar::refresh);
    refresh();
}

std::vector<ModuleSortOrder> SortBar::offeredOrders() const
{
    std::vector<ModuleSortOrder> orders;
    for (int i = 0; i < m_sort->count(); ++i)
        if (const auto order = fromRawValue<ModuleSortOrder>(m_sort->itemData(i).toString()))
            orders.push_back(*order);
    return orders;
}

void SortBar::refresh()
{
    m_count->setText(shownCountText(*m_model));
    const int index = m_sort->findData(rawValue(m_model->sortOrder()));
    // The menu moves only when the model's order is listed and differs; an unlisted order leaves
    // the shown choice unchanged.
    if (index >= 0 && index != m_sort->currentIndex())
        m_sort->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------
// Progress bar

GoldProgressBar::GoldProgressBar(QWidget* parent) : QWidget(parent)
{
    setMaximumWidth(360);
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_timer = new QTimer(this);
    // A 33 ms tick is about 30 frames a second; steps of 0.02 make a full back-and-forth in 50
    // ticks, about 1.65 s.
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = std::fmod(m_phase + 0.02, 1.0);
        update();
    });
}

void GoldProgressBar::setFraction(std::optional<double> fraction)
{
    // `nullopt` means indeterminate; a value is clamped, so 1.4 becomes 1.0 and -0.2 becomes 0.
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    m_fraction = fraction;
    updateTimer();
    update();
}

void GoldProgressBar::updateTimer()
{
    // Only an indeterminate bar on screen moves by itself.
    if (!m_fraction && isVisible())
        m_timer->start();
    else
        m_timer->stop();
}

void GoldProgressBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing and hiding re-check the timer, so the animation runs only while the bar is visible.
    updateTimer();
}

void GoldProgressBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void GoldProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is inset 1 px at top and bottom, so the 6 px widget draws a 4 px track.
    const QRectF track = QRectF(rect()).adjusted(0, 1, 0, -1);
    painter.fillPath(capsulePath(track), withOpacity(Qt::white, 0.12));
    QRectF bar = track;
    if (m_fraction) {
        bar.setWidth(track.width() * *m_fraction);
    } else {
        const qreal width = track.width() * 0.3;
        const qreal travel = track.width() - width;
        // The segment is 30% of the track; `t` rises from 0 to 1 over the first half of the phase
        // and falls back over the second. At phase 0.25, `t` is 0.5 and the segment starts 35% of
        // the way along the track.
        const qreal t = m_phase < 0.5 ? m_phase * 2 : (1 - m_phase) * 2;
        bar = QRectF(track.left() + travel * t, track.top(), width, track.height());
    }
    // A fraction of 0 draws no bar, only the track.
    if (bar.width() > 0)
        painter.fillPath(capsulePath(bar), Brand::gold());
}

} // namespace dravelyn
