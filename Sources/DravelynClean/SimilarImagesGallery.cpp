/*
 * Shows groups of similar pictures as a grid of cards in a list view. GalleryModel flattens the
 * view model's filtered groups into lines, one header, as many cell lines as the column count
 * needs, and one footer per group. The column count comes from the viewport width. GalleryDelegate
 * paints each line, including its slice of the group's rounded card, and turns clicks into toggles
 * or previews. GalleryView keeps the current picture as a position, an index into the view model's
 * items. placeOf() and positionAt() convert that position to and from a row and cell, for keys,
 * focus ring, accessibility and context menu.
 */
#include "SimilarImagesGallery.h"

#include "FileManager.h"
#include "FocusRing.h"
#include "GalleryAccessible.h"
#include "ItemRow.h"
#include "QuickLook.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace dravelyn {

namespace {

// A line takes the list's whole width; the view's rect is the line's.
QRect lineRect(const QStyleOptionViewItem& option)
{
    // option.rect can be narrower than the list, so the line is rebuilt from x 0 across the
    // viewport's width. The card and cell layout depend on that full width.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return QRect(0, option.rect.top(), view ? view->viewport()->width() : option.rect.width(), option.rect.height());
}

const QColor& red()
{
    static const QColor color = Color::hex(u"E5604E");
    return color;
}

const QColor& mint()
{
    static const QColor color = Color::hex(u"6EE7B7");
    return color;
}

} // namespace

// A selected item gets a 2-point red border and a filled check, with no keep badge. An unselected
// one in a group gets a mint border, and any other a faint white one. Both unselected cases show
// an empty circle and the keep badge.
ImageCellLook imageCellLook(const CleanableItem& item)
{
    if (item.isSelected)
        return {red(), 2, QStringLiteral("checkmark.circle.fill"), red(), false};
    if (item.groupID)
        return {mint(), 1.5, QStringLiteral("circle"), Qt::white, true};
    return {withOpacity(Qt::white, 0.12), 1.5, QStringLiteral("circle"), Qt::white, true};
}

// ---------------------------------------------------------------------------
// Model

GalleryModel::GalleryModel(std::shared_ptr<ModuleViewModel> model, QObject* parent)
    : QAbstractListModel(parent), m_model(std::move(model))
{
    // New groups change the lines themselves, so the model is reset rather than updated.
    connect(m_model.get(), &ModuleViewModel::groupsChanged, this, [this] {
        beginResetModel();
        rebuild();
        endResetModel();
    });
    // A selection change alters only how cells look, so every line is repainted without a reset.
    connect(m_model.get(), &ModuleViewModel::selectionChanged, this, [this] {
        if (!m_lines.empty())
            emit dataChanged(index(0), index(int(m_lines.size()) - 1));
    });
    rebuild();
}

int GalleryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

const ResultGroup& GalleryModel::group(int index) const
{
    // Line group numbers index filteredGroups() as it was at the last rebuild().
    return m_model->filteredGroups()[std::size_t(index)];
}

int GalleryModel::positionAt(int row, int cell) const
{
    if (row < 0 || row >= int(m_lines.size()))
        return -1;
    const Line& l = m_lines[std::size_t(row)];
    // Header, footer and out-of-range requests give -1, which callers treat as no picture.
    if (l.kind != LineKind::cells || cell < 0 || cell >= l.count)
        return -1;
    // A group's positions map each cell to an index into the view model's items.
    return group(l.group).positions[std::size_t(l.first + cell)];
}

GalleryModel::CellPlace GalleryModel::placeOf(int position) const
{
    // A linear scan over every cell line. A position not on any line gives the default CellPlace,
    // whose row callers test for being below zero.
    for (std::size_t row = 0; row < m_lines.size(); ++row) {
        const Line& l = m_lines[row];
        if (l.kind != LineKind::cells)
            continue;
        const std::vector<int>& positions = group(l.group).positions;
        for (int cell = 0; cell < l.count; ++cell)
            if (positions[std::size_t(l.first + cell)] == position)
                return {int(row), cell};
    }
    return {};
}

QVariant GalleryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_lines.size()))
        return {};
    const Line& l = m_lines[std::size_t(index.row())];
    const ResultGroup& g = group(l.group);
    // The header reads its title, and for accessibility it adds the group's total size.
    if (l.kind == LineKind::header) {
        if (role == Qt::DisplayRole)
            return g.title;
        if (role == Qt::AccessibleTextRole)
            return g.title + QStringLiteral(", ") + ByteFormatter::string(g.totalBytes);
        return {};
    }
    // Footers, and any other role on a cell line, have no data.
    if (l.kind != LineKind::cells || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // A line of cells reads as its pictures, each with its state.
    QStringList cells;
    for (int cell = 0; cell < l.count; ++cell) {
        const int position = g.positions[std::size_t(l.first + cell)];
        // Display text joins the plain names, while accessible text gives each picture's name,
        // size and keep state.
        cells << (role == Qt::AccessibleTextRole ? cellText(position)
                                                 : m_model->items()[std::size_t(position)].name());
    }
    return cells.join(QStringLiteral("; "));
}

QString GalleryModel::cellText(int position) const
{
    const CleanableItem& item = m_model->items()[std::size_t(position)];
    // Only unselected items get the keep action's text appended.
    return item.name() + QStringLiteral(", ") + ByteFormatter::string(item.size)
        + (item.isSelected ? QString() : QStringLiteral(", ") + S::actionKeep());
}

Qt::ItemFlags GalleryModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= int(m_lines.size()))
        return Qt::NoItemFlags;
    // Only cell lines are enabled.
    return m_lines[std::size_t(index.row())].kind == LineKind::cells ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void GalleryModel::setWidth(int width)
{
    if (width == m_width)
        return;
    m_width = width;
    // inner is the width inside the outer margins and card padding, never less than one minimum
    // cell. n cells need n minimum widths plus n-1 spacings, and adding one spacing to inner
    // before dividing solves for n. cellWidth then shares the leftover among the columns.
    const int inner = std::max(kMinCell, width - 2 * kOuter - 2 * kPadding);
    const int columns = std::max(1, (inner + kCellSpacing) / (kMinCell + kCellSpacing));
    m_cellWidth = (inner - (columns - 1) * kCellSpacing) / columns;
    // A new column count reflows the cells into different lines, so the model resets. The same
    // count with a new width only widens cells, so a repaint suffices.
    if (columns != m_columns) {
        m_columns = columns;
        beginResetModel();
        rebuild();
        endResetModel();
    } else if (!m_lines.empty()) {
        emit dataChanged(index(0), index(int(m_lines.size()) - 1));
    }
}

void GalleryModel::rebuild()
{
    m_lines.clear();
    const std::vector<ResultGroup>& groups = m_model->filteredGroups();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Each group gives a header, one cell line per column-full of pictures, and a footer. For
        // example, 7 pictures in 3 columns give cell lines starting at 0, 3 and 6 with counts 3, 3
        // and 1, and only the last is flagged lastCells.
        m_lines.push_back(Line{LineKind::header, int(g), 0, 0, false});
        const int count = int(groups[g].positions.size());
        for (int first = 0; first < count; first += m_columns)
            m_lines.push_back(Line{LineKind::cells, int(g), first, std::min(m_columns, count - first),
                                   first + m_columns >= count});
        m_lines.push_back(Line{LineKind::footer, int(g), 0, 0, false});
    }
}

int GalleryModel::lineHeight(int row) const
{
    const Line& l = m_lines[std::size_t(row)];
    switch (l.kind) {
    // The first header adds the outer margin above the first card. Cell lines add spacing except
    // after a group's last. A footer ends with the outer margin after the last card and a gap
    // between cards otherwise.
    case LineKind::header: return (row == 0 ? kOuter : 0) + kPadding + kHeaderHeight;
    case LineKind::cells: return kCellHeight + (l.lastCells ? 0 : kCellSpacing);
    case LineKind::footer: return kPadding + (row + 1 == int(m_lines.size()) ? kOuter : kGap);
    }
    return kCellHeight;
}

// ---------------------------------------------------------------------------
// Delegate

GalleryDelegate::GalleryDelegate(GalleryModel* model, ThumbnailCache* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_thumbnails(thumbnails)
{
}

QSize GalleryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Width 1, so lines take the list's width while only their height comes from the model.
    return {1, m_model->lineHeight(index.row())};
}

GalleryDelegate::CellLayout GalleryDelegate::cellLayout(const QRect& line, int cell) const
{
    CellLayout parts;
    // Cell x is the line's left, the outer margin and padding, then one cell width plus spacing
    // per earlier cell.
    const int left = line.left() + GalleryModel::kOuter + GalleryModel::kPadding
        + cell * (m_model->cellWidth() + GalleryModel::kCellSpacing);
    parts.cell = QRect(left, line.top(), m_model->cellWidth(), GalleryModel::kCellHeight);
    // The square image is centred horizontally in the cell and sits at the line's top.
    parts.image = QRect(left + (m_model->cellWidth() - GalleryModel::kImage) / 2, line.top(), GalleryModel::kImage,
                        GalleryModel::kImage);
    // The check button is a square on the image's top-left corner, the 15-point symbol plus 10.
    const int check = int(symbolSide(15)) + 10;
    parts.check = QRect(parts.image.left(), parts.image.top(), check, check);
    // The size text sits 5 below the image and the name 2 below that, each 14 high.
    parts.size = QRect(left, parts.image.bottom() + 1 + 5, m_model->cellWidth(), 14);
    parts.name = QRect(left, parts.size.bottom() + 1 + 2, m_model->cellWidth(), 14);
    return parts;
}

int GalleryDelegate::cellAt(const QRect& line, int row, const QPoint& point) const
{
    const GalleryModel::Line& l = m_model->line(row);
    if (l.kind != GalleryModel::LineKind::cells)
        return -1;
    for (int cell = 0; cell < l.count; ++cell)
        if (cellLayout(line, cell).cell.contains(point))
            return cell;
    return -1;
}

void GalleryDelegate::paintCard(QPainter& painter, const QRect& line, int row) const
{
    // The card runs from its header line to its foot; each line draws its
    // own slice of it, and the parts beyond the line are clipped away.
    const GalleryModel::Line& l = m_model->line(row);
    // Only the header line holds the card's real top and only the footer its real bottom. Other
    // lines push the edge 1000 beyond themselves, so the rounded corners fall outside the clip and
    // the middle slices join into straight sides.
    const int top = l.kind == GalleryModel::LineKind::header ? line.top() + (row == 0 ? GalleryModel::kOuter : 0)
                                                             : line.top() - 1000;
    const int bottom = l.kind == GalleryModel::LineKind::footer ? line.top() + GalleryModel::kPadding
                                                                : line.bottom() + 1000;
    // Half-point insets keep a thin outline on pixel centres.
    const QRectF card(line.left() + GalleryModel::kOuter + 0.5, top + 0.5,
                      line.width() - 2 * GalleryModel::kOuter - 1, bottom - top - 1);
    const BrandCard::Look look = BrandCard::look(false);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(line);
    const QPainterPath shape = continuousRoundedRect(card, 16);
    painter.fillPath(shape, look.fill);
    painter.setPen(QPen(look.outline, look.outlineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void GalleryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const GalleryModel::Line& l = m_model->line(row);
    const QRect line = lineRect(option);
    paintCard(*painter, line, row);
    // A footer draws only the bottom of its card.
    if (l.kind == GalleryModel::LineKind::footer)
        return;
    const ResultGroup& g = m_model->group(l.group);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const int inner = line.left() + GalleryModel::kOuter + GalleryModel::kPadding;
    const int innerRight = line.right() + 1 - GalleryModel::kOuter - GalleryModel::kPadding;
    if (l.kind == GalleryModel::LineKind::header) {
        const int top = line.top() + (row == 0 ? GalleryModel::kOuter : 0) + GalleryModel::kPadding;
        const QString size = ByteFormatter::string(g.totalBytes);
        const QFont sizeFont = textStyleFont(TextStyle::caption, QFont::DemiBold);
        const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
        painter->setFont(sizeFont);
        painter->setPen(Brand::gold());
        // The size is drawn first, so the title can take what is left of the line minus 8 points,
        // elided at its end.
        painter->drawText(QRect(innerRight - sizeWidth, top, sizeWidth, 16), Qt::AlignRight | Qt::AlignVCenter, size);
        const QFont titleFont = textStyleFont(TextStyle::subheadline, QFont::DemiBold);
        painter->setFont(titleFont);
        painter->setPen(Brand::ink());
        const QRect title(inner, top, std::max(0, innerRight - sizeWidth - 8 - inner), 16);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(titleFont).elidedText(g.title, Qt::ElideRight, title.width()));
        painter->restore();
        return;
    }

    // The focus ring shows only while the view itself has the focus.
    const bool viewFocused = option.widget && option.widget->hasFocus();
    for (int cell = 0; cell < l.count; ++cell) {
        const int position = g.positions[std::size_t(l.first + cell)];
        const CleanableItem& item = m_model->viewModel().items()[std::size_t(position)];
        const CellLayout parts = cellLayout(line, cell);
        const ImageCellLook look = imageCellLook(item);
        RowIcon{item.url, true, qreal(GalleryModel::kImage), false}.paint(*painter, parts.image.topLeft(),
                                                                            *m_thumbnails);
        painter->setPen(QPen(look.border, look.borderWidth));
        painter->setBrush(Qt::NoBrush);
        // The border is inset by half its width, so the stroke lies inside the picture.
        const qreal inset = look.borderWidth / 2;
        painter->drawPath(
            continuousRoundedRect(QRectF(parts.image).adjusted(inset, inset, -inset, -inset), RowIcon::cornerRadius));

        // The round check button over the top-leading corner.
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(Qt::black, 0.45));
        painter->drawEllipse(QRectF(parts.check));
        // The symbol is centred on the check circle. The half point corrects QRect::center(),
        // which rounds down for even sizes.
        const qreal side = symbolSide(15);
        paintSymbol(*painter, look.checkSymbol,
                    QRectF(parts.check.center().x() + 0.5 - side / 2, parts.check.center().y() + 0.5 - side / 2, side,
                           side),
                    look.checkColor);

        if (look.keepBadge) {
            const QFont badgeFont = textStyleFont(TextStyle::caption2, QFont::Bold);
            const QFontMetrics metrics(badgeFont);
            const QString keep = S::actionKeep();
            // The keep badge sits 5 points in from the image's bottom-left corner, padded 6 each
            // side of its text.
            const QRectF badge(parts.image.left() + 5, parts.image.bottom() + 1 - 5 - (metrics.height() + 4),
                               metrics.horizontalAdvance(keep) + 12, metrics.height() + 4);
            painter->setBrush(mint());
            painter->drawPath(capsulePath(badge));
            painter->setFont(badgeFont);
            painter->setPen(Qt::black);
            painter->drawText(badge, Qt::AlignCenter, keep);
        }

        const QFont sizeFont = textStyleFont(TextStyle::caption2, QFont::DemiBold);
        painter->setFont(sizeFont);
        painter->setPen(Brand::gold());
        painter->drawText(parts.size, Qt::AlignHCenter | Qt::AlignVCenter, ByteFormatter::string(item.size));
        const QFont nameFont = textStyleFont(TextStyle::caption2);
        painter->setFont(nameFont);
        painter->setPen(Brand::muted());
        // Middle elision keeps both ends of a long name visible.
        painter->drawText(parts.name, Qt::AlignHCenter | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(item.name(), Qt::ElideMiddle, parts.name.width()));

        // m_focused is the position GalleryView passes in through setFocusedPosition().
        if (viewFocused && position == m_focused) {
            painter->setPen(QPen(FocusRing::color(), FocusRing::lineWidth));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(continuousRoundedRect(QRectF(parts.image).adjusted(-4, -4, 4, 4), 8));
        }
    }
    painter->restore();
}

bool GalleryDelegate::click(int row, const QRect& line, const QPoint& point)
{
    // The check is tested before the image because it lies on the image's corner, and a click
    // there toggles rather than previews.
    const int cell = cellAt(line, row, point);
    if (cell < 0)
        return false;
    const int position = m_model->positionAt(row, cell);
    const CellLayout parts = cellLayout(line, cell);
    const CleanableItem& item = m_model->viewModel().items()[std::size_t(position)];
    if (parts.check.contains(point)) {
        // The view model's selection signal is what repaints the gallery afterwards, through the
        // model's connection.
        m_model->viewModel().toggle(item);
        return true;
    }
    if (parts.image.contains(point)) {
        emit quickLookRequested(item.url);
        return true;
    }
    return false;
}

bool GalleryDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    // Only a left-button release acts. Returning true consumes it, so the view takes no action of
    // its own.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QRect line = lineRect(option);
    return click(index.row(), line, mouse->position().toPoint());
}

bool GalleryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip)
        return false;
    // The line is rebuilt across the viewport as lineRect() does, so cellAt() matches what was
    // painted.
    const QRect line(0, option.rect.top(), view->viewport()->width(), option.rect.height());
    if (cellAt(line, index.row(), event->pos()) >= 0)
        QToolTip::showText(event->globalPos(), S::moduleSimilarPreviewHelp().toHtmlEscaped(), view);
    else
        QToolTip::hideText();
    return true;
}

// ---------------------------------------------------------------------------
// View

GalleryView::GalleryView(GalleryModel* model, ThumbnailCache* thumbnails, QWidget* parent)
    : QListView(parent), m_model(model), m_delegate(new GalleryDelegate(model, thumbnails, this))
{
    GalleryAccessible::install();
    setModel(model);
    setItemDelegate(m_delegate);
    // The list selects nothing: the current picture lives in m_current and the delegate's focused
    // position instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Per-pixel scrolling suits lines of differing heights.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    styleDarkList(this);
    connect(m_delegate, &GalleryDelegate::quickLookRequested, this,
            [](const std::filesystem::path& path) { QuickLook::show(path); });
    // A repaint when a thumbnail arrives swaps the cell's placeholder for it.
    connect(thumbnails, &ThumbnailCache::thumbnailReady, viewport(), [this] { viewport()->update(); });
    // After a reset the current position is kept if its picture is still on some line, and cleared
    // otherwise.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // The current cell stays on its picture while it is shown.
        if (m_current >= 0 && m_model->placeOf(m_current).row < 0)
            m_current = -1;
        syncFocus();
    });
    connect(&model->viewModel(), &ModuleViewModel::itemSelectionChanged, this,
            [this](int position) { GalleryAccessible::photoToggled(this, position); });
}

void GalleryView::resizeEvent(QResizeEvent* event)
{
    // The model learns the new width before the base resize, and the delayed layout re-reads line
    // sizes after a reflow.
    m_model->setWidth(viewport()->width());
    QListView::resizeEvent(event);
    scheduleDelayedItemsLayout();
}

void GalleryView::setCurrentPosition(int position)
{
    // Storing, repainting, scrolling and announcing all happen for any position. An unplaced one,
    // such as -1, just skips the scroll.
    m_current = position;
    syncFocus();
    const GalleryModel::CellPlace place = m_model->placeOf(position);
    if (place.row >= 0)
        scrollTo(m_model->index(place.row), QAbstractItemView::EnsureVisible);
    GalleryAccessible::currentMoved(this);
}

void GalleryView::syncFocus()
{
    m_delegate->setFocusedPosition(m_current);
    viewport()->update();
}

void GalleryView::focusInEvent(QFocusEvent* event)
{
    // Row 1 is the first group's first cell line, row 0 being its header. With no groups, or an
    // empty first group, this gives -1.
    if (m_current < 0)
        m_current = m_model->positionAt(1, 0);
    syncFocus();
    QListView::focusInEvent(event);
    // The widget's own news of the focus, which knows no photo, is sent once
    // this event is handled: the photo's follows it.
    QMetaObject::invokeMethod(
        this, [this] { GalleryAccessible::currentMoved(this); }, Qt::QueuedConnection);
}

void GalleryView::focusOutEvent(QFocusEvent* event)
{
    // Syncing on focus out is what removes the ring, since paint() checks the view's focus.
    syncFocus();
    QListView::focusOutEvent(event);
}

void GalleryView::moveCurrent(int key)
{
    GalleryModel::CellPlace place = m_model->placeOf(m_current);
    // If the current picture is not shown, any arrow key goes to the first picture.
    if (place.row < 0) {
        setCurrentPosition(m_model->positionAt(1, 0));
        return;
    }
    const int rows = m_model->rowCount();
    // Steps row by row past headers and footers, so moves cross from one group's card into the
    // next. Gives -1 past either end.
    auto cellsRow = [&](int from, int step) {
        for (int r = from + step; r >= 0 && r < rows; r += step)
            if (m_model->line(r).kind == GalleryModel::LineKind::cells)
                return r;
        return -1;
    };
    switch (key) {
    case Qt::Key_Left:
        // Left at a line's first cell goes to the last cell of the cell line before, and at the
        // very first picture nothing moves.
        if (place.cell > 0) {
            --place.cell;
        } else if (const int r = cellsRow(place.row, -1); r >= 0) {
            place = {r, m_model->line(r).count - 1};
        }
        break;
    case Qt::Key_Right:
        if (place.cell + 1 < m_model->line(place.row).count) {
            ++place.cell;
        } else if (const int r = cellsRow(place.row, 1); r >= 0) {
            place = {r, 0};
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (const int r = cellsRow(place.row, key == Qt::Key_Up ? -1 : 1); r >= 0)
            place = {r, std::min(place.cell, m_model->line(r).count - 1)};
        break;
    default: return;
    }
    setCurrentPosition(m_model->positionAt(place.row, place.cell));
}

void GalleryView::keyPressEvent(QKeyEvent* event)
{
    // Only plain or keypad-modified keys are taken here, and anything else falls through to the
    // list view.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            moveCurrent(event->key());
            return;
        case Qt::Key_Space:
            // Space toggles the current picture, after checking that its position is inside the
            // items.
            if (m_current >= 0 && std::size_t(m_current) < m_model->viewModel().items().size())
                m_model->viewModel().toggle(m_model->viewModel().items()[std::size_t(m_current)]);
            return;
        default: break;
        }
    }
    QListView::keyPressEvent(event);
}

void GalleryView::contextMenuEvent(QContextMenuEvent* event)
{
    int position = -1;
    QPoint at = event->pos();
    // From the keyboard the menu opens at the centre of the current picture. From the mouse it
    // opens at the pointer, on the picture under it.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        position = m_current;
        const GalleryModel::CellPlace place = m_model->placeOf(position);
        if (place.row < 0)
            return;
        const QRect rect = visualRect(m_model->index(place.row));
        const QRect line(0, rect.top(), viewport()->width(), rect.height());
        at = m_delegate->cellLayout(line, place.cell).image.center();
    } else {
        const QModelIndex index = indexAt(event->pos());
        if (!index.isValid())
            return;
        const QRect rect = visualRect(index);
        const QRect line(0, rect.top(), viewport()->width(), rect.height());
        // A point on no cell gives cellAt() -1 and positionAt() -1, so no menu opens.
        position = m_model->positionAt(index.row(), m_delegate->cellAt(line, index.row(), event->pos()));
    }
    if (position < 0)
        return;
    // The path is copied by value, so each action's lambda keeps its own copy.
    const std::filesystem::path url = m_model->viewModel().items()[std::size_t(position)].url;
    QMenu menu(this);
    styleBrandMenu(menu);
    menu.addAction(symbolIcon(QStringLiteral("eye"), Brand::ink()), S::actionQuickLook(),
                   [url] { QuickLook::show(url); });
    menu.addAction(symbolIcon(QStringLiteral("folder"), Brand::ink()), S::actionShowInFinder(),
                   [url] { FileManager::reveal(url); });
    // The point is in viewport coordinates, so it is mapped from the viewport. exec() blocks until
    // the menu closes.
    menu.exec(viewport()->mapToGlobal(at));
}

} // namespace dravelyn
