/*
 * Holds a module's scan results and derives from them everything the results list shows: groups,
 * sort orders, search matches and selection totals. The static prepare does the per-item work
 * once: dates, directory flags, group indices, a packed search text, sorted orders and shared file
 * names. setItems adopts its result, then rebuildTotals and rebuildOrder build the group states
 * and the grouped, sorted list, which rebuildFilter narrows by the search query. Selection changes
 * update the counts one item at a time through applySelection. The item vector is shared with
 * other holders through a shared_ptr and copied by ownItems before any write.
 */
#include "ModuleResults.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileDates.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace dravelyn {

namespace {

// Every sort order, in the order allCases returns them. allCases and fromRawValue both walk this
// array, so a new order must appear here as well as in the switches.
constexpr std::array<ModuleSortOrder, 5> kSortOrders = {ModuleSortOrder::sizeDesc, ModuleSortOrder::sizeAsc,
                                                        ModuleSortOrder::dateNewest, ModuleSortOrder::dateOldest,
                                                        ModuleSortOrder::name};

// The modules whose items come in sets (copies, similar images, languages)
// and are grouped by set rather than by category.
bool groupsBySet(ModuleKind kind)
{
    return kind == ModuleKind::duplicates || kind == ModuleKind::similarImages || kind == ModuleKind::appLanguages;
}

// The modules that get date orders; only these read every date up front in prepare.
bool offersDates(ModuleKind kind)
{
    return kind == ModuleKind::largeFiles || kind == ModuleKind::uninstaller || kind == ModuleKind::screenshots
           || kind == ModuleKind::downloadsJunk;
}

// A case-insensitive collator for the current locale, used for the name order and for sorting
// language groups by title.
QCollator nameCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// The C locale's sort keys keep letter case; there names are compared
// case-folded instead.
bool localeCollates()
{
    return QLocale().language() != QLocale::C;
}

// Lower-cased and composed to NFC, so a query and the stored text compare alike whatever their
// case or the way accents were entered.
QString searchForm(const QString& text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool isBlank(QChar c)
{
    // Tabs and any Unicode space separator count as blanks when a query is trimmed; newlines do
    // not.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

template <> std::span<const ModuleSortOrder> allCases<ModuleSortOrder>()
{
    return kSortOrders;
}

// Stable text names for each order, the reverse of fromRawValue. A value outside the enum gives an
// empty string.
QString rawValue(ModuleSortOrder order)
{
    switch (order) {
    case ModuleSortOrder::sizeDesc: return QStringLiteral("sizeDesc");
    case ModuleSortOrder::sizeAsc: return QStringLiteral("sizeAsc");
    case ModuleSortOrder::dateNewest: return QStringLiteral("dateNewest");
    case ModuleSortOrder::dateOldest: return QStringLiteral("dateOldest");
    case ModuleSortOrder::name: return QStringLiteral("name");
    }
    return {};
}

// A linear search over the known orders; any other text, including a different letter case, gives
// nullopt.
template <> std::optional<ModuleSortOrder> fromRawValue<ModuleSortOrder>(QStringView text)
{
    for (const ModuleSortOrder order : kSortOrders) {
        if (rawValue(order) == text)
            return order;
    }
    return std::nullopt;
}

const QString& sortOrderTitle(ModuleSortOrder order)
{
    switch (order) {
    case ModuleSortOrder::sizeDesc: return S::moduleSortSizeDesc();
    case ModuleSortOrder::sizeAsc: return S::moduleSortSizeAsc();
    case ModuleSortOrder::dateNewest: return S::moduleSortDateNewest();
    case ModuleSortOrder::dateOldest: return S::moduleSortDateOldest();
    case ModuleSortOrder::name: return S::moduleSortName();
    }
    // A value outside the enum falls back to the largest-first title.
    return S::moduleSortSizeDesc();
}

ModuleResults::ModuleResults(ModuleKind kind) : m_kind(kind) {}

std::vector<ModuleSortOrder> ModuleResults::availableSortOrders(ModuleKind kind)
{
    // Modules with dates get all five orders; the others get size in both directions plus name.
    if (offersDates(kind))
        return {kSortOrders.begin(), kSortOrders.end()};
    return {ModuleSortOrder::sizeDesc, ModuleSortOrder::sizeAsc, ModuleSortOrder::name};
}

namespace {

// The item positions in the name order, compared without letter case in the
// user's locale; equal names keep their list order.
std::vector<int> nameOrder(const std::vector<CleanableItem>& items)
{
    const std::size_t count = items.size();
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps equal names in position order: two items both named "a" at positions 3 and
    // 7 stay 3, then 7.
    const auto sort = [&](const auto& keys, const auto& compare) {
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return compare(keys[std::size_t(a)], keys[std::size_t(b)]) < 0; });
    };
    // Outside the C locale, a sort key is built once per item, so each comparison in the sort is a
    // cheap key comparison. In the C locale, names are case-folded and compared code unit by code
    // unit.
    if (localeCollates()) {
        const QCollator collator = nameCollator();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(count);
        for (const CleanableItem& item : items)
            keys.push_back(collator.sortKey(item.name()));
        sort(keys, [](const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b); });
    } else {
        std::vector<QString> keys;
        keys.reserve(count);
        for (const CleanableItem& item : items)
            keys.push_back(item.name().toCaseFolded());
        sort(keys, [](const QString& a, const QString& b) { return a.compare(b); });
    }
    return order;
}

// The positions sorted by key, largest first; equal keys keep their list
// order.
std::vector<int> largestFirst(const std::vector<qint64>& keys)
{
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    // A strict greater-than never swaps equal keys, so stable_sort keeps them in position order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[std::size_t(a)] > keys[std::size_t(b)]; });
    return order;
}

// The opposite of an order made by largestFirst: smallest first, equal keys
// still in their list order. Read backwards, each run of equal keys comes
// in reverse, so each run is turned back.
template <typename Key> void smallestFirst(const std::vector<int>& largest, const Key& key, std::vector<int>& order)
{
    // For example, with keys 5, 3, 5 at positions 0, 1, 2, the largest-first order is [0, 2, 1].
    // Reversed it becomes [1, 2, 0], and the run of fives [2, 0] is turned back to [0, 2], giving
    // [1, 0, 2].
    order.assign(largest.rbegin(), largest.rend());
    std::size_t run = 0;
    // The loop runs on to i equal to the size so the last run is closed too; an empty order is
    // left empty.
    for (std::size_t i = 1; i <= order.size(); ++i) {
        if (i == order.size() || key(order[i]) != key(order[run])) {
            std::reverse(order.begin() + std::ptrdiff_t(run), order.begin() + std::ptrdiff_t(i));
            run = i;
        }
    }
}

std::vector<qint64> sizeKeys(const std::vector<CleanableItem>& items)
{
    std::vector<qint64> keys(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys[i] = items[i].size;
    return keys;
}

// Which items of a group of duplicates share their file name with another
// item of the group.
void findSharedNames(ModuleResults::Prepared& prepared, ModuleKind kind)
{
    // The outputs are reset first, so for modules other than duplicates they stay empty and the
    // count stays zero.
    prepared.namesRepeat.clear();
    prepared.sharedName.clear();
    prepared.sharedNames = 0;
    if (kind != ModuleKind::duplicates)
        return;
    const std::size_t count = prepared.items.size();
    // namesRepeat holds one flag per group. sharedName holds one id per item, -1 while the item's
    // name is unique in its group, and sharedNames counts the ids handed out.
    prepared.namesRepeat.assign(prepared.groupKeys.size(), 0);
    prepared.sharedName.assign(count, -1);
    struct Key {
        int group;
        std::string_view name;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& key) const
        {
            return std::hash<std::string_view>{}(key.name) ^ (std::size_t(key.group) * 0x9E3779B97F4A7C15ULL);
        }
    };
    // The first item seen with each name in each group.
    std::unordered_map<Key, int, Hash> first;
    first.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int group = prepared.groupOfItem[i];
        // try_emplace stores the first item with each group and name; any later one finds it. If
        // items 2 and 5 of group 0 are both named a.txt, item 2 is stored first. Item 5 then gives
        // both items id 0, sharedNames becomes 1 and group 0 is flagged. A third a.txt reuses id
        // 0.
        const auto [found, added] = first.try_emplace(Key{group, prepared.items[i].url.filenameView()}, int(i));
        if (added)
            continue;
        int& id = prepared.sharedName[std::size_t(found->second)];
        if (id < 0)
            id = prepared.sharedNames++;
        prepared.sharedName[i] = id;
        prepared.namesRepeat[std::size_t(group)] = 1;
    }
}

std::optional<qint64> readDate(const CleanableItem& item)
{
    // The date from FileDates::installDate as milliseconds since the epoch, or nullopt when none
    // could be read.
    const std::optional<QDateTime> date = FileDates::installDate(item.url);
    return date ? std::optional<qint64>(date->toMSecsSinceEpoch()) : std::nullopt;
}

} // namespace

ModuleResults::Prepared ModuleResults::prepare(std::vector<CleanableItem> items, ModuleKind kind)
{
    Prepared prepared;
    prepared.items = std::move(items);
    const std::size_t count = prepared.items.size();
    prepared.positionOfID.reserve(qsizetype(count));
    // Everything is sized to the item count up front. For modules without date orders, dateKnown
    // stays 0 and dateOf reads each date on first ask.
    prepared.dates.resize(count);
    prepared.dateKnown.assign(count, 0);
    prepared.isDirectory.assign(count, 0);
    prepared.groupOfItem.resize(count);
    prepared.searchOffsets.reserve(count + 1);

    const bool dates = offersDates(kind);
    const bool bySet = groupsBySet(kind);
    QHash<QString, int> groupOfKey;
    // Category groups are found through a table indexed by the category's numeric value, one slot
    // for each value from 0 to 31, with -1 while a category has no group yet.
    std::array<int, 32> groupOfCategory;
    groupOfCategory.fill(-1);
    for (std::size_t i = 0; i < count; ++i) {
        const CleanableItem& item = prepared.items[i];
        // A list never holds one id twice; should it, the first one counts.
        if (!prepared.positionOfID.contains(item.id))
            prepared.positionOfID.insert(item.id, int(i));
        // Date modules read every date here and mark it known even when it could not be read, so
        // dateOf never reads it again.
        if (dates) {
            prepared.dates[i] = readDate(item);
            prepared.dateKnown[i] = 1;
        }
        prepared.isDirectory[i] = FileSystemUtils::isDirectory(item.url) ? 1 : 0;

        int group = -1;
        // Groups are numbered by first appearance: the first set key or category met becomes group
        // 0, the next new one group 1, and so on. groupKeys[g] holds the key of group g.
        if (bySet) {
            QString key = groupKey(item, kind);
            const auto found = groupOfKey.constFind(key);
            if (found != groupOfKey.constEnd()) {
                group = found.value();
            } else {
                group = int(prepared.groupKeys.size());
                groupOfKey.insert(key, group);
                prepared.groupKeys.push_back(std::move(key));
            }
        } else {
            int& slot = groupOfCategory[std::size_t(item.category)];
            if (slot < 0) {
                slot = int(prepared.groupKeys.size());
                prepared.groupKeys.push_back(rawValue(item.category));
            }
            group = slot;
        }
        prepared.groupOfItem[i] = group;

        // Each item's search text is its name and then its detail, each followed by a NUL, and
        // searchOffsets[i] is where item i starts. Names "ab" and "c" without details give ab,
        // NUL, NUL, c, NUL, NUL, with offsets 0, 4 and 7.
        prepared.searchOffsets.push_back(prepared.searchText.size());
        prepared.searchText += searchForm(item.name());
        prepared.searchText += QChar(0);
        if (item.detail)
            prepared.searchText += searchForm(*item.detail);
        prepared.searchText += QChar(0);
    }
    // A closing offset, so item i's text always ends at searchOffsets[i + 1], the last item's
    // included.
    prepared.searchOffsets.push_back(prepared.searchText.size());
    prepared.byName = nameOrder(prepared.items);
    prepared.bySize = largestFirst(sizeKeys(prepared.items));
    // byDate is built only when dates were read; otherwise it stays empty until orderOf builds it
    // on first use.
    if (dates) {
        std::vector<qint64> keys(count);
        for (std::size_t i = 0; i < count; ++i)
            keys[i] = prepared.dates[i].value_or(std::numeric_limits<qint64>::min());
        prepared.byDate = largestFirst(keys);
    }
    findSharedNames(prepared, kind);
    return prepared;
}

QString ModuleResults::groupKey(const CleanableItem& item, ModuleKind kind)
{
    // Set modules group by groupID, or by the item's own id when it has none, which gives that
    // item a group of its own. The other modules group by category.
    if (groupsBySet(kind))
        return item.groupID ? *item.groupID : item.id.toString(QUuid::WithoutBraces);
    return rawValue(item.category);
}

QString ModuleResults::searchQuery(const QString& text)
{
    // Trims blanks from both ends, then converts the rest to search form. Inner spaces stay, so "a
    // b" has to match exactly as written. A query of blanks alone becomes empty, and an empty
    // query shows every group.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return searchForm(text.mid(begin, end - begin));
}

void ModuleResults::setItems(Prepared prepared)
{
    m_data = std::move(prepared);
    // A list prepared for another module, or by hand.
    if (m_data.sharedName.size() != (m_kind == ModuleKind::duplicates ? m_data.items.size() : 0))
        findSharedNames(m_data, m_kind);
    // The items move into a fresh shared vector, so a list handed out earlier by sharedItems keeps
    // its old contents. m_data.items is then emptied.
    m_items = std::make_shared<std::vector<CleanableItem>>(std::move(m_data.items));
    m_data.items = {};
    // Totals come first, because rebuildOrder sizes its buckets from the group states.
    rebuildTotals();
    rebuildOrder();
}

void ModuleResults::clear()
{
    // Freeing a large list takes longer than anything else here; a pool
    // thread does it.
    auto old = std::make_shared<Prepared>(std::exchange(m_data, Prepared{}));
    // Only this reference is dropped; any other holder of the list keeps it.
    std::shared_ptr<std::vector<CleanableItem>> oldItems = std::exchange(m_items, nullptr);
    // The results are left valid and empty before the old lists are handed away.
    setItems(Prepared{});
    // An empty old list is freed right here, together with the locals.
    if (!oldItems->empty())
        computePool().start([old, oldItems]() mutable {
            oldItems.reset();
            old.reset();
        });
}

void ModuleResults::removeItems(const QSet<QUuid>& ids)
{
    // An empty id set changes nothing and keeps every cached order.
    if (ids.isEmpty())
        return;
    // ownItems comes first, so moving items out never touches a list that is still shared.
    std::vector<CleanableItem>& items = ownItems();
    const std::size_t count = items.size();
    Prepared kept;
    kept.items.reserve(count);
    kept.dates.reserve(count);
    kept.dateKnown.reserve(count);
    kept.isDirectory.reserve(count);
    kept.groupOfItem.reserve(count);
    kept.searchOffsets.reserve(count + 1);
    // Orders, group indices and search texts stay valid for what is left.
    kept.groupKeys = std::move(m_data.groupKeys);
    // Maps each old position to its new one, or -1 for a removed item. Removing position 1 of four
    // gives 0, -1, 1, 2.
    std::vector<int> keptPosition(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        if (ids.contains(items[i].id))
            continue;
        keptPosition[i] = int(kept.items.size());
        if (!kept.positionOfID.contains(items[i].id))
            kept.positionOfID.insert(items[i].id, int(kept.items.size()));
        kept.items.push_back(std::move(items[i]));
        kept.dates.push_back(m_data.dates[i]);
        kept.dateKnown.push_back(m_data.dateKnown[i]);
        kept.isDirectory.push_back(m_data.isDirectory[i]);
        kept.groupOfItem.push_back(m_data.groupOfItem[i]);
        kept.searchOffsets.push_back(kept.searchText.size());
        const qsizetype from = m_data.searchOffsets[i];
        // Each kept item's search text is copied whole, NULs included, and the offsets are
        // recomputed for the packed result.
        kept.searchText += QStringView(m_data.searchText).mid(from, m_data.searchOffsets[i + 1] - from);
    }
    kept.searchOffsets.push_back(kept.searchText.size());
    // An order of the whole list, without the items that left, is the order
    // of what is left.
    const auto narrowed = [&](const std::vector<int>& order) {
        std::vector<int> left;
        // An order that was not built for the whole list, such as a byDate never built, comes back
        // empty, and orderOf builds it on demand.
        if (order.size() != count)
            return left;
        left.reserve(kept.items.size());
        for (const int position : order)
            if (const int now = keptPosition[std::size_t(position)]; now >= 0)
                left.push_back(now);
        return left;
    };
    kept.bySize = narrowed(m_data.bySize);
    kept.byName = narrowed(m_data.byName);
    kept.byDate = narrowed(m_data.byDate);
    // Shared names are worked out again, because a name shared by two items becomes unique once
    // one of them is gone.
    findSharedNames(kept, m_kind);
    setItems(std::move(kept));
}

int ModuleResults::positionOf(const QUuid& id) const
{
    // Gives -1 for an id not in the list.
    return m_data.positionOfID.value(id, -1);
}

void ModuleResults::rebuildTotals()
{
    // Recounts every group and the overall totals from scratch; after this, applySelection keeps
    // them current one item at a time.
    m_groupStates.assign(m_data.groupKeys.size(), GroupState{});
    m_totalBytes = 0;
    m_selectedCount = 0;
    m_selectedBytes = 0;
    m_selectedPaths = 0;
    for (std::size_t i = 0; i < items().size(); ++i) {
        const CleanableItem& item = items()[i];
        GroupState& group = m_groupStates[std::size_t(m_data.groupOfItem[i])];
        ++group.count;
        group.totalBytes += item.size;
        m_totalBytes += item.size;
        if (item.isSelected) {
            ++group.selectedCount;
            group.keepersSelected += item.isGroupKeeper ? 1 : 0;
            // The guarded counts cover selected items that carry a keeperURL; stayingCopies reads
            // them together with keepersSelected.
            group.guardedSelected += item.keeperURL ? 1 : 0;
            group.guardedSelectedBytes += item.keeperURL ? item.size : 0;
            ++m_selectedCount;
            m_selectedBytes += item.size;
            // Each selected item counts as one path plus its related URLs, so an item with two
            // related URLs adds 3.
            m_selectedPaths += 1 + qint64(item.relatedURLs.size());
        }
    }
}

std::optional<qint64> ModuleResults::dateOf(int position) const
{
    const std::size_t i = std::size_t(position);
    // A date is read on first ask and cached even when unreadable. The cache lives in m_data and
    // is written from this const method.
    if (!m_data.dateKnown[i]) {
        m_data.dates[i] = readDate(items()[i]);
        m_data.dateKnown[i] = 1;
    }
    return m_data.dates[i];
}

std::optional<QDateTime> ModuleResults::installDate(int position) const
{
    // An out-of-range position gives nullopt rather than reading past the list.
    if (position < 0 || std::size_t(position) >= items().size())
        return std::nullopt;
    const std::optional<qint64> date = dateOf(position);
    // The stored milliseconds are turned back into a UTC QDateTime.
    return date ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(*date, Qt::UTC)) : std::nullopt;
}

bool ModuleResults::isDirectory(int position) const
{
    // An out-of-range position counts as not a directory.
    if (position < 0 || std::size_t(position) >= m_data.isDirectory.size())
        return false;
    return m_data.isDirectory[std::size_t(position)] != 0;
}

void ModuleResults::orderOf(ModuleSortOrder order, std::vector<int>& into) const
{
    // Written into the storage of the last order: a long list then touches
    // no fresh memory at every change of order.
    const std::vector<CleanableItem>& items = *m_items;
    const std::size_t count = items.size();
    switch (order) {
    case ModuleSortOrder::sizeDesc:
    case ModuleSortOrder::sizeAsc:
        // A cached order whose size differs from the list's is taken as unbuilt or stale and is
        // rebuilt; an equal size is taken as valid.
        if (m_data.bySize.size() != count)
            m_data.bySize = largestFirst(sizeKeys(items));
        if (order == ModuleSortOrder::sizeDesc)
            into.assign(m_data.bySize.begin(), m_data.bySize.end());
        else
            smallestFirst(m_data.bySize, [&](int position) { return items[std::size_t(position)].size; }, into);
        return;
    case ModuleSortOrder::dateNewest:
    case ModuleSortOrder::dateOldest: {
        // An item without a readable date counts as the oldest of all.
        const auto date = [&](int position) {
            // dateOf reads and caches any date not yet known.
            return dateOf(position).value_or(std::numeric_limits<qint64>::min());
        };
        if (m_data.byDate.size() != count) {
            std::vector<qint64> keys(count);
            for (std::size_t i = 0; i < count; ++i)
                keys[i] = date(int(i));
            m_data.byDate = largestFirst(keys);
        }
        if (order == ModuleSortOrder::dateNewest)
            into.assign(m_data.byDate.begin(), m_data.byDate.end());
        else
            smallestFirst(m_data.byDate, date, into);
        return;
    }
    case ModuleSortOrder::name:
        if (m_data.byName.size() != count)
            m_data.byName = nameOrder(items);
        into.assign(m_data.byName.begin(), m_data.byName.end());
        return;
    }
}

void ModuleResults::rebuildOrder(Matches how)
{
    // The flat sorted order is built first; each group's bucket then keeps its items in that
    // order.
    orderOf(m_sortOrder, m_order);

    // Groups start in the order of their first item in the sorted list.
    std::vector<std::vector<int>> buckets(m_groupStates.size());
    for (std::size_t group = 0; group < buckets.size(); ++group)
        buckets[group].reserve(std::size_t(m_groupStates[group].count));
    std::vector<int> firstSeen;
    firstSeen.reserve(m_groupStates.size());
    // firstSeen lists each group once, when its first item appears in sorted order; a group with
    // no items never appears.
    for (const int position : m_order) {
        const int group = m_data.groupOfItem[std::size_t(position)];
        std::vector<int>& bucket = buckets[std::size_t(group)];
        if (bucket.empty())
            firstSeen.push_back(group);
        bucket.push_back(position);
    }
    std::vector<QString> titles(m_groupStates.size());
    // Titles are built only for groups that have items.
    for (const int group : firstSeen)
        titles[std::size_t(group)] = groupTitle(buckets[std::size_t(group)]);

    // Language groups sort by title with the locale's collator; every other kind sorts by total
    // size, largest first. Stable sorting keeps ties in first-seen order.
    if (m_kind == ModuleKind::appLanguages) {
        const QCollator collator = nameCollator();
        std::stable_sort(firstSeen.begin(), firstSeen.end(), [&](int a, int b) {
            return collator.compare(titles[std::size_t(a)], titles[std::size_t(b)]) < 0;
        });
    } else {
        std::stable_sort(firstSeen.begin(), firstSeen.end(), [&](int a, int b) {
            return m_groupStates[std::size_t(a)].totalBytes > m_groupStates[std::size_t(b)].totalBytes;
        });
    }

    // Slots are reset, so a group with no items keeps slot -1, which setAll checks.
    for (GroupState& group : m_groupStates)
        group.slot = -1;
    m_groups.clear();
    m_groups.reserve(firstSeen.size());
    for (const int index : firstSeen) {
        GroupState& group = m_groupStates[std::size_t(index)];
        group.slot = int(m_groups.size());
        // namesRepeat is empty for modules other than duplicates and reads as false.
        const bool namesRepeat = !m_data.namesRepeat.empty() && m_data.namesRepeat[std::size_t(index)];
        m_groups.push_back({m_data.groupKeys[std::size_t(index)], std::move(titles[std::size_t(index)]),
                            std::move(buckets[std::size_t(index)]), group.totalBytes, group.selectedCount,
                            namesRepeat});
    }
    // how tells rebuildFilter whether the last matches can be reused; a plain change of sort order
    // passes keep.
    rebuildFilter(how);
}

QString ModuleResults::groupTitle(const std::vector<int>& positions) const
{
    if (positions.empty())
        return {};
    const CleanableItem& first = items()[std::size_t(positions.front())];
    switch (m_kind) {
    // Language groups are titled by their groupID, or by a generic language title when there is
    // none.
    case ModuleKind::appLanguages: return first.groupID ? *first.groupID : S::moduleGroupLanguage();
    // Similar-image groups are titled by how many items they hold.
    case ModuleKind::similarImages: return S::moduleGroupSimilar(qint64(positions.size()));
    case ModuleKind::duplicates: return S::moduleGroupDuplicate(first.name());
    default: return displayName(first.category);
    }
}

void ModuleResults::setSortOrder(ModuleSortOrder order)
{
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    // The same items match in any order.
    rebuildOrder(Matches::keep);
}

void ModuleResults::setSearchText(const QString& text)
{
    // An unchanged raw text does nothing. So does a changed text with the same query, for example
    // one with a trailing space added.
    if (text == m_search)
        return;
    m_search = text;
    const QString query = searchQuery(text);
    if (query == m_query)
        return;
    // A longer query only matches items the last one matched.
    rebuildFilter(!m_query.isEmpty() && query.contains(m_query) ? Matches::narrow : Matches::search);
}

const std::vector<ResultGroup>& ModuleResults::filteredGroups() const
{
    // With no query the full groups are returned, so m_filtered only matters while a query is set.
    return m_query.isEmpty() ? m_groups : m_filtered;
}

std::vector<char> ModuleResults::matches(const QString& query) const
{
    const std::size_t count = items().size();
    std::vector<char> matched(count, 0);
    const QStringView text(m_data.searchText);
    const std::vector<qsizetype>& offsets = m_data.searchOffsets;
    if (query.contains(QChar(0))) {
        // The separator itself was typed: nothing can match across items, and
        // nothing holds a NUL of its own either.
        return matched;
    }
    // One pass over all the texts; after a hit, the search goes on at the
    // next item.
    qsizetype from = 0;
    while (from < text.size()) {
        // For texts ab, NUL, NUL and cab, NUL, NUL (offsets 0, 4, 8) and the query "ab": the first
        // hit at 0 marks item 0 and jumps to 4. The next hit at 5 marks item 1 and jumps to 8, the
        // end.
        const qsizetype hit = text.indexOf(query, from);
        if (hit < 0)
            break;
        // upper_bound finds the first offset past the hit; the matching item is the one just
        // before it.
        const std::size_t item
            = std::size_t(std::upper_bound(offsets.begin(), offsets.end(), hit) - offsets.begin()) - 1;
        matched[item] = 1;
        // Jumping to the next item's start skips any further hits inside the same item.
        from = offsets[item + 1];
    }
    return matched;
}

bool ModuleResults::itemMatches(int position, const QString& query) const
{
    if (query.contains(QChar(0)))
        return false;
    // The same per-item text that matches scans, searched on its own; narrowing uses it so only
    // items from the last matches are read.
    const qsizetype from = m_data.searchOffsets[std::size_t(position)];
    return QStringView(m_data.searchText).mid(from, m_data.searchOffsets[std::size_t(position) + 1] - from).contains(query);
}

bool ModuleResults::namesRepeatAmong(const std::vector<int>& positions, std::vector<char>& seen) const
{
    // Only items whose name another item of the group carries can repeat
    // one; the marks of a group are its own, as ids never cross groups.
    for (const int position : positions) {
        // Marks are indexed by shared-name id; the caller passes one vector for all groups.
        const int name = m_data.sharedName[std::size_t(position)];
        if (name < 0)
            continue;
        // A second shown item with the same id means two visible items share a name.
        if (seen[std::size_t(name)])
            return true;
        seen[std::size_t(name)] = 1;
    }
    return false;
}

void ModuleResults::rebuildFilter(Matches how)
{
    // The query is recomputed from the raw search text, and the previous one is kept to decide
    // whether the last matches can be reused.
    const QString previous = std::exchange(m_query, searchQuery(m_search));
    // The last matches, when they may serve: items and order may have
    // changed since, but then a search of every item is asked for.
    const bool narrow = how == Matches::narrow && !previous.isEmpty() && m_query.contains(previous)
                     && !m_filteredSlotOfItem.empty();
    // keep reuses the slots themselves as the set of matches: the same query after a re-sort
    // matches the same items.
    const bool keep = how == Matches::keep && previous == m_query && !m_filteredSlotOfItem.empty();
    // The last filtered groups are held for narrowing, which walks them instead of every group.
    std::vector<ResultGroup> last = std::exchange(m_filtered, {});
    // An empty query clears the slots, and filteredGroups then serves the full groups.
    if (m_query.isEmpty()) {
        m_filteredSlotOfItem.clear();
        return;
    }
    // Narrowed or kept, the items' slots are rewritten where they change;
    // else every item starts unmatched.
    if (m_kind == ModuleKind::appLanguages || (!narrow && !keep))
        m_filteredSlotOfItem.assign(items().size(), -1);
    if (m_kind == ModuleKind::appLanguages) {
        // Languages are found by their name; a match keeps the whole group.
        for (const ResultGroup& group : m_groups) {
            // Groups are tested by their title in search form; the items themselves are not
            // searched.
            if (!searchForm(group.title).contains(m_query))
                continue;
            const int slot = int(m_filtered.size());
            m_filtered.push_back(group);
            for (const int position : group.positions)
                m_filteredSlotOfItem[std::size_t(position)] = slot;
        }
        return;
    }
    // One seen vector is shared by every group, because shared-name ids never repeat across
    // groups.
    std::vector<char> seen(std::size_t(m_data.sharedNames), 0);
    const auto add = [&](const ResultGroup& group, const auto& matched) {
        const int slot = int(m_filtered.size());
        // Each filtered group starts empty; its totals and selected count cover only its matching
        // items.
        ResultGroup narrowed{group.id, group.title, {}, 0, 0, false};
        for (const int position : group.positions) {
            if (!matched(position)) {
                // Every visited item gets its slot written, so an item that no longer matches
                // loses its old slot.
                m_filteredSlotOfItem[std::size_t(position)] = -1;
                continue;
            }
            const CleanableItem& item = items()[std::size_t(position)];
            narrowed.positions.push_back(position);
            narrowed.totalBytes += item.size;
            if (item.isSelected)
                ++narrowed.selectedCount;
            m_filteredSlotOfItem[std::size_t(position)] = slot;
        }
        // A group with no matches is left out, and its slot number goes unused.
        if (narrowed.positions.empty())
            return;
        // What the group shows is a part of it: its names repeat only if
        // they did in the whole group.
        narrowed.namesRepeat = group.namesRepeat && namesRepeatAmong(narrowed.positions, seen);
        m_filtered.push_back(std::move(narrowed));
    };
    if (narrow) {
        // The last groups, in the same order, hold every item that can match.
        for (const ResultGroup& group : last)
            add(group, [&](int position) { return itemMatches(position, m_query); });
        return;
    }
    if (keep) {
        for (const ResultGroup& group : m_groups)
            add(group, [&](int position) { return m_filteredSlotOfItem[std::size_t(position)] >= 0; });
        return;
    }
    // Otherwise one pass over the packed text finds every match, and the groups are then walked in
    // their current order.
    const std::vector<char> matched = matches(m_query);
    for (const ResultGroup& group : m_groups)
        add(group, [&](int position) { return matched[std::size_t(position)] != 0; });
}

void ModuleResults::applySelection(int position, bool selected)
{
    // Nothing happens when the state would not change, so the counts never move by a double step.
    if (items()[std::size_t(position)].isSelected == selected)
        return;
    // Writes go through ownItems, which first copies the list if it is still shared.
    CleanableItem& item = ownItems()[std::size_t(position)];
    item.isSelected = selected;
    const qint64 step = selected ? 1 : -1;
    GroupState& group = m_groupStates[std::size_t(m_data.groupOfItem[std::size_t(position)])];
    group.selectedCount += step;
    group.keepersSelected += item.isGroupKeeper ? step : 0;
    group.guardedSelected += item.keeperURL ? step : 0;
    group.guardedSelectedBytes += item.keeperURL ? step * item.size : 0;
    // group.slot is valid here, because after rebuildOrder every group holding an item has a slot.
    m_groups[std::size_t(group.slot)].selectedCount += step;
    // If the item is shown in a filtered group, that copy of the group keeps its own count as
    // well.
    if (!m_filteredSlotOfItem.empty()) {
        if (const int slot = m_filteredSlotOfItem[std::size_t(position)]; slot >= 0)
            m_filtered[std::size_t(slot)].selectedCount += step;
    }
    m_selectedCount += step;
    m_selectedBytes += step * item.size;
    // Deselecting an item with two related URLs takes 3 from the path count.
    m_selectedPaths += step * (1 + qint64(item.relatedURLs.size()));
}

bool ModuleResults::keeperTicked(int position) const
{
    if (position < 0 || std::size_t(position) >= items().size())
        return false;
    // True when any keeper in the item's group is selected, not only when the item itself is.
    return m_groupStates[std::size_t(m_data.groupOfItem[std::size_t(position)])].keepersSelected > 0;
}

ModuleResults::StayingCopies ModuleResults::stayingCopies() const
{
    StayingCopies staying;
    for (const GroupState& group : m_groupStates) {
        // Counts only groups where a keeper and at least one keeperURL item are both selected.
        if (group.keepersSelected == 0 || group.guardedSelected == 0)
            continue;
        ++staying.groups;
        staying.copies += group.guardedSelected;
        staying.bytes += group.guardedSelectedBytes;
    }
    return staying;
}

int ModuleResults::toggle(const QUuid& id)
{
    const int position = positionOf(id);
    // Returns how many items changed: 0 for an unknown id, otherwise 1.
    if (position < 0)
        return 0;
    applySelection(position, !items()[std::size_t(position)].isSelected);
    return 1;
}

int ModuleResults::setSelected(int position, bool selected)
{
    // An out-of-range position, or an item already in that state, returns 0 and changes nothing.
    if (position < 0 || std::size_t(position) >= items().size()
        || items()[std::size_t(position)].isSelected == selected)
        return 0;
    applySelection(position, selected);
    return 1;
}

int ModuleResults::setAll(bool selected, const QString& key)
{
    // Groups are found by key; an unknown key, or a group with no items (slot -1), changes
    // nothing.
    const auto found = std::find(m_data.groupKeys.begin(), m_data.groupKeys.end(), key);
    if (found == m_data.groupKeys.end())
        return 0;
    const GroupState& group = m_groupStates[std::size_t(found - m_data.groupKeys.begin())];
    if (group.slot < 0)
        return 0;
    int changed = 0;
    // The group's own list holds every item with its key, whatever the search.
    const std::vector<int> members = m_groups[std::size_t(group.slot)].positions;
    for (const int position : members) {
        // Selecting skips group keepers, so selecting a whole group never ticks the copy it keeps;
        // deselecting clears keepers too.
        if (selected && items()[std::size_t(position)].isGroupKeeper)
            continue;
        changed += setSelected(position, selected);
    }
    return changed;
}

int ModuleResults::selectAll()
{
    int changed = 0;
    for (std::size_t i = 0; i < items().size(); ++i) {
        // Keepers are skipped here as well; selectNone below clears every item, keepers included.
        if (!items()[i].isGroupKeeper)
            changed += setSelected(int(i), true);
    }
    return changed;
}

int ModuleResults::selectNone()
{
    int changed = 0;
    for (std::size_t i = 0; i < items().size(); ++i)
        changed += setSelected(int(i), false);
    return changed;
}

std::vector<CleanableItem>& ModuleResults::ownItems()
{
    // A clean still reading the list as it was confirmed keeps that list;
    // the screen goes on with a copy of its own.
    if (m_items.use_count() > 1)
        m_items = std::make_shared<std::vector<CleanableItem>>(*m_items);
    else // whatever a job read of it before it let go is done
        std::atomic_thread_fence(std::memory_order_acquire);
    return *m_items;
}

std::shared_ptr<const std::vector<CleanableItem>> ModuleResults::sharedItems() const
{
    // Hands out the current list; a later write through ownItems copies it instead of changing
    // what the holder sees.
    return m_items;
}

std::vector<CleanableItem> ModuleResults::selectedItems() const
{
    std::vector<CleanableItem> selected;
    // Reserves the selected count, which rebuildTotals and applySelection keep equal to the number
    // of selected items.
    selected.reserve(std::size_t(m_selectedCount));
    for (const CleanableItem& item : items()) {
        if (item.isSelected)
            selected.push_back(item);
    }
    return selected;
}

} // namespace dravelyn
