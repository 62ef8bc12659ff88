#pragma once
// The found items of one module as its screen reads them: in the chosen sort
// order, gathered into groups with their totals, narrowed by the search text,
// with the selection and its counts.
//
// Everything derived (order, groups, the search's groups, counts) is computed
// once per change of the items, the order or the search text, never on a
// read; a change of one item's selection updates the counts in O(1). A
// longer search text looks only among what the last one found.
// Groups and the order refer to items by their position in items().
//
// Main thread only, except prepare(), which does the per-item work (search
// texts, the sort orders, dates for the date orders, which names repeat in a
// set) on any thread, and the list sharedItems() hands out, which any thread
// may read. A list that is emptied is freed on the shared pool.

#include "DravelynCore/Models/Models.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dravelyn {

enum class ModuleSortOrder { sizeDesc, sizeAsc, dateNewest, dateOldest, name };

template <> std::span<const ModuleSortOrder> allCases<ModuleSortOrder>();
QString rawValue(ModuleSortOrder order);
template <> std::optional<ModuleSortOrder> fromRawValue<ModuleSortOrder>(QStringView text);
// The sort menu's text of an order.
const QString& sortOrderTitle(ModuleSortOrder order);

// One header of the results list and the items under it.
struct ResultGroup {
    // The group key of its items.
    QString id;
    QString title;
    // Positions in the module's items, in the current sort order.
    std::vector<int> positions;
    qint64 totalBytes = 0;
    qint64 selectedCount = 0;
    // Whether two of the items it holds carry the same file name (duplicates
    // only), so that their rows show their folders to tell them apart.
    bool namesRepeat = false;
};

class ModuleResults {
public:
    // A list with what the screen needs of it worked out per item; made by
    // prepare() on any thread, taken in by setItems().
    struct Prepared {
        std::vector<CleanableItem> items;
        QHash<QUuid, int> positionOfID;
        // The items' positions by size (largest first), by name and by date
        // (newest first; made here only where dates were read). The opposite
        // orders are these read backwards, equal keys kept in list order.
        std::vector<int> bySize;
        std::vector<int> byName;
        std::vector<int> byDate;
        // Dates in ms since the epoch, read once (dateKnown) and then kept.
        std::vector<std::optional<qint64>> dates;
        std::vector<char> dateKnown;
        // Whether each item is a folder itself (not a link to one), so that
        // its row can offer to list it.
        std::vector<char> isDirectory;
        // The group key of every group and each item's index into it.
        std::vector<QString> groupKeys;
        std::vector<int> groupOfItem;
        // Duplicates only (empty elsewhere): per group, whether two of its
        // items carry the same file name; per item, an id of its name when
        // another item of its group carries it too, else -1. Ids run from 0
        // to sharedNames - 1 and never cross groups.
        std::vector<char> namesRepeat;
        std::vector<int> sharedName;
        int sharedNames = 0;
        // Every item's name and detail, lower-cased and composed (NFC), each
        // followed by a NUL, item after item; item i starts at
        // searchOffsets[i], and searchOffsets holds one more entry, the end.
        QString searchText;
        std::vector<qsizetype> searchOffsets;
    };

    explicit ModuleResults(ModuleKind kind);

    // Any thread. Reads whether each item is a folder, and the file dates
    // too when the module offers the date orders. Sorts the names once, so
    // that the name order later costs no more than the size orders.
    static Prepared prepare(std::vector<CleanableItem> items, ModuleKind kind);

    ModuleKind kind() const { return m_kind; }

    void setItems(Prepared prepared);
    void setItems(std::vector<CleanableItem> items) { setItems(prepare(std::move(items), m_kind)); }
    // Empties the list and the date cache.
    void clear();
    // Drops the items with these ids; the others keep their order and facts.
    void removeItems(const QSet<QUuid>& ids);

    const std::vector<CleanableItem>& items() const { return *m_items; }
    // The list as it stands, for a job on another thread to read: a change
    // made here while the job holds it leaves the job's list as it was.
    std::shared_ptr<const std::vector<CleanableItem>> sharedItems() const;
    // The position of the item with this id, or -1.
    int positionOf(const QUuid& id) const;
    qint64 totalBytes() const { return m_totalBytes; }

    ModuleSortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(ModuleSortOrder order);
    // All five for the modules whose items have a meaningful date; size and
    // name for the others.
    static std::vector<ModuleSortOrder> availableSortOrders(ModuleKind kind);
    const std::vector<int>& sortedPositions() const { return m_order; }
    const std::vector<ResultGroup>& groups() const { return m_groups; }

    // The search narrows the groups (see filteredGroups).
    const QString& searchText() const { return m_search; }
    void setSearchText(const QString& text);
    // The groups whose items match the search, each with the matching items
    // and their totals; in app languages whole groups whose title matches.
    // The groups themselves when the search is blank.
    const std::vector<ResultGroup>& filteredGroups() const;

    // The group key of an item: its group id (or its own id) in the modules
    // with sets of items, its category's raw value elsewhere.
    static QString groupKey(const CleanableItem& item, ModuleKind kind);

    // Selection. Each returns how many items changed.
    int toggle(const QUuid& id);
    int setSelected(int position, bool selected);
    // Every item of the group; selecting never selects a group keeper.
    int setAll(bool selected, const QString& groupKey);
    // Every item that is not a group keeper / every item.
    int selectAll();
    int selectNone();

    // Duplicates: whether the kept copy of the item's group is ticked too.
    // The cleaner then keeps one copy all the same: the original goes, and
    // the copies ticked with it (which move only while it stays) stay.
    bool keeperTicked(int position) const;
    // The groups whose kept copy is ticked along with copies, and those
    // copies with their bytes: they stay where they are.
    struct StayingCopies {
        qint64 groups = 0;
        qint64 copies = 0;
        qint64 bytes = 0;
    };
    StayingCopies stayingCopies() const;

    qint64 selectedCount() const { return m_selectedCount; }
    qint64 selectedBytes() const { return m_selectedBytes; }
    // Paths a cleanup would move: 1 plus the related paths, per selected item.
    qint64 selectedPathCount() const { return m_selectedPaths; }
    std::vector<CleanableItem> selectedItems() const;

    // The item's date as the date orders use it (read once, then cached);
    // absent when it cannot be read.
    std::optional<QDateTime> installDate(int position) const;
    // Whether the item was a folder when the scan ended.
    bool isDirectory(int position) const;

    // The search text as it is matched: blanks (tabs and Unicode spaces, not
    // line breaks) trimmed, lower-cased, composed.
    static QString searchQuery(const QString& text);

private:
    struct GroupState {
        qint64 totalBytes = 0;
        qint64 selectedCount = 0;
        int slot = -1; // index in m_groups; -1 while the group is empty
        int count = 0;
        // Ticked: its kept copy, and its copies that move only while it stays.
        int keepersSelected = 0;
        int guardedSelected = 0;
        qint64 guardedSelectedBytes = 0;
    };

    // How the search's matches are found again: by a search of every item,
    // among the last matches only (the query holds the last one), or kept
    // as they are (same query, new order).
    enum class Matches { search, narrow, keep };

    void rebuildTotals();
    void rebuildOrder(Matches how = Matches::search);
    void rebuildFilter(Matches how);
    // The item positions in an order; one the list came without is worked
    // out here and kept.
    void orderOf(ModuleSortOrder order, std::vector<int>& into) const;
    void applySelection(int position, bool selected);
    // The items to change, copied first when a job still holds them.
    std::vector<CleanableItem>& ownItems();
    QString groupTitle(const std::vector<int>& positions) const;
    std::optional<qint64> dateOf(int position) const;
    // The items whose name or detail holds the query.
    std::vector<char> matches(const QString& query) const;
    bool itemMatches(int position, const QString& query) const;
    // Whether two of these items of one group carry the same file name.
    bool namesRepeatAmong(const std::vector<int>& positions, std::vector<char>& seen) const;

    const ModuleKind m_kind;
    // mutable: dates are read on first use. Its items are moved into
    // m_items, which jobs may share.
    mutable Prepared m_data;
    std::shared_ptr<std::vector<CleanableItem>> m_items = std::make_shared<std::vector<CleanableItem>>();
    qint64 m_totalBytes = 0;

    ModuleSortOrder m_sortOrder = ModuleSortOrder::sizeDesc;
    std::vector<int> m_order;

    std::vector<GroupState> m_groupStates; // parallel to m_data.groupKeys
    std::vector<ResultGroup> m_groups;

    QString m_search;
    QString m_query;
    std::vector<ResultGroup> m_filtered;
    std::vector<int> m_filteredSlotOfItem; // index into m_filtered, or -1

    qint64 m_selectedCount = 0;
    qint64 m_selectedBytes = 0;
    qint64 m_selectedPaths = 0;
};

} // namespace dravelyn
