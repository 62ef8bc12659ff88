/*
 * Draws the rows of the plain lists and builds the view that shows them. Each row takes its parts
 * from model roles: a file icon or a symbol, a trailing amount that narrows the text area, a name
 * over an optional detail, a separator and a focus outline. listView() sets up the view with no
 * selection and a transparent background, and adds the shared scroll-bar look.
 */
#include "ListRows.h"

#include "Accessibility.h"

#include "RowIcon.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace dravelyn::ListRows {

namespace {

constexpr int kPaddingH = 18;
constexpr int kPaddingV = 4;
constexpr int kIconSide = 22;
constexpr int kIconGap = 10;
constexpr int kTrailingGap = 12;

QFont nameFont() { return textStyleFont(TextStyle::body); }
QFont detailFont() { return textStyleFont(TextStyle::caption2); }
QFont trailingFont() { return textStyleFont(TextStyle::callout, QFont::DemiBold); }

// A hairline drawn across its whole width.
class Divider : public QWidget {
public:
    Divider()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(Qt::white, 0.08));
    }
};

} // namespace

int Delegate::rowHeight()
{
    // Room is always made for the detail line, so rows with and without one share a height. This
    // is what setUniformItemSizes in listView relies on.
    const int texts = QFontMetrics(nameFont()).height() + 1 + QFontMetrics(detailFont()).height();
    // Example: a name font 17 high and a detail font 13 high give 31, which is taller than the
    // 22-pixel icon, so the height is 31 + 8 + 4 = 43.
    return std::max(texts, kIconSide) + 2 * kPaddingV + 4;
}

QSize Delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // A width of 200 stands in when the option has no width yet, as when sizes are asked before
    // layout.
    return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight()};
}

void Delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QRect row = option.rect;
    const QRect inner = row.adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV);

    // Icon: the file's own by its type when the row is a file, else the symbol.
    const QRectF icon(inner.left(), inner.center().y() - kIconSide / 2.0, kIconSide, kIconSide);
    const QVariant file = index.data(FilePathRole);
    if (file.isValid()) {
        // The path arrives as raw bytes and is turned into a path byte for byte, with no text
        // decoding.
        const QByteArray bytes = file.toByteArray();
        const RowIcon rowIcon{std::filesystem::path(std::string(bytes.constData(), std::size_t(bytes.size()))),
                              false, kIconSide, index.data(IsFolderRole).toBool()};
        // Without a thumbnail the cache is never asked for anything.
        rowIcon.paint(*painter, icon.topLeft(), ThumbnailCache::shared());
    } else {
        const QString symbol = index.data(SymbolRole).toString();
        // Symbols whose names start with "folder" are tinted gold at 90%, and every other symbol
        // is lavender.
        const bool folder = symbol.startsWith(QLatin1String("folder"));
        paintSymbol(*painter, symbol, icon, folder ? withOpacity(Brand::gold(), 0.9) : Brand::lavender());
    }

    // Trailing amount.
    int textRight = inner.right();
    const QString trailing = index.data(TrailingRole).toString();
    if (!trailing.isEmpty()) {
        const QFontMetrics metrics(trailingFont());
        const int width = metrics.horizontalAdvance(trailing);
        painter->setFont(trailingFont());
        painter->setPen(Brand::gold());
        painter->drawText(QRect(inner.right() - width, inner.top(), width, inner.height()),
                          Qt::AlignRight | Qt::AlignVCenter, trailing);
        // The name and detail lose the trailing text's width plus a 12-pixel gap, so they never
        // run under the amount.
        textRight -= width + kTrailingGap;
    }

    // Name over its detail, centred as a block.
    const int textLeft = inner.left() + kIconSide + kIconGap;
    // Clamped at zero so a very wide amount leaves an empty text area rather than a negative one.
    const int textWidth = std::max(0, textRight - textLeft);
    const QString detail = index.data(DetailRole).toString();
    const QFontMetrics nameMetrics(nameFont());
    const QFontMetrics detailMetrics(detailFont());
    // The block's height counts the detail only when there is one, so a lone name is centred on
    // its own.
    const int block = nameMetrics.height() + (detail.isEmpty() ? 0 : 1 + detailMetrics.height());
    int y = inner.center().y() - block / 2;
    painter->setFont(nameFont());
    painter->setPen(Brand::ink());
    painter->drawText(QRect(textLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth));
    if (!detail.isEmpty()) {
        y += nameMetrics.height() + 1;
        painter->setFont(detailFont());
        painter->setPen(Brand::muted());
        painter->drawText(QRect(textLeft, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          detailMetrics.elidedText(detail, Qt::ElideRight, textWidth));
    }

    // Separator, and the keyboard's place in the list.
    painter->fillRect(QRect(row.left() + kPaddingH, row.bottom(), row.width() - 2 * kPaddingH, 1),
                      withOpacity(Qt::white, 0.08));
    // Because the view selects nothing, this outline is the only mark of the keyboard's current
    // row.
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        painter->setPen(QPen(withOpacity(Brand::gold(), 0.8), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(continuousRoundedRect(QRectF(row).adjusted(4, 1.5, -4, -1.5), 6));
    }
    painter->restore();
}

QListView* listView(QAbstractItemModel* model, QStyledItemDelegate* delegate)
{
    auto* view = new QListView;
    view->setModel(model);
    // Parenting the delegate to the view hands its lifetime to the view.
    delegate->setParent(view);
    view->setItemDelegate(delegate);
    view->setUniformItemSizes(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setAttribute(Qt::WA_MacShowFocusRect, false);
    Accessibility::sayCurrentRowOnEntry(view);
    view->viewport()->setAutoFillBackground(false);
    // The transparent background and the scroll-bar style are applied together so the list shows
    // whatever is painted behind it.
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: none; }")
                        + scrollBarStyle());
    return view;
}

QWidget* divider()
{
    return new Divider;
}

QString scrollBarStyle()
{
    // The arrow buttons are collapsed to zero height and the track is left unpainted, so only the
    // rounded handle shows.
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 50); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
}

} // namespace dravelyn::ListRows
