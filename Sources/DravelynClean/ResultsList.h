#pragma once
// The module screen's results list: one list view over one model of rows —
// group headers, item rows and the lines of expanded folders — all painted
// by one delegate. No row is a widget, so a list of 100,000 items costs the
// model's row table and nothing per row beyond it.
//
// ResultsListModel adapts a ModuleViewModel (which sorts, groups, searches
// and selects) to the view, and keeps the screen's own state of the list:
// which groups are folded and which folder rows are expanded with what they
// listed. A folder is listed on FolderListing's pool; the result comes back
// through the event loop and is shown only if its row is still in the list.
// When the model goes, its listings are told to stop.
//
// Main thread only.

#include "ItemRow.h"
#include "ModuleViewModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dravelyn {

class ThumbnailCache;

// The three states of a group header's checkbox, from the group's selected
// count and its number of items (a kept item counts in both).
enum class GroupCheck { all, some, none };
GroupCheck groupCheck(qint64 selectedCount, qint64 itemCount);
QString groupCheckSymbol(GroupCheck check);
const QColor& groupCheckColor(GroupCheck check);
// The value a click hands to setAll: a full group is emptied, any other one
// is filled.
bool groupCheckSelects(GroupCheck check);

class ResultsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind : std::uint8_t { group, item, reading, emptyFolder, child, more };
    struct Row {
        RowKind kind;
        bool last = false; // the last line of an expansion
        int group = -1;    // index in filteredGroups()
        int position = -1; // the item's position in items()
        int child = -1;    // the entry's index in its listing
    };
    enum Role { RowKindRole = Qt::UserRole + 1, PositionRole, GroupIDRole };

    using Lister = std::function<FolderListing::Listing(
        const std::filesystem::path&, const std::vector<std::filesystem::path>&, const CancellationQuery&)>;

    explicit ResultsListModel(std::shared_ptr<ModuleViewModel> model, QObject* parent = nullptr);
    ~ResultsListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    ModuleViewModel& viewModel() const { return *m_model; }
    const Row& row(int row) const { return m_rows[std::size_t(row)]; }
    const ResultGroup& group(int groupIndex) const;
    const CleanableItem& item(int position) const;
    // The row of an item or of a group header; -1 when it is not shown.
    int rowOfItem(int position) const;
    int rowOfGroup(const QString& groupID) const;

    // Whether two rows of the group carry the same name, so that the rows
    // show their folders to tell them apart (duplicates only).
    bool showsFolders(int groupIndex) const;
    // The home folder the rows' folders are shown against.
    const std::filesystem::path& home() const { return m_home; }

    // Folded groups (by id); kept while the screen lives, new scans included.
    const QSet<QString>& collapsed() const { return m_collapsed; }
    void toggleCollapsed(const QString& groupID);
    void setCollapsed(const QString& groupID, bool collapsed);

    // Folder rows.
    bool isExpanded(const QUuid& item) const;
    bool isLoading(const QUuid& item) const;
    const std::optional<FolderListing::Listing>& children(const QUuid& item) const;
    void toggleExpand(int position);
    void setExpanded(int position, bool expanded);
    // What the lines under an expanded item say, one after the other.
    QString expansionText(int position) const;
    // Replaces how folders are listed (tests); runs on FolderListing::pool.
    void setLister(Lister lister) { m_lister = std::move(lister); }

    // Selection, through the view model.
    void toggleItem(int position);
    void toggleGroup(int groupIndex);
    // What Space does on a row: toggles an item or a whole group.
    void activate(int row);

    // Running applications, as the screen last read them.
    const RunningSnapshot& running() const { return m_running; }
    void setRunning(RunningSnapshot running);

    // The angle of the "Reading contents…" spinner.
    qreal spinnerAngle() const { return m_spinnerAngle; }

signals:
    // A folder listing arrived (shown or not).
    void listingFinished();
    // An expanded item shows what it holds: its listing arrived, or it was
    // opened again with its listing kept.
    void expansionShown(int position);
    // What many rows show changed (their selection, the running
    // applications, the spinner), not their size.
    void repaintNeeded();

private:
    struct Expansion {
        bool expanded = false;
        int loading = 0; // listings running
        std::optional<FolderListing::Listing> children;
    };
    struct Receiver {
        ResultsListModel* model;
    };

    void rebuild(bool keepLayout);
    void buildRows();
    void appendExpansionRows(std::vector<Row>& rows, int group, int position, const Expansion& expansion) const;
    void appendGroupBody(std::vector<Row>& rows, int groupIndex) const;
    void replaceRows(int first, int removeCount, std::vector<Row> rows);
    void refreshExpansion(int position);
    void reindexFrom(int first);
    void load(int position);
    void listed(const QUuid& id, FolderListing::Listing listing);
    void updateSpinner();
    void emitAllChanged();

    std::shared_ptr<ModuleViewModel> m_model;
    std::vector<Row> m_rows;
    std::vector<int> m_rowOfPosition;
    std::vector<int> m_rowOfGroup;
    std::vector<QString> m_groupIDs;
    std::filesystem::path m_home;
    QSet<QString> m_collapsed;
    QHash<QUuid, Expansion> m_expansions;
    RunningSnapshot m_running;
    Lister m_lister;
    std::shared_ptr<ManagedAtomicFlag> m_cancel = std::make_shared<ManagedAtomicFlag>();
    std::shared_ptr<Receiver> m_receiver;
    bool m_sortChanged = false;
    bool m_singleSelectionChange = false;
    QTimer m_spinner;
    qreal m_spinnerAngle = 0;
};

// Paints every row of the results list and answers clicks on its parts.
class ResultsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ResultsDelegate(ResultsListModel* model, ThumbnailCache* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the parts of a group header lie.
    struct HeaderLayout {
        QRect checkbox;
        QRect title;
        QRect count;
        QRect size;
        QRect chevron;
    };
    static HeaderLayout headerLayout(const QRect& row, const ResultGroup& group);
    // The title as the header draws it: whole unless the row is too narrow.
    static QString headerTitleText(const HeaderLayout& parts, const ResultGroup& group);
    static QFont headerTitleFont();
    static constexpr int kHeaderHeight = 34;

    // What a click at `point` in a row does; true when it did something.
    bool click(int row, const QRect& rect, const QPoint& point);

signals:
    void quickLookRequested(const std::filesystem::path& path);

private:
    ItemRow::Content contentOf(const ResultsListModel::Row& row) const;

    ResultsListModel* m_model;
    ThumbnailCache* m_thumbnails;
};

// The list view: keyboard (arrows move, Space toggles, Left and Right fold
// and unfold), context menu (Quick Look, Show in Finder) and the look.
class ResultsView : public QTreeView {
    Q_OBJECT
public:
    ResultsView(ResultsListModel* model, ThumbnailCache* thumbnails, QWidget* parent = nullptr);

    ResultsListModel* listModel() const { return m_model; }
    ResultsDelegate* rowDelegate() const { return m_delegate; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ResultsListModel* m_model;
    ResultsDelegate* m_delegate;
};

// A list on the screen's dark background: no frame, no fill, dark scroll bars.
void styleDarkList(QAbstractItemView* view);

// What a row says of its detail after its name and size: the detail without
// the parts (between " · ") that only repeat the name or the size; empty
// when nothing is left.
QString spokenDetail(const std::optional<QString>& detail, const QString& name, const QString& size);

} // namespace dravelyn
