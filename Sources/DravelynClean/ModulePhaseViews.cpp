/*
 * Builds the widgets the module screen shows outside its results list. These are an idle view
 * whose Scan button and Return and Enter shortcuts emit scanRequested, a scanning view driven by
 * setProgress, a refused-folder view, and a done view that shows either a placeholder with the
 * summary or a list of failure cards. The cards come from three parts working together: a list
 * model, a delegate that measures and paints each card, and a tree view set up as a flat list that
 * gives the delegate the full viewport width. DoneView::summary turns the counts into text, and
 * DoneView::set picks which of its two halves is shown.
 */
#include "ModulePhaseViews.h"

#include "Accessibility.h"
#include "BrandLogo.h"
#include "FocusRing.h"
#include "ListRows.h"
#include "ModuleControls.h"
#include "ResultsList.h"
#include "SymbolIcon.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QHBoxLayout>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace dravelyn {

namespace {

// Builds a wrapping plain-text label in the given font and colour, so a name or path with angle
// brackets is never read as markup. The colour is set through the palette's WindowText role. With
// centred false the label keeps its default alignment.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, bool centred = true)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    if (centred)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A one-line label that cuts its text in the middle when it does not fit.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the whole text for later resizes and offers it in full as a tooltip, escaped so it is
    // not read as rich text. The shown text is then cut to the current width.
    void setFullText(const QString& text)
    {
        m_full = text;
        setToolTip(text.toHtmlEscaped());
        refresh();
    }
    // A zero minimum width lets the layout shrink the label below its text's width, which is what
    // makes the middle cut happen. The height stays the label's own.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Re-cuts the text after QLabel has taken the new size, so the cut always matches the width
    // just given.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    // ElideMiddle keeps both ends of the text visible, for a path its root and its file name. The
    // width is clamped at zero before measuring.
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width()))); }
    QString m_full;
};

// The widget centred in a row, as wide as the row allows up to its maximum
// width (a wrapping label then wraps at that width, not at its own hint).
QHBoxLayout* centred(QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // Expanding lets the widget grow with the row. A stretch factor of 1000 against the two side
    // stretches of 1 gives it nearly all the spare width until its maximum width stops it; after
    // that the side stretches split what is left evenly.
    widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

} // namespace

// ---------------------------------------------------------------------------
// Idle

IdleView::IdleView(ModuleKind kind, QWidget* parent) : QWidget(parent)
{
    // The stretches above and below keep the chip, both texts and the button together as one
    // block, centred vertically.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(new IconChip(symbol(kind), true, 72), 0, Qt::AlignHCenter);
    layout->addWidget(textLabel(title(kind), textStyleFont(TextStyle::title, QFont::Bold), Brand::ink()));
    layout->addWidget(textLabel(subtitle(kind), textStyleFont(TextStyle::title3), Brand::muted()));
    layout->addSpacing(4);
    m_scan = new BrandButton(QStringLiteral("magnifyingglass"), S::actionScan(), GoldButtonStyle{});
    m_scan->setAccessibleName(S::actionScan());
    m_scan->setLarge(true);
    // The header's Scan is the keyboard's stop: a second "Scan" in the same
    // screen would only be heard twice. Return presses this one, the pointer
    // too.
    m_scan->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_scan, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(m_scan, &QAbstractButton::clicked, this, &IdleView::scanRequested);
    // The default action of the window while this view is shown.
    m_return = new QShortcut(QKeySequence(Qt::Key_Return), this);
    m_enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    // Return and the keypad's Enter both emit scanRequested. WindowShortcut lets them fire
    // wherever focus is in the window, not only on this view.
    for (QShortcut* shortcut : {m_return, m_enter}) {
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &IdleView::scanRequested);
    }
}

// ---------------------------------------------------------------------------
// Scanning

ScanningView::ScanningView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(18);
    layout->addStretch(1);
    m_gem = new GemLogo;
    m_gem->setFixedSize(72, 72);
    layout->addWidget(m_gem, 0, Qt::AlignHCenter);
    m_bar = new GoldProgressBar;
    m_bar->setMinimumWidth(200);
    layout->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_phase = textLabel(QString(), textStyleFont(TextStyle::headline), Brand::ink());
    layout->addWidget(m_phase);
    // Long paths are cut in the middle so both ends stay readable. Its maximum width of 420 caps
    // how far the label grows inside the column.
    auto* path = new MiddleElidedLabel;
    path->setTextFormat(Qt::PlainText);
    path->setFont(textStyleFont(TextStyle::caption));
    path->setAlignment(Qt::AlignHCenter);
    path->setMaximumWidth(420);
    QPalette palette = path->palette();
    palette.setColor(QPalette::WindowText, Brand::muted());
    path->setPalette(palette);
    m_path = path;
    layout->addWidget(m_path, 0, Qt::AlignHCenter);
    m_count = textLabel(QString(), textStyleFont(TextStyle::caption), Brand::muted());
    layout->addWidget(m_count);
    layout->addStretch(1);
}

// Each call sets every part from one progress value. The path and count labels are hidden when
// there is nothing to show, rather than left holding stale text.
void ScanningView::setProgress(const ScanProgress& progress)
{
    m_bar->setFraction(progress.fractionCompleted);
    m_phase->setText(progress.phase);
    m_path->setVisible(progress.currentPath.has_value());
    if (progress.currentPath) {
        static_cast<MiddleElidedLabel*>(m_path)->setFullText(*progress.currentPath);
        // Asks for the path's own width plus 8, capped at 420 to match the maximum, so a short
        // path is not squeezed while a long one is cut. For example, a 300-pixel path asks for 308
        // and a 900-pixel one asks for 420.
        m_path->setMinimumWidth(
            std::min(420, QFontMetrics(m_path->font()).horizontalAdvance(*progress.currentPath) + 8));
    }
    // The count only appears from the first item found, so a scan that has found nothing yet shows
    // no count line.
    m_count->setVisible(progress.itemsFound >= 1);
    if (progress.itemsFound >= 1)
        m_count->setText(S::moduleItemsFound(progress.itemsFound));
}

// ---------------------------------------------------------------------------
// Placeholder

PlaceholderView::PlaceholderView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    layout->addStretch(1);
    // A starting symbol only; set() replaces both the symbol and the text.
    m_symbol = new SymbolView(QStringLiteral("checkmark.seal"), 52, Brand::gold());
    m_symbol->setSymbolOpacity(0.85);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_text = textLabel(QString(), textStyleFont(TextStyle::body), Brand::lavender());
    layout->addWidget(m_text);
    layout->addStretch(1);
}

void PlaceholderView::set(const QString& symbol, const QString& text)
{
    m_symbol->setName(symbol);
    m_text->setText(text);
}

// Read back from the widgets themselves, so both getters always match what is on screen.
QString PlaceholderView::symbol() const
{
    return m_symbol->name();
}

QString PlaceholderView::text() const
{
    return m_text->text();
}

// ---------------------------------------------------------------------------
// Needs access

NeedsAccessView::NeedsAccessView(QWidget* parent) : NeedsAccessView(S::actionScanAgain(), parent) {}

// The againText argument lets each screen word its own retry button; the one-argument constructor
// passes the scan-again string.
NeedsAccessView::NeedsAccessView(const QString& againText, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* lock = new SymbolView(QStringLiteral("lock.shield"), 52, Brand::gold());
    lock->setSymbolOpacity(0.9);
    layout->addWidget(lock, 0, Qt::AlignHCenter);
    layout->addWidget(textLabel(S::fdaTitle(), textStyleFont(TextStyle::title3, QFont::Bold), Brand::ink()));
    m_body = textLabel(QString(), textStyleFont(TextStyle::callout), Brand::lavender());
    m_body->setMaximumWidth(460);
    layout->addLayout(centred(m_body));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_folderButton = new BrandButton(QStringLiteral("folder"), S::fdaShowFolder(), GoldButtonStyle{});
    m_scanAgain = new BrandButton(againText, GhostButtonStyle{Brand::lavender()});
    buttons->addWidget(m_folderButton);
    buttons->addWidget(m_scanAgain);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // In place of the steps through a settings page that Linux does not
    // have: which folder was refused, once asked for.
    m_explanation = textLabel(QString(), textStyleFont(TextStyle::caption), Brand::muted());
    m_explanation->setMaximumWidth(460);
    m_explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_explanation->hide();
    layout->addLayout(centred(m_explanation));
    layout->addStretch(1);
    // Here the folder button is connected only to revealing the explanation under the buttons.
    connect(m_folderButton, &QAbstractButton::clicked, m_explanation, &QWidget::show);
    connect(m_scanAgain, &QAbstractButton::clicked, this, &NeedsAccessView::scanAgainRequested);
}

// Mail attachments get their own body text; every other module shares one.
void NeedsAccessView::set(ModuleKind kind, const std::filesystem::path& folder)
{
    set(kind == ModuleKind::mailAttachments ? S::fdaMailBody() : S::fdaBody(), folder);
}

// A new refusal hides the explanation again, so it reappears only when the folder button is
// pressed for this folder.
void NeedsAccessView::set(const QString& body, const std::filesystem::path& folder)
{
    m_body->setText(body);
    m_explanation->setText(S::fdaRefusedFolder(pathToText(folder)));
    m_explanation->hide();
}

// ---------------------------------------------------------------------------
// Failures

void FailureListModel::setFailures(std::vector<CleanFailure> failures)
{
    // A full reset, because the whole list is replaced at once.
    beginResetModel();
    m_failures = std::move(failures);
    endResetModel();
}

int FailureListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_failures.size());
}

QVariant FailureListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end answer an empty value instead of indexing past the vector.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CleanFailure& f = failure(index.row());
    switch (role) {
    // The row shows only the file name. The full path is left to the tooltip, and a screen reader
    // hears the name followed by the reason.
    case Qt::DisplayRole: return pathToText(f.url.filename());
    case Qt::AccessibleTextRole: return pathToText(f.url.filename()) + QStringLiteral(", ") + f.reason;
    case Qt::ToolTipRole: return pathToText(f.url);
    // Also drawn as the plain rows of the tool screens.
    case ListRows::DetailRole: return f.reason;
    case ListRows::SymbolRole: return QStringLiteral("exclamationmark.circle.fill");
    default: return {};
    }
}

namespace {
// The horizontal gap between each card and the list's edges, on both sides. cardHeight and paint
// must use the same value, or the measured and drawn text widths differ.
constexpr int kListInset = 4;
} // namespace

// Height is padding, one line of the name font, 2 pixels, the reason wrapped at the card's inner
// width, then padding again. At width 400 with the default look the reason wraps at 400 − 8 − 20 =
// 372 pixels. The text width never drops below 10, and the 100000 height only leaves the wrap
// unbounded.
int FailureDelegate::cardHeight(const QString& reason, int width) const
{
    const QFontMetrics name(textStyleFont(m_look.name));
    const QFontMetrics caption(textStyleFont(m_look.reason));
    const int textWidth = std::max(10, width - 2 * kListInset - 2 * m_look.padding);
    const QRect wrapped = caption.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, reason);
    return m_look.padding + name.height() + 2 + wrapped.height() + m_look.padding;
}

QSize FailureDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast relies on this delegate being used with a FailureListModel, as failureListView sets
    // it up.
    const auto* model = static_cast<const FailureListModel*>(index.model());
    // Measured at the width the card is drawn at: the list's, not a column's.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    // Adds the gap below the card to the card's height. The width of 1 leaves horizontal size to
    // the view, whose drawRow spans the viewport anyway.
    return {1, cardHeight(model->failure(index.row()).reason, width) + m_look.spacing};
}

void FailureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const FailureListModel*>(index.model());
    const CleanFailure& f = model->failure(index.row());
    const QRect row = option.rect;
    // The card fills its row less the gap, so that the gaps are even.
    const QRect card(row.left() + kListInset, row.top(), row.width() - 2 * kListInset,
                     std::max(0, row.height() - m_look.spacing));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(continuousRoundedRect(card, 8), withOpacity(Qt::white, 0.05));
    const QFont nameFont = textStyleFont(m_look.name);
    const QFontMetrics name(nameFont);
    const int padding = m_look.padding;
    const QRect text = card.adjusted(padding, padding, -padding, -padding);
    painter->setFont(nameFont);
    painter->setPen(Brand::ink());
    // The name is one line cut at the right. The reason below it starts 2 pixels lower and wraps,
    // the same layout cardHeight measured.
    painter->drawText(QRect(text.left(), text.top(), text.width(), name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      name.elidedText(pathToText(f.url.filename()), Qt::ElideRight, text.width()));
    painter->setFont(textStyleFont(m_look.reason));
    painter->setPen(Brand::muted());
    painter->drawText(QRect(text.left(), text.top() + name.height() + 2, text.width(), 100000),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, f.reason);
    // drawRow sets State_HasFocus only on the current row while the list has focus, so at most one
    // ring is drawn. The ring is inset by one pixel so its line stays inside the card.
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        painter->setPen(QPen(FocusRing::color(), FocusRing::lineWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(continuousRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 8));
    }
    painter->restore();
}

namespace {

// A flat list of painted cards, scrolled a card at a time, so that a long
// list of failures never measures every card.
class FailureListView : public QTreeView {
public:
    FailureListView()
    {
        // Turns the tree into a flat, unselectable list: no header, no expansion arrows, no
        // indentation, and rows of varying height because each card wraps its reason.
        setHeaderHidden(true);
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setIndentation(0);
        setUniformRowHeights(false);
        setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // StrongFocus lets Tab and clicks reach the list, so the keyboard can move between cards
        // and the focus ring can show.
        setFocusPolicy(Qt::StrongFocus);
        styleDarkList(this);
        // A reader meets the failures as a list and hears the one it enters on.
        Accessibility::readAsList(this);
        Accessibility::sayCurrentRowOnEntry(this);
    }

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        // The tree's own news counts a header row the reader's list has not.
        QAbstractItemView::currentChanged(current, previous);
        Accessibility::rowFocused(this);
    }
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Bypasses the tree's own row drawing. The row is widened to the viewport from x 0, so the
        // card is as wide as the width sizeHint measured at.
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
        // The style's focus flag is replaced by the view's own test, so the ring follows the
        // current index only while the list has focus.
        if (hasFocus() && currentIndex() == index)
            rowOption.state |= QStyle::State_HasFocus;
        else
            rowOption.state &= ~QStyle::State_HasFocus;
        // itemDelegateForIndex falls back to the view's delegate, the FailureDelegate set in
        // failureListView.
        itemDelegateForIndex(index)->paint(painter, rowOption, index);
    }
};

} // namespace

QTreeView* failureListView(FailureListModel* model, FailureDelegate::Look look)
{
    auto* list = new FailureListView;
    list->setAccessibleName(S::cleanFailuresListName());
    list->setModel(model);
    // The delegate is parented to the list and goes with it. The model is not reparented, so it
    // stays with whoever created it.
    list->setItemDelegate(new FailureDelegate(look, list));
    return list;
}

// ---------------------------------------------------------------------------
// Done

QString DoneView::summary(ModuleKind kind, qint64 reclaimed, qint64 removed, qint64 deleted, qint64 deletedBytes)
{
    // Clamping keeps deletions within the totals: deleted is clamped to 0..removed and
    // deletedBytes to 0..reclaimed, and the rest is what moved to the Trash. For example, removed
    // 5, deleted 2, reclaimed 10 MB and deletedBytes 4 MB give 3 moved of 6 MB, followed by an
    // also-deleted part for 2 items of 4 MB.
    deleted = std::clamp<qint64>(deleted, 0, removed);
    deletedBytes = std::clamp<qint64>(deletedBytes, 0, reclaimed);
    const qint64 moved = removed - deleted;
    const QString deletedSize = ByteFormatter::string(deletedBytes);
    // When everything removed was deleted for good, only the deleted message is returned. With
    // nothing deleted and nothing moved, the moved wording is used with a count of zero.
    if (deleted >= 1 && moved == 0)
        return S::moduleDoneDeleted(deletedSize, deleted);
    const QString size = ByteFormatter::string(reclaimed - deletedBytes);
    // Mail attachments have their own moved wording; every other kind uses the smart-scan summary.
    QString text = kind == ModuleKind::mailAttachments ? S::moduleDoneMail(size, moved) : S::smartDoneSummary(size, moved);
    if (deleted >= 1)
        text += S::moduleDoneAlsoDeleted(deletedSize, deleted);
    return text;
}

// Both halves sit in one layout; set() shows one and hides the other.
DoneView::DoneView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new PlaceholderView;
    layout->addWidget(m_placeholder);

    m_withFailures = new QWidget;
    auto* column = new QVBoxLayout(m_withFailures);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(14);
    column->addStretch(1);
    column->addSpacing(20);
    m_symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 46, Color::hex(u"F0A0A0"));
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_summary = textLabel(QString(), textStyleFont(TextStyle::body), Brand::lavender());
    column->addWidget(m_summary);
    m_title = textLabel(QString(), textStyleFont(TextStyle::headline), Brand::ink());
    column->addWidget(m_title);
    m_failures = new FailureListModel(this);
    m_list = failureListView(m_failures);
    // The list is kept between 60 and 260 pixels high, so a long list of failures scrolls inside
    // the column instead of pushing the summary away.
    m_list->setMaximumHeight(260);
    m_list->setMinimumHeight(60);
    column->addWidget(m_list);
    column->addSpacing(20);
    column->addStretch(1);
    layout->addWidget(m_withFailures);
}

// isHidden tests only this widget's own flag, so the answer holds even before the DoneView itself
// is shown.
bool DoneView::showsFailures() const
{
    return !m_withFailures->isHidden();
}

void DoneView::set(ModuleKind kind, qint64 reclaimed, qint64 removed, const std::vector<CleanFailure>& failures,
                   qint64 deleted, qint64 deletedBytes)
{
    // The summary text is built the same way whether or not there were failures.
    const QString text = summary(kind, reclaimed, removed, deleted, deletedBytes);
    if (failures.empty()) {
        m_placeholder->set(QStringLiteral("checkmark.circle.fill"), text);
        m_placeholder->show();
        m_withFailures->hide();
        // The model is emptied too, so cards from an earlier cleanup are not kept.
        m_failures->setFailures({});
        return;
    }
    m_placeholder->hide();
    m_withFailures->show();
    // When nothing was removed at all, a full-opacity warning triangle is shown. Otherwise a gold
    // circle is shown, since part of the cleanup went through.
    if (removed == 0) {
        m_symbol->setName(QStringLiteral("exclamationmark.triangle.fill"));
        m_symbol->setTint(Color::hex(u"F0A0A0"));
        m_symbol->setSymbolOpacity(1);
    } else {
        m_symbol->setName(QStringLiteral("exclamationmark.circle.fill"));
        m_symbol->setTint(Brand::gold());
        m_symbol->setSymbolOpacity(0.9);
    }
    // The summary line shows only when at least one item was removed.
    m_summary->setVisible(removed >= 1);
    m_summary->setText(text);
    // The title carries the failure count; the cards themselves come from the model.
    m_title->setText(S::cleanFailuresTitle(qint64(failures.size())));
    m_failures->setFailures(failures);
}

} // namespace dravelyn
