#pragma once
// The plain lists of the tool screens (the Trash listing, what could not be
// deleted): one list view over a model, drawn by one delegate, with no
// selection, a clear background and hairline separators. A row is a file's
// icon by type (or a symbol), a name cut in the middle when too long, an
// optional detail line and an optional trailing amount. Main thread only.

#include <QListView>
#include <QStyledItemDelegate>

class QAbstractItemModel;

namespace dravelyn::ListRows {

// Roles a row reads besides Qt::DisplayRole (the name) and Qt::ToolTipRole.
enum Role {
    DetailRole = Qt::UserRole + 1, // QString, optional: the caption under the name
    TrailingRole,                  // QString, optional: the amount at the trailing edge
    SymbolRole,                    // QString: the symbol name drawn as the row's icon
    FilePathRole,                  // QByteArray, optional: a file's path bytes; its icon replaces the symbol
    IsFolderRole,                  // bool: the file at FilePathRole is a folder
};

class Delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Every row has the same height, whether or not it has a detail line.
    static int rowHeight();
};

// A list view over `model` drawn by `delegate` (which it then owns). It takes
// keyboard focus so that it can be scrolled, but nothing can be selected.
QListView* listView(QAbstractItemModel* model, QStyledItemDelegate* delegate);

// The hairline under a screen's header: white at 8% opacity.
QWidget* divider();

// The look of the dark lists' scroll bars.
QString scrollBarStyle();

} // namespace dravelyn::ListRows
