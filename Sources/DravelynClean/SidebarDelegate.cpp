/*
 * Lays out and paints the sidebar's rows, each drawn from a SidebarRow that the item's rowRole
 * indexes. geometry() is the single layout routine, giving fonts, colours and rects by row type. A
 * section header is a bold caption. A module row has a title over a subtitle and an optional
 * badge, and any other type is one line beside a symbol. sizeHint(), paint() and cutTexts() all
 * call geometry(), so measured height, drawn text and tooltip agree on what fits. helpEvent()
 * turns the texts cut short at the present width into the row's tooltip.
 */
#include "SidebarDelegate.h"

#include "ContentView.h"
#include "ElidedLabel.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace dravelyn {

namespace {

// The layout constants shared by every row type; geometry() builds each rect from them.
constexpr int kMargin = 8;      // left and right of every row
constexpr int kSymbolFrame = 20; // the column the symbol is centred in
constexpr int kGap = 8;         // between the symbol and the texts, and before the badge
constexpr qreal kSymbolPoints = 14;
constexpr int kBadgePadding = 10; // either side of the badge's text

QColor primaryText() { return Brand::ink(); }
QColor secondaryText() { return withOpacity(Brand::ink(), 0.55); }

// Rounded up so a row is never shorter than its symbol.
int symbolHeight() { return int(std::ceil(symbolSide(kSymbolPoints))); }

// The height of a line of text in `font`, rounded up as a label's is.
int lineHeight(const QFont& font) { return int(std::ceil(QFontMetricsF(font).height())); }

// Top and bottom padding of a row, by its type.
int topPadding(SidebarRow::Type type) { return type == SidebarRow::Type::sectionHeader ? 14 : 6; }
// A section header gets 14 above and 4 below, which sets it apart from the rows above and close to
// those under it. Other rows get 6 each side.
int bottomPadding(SidebarRow::Type type) { return type == SidebarRow::Type::sectionHeader ? 4 : 6; }

void drawLine(QPainter& painter, const QRect& box, const QFont& font, const QColor& color, const QString& text)
{
    // A zero or negative width draws nothing at all, rather than an elided stub.
    if (box.width() <= 0)
        return;
    painter.setFont(font);
    painter.setPen(color);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace

struct SidebarDelegate::Geometry {
    QFont titleFont;
    QFont subtitleFont;
    QFont badgeFont;
    QColor titleColor;
    QColor symbolTint;
    // Empty rects mark absent parts, and paint() tests isEmpty() before drawing each.
    QRectF symbol; // empty: no symbol
    QRect title;
    QRect subtitle; // empty: no subtitle
    QRect badge;    // empty: no badge
};

SidebarDelegate::SidebarDelegate(const std::vector<SidebarRow>& rows, QObject* parent)
    : QStyledItemDelegate(parent), m_rows(rows)
{
}

const SidebarRow* SidebarDelegate::rowOf(const QModelIndex& index) const
{
    bool ok = false;
    const int row = index.data(rowRole).toInt(&ok);
    // A missing, non-integer or out-of-range rowRole yields nullptr, and every caller then falls
    // back or draws only the background.
    if (!ok || row < 0 || std::size_t(row) >= m_rows.size())
        return nullptr;
    return &m_rows[std::size_t(row)];
}

SidebarDelegate::Geometry SidebarDelegate::geometry(const SidebarRow& row, const QString& badge, const QRect& rect) const
{
    using T = SidebarRow::Type;
    Geometry g;
    const int left = rect.left() + kMargin;
    const int right = rect.left() + rect.width() - kMargin;
    const int top = rect.top() + topPadding(row.type);
    // Clamped, so sizeHint's zero-height rect gives zero height rather than a negative one.
    const int height = std::max(0, rect.height() - topPadding(row.type) - bottomPadding(row.type));
    g.titleColor = primaryText();

    // Headers have no symbol: the title takes the whole inner width.
    if (row.type == T::sectionHeader) {
        g.titleFont = textStyleFont(TextStyle::caption, QFont::Bold);
        g.titleColor = secondaryText();
        g.title = QRect(left, top, right - left, height);
        return g;
    }

    const qreal side = symbolSide(kSymbolPoints);
    // The symbol is centred in the 20-point column and in the content height. With a left of 8,
    // for example, its centre sits at x 18.
    g.symbol = QRectF(left + kSymbolFrame / 2.0 - side / 2, top + height / 2.0 - side / 2, side, side);
    const int textLeft = left + kSymbolFrame + kGap;
    if (row.type != T::module) {
        g.titleFont = textStyleFont(TextStyle::body, row.semibold ? QFont::DemiBold : QFont::Normal);
        // Only a label row marked symbolGold gets a gold symbol. Other non-module rows use the
        // text colour.
        g.symbolTint = row.type == T::label && row.symbolGold ? Brand::gold() : primaryText();
        // A top-level row keeps a little room at its end.
        const int end = right - (row.type == T::topRow ? 4 : 0);
        g.title = QRect(textLeft, top, end - textLeft, height);
        return g;
    }

    g.titleFont = textStyleFont(TextStyle::body);
    g.subtitleFont = textStyleFont(TextStyle::caption);
    g.symbolTint = Brand::gold();
    const int titleHeight = lineHeight(g.titleFont);
    const int subtitleHeight = lineHeight(g.subtitleFont);
    // Title and subtitle stack with a 1-point gap and are centred together. For example, height 40
    // with lines of 17 and 14 gives (40-32)/2 = 4 below top.
    const int textTop = top + std::max(0, (height - titleHeight - 1 - subtitleHeight) / 2);
    const int textRight = right - 4;
    g.title = QRect(textLeft, textTop, textRight - textLeft, titleHeight);
    g.subtitle = QRect(textLeft, textTop + titleHeight + 1, textRight - textLeft, subtitleHeight);
    if (badge.isEmpty())
        return g;

    g.badgeFont = textStyleFont(TextStyle::caption2, QFont::DemiBold);
    const QSize size(QFontMetrics(g.badgeFont).horizontalAdvance(badge) + 2 * kBadgePadding,
                     lineHeight(g.badgeFont) + 4);
    // The right edge left for text beside the badge: the badge, 4 points of space and the gap.
    const int besideBadge = right - size.width() - 4 - kGap;
    // The badge starts right-aligned and centred in the row's height.
    g.badge = QRect(right - size.width(), top + (height - size.height()) / 2, size.width(), size.height());
    // The module's name keeps its room: where it would be cut beside the
    // badge, the badge goes down beside the subtitle, which gives way.
    const bool titleFits = QFontMetrics(g.titleFont).horizontalAdvance(row.title) <= besideBadge - textLeft;
    if (titleFits) {
        g.title.setRight(besideBadge - 1);
    } else {
        const int middle = g.subtitle.center().y();
        // Centred on the subtitle, but kept inside the row's bottom and never above the title's
        // bottom edge, so it cannot cover the title.
        const int badgeTop = std::min(middle - size.height() / 2, rect.bottom() + 1 - size.height());
        g.badge.moveTop(std::max(badgeTop, g.title.bottom() + 1));
    }
    // The subtitle gives way to the badge in both cases.
    g.subtitle.setRight(besideBadge - 1);
    return g;
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A row with a widget of its own is as tall as the widget says.
    if (const QVariant own = index.data(Qt::SizeHintRole); own.isValid())
        return own.toSize();
    const SidebarRow* row = rowOf(index);
    if (!row)
        return QStyledItemDelegate::sizeHint(option, index);
    // A nominal 1000-wide, zero-high rect is enough, because only heights are read from the
    // result.
    const Geometry g = geometry(*row, index.data(badgeRole).toString(), QRect(0, 0, 1000, 0));
    int contents = lineHeight(g.titleFont);
    if (row->type == SidebarRow::Type::module)
        contents += 1 + lineHeight(g.subtitleFont);
    // Non-header rows are at least as tall as the symbol and the badge.
    if (row->type != SidebarRow::Type::sectionHeader)
        contents = std::max({contents, symbolHeight(), g.badge.height()});
    // Rows take the list's width (a wider hint would push the badges out of
    // sight); only their height comes from their contents.
    return {1, topPadding(row->type) + contents + bottomPadding(row->type)};
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box(option.rect);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    // A selected row is filled whether or not it is enabled, and hover shows only on enabled rows.
    if (option.state & QStyle::State_Selected)
        painter->fillPath(shape, withOpacity(Brand::gold(), 56 / 255.0));
    else if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver))
        painter->fillPath(shape, QColor(255, 255, 255, 14));
    // The row with the keyboard focus wears the focus ring.
    if (option.state & QStyle::State_HasFocus) {
        QPainterPath inside;
        inside.addRoundedRect(box.adjusted(2, 2, -2, -2), 4, 4);
        // The ring is the rounded row minus a rect inset by 2, so it is 2 points wide.
        painter->fillPath(shape.subtracted(inside), Brand::gold());
    }

    const SidebarRow* row = rowOf(index);
    // A row with its own widget still gets background and focus ring, but no contents.
    if (!row || index.data(Qt::SizeHintRole).isValid()) {
        painter->restore();
        return;
    }
    const QString badge = index.data(badgeRole).toString();
    const Geometry g = geometry(*row, badge, option.rect);
    if (!g.symbol.isEmpty())
        paintSymbol(*painter, row->symbol, g.symbol, g.symbolTint);
    drawLine(*painter, g.title, g.titleFont, g.titleColor, row->title);
    if (!g.subtitle.isEmpty())
        drawLine(*painter, g.subtitle, g.subtitleFont, secondaryText(), row->subtitle);
    if (!g.badge.isEmpty()) {
        QPainterPath pill;
        pill.addRoundedRect(QRectF(g.badge), 8, 8);
        painter->fillPath(pill, withOpacity(Brand::gold(), 38 / 255.0));
        painter->setFont(g.badgeFont);
        painter->setPen(Brand::gold());
        painter->drawText(g.badge, Qt::AlignCenter | Qt::TextSingleLine, badge);
    }
    painter->restore();
}

QString SidebarDelegate::cutTexts(const QModelIndex& index, int width) const
{
    const SidebarRow* row = rowOf(index);
    if (!row || index.data(Qt::SizeHintRole).isValid())
        return {};
    // Height 100 is arbitrary, because only the widths of the title and subtitle boxes matter for
    // cutting.
    const Geometry g = geometry(*row, index.data(badgeRole).toString(), QRect(0, 0, width, 100));
    QStringList cut;
    const auto check = [&cut](const QString& text, const QFont& font, const QRect& box) {
        // A text counts as cut when eliding changes it. A negative box width is clamped to 0, so
        // any non-empty text counts as cut.
        if (!text.isEmpty() && QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(box.width(), 0)) != text)
            cut << text;
    };
    check(row->title, g.titleFont, g.title);
    if (row->type == SidebarRow::Type::module)
        check(row->subtitle, g.subtitleFont, g.subtitle);
    return cut.join(QLatin1Char('\n'));
}

bool SidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString cut = cutTexts(index, option.rect.width());
    // Returning true in both branches keeps the base tooltip away. With nothing cut, a tooltip
    // left from another row is hidden.
    if (cut.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), plainToolTip(cut), view->viewport(), option.rect);
    return true;
}

} // namespace dravelyn
