/*
 * Presents a module's language groups as a list in which each row switches its language between
 * kept and removed. A language counts as kept when none of its group's entries are selected, and a
 * toggle passes that state to the view model's setAll for the group's id. LanguageListModel
 * mirrors the view model's filtered groups, resetting when the groups change and repainting every
 * row when the selection changes. LanguageDelegate paints the rows and turns a left-button release
 * into a toggle, and LanguageListView routes Space and screen-reader toggle actions to the same
 * toggle.
 */
#include "LanguageKeepList.h"

#include "Accessibility.h"
#include "ItemRow.h"
#include "ResultsList.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace dravelyn {

bool languageIsKept(const ResultGroup& group)
{
    // A partly selected group counts as removed; only a group with nothing selected is kept.
    return group.selectedCount == 0;
}

LanguageListModel::LanguageListModel(std::shared_ptr<ModuleViewModel> model, QObject* parent)
    : QAbstractListModel(parent), m_model(std::move(model))
{
    // Rows read filteredGroups by position, so a change to the groups needs a full reset, not a
    // row update.
    connect(m_model.get(), &ModuleViewModel::groupsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(m_model.get(), &ModuleViewModel::selectionChanged, this, [this] {
        // An empty list emits nothing, since index(-1) would be invalid.
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1));
    });
}

int LanguageListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_model->filteredGroups().size());
}

const ResultGroup& LanguageListModel::group(int row) const
{
    // Indexes without a check, so callers keep the row below rowCount.
    return m_model->filteredGroups()[std::size_t(row)];
}

QVariant LanguageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ResultGroup& g = group(index.row());
    const bool kept = languageIsKept(g);
    switch (role) {
    case Qt::DisplayRole: return g.title;
    // A screen reader hears the title, the count and size, then keep or remove, in one phrase.
    case Qt::AccessibleTextRole:
        return g.title + QStringLiteral(", ")
            + S::moduleAppsSize(qint64(g.positions.size()), ByteFormatter::string(g.totalBytes)) + QStringLiteral(", ")
            + (kept ? S::actionKeep() : S::actionRemove());
    // Kept reads as checked.
    case Qt::CheckStateRole: return kept ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

Qt::ItemFlags LanguageListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

void LanguageListModel::toggle(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const ResultGroup& g = group(row);
    // The id is copied so the call does not depend on the reference g staying valid while setAll
    // runs.
    const QString id = g.id;
    m_model->setAll(languageIsKept(g), id);
}

LanguageDelegate::LanguageDelegate(LanguageListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QSize LanguageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The view stretches every row across its width, so only the height matters here.
    return {1, kRowHeight};
}

void LanguageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ResultGroup& g = m_model->group(index.row());
    const bool kept = languageIsKept(g);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The row spans the viewport from x 0, so the hover fill, separator and focus ring cover the
    // full width.
    const QRect row(0, option.rect.top(), view ? view->viewport()->width() : option.rect.width(),
                    option.rect.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state.testFlag(QStyle::State_MouseOver))
        painter->fillRect(row, withOpacity(Qt::white, 0.03));
    // The title sits in the 16 points above this line and the count in the 14 below it.
    const int centerY = row.center().y() + 1;
    int x = row.left() + 18;
    const qreal side = symbolSide(17);
    paintSymbol(*painter, kept ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                QRectF(x, centerY - side / 2, side, side), kept ? Brand::gold() : Brand::muted());
    x += int(side) + 12;

    const QFont status = textStyleFont(TextStyle::caption, QFont::Bold);
    const QString statusText = kept ? S::actionKeep() : S::actionRemove();
    // The status is measured and right-aligned first, so the title and count elide before reaching
    // it.
    const int statusWidth = QFontMetrics(status).horizontalAdvance(statusText);
    const int right = row.right() + 1 - 18;
    painter->setFont(status);
    painter->setPen(kept ? Brand::lavender() : Color::hex(u"E5604E"));
    painter->drawText(QRect(right - statusWidth, row.top(), statusWidth, row.height()),
                      Qt::AlignRight | Qt::AlignVCenter, statusText);

    // Clamped at 0 so a very narrow view draws no text instead of passing a negative width.
    const int textWidth = std::max(0, right - statusWidth - 12 - x);
    const QFont body = textStyleFont(TextStyle::body);
    painter->setFont(body);
    painter->setPen(Brand::ink());
    painter->drawText(QRect(x, centerY - 16, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(body).elidedText(g.title, Qt::ElideRight, textWidth));
    const QFont caption = textStyleFont(TextStyle::caption);
    painter->setFont(caption);
    painter->setPen(Brand::muted());
    const QString count = S::moduleAppsSize(qint64(g.positions.size()), ByteFormatter::string(g.totalBytes));
    painter->drawText(QRect(x, centerY + 1, textWidth, 14), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(caption).elidedText(count, Qt::ElideRight, textWidth));

    painter->fillRect(QRect(row.left() + 18, row.bottom(), row.width() - 18, 1), withOpacity(Qt::white, 0.08));
    // The same focus ring the result rows draw.
    if (option.state.testFlag(QStyle::State_HasFocus))
        ItemRow::paintFocusRing(*painter, row);
    painter->restore();
}

bool LanguageDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                                   const QModelIndex& index)
{
    // The whole row is the button.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    // Any other button, or a press, returns false and falls through to the view's default
    // handling; returning true after a toggle consumes the release.
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    m_model->toggle(index.row());
    return true;
}

LanguageListView::LanguageListView(LanguageListModel* model, QWidget* parent) : QListView(parent), m_model(model)
{
    setModel(model);
    setItemDelegate(new LanguageDelegate(model, this));
    // Every row has the same height, so the view can skip measuring each one.
    setUniformItemSizes(true);
    // A reader's toggle action switches a language, as a click on its row does.
    Accessibility::routeToggleActions(this, [model](const QModelIndex& index) { model->toggle(index.row()); });
    Accessibility::sayCurrentRowOnEntry(this);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    // Hover on the viewport, together with mouse tracking, supplies the MouseOver state the
    // delegate paints.
    viewport()->setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    styleDarkList(this);
}

void LanguageListView::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Space with a current row toggles; every other key, and Space with modifiers,
    // keeps the list's usual handling.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        m_model->toggle(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace dravelyn
