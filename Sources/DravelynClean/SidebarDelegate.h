#pragma once
// Draws the rows of the main window's sidebar: a symbol, a title, a module's
// subtitle and its size badge, and the hover, selection and focus marks.
// One delegate draws every row, rather than a widget tree per row, so that
// the window does not build and style some hundred widgets before it can
// appear. A row whose item carries a size hint (the header) is left to its
// item widget. Main thread only.

#include <QStyledItemDelegate>

#include <vector>

namespace dravelyn {

struct SidebarRow;

class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The item data a row is drawn from: its index into the rows, and the
    // badge text of a module row (none: no badge).
    static constexpr int rowRole = Qt::UserRole;
    static constexpr int badgeRole = Qt::UserRole + 1;

    // `rows` outlives the delegate.
    SidebarDelegate(const std::vector<SidebarRow>& rows, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A row's tooltip: the texts cut short at its present width, whole.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The texts of the row that do not fit in a row `width` wide, one per
    // line; empty when everything shows whole.
    QString cutTexts(const QModelIndex& index, int width) const;

private:
    struct Geometry;
    const SidebarRow* rowOf(const QModelIndex& index) const;
    Geometry geometry(const SidebarRow& row, const QString& badge, const QRect& rect) const;

    const std::vector<SidebarRow>& m_rows;
};

} // namespace dravelyn
