#pragma once
// The similar-images module's results: one card per group of look-alike
// pictures, each a grid of thumbnails in which the user ticks the copies to
// remove and opens any picture in the preview window.
//
// One list view over one model of lines: a card's header, its rows of cells
// (as many cells per row as the width allows, each at least 124 points wide)
// and its foot; the delegate paints each line with its slice of the card.
// Only lines on screen are painted, so only the pictures on screen are asked
// of the thumbnail cache. The keyboard moves a current cell through the grid
// (arrows), Space ticks it, and the context-menu key opens its menu. A
// screen reader meets each picture as an object of its own
// (GalleryAccessible.h), focused as the keyboard's ring reaches it.
//
// Main thread only.

#include "ModuleViewModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

namespace dravelyn {

class ThumbnailCache;

// How a cell shows its picture's state: selection only (a kept item shows
// nothing special).
struct ImageCellLook {
    QColor border;
    qreal borderWidth;
    QString checkSymbol;
    QColor checkColor;
    bool keepBadge;
};
ImageCellLook imageCellLook(const CleanableItem& item);

class GalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class LineKind { header, cells, footer };
    struct Line {
        LineKind kind;
        int group = -1;    // index in filteredGroups()
        int first = 0;     // first cell: index in the group's items
        int count = 0;     // cells on this line
        bool lastCells = false;
    };

    // Sizes in points.
    static constexpr int kOuter = 18;      // around the cards
    static constexpr int kPadding = 14;    // inside a card
    static constexpr int kGap = 20;        // between cards
    static constexpr int kMinCell = 124;
    static constexpr int kCellSpacing = 12;
    static constexpr int kImage = 112;
    static constexpr int kCellHeight = kImage + 5 + 14 + 2 + 14;
    static constexpr int kHeaderHeight = 16 + 8;

    explicit GalleryModel(std::shared_ptr<ModuleViewModel> model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    ModuleViewModel& viewModel() const { return *m_model; }
    const Line& line(int row) const { return m_lines[std::size_t(row)]; }
    const ResultGroup& group(int index) const;
    // The item position of a cell of a line.
    int positionAt(int row, int cell) const;
    // What a reader hears of a picture: its name, its size, and "Keep"
    // while it is kept.
    QString cellText(int position) const;

    // Lays the cells out for a list this wide; rebuilds when the number of
    // columns changes.
    void setWidth(int width);
    int columns() const { return m_columns; }
    int cellWidth() const { return m_cellWidth; }
    int lineHeight(int row) const;

    // The line and cell showing an item; row -1 when it is not shown.
    struct CellPlace {
        int row = -1;
        int cell = -1;
    };
    CellPlace placeOf(int position) const;

private:
    void rebuild();

    std::shared_ptr<ModuleViewModel> m_model;
    std::vector<Line> m_lines;
    int m_width = 0;
    int m_columns = 1;
    int m_cellWidth = kMinCell;
};

class GalleryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    GalleryDelegate(GalleryModel* model, ThumbnailCache* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a cell and its parts lie in a line of cells.
    struct CellLayout {
        QRect cell;
        QRect image;
        QRect check;
        QRect size;
        QRect name;
    };
    CellLayout cellLayout(const QRect& line, int cell) const;
    // The cell under a point of a line, or -1.
    int cellAt(const QRect& line, int row, const QPoint& point) const;

    // What a click at `point` does: the round button toggles, the picture
    // opens the preview. True when it did something.
    bool click(int row, const QRect& line, const QPoint& point);

    // The cell drawn with the keyboard focus (an item position), or -1.
    void setFocusedPosition(int position) { m_focused = position; }

signals:
    void quickLookRequested(const std::filesystem::path& path);

private:
    void paintCard(QPainter& painter, const QRect& line, int row) const;

    GalleryModel* m_model;
    ThumbnailCache* m_thumbnails;
    int m_focused = -1;
};

class GalleryView : public QListView {
    Q_OBJECT
public:
    GalleryView(GalleryModel* model, ThumbnailCache* thumbnails, QWidget* parent = nullptr);

    GalleryModel* galleryModel() const { return m_model; }
    GalleryDelegate* cellDelegate() const { return m_delegate; }
    // The item position of the current cell, or -1.
    int currentPosition() const { return m_current; }
    void setCurrentPosition(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void moveCurrent(int key);
    void syncFocus();

    GalleryModel* m_model;
    GalleryDelegate* m_delegate;
    int m_current = -1;
};

} // namespace dravelyn
