// Sorting, grouping, searching and selecting the found items of a module.

#include "ModuleResults.h"
#include "ModuleTestSupport.h"

#include "DravelynCore/Strings.h"

#include <QLocale>

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::writeFile;

// Maps the sorted positions back to item names, so an expected order reads as names. Each position
// indexes `items()`, which stays in the order the items were set, so positions are never shifted
// by sorting.
std::vector<QString> namesInOrder(const ModuleResults& results)
{
    std::vector<QString> names;
    for (const int position : results.sortedPositions())
        names.push_back(results.items()[std::size_t(position)].name());
    return names;
}

// Collects the group ids in the order the groups are given, which is the order they are shown.
std::vector<QString> groupIDs(const std::vector<ResultGroup>& groups)
{
    std::vector<QString> ids;
    for (const ResultGroup& group : groups)
        ids.push_back(group.id);
    return ids;
}

// A group holds positions into `results.items()`, not items, so the names are looked up there in
// the group's own order.
std::vector<QString> names(const ModuleResults& results, const ResultGroup& group)
{
    std::vector<QString> list;
    for (const int position : group.positions)
        list.push_back(results.items()[std::size_t(position)].name());
    return list;
}

// Pins a file's date to an exact second so date orders have known keys. ASSERT_EQ inside a void
// helper only returns from the helper; the calling test goes on, and the wrong date shows up as a
// failed order.
void setModified(const fs::path& path, qint64 seconds)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value with no nanoseconds.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // With AT_SYMLINK_NOFOLLOW a symbolic link gets its own times changed, not its target's.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sets the locale the name order follows for one test.
class ScopedLocale {
public:
    // The default locale is saved before it is replaced and put back in the destructor, so a
    // test's locale never leaks into the tests run after it.
    explicit ScopedLocale(const QLocale& locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

// No sort order is set before the first check, and b (30), d (20), a and c (10) come out largest
// first. The tied a and c keep their list order both ways: a before c whether descending or
// ascending.
TEST(ModuleResults, SizeOrdersAreStable)
{
    ModuleResults results(ModuleKind::largeFiles);
    results.setItems({makeItem("/f/a", 10, ScanCategory::largeFile), makeItem("/f/b", 30, ScanCategory::largeFile),
                      makeItem("/f/c", 10, ScanCategory::largeFile), makeItem("/f/d", 20, ScanCategory::largeFile)});
    EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"b", "d", "a", "c"}));
    results.setSortOrder(ModuleSortOrder::sizeAsc);
    EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"a", "c", "d", "b"}));
}

// Each locale, even C, is expected to give the same order: case is ignored, and "B.TXT" comes
// before "b.txt" only because it was found first.
TEST(ModuleResults, NamesCompareWithoutLetterCaseInTheUsersLocale)
{
    for (const QLocale& locale :
        {QLocale(QLocale::C), QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("es_ES"))}) {
        SCOPED_TRACE(locale.name().toStdString());
        const ScopedLocale scoped(locale);
        ModuleResults results(ModuleKind::largeFiles);
        results.setItems(
            {makeItem("/f/c-report", 1, ScanCategory::largeFile), makeItem("/f/B.TXT", 2, ScanCategory::largeFile),
                makeItem("/f/a", 3, ScanCategory::largeFile), makeItem("/f/b.txt", 4, ScanCategory::largeFile)});
        results.setSortOrder(ModuleSortOrder::name);
        // Names equal but for case keep the order they were found in.
        EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"a", "B.TXT", "b.txt", "c-report"}));
    }
    // In Spanish "Éclair" sorts with the e's, before "zeta". A plain comparison of code points
    // would put it last, because É (U+00C9) lies above z (U+007A).
    const ScopedLocale spanish(QLocale(QStringLiteral("es_ES")));
    ModuleResults results(ModuleKind::largeFiles);
    results.setItems(
        {makeItem("/f/zeta", 1, ScanCategory::largeFile), makeItem("/f/Éclair", 2, ScanCategory::largeFile)});
    results.setSortOrder(ModuleSortOrder::name);
    EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"Éclair", "zeta"}));
}

// Dates come from the files themselves. A path with no file has no readable date and is expected
// to rank oldest in both directions.
TEST(ModuleResults, DateOrdersUseCachedDatesWithUnreadableOnesOldest)
{
    test::FixtureDir fixture;
    writeFile(fixture / "old", 1);
    writeFile(fixture / "new", 1);
    setModified(fixture / "old", 1000000000);
    setModified(fixture / "new", 1600000000);
    // downloadsJunk is one of the dated modules, so its dates are read when the items are set.
    ModuleResults results(ModuleKind::downloadsJunk);
    results.setItems({makeItem(fixture / "old", 1, ScanCategory::downloads),
        makeItem(fixture / "missing", 1, ScanCategory::downloads),
        makeItem(fixture / "new", 1, ScanCategory::downloads)});
    results.setSortOrder(ModuleSortOrder::dateNewest);
    EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"new", "old", "missing"}));
    results.setSortOrder(ModuleSortOrder::dateOldest);
    EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"missing", "old", "new"}));
    // `installDate` takes a list position: position 0 is "old" with the pinned second, and
    // position 1, the missing file, has none.
    ASSERT_TRUE(results.installDate(0));
    EXPECT_EQ(results.installDate(0)->toSecsSinceEpoch(), 1000000000);
    EXPECT_FALSE(results.installDate(1));

    // A later change is not seen until the next scan.
    setModified(fixture / "old", 1700000000);
    // "old" is now dated 1700000000, newer than "new", yet the order is unchanged. The dates read
    // at `setItems` are the ones still used.
    results.setSortOrder(ModuleSortOrder::dateNewest);
    EXPECT_EQ(namesInOrder(results), (std::vector<QString>{"new", "old", "missing"}));

    // Modules without dates read them only when a date order is chosen.
    ModuleResults other(ModuleKind::systemJunk);
    // systemJunk reads dates only at this sort, so it sees the later change. "new" (1600000000) is
    // older than "old" (1700000000), hence new first under dateOldest.
    other.setItems({makeItem(fixture / "new", 1), makeItem(fixture / "old", 1)});
    other.setSortOrder(ModuleSortOrder::dateOldest);
    EXPECT_EQ(namesInOrder(other), (std::vector<QString>{"new", "old"}));
}

TEST(ModuleResults, EveryOrderKeepsEqualKeysInListOrder)
{
    // Sizes, names (without letter case) and dates tie in pairs; an
    // unreadable date (items 2 and 5) counts as the oldest.
    test::FixtureDir fixture;
    struct File {
        const char* folder;
        const char* name;
        qint64 size;
        // A zero here means the file is never written, so its date cannot be read.
        qint64 modified; // 0: no file
    };
    // Worked example for sizeDesc: 30 (items 1 and 4), then 20 (item 3), then 10 (items 0, 2 and
    // 5). That gives {1, 4, 3, 0, 2, 5}, with each tie in list order.
    const File files[] = {{"x", "pear", 10, 300}, {"x", "Apple", 30, 100}, {"y", "pear", 10, 0},
                          {"x", "fig", 20, 300},  {"y", "apple", 30, 200}, {"x", "Fig", 10, 0}};
    struct Case {
        ModuleSortOrder order;
        std::vector<int> positions;     // of the whole list
        std::vector<int> afterRemoving; // item 3 gone; later items move up one
    };
    const std::vector<Case> cases = {
        {ModuleSortOrder::sizeDesc, {1, 4, 3, 0, 2, 5}, {1, 3, 0, 2, 4}},
        {ModuleSortOrder::sizeAsc, {0, 2, 5, 3, 1, 4}, {0, 2, 4, 1, 3}},
        {ModuleSortOrder::name, {1, 4, 3, 5, 0, 2}, {1, 3, 4, 0, 2}},
        {ModuleSortOrder::dateNewest, {0, 3, 4, 1, 2, 5}, {0, 3, 1, 2, 4}},
        {ModuleSortOrder::dateOldest, {2, 5, 1, 4, 0, 3}, {2, 4, 1, 3, 0}},
    };
    std::vector<CleanableItem> items;
    for (const File& file : files) {
        // The x and y folders give same-named items different paths, so their names tie while
        // their urls stay distinct.
        const fs::path url = fixture / file.folder / file.name;
        if (file.modified > 0) {
            writeFile(url, 1);
            setModified(url, file.modified);
        }
        items.push_back(makeItem(url, file.size, ScanCategory::downloads));
    }
    // The name order is pinned to one locale so the expected ties hold: apple, fig and pear pairs
    // that differ only in case.
    const ScopedLocale scoped(QLocale(QStringLiteral("en_US")));
    // Dates read with the list, and read only when a date order is chosen.
    for (const ModuleKind kind : {ModuleKind::downloadsJunk, ModuleKind::systemJunk}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        for (const Case& c : cases) {
            SCOPED_TRACE(rawValue(c.order).toStdString());
            ModuleResults results(kind);
            results.setItems(items);
            // Each order from each other one, and from a fresh list.
            for (const ModuleSortOrder before : allCases<ModuleSortOrder>()) {
                results.setSortOrder(before);
                results.setSortOrder(c.order);
                EXPECT_EQ(results.sortedPositions(), c.positions) << rawValue(before).toStdString();
                // All items share the downloads category, so there is a single group, and its
                // positions follow the same sorted order.
                ASSERT_EQ(results.groups().size(), 1u);
                EXPECT_EQ(results.groups()[0].positions, c.positions);
            }
            ModuleResults fresh(kind);
            // Here the order is set before any items exist, so sorting on `setItems` must honour
            // an order chosen earlier.
            fresh.setSortOrder(c.order);
            fresh.setItems(items);
            EXPECT_EQ(fresh.sortedPositions(), c.positions);
            // Removing item 3 renumbers the later items down by one: old 4 becomes 3 and old 5
            // becomes 4. For sizeDesc this gives {1, 3, 0, 2, 4}.
            fresh.removeItems({items[3].id});
            EXPECT_EQ(fresh.sortedPositions(), c.afterRemoving);
            for (const ModuleSortOrder before : allCases<ModuleSortOrder>()) {
                fresh.setSortOrder(before);
                fresh.setSortOrder(c.order);
                EXPECT_EQ(fresh.sortedPositions(), c.afterRemoving) << rawValue(before).toStdString();
            }
        }
    }
}

TEST(ModuleResults, SortOrdersOfferedByModule)
{
    const std::vector<ModuleSortOrder> all(allCases<ModuleSortOrder>().begin(), allCases<ModuleSortOrder>().end());
    const std::vector<ModuleSortOrder> sizeAndName = {ModuleSortOrder::sizeDesc, ModuleSortOrder::sizeAsc,
                                                      ModuleSortOrder::name};
    for (const ModuleKind kind : allCases<ModuleKind>()) {
        // Only these four modules are expected to offer the two date orders; every other module
        // gets sizes and name alone.
        const bool dated = kind == ModuleKind::largeFiles || kind == ModuleKind::uninstaller
                           || kind == ModuleKind::screenshots || kind == ModuleKind::downloadsJunk;
        EXPECT_EQ(ModuleResults::availableSortOrders(kind), dated ? all : sizeAndName) << rawValue(kind).toStdString();
    }
    // Each order's raw value must read back as the same order.
    for (const ModuleSortOrder order : all)
        EXPECT_EQ(fromRawValue<ModuleSortOrder>(rawValue(order)), order);
    // A string that is not one of the raw values gives no order rather than a default one.
    EXPECT_EQ(fromRawValue<ModuleSortOrder>(u"SizeDesc"), std::nullopt);
}

TEST(ModuleResults, CategoryGroupsLargestFirstWithTiesInFirstItemOrder)
{
    ModuleResults results(ModuleKind::systemJunk);
    // Group totals: tempFiles 90, logs 50, userCache 40 + 10 = 50, systemCache 5. The item passed
    // `false` is the one unselected item.
    results.setItems({makeItem("/j/log1", 50, ScanCategory::logs), makeItem("/j/cache1", 40, ScanCategory::userCache),
        makeItem("/j/tmp1", 90, ScanCategory::tempFiles), makeItem("/j/cache2", 10, ScanCategory::userCache),
        makeItem("/j/sys", 5, ScanCategory::systemCache, false)});
    const std::vector<ResultGroup>& groups = results.groups();
    // tmp 90; logs 50 and caches 50 tie: logs' first item comes first by size.
    EXPECT_EQ(groupIDs(groups), (std::vector<QString>{"tempFiles", "logs", "userCache", "systemCache"}));
    EXPECT_EQ(groups[2].title, displayName(ScanCategory::userCache));
    EXPECT_EQ(groups[2].totalBytes, 50);
    EXPECT_EQ(groups[2].selectedCount, 2);
    EXPECT_EQ(groups[3].selectedCount, 0);
    EXPECT_EQ(names(results, groups[2]), (std::vector<QString>{"cache1", "cache2"}));
    // Groups stay largest first under sizeAsc, and the items inside a group follow the new order.
    results.setSortOrder(ModuleSortOrder::sizeAsc);
    EXPECT_EQ(names(results, results.groups()[1]), (std::vector<QString>{"cache2", "cache1"}));
    // The tie now breaks the other way: the caches' first item comes first.
    EXPECT_EQ(groupIDs(results.groups()), (std::vector<QString>{"tempFiles", "userCache", "logs", "systemCache"}));
}

// For duplicates an item's group id forms the groups. A set is titled after x1.txt, the item
// passed `true` after the group id.
TEST(ModuleResults, SetsAreGroupedByGroupIDWithTitlesOfTheirKind)
{
    ModuleResults duplicates(ModuleKind::duplicates);
    const CleanableItem loner = makeItem("/d/loner.jpg", 5, ScanCategory::duplicate, true);
    duplicates.setItems({makeItem("/d/x1.txt", 10, ScanCategory::duplicate, false, "set1", true),
                         makeItem("/d/x2.txt", 10, ScanCategory::duplicate, true, "set1"), loner});
    ASSERT_EQ(duplicates.groups().size(), 2u);
    EXPECT_EQ(duplicates.groups()[0].title, S::moduleGroupDuplicate(QStringLiteral("x1.txt")));
    // Without a group id an item is a group of its own, named after itself.
    EXPECT_EQ(duplicates.groups()[1].id, loner.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(duplicates.groups()[1].title, S::moduleGroupDuplicate(QStringLiteral("loner.jpg")));

    // A similar-images group is titled by how many items it holds, here 3.
    ModuleResults similar(ModuleKind::similarImages);
    similar.setItems({makeItem("/p/1.jpg", 1, ScanCategory::similarImage, false, "g", true),
                      makeItem("/p/2.jpg", 1, ScanCategory::similarImage, false, "g"),
                      makeItem("/p/3.jpg", 1, ScanCategory::similarImage, false, "g")});
    ASSERT_EQ(similar.groups().size(), 1u);
    EXPECT_EQ(similar.groups()[0].title, S::moduleGroupSimilar(3));
}

// Groups follow the language name given as each item's detail; the item with none falls into the
// generic language group.
TEST(ModuleResults, LanguagesAreListedAlphabeticallyWhateverTheOrder)
{
    ModuleResults results(ModuleKind::appLanguages);
    results.setItems({makeItem("/A.app/Contents/Resources/fr.lproj", 10, ScanCategory::appLanguage, true, "french"),
                      makeItem("/B.app/Contents/Resources/de.lproj", 90, ScanCategory::appLanguage, true, "German"),
                      makeItem("/C.app/Contents/Resources/fr.lproj", 30, ScanCategory::appLanguage, true, "french"),
                      makeItem("/D.app/Contents/Resources/xx.lproj", 1, ScanCategory::appLanguage, true)});
    for (const ModuleSortOrder order : {ModuleSortOrder::sizeDesc, ModuleSortOrder::sizeAsc, ModuleSortOrder::name}) {
        results.setSortOrder(order);
        std::vector<QString> titles;
        for (const ResultGroup& group : results.groups())
            titles.push_back(group.title);
        // "french" comes before "German" although a raw comparison would put capital G (0x47)
        // before f (0x66), so case is ignored. The generic group comes last in each order.
        EXPECT_EQ(titles, (std::vector<QString>{"french", "German", S::moduleGroupLanguage()}));
    }
    results.setSortOrder(ModuleSortOrder::sizeDesc);
    // Inside the French group the items still follow the sort: 30 first when descending, 10 first
    // when ascending.
    EXPECT_EQ(results.items()[std::size_t(results.groups()[0].positions[0])].size, 30);
    results.setSortOrder(ModuleSortOrder::sizeAsc);
    EXPECT_EQ(results.items()[std::size_t(results.groups()[0].positions[0])].size, 10);
}

TEST(ModuleResults, GroupSelectionNeverSelectsTheKeeper)
{
    ModuleResults results(ModuleKind::duplicates);
    // "keep" is the item passed `true` after its group id. In every case of this test it is the
    // one item a group-wide select leaves alone.
    results.setItems({makeItem("/d/keep", 10, ScanCategory::duplicate, false, "set", true),
                      makeItem("/d/copy1", 10, ScanCategory::duplicate, false, "set"),
                      makeItem("/d/copy2", 10, ScanCategory::duplicate, false, "set"),
                      makeItem("/d/other", 10, ScanCategory::duplicate, false, "other")});
    // `setAll` returns how many items changed. Selecting the set changes only the two copies.
    EXPECT_EQ(results.setAll(true, QStringLiteral("set")), 2);
    EXPECT_FALSE(results.items()[0].isSelected);
    EXPECT_TRUE(results.items()[1].isSelected && results.items()[2].isSelected);
    EXPECT_FALSE(results.items()[3].isSelected);
    EXPECT_EQ(results.groups()[0].selectedCount, 2);

    // A direct toggle can still select the keeper. Clearing the set then changes three items, the
    // keeper among them.
    results.toggle(results.items()[0].id);
    EXPECT_EQ(results.setAll(false, QStringLiteral("set")), 3);
    for (const CleanableItem& item : results.items())
        EXPECT_FALSE(item.isSelected);
    EXPECT_EQ(results.selectedCount(), 0);
    // A group id that matches nothing changes nothing and returns zero.
    EXPECT_EQ(results.setAll(true, QStringLiteral("no such group")), 0);
}

TEST(ModuleResults, ToggleKeepsEveryCountInStep)
{
    ModuleResults results(ModuleKind::uninstaller);
    // The application carries three leftover paths besides its own url, so selecting it adds four
    // paths.
    const CleanableItem app =
        makeItem("/Applications/Tool.app", 100, ScanCategory::application, false, std::nullopt, false,
                 {"/h/Library/Caches/tool", "/h/Library/Preferences/tool.plist", "/h/Library/Logs/tool"});
    results.setItems({app, makeItem("/h/Library/Caches/loose", 7, ScanCategory::appLeftovers, true)});
    EXPECT_EQ(results.selectedPathCount(), 1);
    EXPECT_EQ(results.toggle(app.id), 1);
    // Worked count: the loose leftover alone gives one path; the app adds its url and three
    // leftovers, 1 + 4 = 5. Bytes are 100 + 7 = 107.
    EXPECT_EQ(results.selectedPathCount(), 5);
    EXPECT_EQ(results.selectedCount(), 2);
    EXPECT_EQ(results.selectedBytes(), 107);
    EXPECT_EQ(results.groups()[0].selectedCount, 1);
    // Only the application's path holds "tool", so one group is shown. Its selected count must
    // follow later toggles just as the whole group's does.
    results.setSearchText(QStringLiteral("tool"));
    ASSERT_EQ(results.filteredGroups().size(), 1u);
    EXPECT_EQ(results.filteredGroups()[0].selectedCount, 1);
    results.toggle(app.id);
    EXPECT_EQ(results.filteredGroups()[0].selectedCount, 0);
    EXPECT_EQ(results.groups()[0].selectedCount, 0);
    EXPECT_EQ(results.selectedPathCount(), 1);
    // An item no longer in the list changes nothing.
    EXPECT_EQ(results.toggle(QUuid::createUuid()), 0);
    EXPECT_EQ(results.selectedCount(), 1);
}

TEST(ModuleResults, SelectAllSkipsKeepersAndSelectNoneClearsThem)
{
    ModuleResults results(ModuleKind::similarImages);
    results.setItems({makeItem("/p/keep.jpg", 1, ScanCategory::similarImage, false, "g", true),
                      makeItem("/p/dupe.jpg", 2, ScanCategory::similarImage, false, "g"),
                      makeItem("/p/other.png", 3, ScanCategory::similarImage, false, "h")});
    // The search hides the jpg items, yet `selectAll` is expected to act on the whole list.
    results.setSearchText(QStringLiteral("png"));
    results.selectAll();
    // Hidden by the search or not, every item but the keeper is selected.
    EXPECT_EQ(results.selectedCount(), 2);
    EXPECT_FALSE(results.items()[0].isSelected);
    results.toggle(results.items()[0].id);
    // `selectNone` clears the keeper too, after the toggle had selected it.
    results.selectNone();
    EXPECT_EQ(results.selectedCount(), 0);
    for (const CleanableItem& item : results.items())
        EXPECT_FALSE(item.isSelected);
}

TEST(ModuleResults, SearchNarrowsItemsByNameOrDetail)
{
    ModuleResults results(ModuleKind::largeFiles);
    // Notes' detail "Exported as PDF" lets a search match an item through its detail. The last
    // name spells é as e plus a combining accent.
    results.setItems({makeItem("/f/report.pdf", 10, ScanCategory::largeFile, true),
                      makeItem("/f/notes.txt", 20, ScanCategory::largeFile, false, std::nullopt, false, {},
                               QStringLiteral("Exported as PDF")),
                      makeItem("/f/movie.mov", 30, ScanCategory::largeFile),
                      makeItem("/f/Cafe\u0301.doc", 5, ScanCategory::oldFile)});
    struct Case {
        QString search;
        std::vector<QString> names; // of the first group shown, empty for none
        std::size_t groups;
    };
    // Spaces, tabs, an em space and a no-break space around the text are expected to be ignored,
    // and so is letter case. A leading newline is expected to match nothing. Composed é finds the
    // decomposed one.
    const std::vector<Case> cases = {
        {QStringLiteral(" \t "), {"movie.mov", "notes.txt", "report.pdf"}, 2},
        {QStringLiteral("  PDF "), {"notes.txt", "report.pdf"}, 1},
        {QStringLiteral("\npdf"), {}, 0},
        {QStringLiteral("caf\u00e9"), {QStringLiteral("Cafe\u0301.doc")}, 1},
        {QStringLiteral("\u2003MOV\u00a0"), {"movie.mov"}, 1},
        {QStringLiteral("zzz"), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        results.setSearchText(c.search);
        const std::vector<ResultGroup>& shown = results.filteredGroups();
        ASSERT_EQ(shown.size(), c.groups);
        if (c.groups == 0)
            continue;
        EXPECT_EQ(names(results, shown[0]), c.names);
    }
    // Worked totals: report.pdf (10, selected) and notes.txt (20, unselected) give 30 and one
    // selected. The unfiltered group still totals 10 + 20 + 30 = 60.
    results.setSearchText(QStringLiteral("pdf"));
    // A narrowed group carries the totals of what it shows.
    EXPECT_EQ(results.filteredGroups()[0].totalBytes, 30);
    EXPECT_EQ(results.filteredGroups()[0].selectedCount, 1);
    EXPECT_EQ(results.filteredGroups()[0].id, rawValue(ScanCategory::largeFile));
    EXPECT_EQ(results.groups()[0].totalBytes, 60);
}

// Compares group by group so a failure names the group and field. The size ASSERT only returns
// from this helper, keeping the index loop in range.
void expectSameGroups(const std::vector<ResultGroup>& shown, const std::vector<ResultGroup>& expected)
{
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t g = 0; g < shown.size(); ++g) {
        SCOPED_TRACE(expected[g].id.toStdString());
        EXPECT_EQ(shown[g].id, expected[g].id);
        EXPECT_EQ(shown[g].title, expected[g].title);
        EXPECT_EQ(shown[g].positions, expected[g].positions);
        EXPECT_EQ(shown[g].totalBytes, expected[g].totalBytes);
        EXPECT_EQ(shown[g].selectedCount, expected[g].selectedCount);
        EXPECT_EQ(shown[g].namesRepeat, expected[g].namesRepeat);
    }
}

// Each step's result is checked against a list built from nothing with the same items, order and
// search text. Whatever the search reuses from the previous text must give exactly what a full
// search gives.
TEST(ModuleResults, SearchAsTypedShowsWhatASearchOfTheWholeListShows)
{
    // Each step changes the search text, the order or one item's box; after
    // each, the list shows what a new list given the same text shows.
    struct Step {
        std::optional<QString> search;
        std::optional<ModuleSortOrder> order;
        int toggle = -1;
    };
    // Each step changes one thing only: the search text, the order, or one item's selection by
    // list position.
    const auto text = [](const char* value) { return Step{QString::fromUtf8(value), {}, -1}; };
    const auto order = [](ModuleSortOrder value) { return Step{{}, value, -1}; };
    const auto toggle = [](int position) { return Step{{}, {}, position}; };
    const std::vector<Step> steps = {
        text("r"), text("re"), text("rep"), text("repo"), text("repor"), text("report"), text("report."),
        text("report.p"), text("report"), text("repo"), text("r"), text(""), text("o"), text("or"),
        order(ModuleSortOrder::name), text("ort"), toggle(2), text("port"), text("rt"), text("ort."),
        order(ModuleSortOrder::sizeAsc), text("ort.pdf"), text("xort.pdf"), text("x"), text("e"), text("ex"),
        text("export"), text("exported"), text(" exported "), text("exported as"), toggle(5), text("pdf"),
        text("PDF"), text("pd"), text("d"), text("\xc3\xa9"), text("caf\xc3\xa9"), text("cafe\xcc\x81s"),
        order(ModuleSortOrder::sizeDesc), text("tune"), text("un"), text("n"), text("mp3"), text(".mp3"),
        text("s.mp3"), text("song.mp3"), text("ong"), text(""), text("o"),
    };
    const auto item = [](const char* url, qint64 size, const char* group, bool selected = true,
                         const char* detail = nullptr) {
        // All items share one category and differ by group id, so largeFiles groups them by
        // category while duplicates groups them by id.
        return makeItem(url, size, ScanCategory::duplicate, selected, QString::fromUtf8(group), false, {},
                        detail ? std::optional<QString>(QString::fromUtf8(detail)) : std::nullopt);
    };
    // The cafés spell é in decomposed and composed UTF-8, and the porter logs match "ort" and
    // "port" by name alone.
    const std::vector<CleanableItem> items = {
        item("/a/report.pdf", 40, "g1"),          item("/b/report.pdf", 40, "g1", false),
        item("/c/report (1).pdf", 40, "g1"),      item("/a/notes.txt", 20, "g2", true, "Exported as PDF"),
        item("/b/notes.txt", 20, "g2", false),    item("/a/song.mp3", 70, "g3"),
        item("/b/song.mp3", 70, "g3"),            item("/c/tune.mp3", 70, "g3"),
        item("/a/Cafe\xcc\x81s.doc", 5, "g4"),    item("/b/caf\xc3\xa9s.doc", 5, "g4"),
        item("/a/porter.log", 1, "g5", false),    item("/b/porter.log", 1, "g5"),
    };
    for (const ModuleKind kind : {ModuleKind::duplicates, ModuleKind::largeFiles}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        ModuleResults results(kind);
        results.setItems(items);
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const Step& step = steps[s];
            // The trace is built before the step is applied, so it shows the search text the step
            // starts from.
            SCOPED_TRACE("step " + std::to_string(s) + ": " + results.searchText().toStdString());
            if (step.search)
                results.setSearchText(*step.search);
            if (step.order)
                results.setSortOrder(*step.order);
            if (step.toggle >= 0)
                results.toggle(results.items()[std::size_t(step.toggle)].id);
            ModuleResults fresh(kind);
            fresh.setSortOrder(results.sortOrder());
            // The fresh list takes the current items, selection toggles included, so selected
            // counts must match too.
            fresh.setItems(results.items());
            fresh.setSearchText(results.searchText());
            expectSameGroups(results.filteredGroups(), fresh.filteredGroups());
            expectSameGroups(results.groups(), fresh.groups());
        }
    }
}

TEST(ModuleResults, NamesRepeatOverWhatEachGroupShows)
{
    const auto item = [](const char* url, const char* group) {
        return makeItem(url, 10, ScanCategory::duplicate, false, QString::fromUtf8(group));
    };
    // Group a holds song.mp3 twice. Group b's names differ. Group c's names differ only in case,
    // and group d has a single item.
    const std::vector<CleanableItem> items = {
        item("/x/song.mp3", "a"), item("/y/song.mp3", "a"),  item("/z/tune.mp3", "a"),
        item("/x/clip.mov", "b"), item("/y/clip copy.mov", "b"),
        // Names are told apart by their bytes, letter case included.
        item("/x/Photo.jpg", "c"), item("/y/photo.jpg", "c"),
        // The same name in two groups is no repeat.
        item("/z/clip.mov", "d"),
    };
    struct Case {
        const char* search;
        std::map<QString, bool> namesRepeat; // by group shown
    };
    // Repeats are counted over the items a group shows: "tune" and "u" show only tune.mp3 of group
    // a, so nothing repeats. "so" shows both songs.
    const std::vector<Case> cases = {
        {"", {{"a", true}, {"b", false}, {"c", false}, {"d", false}}},
        {"o", {{"a", true}, {"b", false}, {"c", false}, {"d", false}}},
        {"so", {{"a", true}}},
        {"song", {{"a", true}}},
        {"tune", {{"a", false}}},
        {"mp3", {{"a", true}}},
        {"u", {{"a", false}}},
        {"clip", {{"b", false}, {"d", false}}},
        {"photo", {{"c", false}}},
    };
    ModuleResults results(ModuleKind::duplicates);
    results.setItems(items);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        results.setSearchText(QString::fromUtf8(c.search));
        std::map<QString, bool> shown;
        for (const ResultGroup& group : results.filteredGroups())
            shown[group.id] = group.namesRepeat;
        EXPECT_EQ(shown, c.namesRepeat);
    }
    // With one of the two songs gone, no name repeats.
    results.setSearchText({});
    // Removing /y/song.mp3 leaves group a with song.mp3 and tune.mp3, so no group repeats a name
    // any more.
    results.removeItems({items[1].id});
    for (const ResultGroup& group : results.groups())
        EXPECT_FALSE(group.namesRepeat) << group.id.toStdString();
    // Other modules never show folders.
    ModuleResults large(ModuleKind::largeFiles);
    // The same items in largeFiles are expected never to mark a repeat.
    large.setItems(items);
    for (const ResultGroup& group : large.groups())
        EXPECT_FALSE(group.namesRepeat);
}

TEST(ModuleResults, LanguageSearchMatchesWholeGroupsByTitle)
{
    ModuleResults results(ModuleKind::appLanguages);
    results.setItems({makeItem("/Maps.app/Contents/Resources/fr.lproj", 10, ScanCategory::appLanguage, true, "French"),
                      makeItem("/Notes.app/Contents/Resources/fr.lproj", 5, ScanCategory::appLanguage, false, "French"),
                      makeItem("/Maps.app/Contents/Resources/de.lproj", 7, ScanCategory::appLanguage, true, "German")});
    // A language search matches the group's title and keeps every item in it. French totals 10 + 5
    // = 15, with one of the two selected.
    results.setSearchText(QStringLiteral("fren"));
    ASSERT_EQ(results.filteredGroups().size(), 1u);
    EXPECT_EQ(results.filteredGroups()[0].title, QStringLiteral("French"));
    EXPECT_EQ(results.filteredGroups()[0].positions.size(), 2u);
    EXPECT_EQ(results.filteredGroups()[0].totalBytes, 15);
    EXPECT_EQ(results.filteredGroups()[0].selectedCount, 1);
    // An application's name is not a language's.
    results.setSearchText(QStringLiteral("maps"));
    EXPECT_TRUE(results.filteredGroups().empty());
}

TEST(ModuleResults, RemovingItemsKeepsTheOthersInOrder)
{
    ModuleResults results(ModuleKind::systemJunk);
    const std::vector<CleanableItem> items = {makeItem("/j/a", 1), makeItem("/j/b", 2), makeItem("/j/c", 3),
                                              makeItem("/j/d", 4, ScanCategory::logs, false)};
    results.setItems(items);
    // Removing the two middle items leaves a and d in their old order. Totals become 1 + 4 = 5,
    // with a the one selected item, since d was passed `false`.
    results.removeItems({items[1].id, items[2].id});
    ASSERT_EQ(results.items().size(), 2u);
    EXPECT_EQ(results.items()[0], items[0]);
    EXPECT_EQ(results.items()[1], items[3]);
    EXPECT_EQ(results.totalBytes(), 5);
    EXPECT_EQ(results.selectedCount(), 1);
    // d moves from position 3 to 1, and an id no longer listed gives -1.
    EXPECT_EQ(results.positionOf(items[3].id), 1);
    EXPECT_EQ(results.positionOf(items[1].id), -1);
}

} // namespace
} // namespace dravelyn
