/*
 * Shows a module's scan results as one flat list of group headers, item rows and the lines of
 * opened folders, every row drawn by a delegate. ResultsListModel flattens the view model's
 * filtered groups into m_rows and keeps the reverse indexes m_rowOfPosition and m_rowOfGroup up to
 * date through reindexFrom after every change. Folding a group or opening a folder edits rows in
 * place; a new order becomes a layout change, and any other regrouping resets the model. Folder
 * contents are listed on FolderListing's pool and handed back to the main thread through a shared
 * Receiver whose model pointer the destructor clears. ResultsDelegate measures, paints and
 * hit-tests each row kind, and ResultsView sends keys, clicks, tooltips, menus and reader actions
 * to the model's toggles.
 */
#include "ResultsList.h"

#include "Accessibility.h"
#include "Announcement.h"
#include "FileManager.h"
#include "ListRows.h"
#include "QuickLook.h"
#include "RowIcon.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThreadPool>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace dravelyn {

// ---------------------------------------------------------------------------
// Group checkbox

GroupCheck groupCheck(qint64 selectedCount, qint64 itemCount)
{
    // An empty group is none, never all. 5 of 5 gives all, 3 of 5 gives some and 0 of 5 gives
    // none; a count above itemCount also falls through to none.
    if (itemCount > 0 && selectedCount == itemCount)
        return GroupCheck::all;
    if (selectedCount >= 1 && selectedCount < itemCount)
        return GroupCheck::some;
    return GroupCheck::none;
}

QString groupCheckSymbol(GroupCheck check)
{
    switch (check) {
    case GroupCheck::all: return QStringLiteral("checkmark.square.fill");
    case GroupCheck::some: return QStringLiteral("minus.square.fill");
    case GroupCheck::none: return QStringLiteral("square");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("square");
}

const QColor& groupCheckColor(GroupCheck check)
{
    // Partial and full boxes share the gold color; only the symbol tells them apart.
    return check == GroupCheck::none ? Brand::muted() : Brand::gold();
}

bool groupCheckSelects(GroupCheck check)
{
    // Clicking an empty or partial box selects the whole group; only a full box clears it.
    return check != GroupCheck::all;
}

// Splits the detail on " · ", drops each part equal to the item's name or formatted size, and
// joins the rest. "pip · 1.2 MB · cache" for pip at 1.2 MB becomes "cache". A missing detail, or
// one made up only of those parts, gives an empty string, which data() then leaves out.
QString spokenDetail(const std::optional<QString>& detail, const QString& name, const QString& size)
{
    if (!detail)
        return {};
    // "pip · 1.2 MB" under the row of pip, 1.2 MB says nothing more.
    const QString separator = QStringLiteral(" · ");
    QStringList parts = detail->split(separator);
    parts.removeIf([&](const QString& part) { return part == size || part == name; });
    return parts.join(separator);
}

void styleDarkList(QAbstractItemView* view)
{
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    // Transparent Base and Window let the dark background behind the list show through both the
    // view and its viewport.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    view->setPalette(palette);
    // The scroll bars get the style sheet, not the view: a styled view asks
    // for its scroll offset in pixels at every paint, which a list scrolled
    // row by row can only add up over every row above.
    view->verticalScrollBar()->setStyleSheet(ListRows::scrollBarStyle());
}


// ---------------------------------------------------------------------------
// Model

ResultsListModel::ResultsListModel(std::shared_ptr<ModuleViewModel> model, QObject* parent)
    : QAbstractListModel(parent), m_model(std::move(model)), m_home(textToPath(QDir::homePath())),
      m_lister(FolderListing::list), m_receiver(std::make_shared<Receiver>(Receiver{this}))
{
    ModuleViewModel* vm = m_model.get();
    // A sort only raises a flag. The groupsChanged that follows reads and clears it, so a new
    // order becomes a layout change that keeps the current row and scroll position, and any other
    // regrouping becomes a full reset.
    connect(vm, &ModuleViewModel::sortOrderChanged, this, [this] { m_sortChanged = true; });
    connect(vm, &ModuleViewModel::groupsChanged, this, [this] {
        const bool keepLayout = std::exchange(m_sortChanged, false);
        rebuild(keepLayout);
    });
    // One item's box: its row changes, and its group's header, which is
    // repainted with the rest of what is shown. Many at once (Select all, a
    // group's box): the view repaints what it shows, which costs nothing per
    // hidden row.
    connect(vm, &ModuleViewModel::itemSelectionChanged, this, [this](int position) {
        // Relies on itemSelectionChanged arriving before its selectionChanged: the flag tells the
        // next selectionChanged that this item's change has already been handled.
        m_singleSelectionChange = true;
        const int itemRow = rowOfItem(position);
        // An item in a folded group has no row, so only the repaint below is sent for it.
        if (itemRow >= 0)
            emit dataChanged(index(itemRow), index(itemRow), {Qt::CheckStateRole});
        emit repaintNeeded();
    });
    connect(vm, &ModuleViewModel::selectionChanged, this, [this] {
        // A selectionChanged without a single-item change before it, such as Select all or a
        // group's box, repaints everything shown.
        if (!std::exchange(m_singleSelectionChange, false))
            emitAllChanged();
    });
    // At 30° every 80 ms, the spinner turns once every 12 ticks, or 960 ms.
    m_spinner.setInterval(80);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = std::fmod(m_spinnerAngle + 30, 360);
        emit repaintNeeded();
    });
    // No reset signals are needed yet, because no view is attached.
    buildRows();
}

ResultsListModel::~ResultsListModel()
{
    // Listings that can no longer be shown stop early.
    m_cancel->store(true);
    // The Receiver outlives the model, because each queued result holds it. With its pointer
    // cleared, a result that arrives later is dropped at the check in load().
    m_receiver->model = nullptr;
}

int ResultsListModel::rowCount(const QModelIndex& parent) const
{
    // Flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

const ResultGroup& ResultsListModel::group(int groupIndex) const
{
    // No bounds check: callers pass group indexes taken from m_rows, which buildRows made from
    // these same filtered groups.
    return m_model->filteredGroups()[std::size_t(groupIndex)];
}

const CleanableItem& ResultsListModel::item(int position) const
{
    return m_model->items()[std::size_t(position)];
}

int ResultsListModel::rowOfItem(int position) const
{
    // Returns -1 for a position out of range and for an item that has no row, such as one in a
    // folded group.
    if (position < 0 || std::size_t(position) >= m_rowOfPosition.size())
        return -1;
    return m_rowOfPosition[std::size_t(position)];
}

int ResultsListModel::rowOfGroup(const QString& groupID) const
{
    // A linear search over the shown groups' ids; m_rowOfGroup is indexed in parallel with
    // m_groupIDs.
    for (std::size_t g = 0; g < m_groupIDs.size(); ++g)
        if (m_groupIDs[g] == groupID)
            return m_rowOfGroup[g];
    return -1;
}

QVariant ResultsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& r = m_rows[std::size_t(index.row())];
    // These roles are answered for every row kind before the per-kind switch.
    switch (role) {
    case RowKindRole: return int(r.kind);
    case PositionRole: return r.position;
    // Rows that carry a group index of −1 answer with an empty id.
    case GroupIDRole: return r.group >= 0 ? group(r.group).id : QString();
    default: break;
    }
    switch (r.kind) {
    case RowKind::group: {
        const ResultGroup& g = group(r.group);
        switch (role) {
        case Qt::DisplayRole: return g.title;
        case Qt::AccessibleTextRole:
            // Reads the title, the item count and the total size, joined by commas.
            return g.title + QStringLiteral(", ") + S::countItems(qint64(g.positions.size())) + QStringLiteral(", ")
                + ByteFormatter::string(g.totalBytes);
        case Qt::AccessibleDescriptionRole: return S::moduleGroupToggleHelp();
        case Qt::CheckStateRole: {
            // Maps the three-state box onto Qt's check states, so a reader hears mixed for a
            // partly selected group.
            switch (groupCheck(g.selectedCount, qint64(g.positions.size()))) {
            case GroupCheck::all: return Qt::Checked;
            case GroupCheck::some: return Qt::PartiallyChecked;
            case GroupCheck::none: return Qt::Unchecked;
            }
            return {};
        }
        default: return {};
        }
    }
    case RowKind::item: {
        const CleanableItem& it = item(r.position);
        switch (role) {
        case Qt::DisplayRole: return it.name();
        case Qt::AccessibleTextRole: {
            const QString size = ByteFormatter::string(it.size);
            QString text = it.name() + QStringLiteral(", ") + displayName(it.category) + QStringLiteral(", ") + size;
            // The detail is added only when something is left after the name and size are removed
            // from it.
            if (const QString detail = spokenDetail(m_model->shownDetail(r.position), it.name(), size); !detail.isEmpty())
                text += QStringLiteral(", ") + detail;
            return text;
        }
        case Qt::AccessibleDescriptionRole:
            // The ⚠ beside a running program's name is drawn, and its text
            // is a tooltip: a reader hears the warning before the path.
            if (const std::optional<QString> warning = ItemRow::runningHelp(it, m_running))
                return *warning + QLatin1Char(' ') + pathToText(it.url);
            return pathToText(it.url);
        case Qt::ToolTipRole: return pathToText(it.url);
        case Qt::CheckStateRole: return it.isSelected ? Qt::Checked : Qt::Unchecked;
        default: return {};
        }
    }
    case RowKind::child: {
        const auto& listing = children(item(r.position).id);
        // The listing can be gone or shorter than the row expects; such a row answers nothing
        // rather than reading past the end.
        if (!listing || r.child < 0 || std::size_t(r.child) >= listing->shown.size())
            return {};
        const DirChild& child = listing->shown[std::size_t(r.child)];
        if (role == Qt::DisplayRole)
            return pathToText(child.url.filename());
        if (role == Qt::AccessibleTextRole)
            return pathToText(child.url.filename()) + QStringLiteral(", ") + ByteFormatter::string(child.size);
        return {};
    }
    case RowKind::reading:
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? S::moduleReadingContents() : QVariant();
    case RowKind::emptyFolder:
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? S::moduleEmptyFolder() : QVariant();
    case RowKind::more: {
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        const auto& listing = children(item(r.position).id);
        // Says how many entries there are beyond the shown ones: count − kMaxShown.
        return listing ? S::moduleMoreItems(listing->count - FolderListing::kMaxShown) : QVariant();
    }
    }
    return {};
}

Qt::ItemFlags ResultsListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return Qt::NoItemFlags;
    // A flat list: saying so spares the view a look-up per row when it lays
    // out a long list.
    switch (m_rows[std::size_t(index.row())].kind) {
    // Header boxes have three states; clicks and toggles still go through toggleGroup, not
    // setData.
    case RowKind::group:
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate | Qt::ItemNeverHasChildren;
    case RowKind::item: return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    default:
        // The lines of an expansion take no action and no keyboard stop.
        return Qt::ItemNeverHasChildren;
    }
}

// Adds nothing for a folded entry, or for an unfolded one that has neither a pending read nor a
// listing. A read in progress shows only the reading line. Otherwise the listing adds the
// empty-folder line when count is 0, then one line for each shown child, then the "more" line when
// count exceeds kMaxShown.
void ResultsListModel::appendExpansionRows(std::vector<Row>& rows, int group, int position,
                                           const Expansion& expansion) const
{
    if (!expansion.expanded)
        return;
    const std::size_t first = rows.size();
    if (expansion.loading > 0) {
        rows.push_back(Row{RowKind::reading, false, group, position, -1});
    } else if (expansion.children) {
        const FolderListing::Listing& listing = *expansion.children;
        if (listing.count == 0)
            rows.push_back(Row{RowKind::emptyFolder, false, group, position, -1});
        for (std::size_t i = 0; i < listing.shown.size(); ++i)
            rows.push_back(Row{RowKind::child, false, group, position, int(i)});
        if (listing.count > FolderListing::kMaxShown)
            rows.push_back(Row{RowKind::more, false, group, position, -1});
    }
    // `last` marks the final line of the block, which gets the separator and its own height in
    // sizeHint.
    if (rows.size() > first)
        rows.back().last = true;
}

void ResultsListModel::appendGroupBody(std::vector<Row>& rows, int groupIndex) const
{
    const ResultGroup& g = group(groupIndex);
    // When nothing is expanded, each item skips the hash look-up.
    const bool anyExpansion = !m_expansions.isEmpty();
    for (const int position : g.positions) {
        rows.push_back(Row{RowKind::item, false, groupIndex, position, -1});
        if (anyExpansion) {
            const auto found = m_expansions.constFind(item(position).id);
            if (found != m_expansions.constEnd())
                appendExpansionRows(rows, groupIndex, position, found.value());
        }
    }
}

void ResultsListModel::buildRows()
{
    const std::vector<ResultGroup>& groups = m_model->filteredGroups();
    // The rows are made anew in the table's own storage: a long list then
    // touches no fresh memory at every sort or keystroke.
    const std::size_t needed = m_model->items().size() + groups.size();
    m_rows.clear();
    // A much shorter list than the last gives its storage back.
    if (m_rows.capacity() > 2 * needed + 1024)
        std::vector<Row>().swap(m_rows);
    m_rows.reserve(needed);
    m_groupIDs.clear();
    m_groupIDs.reserve(groups.size());
    // Collects the ids of items that got a row, and only when some expansion exists to be pruned.
    QSet<QUuid> shown;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        m_groupIDs.push_back(groups[g].id);
        m_rows.push_back(Row{RowKind::group, false, int(g), -1, -1});
        // A folded group adds only its header.
        if (m_collapsed.contains(groups[g].id))
            continue;
        const std::size_t first = m_rows.size();
        appendGroupBody(m_rows, int(g));
        if (!m_expansions.isEmpty()) {
            for (std::size_t r = first; r < m_rows.size(); ++r)
                if (m_rows[r].kind == RowKind::item)
                    shown.insert(item(m_rows[r].position).id);
        }
    }
    // A row that left the list forgets its expansion: it comes back folded.
    for (auto it = m_expansions.begin(); it != m_expansions.end();) {
        if (shown.contains(it.key()))
            ++it;
        else
            it = m_expansions.erase(it);
    }
    // Every position starts at -1, so items without a row read as hidden; reindexFrom(0) then
    // fills in the shown ones.
    m_rowOfPosition.assign(m_model->items().size(), -1);
    m_rowOfGroup.assign(groups.size(), -1);
    reindexFrom(0);
    updateSpinner();
}

bool ResultsListModel::showsFolders(int groupIndex) const
{
    // Bounds-checked, because expansion lines and placeholder rows may pass a group index that has
    // no group.
    return groupIndex >= 0 && std::size_t(groupIndex) < m_model->filteredGroups().size()
        && group(groupIndex).namesRepeat;
}

// Sets the entries for rows from `first` onward only; rows before `first` have not moved. Entries
// of removed items are not cleared here, which is why setCollapsed clears them itself.
void ResultsListModel::reindexFrom(int first)
{
    for (std::size_t i = std::size_t(std::max(0, first)); i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        if (r.kind == RowKind::item)
            m_rowOfPosition[std::size_t(r.position)] = int(i);
        else if (r.kind == RowKind::group)
            m_rowOfGroup[std::size_t(r.group)] = int(i);
    }
}

void ResultsListModel::rebuild(bool keepLayout)
{
    // Anything other than a reorder is a full reset; the view's current row and scroll position
    // are lost.
    if (!keepLayout) {
        beginResetModel();
        buildRows();
        endResetModel();
        return;
    }
    // A new order: the same rows elsewhere. Rows keep their identity (an
    // item by its position in items(), a group by its id), so the current
    // row and the scroll position follow them.
    emit layoutAboutToBeChanged();
    // Each persistent index (the current row, the selection, open editors) is noted as a Row value
    // before buildRows replaces the table.
    const QModelIndexList before = persistentIndexList();
    std::vector<Row> oldRows;
    std::vector<QString> oldGroupIDs;
    oldRows.reserve(std::size_t(before.size()));
    for (const QModelIndex& index : before)
        oldRows.push_back(index.isValid() ? m_rows[std::size_t(index.row())] : Row{RowKind::group, false, -1, -1, -1});
    // Copied because buildRows overwrites m_groupIDs, and old.group indexes the old order of
    // groups.
    oldGroupIDs = m_groupIDs;
    buildRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (std::size_t i = 0; i < oldRows.size(); ++i) {
        const Row& old = oldRows[i];
        int newRow = -1;
        if (old.kind == RowKind::group && old.group >= 0)
            newRow = rowOfGroup(oldGroupIDs[std::size_t(old.group)]);
        else if (old.kind == RowKind::item)
            newRow = rowOfItem(old.position);
        else if (old.position >= 0 && rowOfItem(old.position) >= 0) {
            // A line of an expansion: the same line under the same item.
            const int itemRow = rowOfItem(old.position);
            for (int r = itemRow + 1; r < int(m_rows.size()) && m_rows[std::size_t(r)].position == old.position
                                      && m_rows[std::size_t(r)].kind != RowKind::item;
                 ++r) {
                if (m_rows[std::size_t(r)].kind == old.kind && m_rows[std::size_t(r)].child == old.child) {
                    newRow = r;
                    break;
                }
            }
        }
        // A row with no counterpart becomes an invalid index, so the view drops it.
        after.push_back(newRow >= 0 ? index(newRow) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// Removes and then inserts at the same `first`, each wrapped in its begin/end calls so that views
// shift the rows below. Afterwards the indexes are redone from `first`.
void ResultsListModel::replaceRows(int first, int removeCount, std::vector<Row> rows)
{
    if (removeCount > 0) {
        beginRemoveRows({}, first, first + removeCount - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + removeCount);
        endRemoveRows();
    }
    if (!rows.empty()) {
        beginInsertRows({}, first, first + int(rows.size()) - 1);
        m_rows.insert(m_rows.begin() + first, rows.begin(), rows.end());
        endInsertRows();
    }
    reindexFrom(first);
}

void ResultsListModel::toggleCollapsed(const QString& groupID)
{
    setCollapsed(groupID, !m_collapsed.contains(groupID));
}

void ResultsListModel::setCollapsed(const QString& groupID, bool collapsed)
{
    // Setting the state it already has does nothing, so no rows are moved twice.
    if (m_collapsed.contains(groupID) == collapsed)
        return;
    // Looked up before the set changes; the header row itself never moves when a group folds or
    // unfolds.
    const int headerRow = rowOfGroup(groupID);
    if (collapsed)
        m_collapsed.insert(groupID);
    else
        m_collapsed.remove(groupID);
    // A group that is not shown, such as one filtered out by the search, only has its state
    // recorded; the next buildRows respects it.
    if (headerRow < 0)
        return;
    const int groupIndex = m_rows[std::size_t(headerRow)].group;
    // The body runs up to the next header or the end of the list.
    int end = headerRow + 1;
    while (end < int(m_rows.size()) && m_rows[std::size_t(end)].kind != RowKind::group)
        ++end;
    if (collapsed) {
        // Folded rows forget their expansions.
        for (int r = headerRow + 1; r < end; ++r) {
            const Row& row = m_rows[std::size_t(r)];
            if (row.kind == RowKind::item) {
                m_expansions.remove(item(row.position).id);
                // Cleared here, because reindexFrom only writes the rows that remain.
                m_rowOfPosition[std::size_t(row.position)] = -1;
            }
        }
        replaceRows(headerRow + 1, end - headerRow - 1, {});
    } else {
        std::vector<Row> body;
        body.reserve(group(groupIndex).positions.size());
        appendGroupBody(body, groupIndex);
        replaceRows(headerRow + 1, 0, std::move(body));
    }
    // Repaints the header so that its chevron turns.
    emit dataChanged(index(headerRow), index(headerRow));
    updateSpinner();
}

bool ResultsListModel::isExpanded(const QUuid& id) const
{
    // An entry can exist while folded, keeping a listing that has already been read.
    const auto found = m_expansions.constFind(id);
    return found != m_expansions.constEnd() && found->expanded;
}

bool ResultsListModel::isLoading(const QUuid& id) const
{
    const auto found = m_expansions.constFind(id);
    return found != m_expansions.constEnd() && found->loading > 0;
}

const std::optional<FolderListing::Listing>& ResultsListModel::children(const QUuid& id) const
{
    // A static empty value lets the function return a reference even when there is no entry.
    static const std::optional<FolderListing::Listing> none;
    const auto found = m_expansions.constFind(id);
    return found != m_expansions.constEnd() ? found->children : none;
}

void ResultsListModel::toggleExpand(int position)
{
    setExpanded(position, !isExpanded(item(position).id));
}

void ResultsListModel::setExpanded(int position, bool expanded)
{
    // Only directory items can be opened; other positions are ignored.
    if (position < 0 || std::size_t(position) >= m_model->items().size() || !m_model->isDirectory(position))
        return;
    const QUuid id = item(position).id;
    if (isExpanded(id) == expanded)
        return;
    // operator[] creates the entry on first use.
    Expansion& expansion = m_expansions[id];
    expansion.expanded = expanded;
    // Collapsing keeps what was read, so expanding again shows it at once.
    const bool read = expansion.children.has_value();
    // Only the first opening starts a read; refreshExpansion then shows the reading line.
    if (expanded && !read)
        load(position);
    refreshExpansion(position);
    // A listing already in memory is shown and announced at once; otherwise listed() announces it
    // when the read ends.
    if (expanded && read)
        emit expansionShown(position);
}

QString ResultsListModel::expansionText(int position) const
{
    QStringList lines;
    const int itemRow = rowOfItem(position);
    // With no row for the item, the loop does not run and the text is empty.
    for (int r = itemRow + 1; itemRow >= 0 && r < int(m_rows.size()); ++r) {
        const RowKind kind = m_rows[std::size_t(r)].kind;
        if (kind == RowKind::item || kind == RowKind::group)
            break;
        // Each line contributes its accessible text; the lines are joined with "; ".
        lines << data(index(r), Qt::AccessibleTextRole).toString();
    }
    return lines.join(QStringLiteral("; "));
}

void ResultsListModel::refreshExpansion(int position)
{
    const int itemRow = rowOfItem(position);
    if (itemRow < 0)
        return;
    int end = itemRow + 1;
    // The old lines run from just below the item up to the next item or header.
    while (end < int(m_rows.size()) && m_rows[std::size_t(end)].kind != RowKind::item
           && m_rows[std::size_t(end)].kind != RowKind::group)
        ++end;
    std::vector<Row> lines;
    // With no entry, or with the entry folded, lines stays empty and the old lines are only
    // removed.
    const auto found = m_expansions.constFind(item(position).id);
    if (found != m_expansions.constEnd())
        appendExpansionRows(lines, m_rows[std::size_t(itemRow)].group, position, found.value());
    replaceRows(itemRow + 1, end - itemRow - 1, std::move(lines));
    // The chevron and the separator of the item row change too.
    emit dataChanged(index(itemRow), index(itemRow));
    updateSpinner();
}

void ResultsListModel::load(int position)
{
    const CleanableItem& it = item(position);
    // Counts reads started for this id; listed() clears it when the first of them returns.
    ++m_expansions[it.id].loading;
    // The task copies the item's id, path, related paths, the lister and both shared objects, so
    // it never reaches into the model itself.
    FolderListing::pool().start([id = it.id, url = it.url, related = it.relatedURLs, lister = m_lister,
                                 flag = std::shared_ptr<const ManagedAtomicFlag>(m_cancel), receiver = m_receiver] {
        FolderListing::Listing listing;
        try {
            listing = lister(url, related, ManagedAtomicFlag::query(flag));
        } catch (...) {
            listing = {};
        }
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no thread to hand the result back to, so it is
        // dropped.
        if (!app)
            return;
        // The handover is queued onto the application object, so listed() runs on that object's
        // thread.
        QMetaObject::invokeMethod(
            app,
            [receiver, id, listing = std::move(listing)]() mutable {
                if (receiver->model)
                    receiver->model->listed(id, std::move(listing));
            },
            Qt::QueuedConnection);
    });
}

void ResultsListModel::listed(const QUuid& id, FolderListing::Listing listing)
{
    const auto found = m_expansions.find(id);
    // The row left the list meanwhile: what it read is not kept.
    if (found != m_expansions.end()) {
        // Loading ends with the first listing to finish; the last one to
        // finish leaves its entries.
        found->loading = 0;
        found->children = std::move(listing);
        const bool expanded = found->expanded;
        // The position is looked up again by id, because the items may have been reordered or
        // filtered while the read ran.
        const int position = m_model->positionOf(id);
        if (position >= 0) {
            refreshExpansion(position);
            // A listing that arrives after its folder was closed is kept for the next opening but
            // not announced.
            if (expanded)
                emit expansionShown(position);
        }
    }
    // Sent even when the listing was dropped, so anyone waiting for a read still learns that it
    // has finished.
    emit listingFinished();
}

void ResultsListModel::updateSpinner()
{
    bool reading = false;
    // Spins only while some open folder is being read; a folder closed during its read does not
    // keep the timer running.
    for (auto it = m_expansions.constBegin(); it != m_expansions.constEnd() && !reading; ++it)
        reading = it->expanded && it->loading > 0;
    if (reading && !m_spinner.isActive())
        m_spinner.start();
    else if (!reading)
        m_spinner.stop();
}

void ResultsListModel::toggleItem(int position)
{
    if (position < 0 || std::size_t(position) >= m_model->items().size())
        return;
    m_model->toggle(item(position));
}

void ResultsListModel::toggleGroup(int groupIndex)
{
    if (groupIndex < 0 || std::size_t(groupIndex) >= m_model->filteredGroups().size())
        return;
    const ResultGroup& g = group(groupIndex);
    // The group as shown (narrowed by the search) decides; setAll acts on
    // every item with the group's key, hidden ones included.
    const GroupCheck check = groupCheck(g.selectedCount, qint64(g.positions.size()));
    const QString id = g.id;
    m_model->setAll(groupCheckSelects(check), id);
}

void ResultsListModel::activate(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const Row& r = m_rows[std::size_t(row)];
    // Expansion lines do nothing when activated.
    if (r.kind == RowKind::group)
        toggleGroup(r.group);
    else if (r.kind == RowKind::item)
        toggleItem(r.position);
}

void ResultsListModel::setRunning(RunningSnapshot running)
{
    m_running = std::move(running);
    // The warnings for running items change with the snapshot, so every shown row repaints.
    emitAllChanged();
}

void ResultsListModel::emitAllChanged()
{
    // Not a dataChanged over every row: the list would measure each of them
    // again, and none of their heights changes.
    emit repaintNeeded();
}

// ---------------------------------------------------------------------------
// Delegate

ResultsDelegate::ResultsDelegate(ResultsListModel* model, ThumbnailCache* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_thumbnails(thumbnails)
{
}

ItemRow::Content ResultsDelegate::contentOf(const ResultsListModel::Row& row) const
{
    const ModuleViewModel& vm = m_model->viewModel();
    const int position = row.position;
    const CleanableItem& it = m_model->item(position);
    // The install date is looked up only when the view model shows dates.
    const bool dates = vm.showsInstallDate();
    ItemRow::Content content = ItemRow::content(it, m_model->running(), dates,
                                                dates ? vm.installDate(position) : std::nullopt,
                                                vm.isDirectory(position), m_model->isExpanded(it.id));
    // The folder is shown only in groups flagged namesRepeat, where the same names appear more
    // than once.
    if (m_model->showsFolders(row.group))
        content.folder = ItemRow::folderText(it.url, m_model->home());
    // Always replaces whatever detail ItemRow::content put there with the view model's shown
    // detail.
    content.detail = vm.shownDetail(position);
    return content;
}

ResultsDelegate::HeaderLayout ResultsDelegate::headerLayout(const QRect& row, const ResultGroup& group)
{
    HeaderLayout parts;
    // The row's middle moved 2 px down, matching the text boxes, which are 4 px taller and drawn 4
    // px lower.
    const int centerY = row.top() + kHeaderHeight / 2 + 2;
    int x = row.left() + ItemRow::kLeading;
    parts.checkbox = QRect(x, centerY - 8, 16, 16);
    x += 16 + 10;
    const int right = row.right() + 1 - ItemRow::kTrailing;
    // The layout runs from the trailing edge inward: the chevron comes first, then the size 10 px
    // to its left, and the title and count share what remains.
    parts.chevron = QRect(right - 12, centerY - 6, 12, 12);
    const QString size = ByteFormatter::string(group.totalBytes);
    // Widths are rounded up: a text is cut on its unrounded advance, and a
    // box as wide as the rounded-down one cuts a text that fits.
    auto widthOf = [](const QFont& font, const QString& text) {
        return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
    };
    const int sizeWidth = widthOf(textStyleFont(TextStyle::caption, QFont::DemiBold), size);
    parts.size = QRect(parts.chevron.left() - 10 - sizeWidth, row.top(), sizeWidth, kHeaderHeight + 4);
    const QString count = QStringLiteral("· ") + QString::number(group.positions.size());
    const int countWidth = widthOf(textStyleFont(TextStyle::caption), count);
    // The title gets all the room the row has left; only the count follows
    // it closely.
    const int room = std::max(0, parts.size.left() - 10 - countWidth - 10 - x);
    const int textWidth = widthOf(headerTitleFont(), group.title);
    parts.title = QRect(x, row.top(), room, kHeaderHeight + 4);
    // The count follows the title at its own width when it fits, otherwise at the edge of the
    // room. With room 200, a 120 px title puts the count at x + 130; a 300 px title puts it at x +
    // 210, with the title elided to 200.
    parts.count = QRect(x + std::min(room, textWidth) + 10, row.top(), countWidth, kHeaderHeight + 4);
    return parts;
}

QFont ResultsDelegate::headerTitleFont()
{
    return textStyleFont(TextStyle::subheadline, QFont::DemiBold);
}

QString ResultsDelegate::headerTitleText(const HeaderLayout& parts, const ResultGroup& group)
{
    // Kept apart from painting so that helpEvent can compare its result with the full title.
    return QFontMetrics(headerTitleFont()).elidedText(group.title, Qt::ElideMiddle, parts.title.width());
}

void ResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row is taken by reference; painting changes no rows.
    const ResultsListModel::Row& r = m_model->row(index.row());
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QRect rect = option.rect;
    switch (r.kind) {
    case ResultsListModel::RowKind::group: {
        const ResultGroup& g = m_model->group(r.group);
        const HeaderLayout parts = headerLayout(rect, g);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const GroupCheck check = groupCheck(g.selectedCount, qint64(g.positions.size()));
        const qreal side = symbolSide(13);
        paintSymbol(*painter, groupCheckSymbol(check),
                    QRectF(parts.checkbox.center().x() + 0.5 - side / 2, parts.checkbox.center().y() + 0.5 - side / 2,
                           side, side),
                    groupCheckColor(check));
        auto text = [&](const QRect& box, const QString& value, const QFont& font, const QColor& color,
                        Qt::Alignment align = Qt::AlignLeft) {
            painter->setFont(font);
            painter->setPen(color);
            // Text is drawn 4 px lower within its box, matching the lowered centre used for the
            // header.
            const QRect lowered = box.adjusted(0, 4, 0, 0);
            painter->drawText(lowered, int(align | Qt::AlignVCenter) | Qt::TextSingleLine,
                              QFontMetrics(font).elidedText(value, Qt::ElideMiddle, box.width()));
        };
        text(parts.title, headerTitleText(parts, g), headerTitleFont(), Brand::ink());
        text(parts.count, QStringLiteral("· ") + QString::number(g.positions.size()),
             textStyleFont(TextStyle::caption), Brand::muted());
        text(parts.size, ByteFormatter::string(g.totalBytes), textStyleFont(TextStyle::caption, QFont::DemiBold),
             Brand::gold(), Qt::AlignRight);
        const bool folded = m_model->collapsed().contains(g.id);
        const qreal chevron = symbolSide(10);
        paintSymbol(*painter, folded ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                    QRectF(parts.chevron.center().x() + 0.5 - chevron / 2,
                           parts.chevron.center().y() + 0.5 - chevron / 2, chevron, chevron),
                    Brand::muted());
        if (focused)
            ItemRow::paintFocusRing(*painter, rect);
        painter->restore();
        break;
    }
    case ResultsListModel::RowKind::item: {
        const ItemRow::Content content = contentOf(r);
        // The separator closes the item's block: under the row, or under
        // its last expansion line.
        const bool separator = index.row() + 1 >= m_model->rowCount()
            || m_model->row(index.row() + 1).position != r.position;
        ItemRow::paint(*painter, rect, m_model->item(r.position), content, *m_thumbnails, hovered, focused,
                       separator);
        break;
    }
    case ResultsListModel::RowKind::reading:
    case ResultsListModel::RowKind::emptyFolder:
    case ResultsListModel::RowKind::child:
    case ResultsListModel::RowKind::more: {
        const auto kind = r.kind == ResultsListModel::RowKind::reading   ? ItemRow::LineKind::reading
                        : r.kind == ResultsListModel::RowKind::emptyFolder ? ItemRow::LineKind::emptyFolder
                        : r.kind == ResultsListModel::RowKind::child       ? ItemRow::LineKind::child
                                                                           : ItemRow::LineKind::more;
        const auto& listing = m_model->children(m_model->item(r.position).id);
        const DirChild* child = listing && r.child >= 0 && std::size_t(r.child) < listing->shown.size()
            ? &listing->shown[std::size_t(r.child)]
            : nullptr;
        // The number of entries beyond those shown; it is 0 when there is no listing.
        const qint64 more = listing ? listing->count - FolderListing::kMaxShown : 0;
        const bool separator = r.last;
        ItemRow::paintLine(*painter, rect, kind, child, more, m_model->spinnerAngle(), separator);
        break;
    }
    }
}

QSize ResultsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // The width of 100 has no effect: drawRow stretches each row to the viewport's width. Only the
    // heights count, fixed per kind, with the last line of a block getting its own height.
    const ResultsListModel::Row& r = m_model->row(index.row());
    switch (r.kind) {
    case ResultsListModel::RowKind::group: return {100, kHeaderHeight};
    case ResultsListModel::RowKind::item: return {100, ItemRow::kRowHeight};
    case ResultsListModel::RowKind::reading: return {100, ItemRow::lineHeight(ItemRow::LineKind::reading, r.last)};
    case ResultsListModel::RowKind::emptyFolder:
        return {100, ItemRow::lineHeight(ItemRow::LineKind::emptyFolder, r.last)};
    case ResultsListModel::RowKind::child: return {100, ItemRow::lineHeight(ItemRow::LineKind::child, r.last)};
    case ResultsListModel::RowKind::more: return {100, ItemRow::lineHeight(ItemRow::LineKind::more, r.last)};
    }
    return {100, ItemRow::kRowHeight};
}

bool ResultsDelegate::click(int row, const QRect& rect, const QPoint& point)
{
    // Taken by value, so it stays valid when a toggle below rebuilds or edits the rows.
    const ResultsListModel::Row r = m_model->row(row);
    if (r.kind == ResultsListModel::RowKind::group) {
        const ResultGroup& g = m_model->group(r.group);
        const HeaderLayout parts = headerLayout(rect, g);
        // Hit areas extend beyond the drawn boxes: 4 px around each box, and for an item's chevron
        // 3 px to the sides and 6 px above and below.
        if (parts.checkbox.adjusted(-4, -4, 4, 4).contains(point)) {
            m_model->toggleGroup(r.group);
            return true;
        }
        if (parts.chevron.adjusted(-6, -6, 6, 6).contains(point)) {
            m_model->toggleCollapsed(g.id);
            return true;
        }
        return false;
    }
    if (r.kind != ResultsListModel::RowKind::item)
        return false;
    const ItemRow::Content content = contentOf(r);
    const ItemRow::Layout parts = ItemRow::layout(rect, content, textStyleFont(TextStyle::body));
    if (parts.checkbox.adjusted(-4, -4, 4, 4).contains(point)) {
        m_model->toggleItem(r.position);
        return true;
    }
    // The chevron is tested only when the layout gave it a size.
    if (!parts.chevron.isEmpty() && parts.chevron.adjusted(-3, -6, 3, 6).contains(point)) {
        m_model->toggleExpand(r.position);
        return true;
    }
    if (parts.quickLook.adjusted(-4, -4, 4, 4).contains(point)) {
        emit quickLookRequested(m_model->item(r.position).url);
        return true;
    }
    // False leaves the release to the view, for example to set the current row.
    return false;
}

bool ResultsDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    // Acts on the release of the left button, and only when it is inside the row.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
        return false;
    return click(index.row(), option.rect, mouse->position().toPoint());
}

bool ResultsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip)
        return false;
    const ResultsListModel::Row& r = m_model->row(index.row());
    QString tip;
    if (r.kind == ResultsListModel::RowKind::group) {
        const ResultGroup& g = m_model->group(r.group);
        const HeaderLayout parts = headerLayout(option.rect, g);
        if (parts.checkbox.adjusted(-4, -4, 4, 4).contains(event->pos()))
            tip = S::moduleGroupToggleHelp();
        else if (parts.title.contains(event->pos()) && headerTitleText(parts, g) != g.title)
            tip = g.title;
    } else if (r.position >= 0) {
        const ItemRow::Content content = contentOf(r);
        // Expansion lines are laid out with an empty rect, so none of their areas match and they
        // fall through to the item's path.
        const QRect itemRect = r.kind == ResultsListModel::RowKind::item ? option.rect : QRect();
        const ItemRow::Layout parts = ItemRow::layout(itemRect, content, textStyleFont(TextStyle::body));
        if (itemRect.isValid() && content.runningHelp && parts.warning.adjusted(-3, -3, 3, 3).contains(event->pos()))
            tip = *content.runningHelp;
        else if (itemRect.isValid() && parts.quickLook.adjusted(-4, -4, 4, 4).contains(event->pos()))
            tip = S::actionQuickLook();
        else
            // Anywhere else on the item, its expansion included: the full path.
            tip = pathToText(m_model->item(r.position).url);
    }
    // Returning true with an empty tip hides any open tooltip, instead of letting the default one
    // show the model's ToolTipRole.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // The text is HTML-escaped and its line breaks are turned into <br>, so markup characters in a
    // path show as written and a warning spanning several lines keeps them.
    QToolTip::showText(event->globalPos(), tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")),
                       view);
    return true;
}

// ---------------------------------------------------------------------------
// View

ResultsView::ResultsView(ResultsListModel* model, ThumbnailCache* thumbnails, QWidget* parent)
    : QTreeView(parent), m_model(model), m_delegate(new ResultsDelegate(model, thumbnails, this))
{
    // Before the model: a reader running now asks for the view's interface
    // as soon as the view has rows, and keeps the one it first got.
    Accessibility::readAsList(this);
    setModel(model);
    setItemDelegate(m_delegate);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    // Headers, items and expansion lines have different heights.
    setUniformRowHeights(false);
    // Rows are scrolled a whole row at a time: the view then never has to
    // measure every row of a long list to size its scroll bar.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A reader's toggle action turns a row's checkbox, as a click on it does.
    Accessibility::routeToggleActions(this, [model](const QModelIndex& index) {
        // Taken by value, since a toggle may change the rows.
        const ResultsListModel::Row r = model->row(index.row());
        if (r.kind == ResultsListModel::RowKind::group)
            model->toggleGroup(r.group);
        else if (r.kind == ResultsListModel::RowKind::item)
            model->toggleItem(r.position);
    });
    // A reader hears the row it enters on, and hears the boxes it has met
    // change, whatever changed them (its toggle, a whole group, Select all).
    Accessibility::sayCurrentRowOnEntry(this);
    connect(&model->viewModel(), &ModuleViewModel::selectionChanged, this,
            [this] { Accessibility::checksChanged(this); });
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Mouse tracking and hover are needed for State_MouseOver to reach the delegate.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    styleDarkList(this);
    connect(m_delegate, &ResultsDelegate::quickLookRequested, this,
            [](const std::filesystem::path& path) { QuickLook::show(path); });
    // What an opened folder holds is said once it is listed: its lines
    // take no keyboard stop.
    connect(model, &ResultsListModel::expansionShown, this, [this](int position) {
        // Hidden views stay silent, so a list that is not on screen announces nothing.
        if (isVisible())
            Announcement::say(this, m_model->expansionText(position));
    });
    // Repaints only the viewport; the rows and their heights stay the same.
    connect(thumbnails, &ThumbnailCache::thumbnailReady, viewport(), [this] { viewport()->update(); });
    connect(model, &ResultsListModel::repaintNeeded, viewport(), [this] { viewport()->update(); });
}

void ResultsView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The delegate draws the whole row; no style panel or branch under it.
    QStyleOptionViewItem rowOption = option;
    // The row runs from x 0 across the whole viewport, whatever rect the tree gave it.
    rowOption.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
    // The focus state is set from the view's own focus and current row, replacing whatever the
    // option carried.
    if (hasFocus() && currentIndex() == index)
        rowOption.state |= QStyle::State_HasFocus;
    else
        rowOption.state &= ~QStyle::State_HasFocus;
    m_delegate->paint(painter, rowOption, index);
}

void ResultsView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The tree's own news of the focus counts a header row, which the list
    // a reader meets does not have: the row's own news is sent instead.
    QAbstractItemView::currentChanged(current, previous);
    Accessibility::rowFocused(this);
}

void ResultsView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    // Only unmodified keys are handled here; the rest go to QTreeView.
    if (row >= 0 && event->modifiers() == Qt::NoModifier) {
        const ResultsListModel::Row r = m_model->row(row);
        switch (event->key()) {
        case Qt::Key_Space:
            m_model->activate(row);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // On a header, Right unfolds and Left folds. On an item, they open and close its
            // folder. On an expansion line, both keys are consumed and do nothing.
            const bool open = event->key() == Qt::Key_Right;
            if (r.kind == ResultsListModel::RowKind::group) {
                const QString id = m_model->group(r.group).id;
                m_model->setCollapsed(id, !open);
                // Puts the current row back on the header, found by its id.
                setCurrentIndex(m_model->index(m_model->rowOfGroup(id)));
            } else if (r.kind == ResultsListModel::RowKind::item) {
                m_model->setExpanded(r.position, open);
            }
            return;
        }
        default: break;
        }
    }
    QTreeView::keyPressEvent(event);
}

void ResultsView::contextMenuEvent(QContextMenuEvent* event)
{
    // A keyboard request uses the current row; a mouse request uses the row under the pointer.
    QModelIndex index = event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid())
        return;
    const ResultsListModel::Row r = m_model->row(index.row());
    // The lines of an expansion open their item's menu.
    if (r.position < 0)
        return;
    // Each action captures its own copy of the path.
    const std::filesystem::path url = m_model->item(r.position).url;
    QMenu menu(this);
    styleBrandMenu(menu);
    menu.addAction(symbolIcon(QStringLiteral("eye"), Brand::ink()), S::actionQuickLook(),
                   [url] { QuickLook::show(url); });
    menu.addAction(symbolIcon(QStringLiteral("folder"), Brand::ink()), S::actionShowInFinder(),
                   [url] { FileManager::reveal(url); });
    // A keyboard menu opens at the centre of the current row, a mouse menu at the pointer.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? visualRect(index).center() : event->pos();
    menu.exec(viewport()->mapToGlobal(at));
}

} // namespace dravelyn
