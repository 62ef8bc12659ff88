// An item row of the results list: what it shows, and what an expanded
// folder lists (at most 50 entries and the "more" line).

#include "ModuleScreenTestSupport.h"

#include "ItemRow.h"
#include "QuickLook.h"
#include "ResultsList.h"
#include "RowIcon.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::waitUntil;
using RowKind = ResultsListModel::RowKind;

// Pictures are chosen two ways: by the category alone (a screenshot is a picture whatever its
// path, even with no extension) or by a fixed set of extensions matched without regard to case
// ("A.PNG" counts). For example, "/d/a.tif" is not a picture as a largeFile but is one as a
// screenshot, and ".heif" is not in the set though ".heic" is.
TEST(ItemRowContent, PicturesByCategoryOrExtension)
{
    struct Case {
        const char* path;
        ScanCategory category;
        bool image;
    };
    const std::vector<Case> cases = {
        {"/d/a.png", ScanCategory::largeFile, true},
        {"/d/A.PNG", ScanCategory::largeFile, true},
        {"/d/a.jpeg", ScanCategory::downloads, true},
        {"/d/a.webp", ScanCategory::oldFile, true},
        {"/d/a.heic", ScanCategory::largeFile, true},
        {"/d/a.tif", ScanCategory::largeFile, false},
        {"/d/a.heif", ScanCategory::largeFile, false},
        {"/d/a.tif", ScanCategory::screenshot, true},
        {"/d/noextension", ScanCategory::screenshot, true},
        {"/d/a.pdf", ScanCategory::largeFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // SCOPED_TRACE tags any failure with the path, so a failing case can be told apart inside
        // the loop.
        EXPECT_EQ(ItemRow::isImage(makeItem(c.path, 1, c.category)), c.image);
    }
}

// The badge depends on both the category and the source: only a mailAttachment gets one at all.
// "Outlook" and "Outlook (legacy)" give redownloads, while "Mail", a lowercase "outlook" and a
// missing source fall back to localCopy. So the source match is case-sensitive and a missing
// source is treated as a local copy.
TEST(ItemRowContent, MailBadgesRunningWarningsAndDates)
{
    struct Mail {
        std::optional<QString> source;
        ItemRow::MailBadge badge;
    };
    for (const Mail& m : std::vector<Mail>{{QStringLiteral("Outlook"), ItemRow::MailBadge::redownloads},
                                           {QStringLiteral("Outlook (legacy)"), ItemRow::MailBadge::redownloads},
                                           {QStringLiteral("Mail"), ItemRow::MailBadge::localCopy},
                                           {QStringLiteral("outlook"), ItemRow::MailBadge::localCopy},
                                           {std::nullopt, ItemRow::MailBadge::localCopy}}) {
        // value_or gives the trace a printable label when the source is missing.
        SCOPED_TRACE(m.source.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(ItemRow::mailBadge(makeItem("/m/x", 1, ScanCategory::mailAttachment, false, m.source)), m.badge);
    }
    // The same Outlook source on a largeFile yields no badge, showing that the category check
    // comes before the source.
    EXPECT_EQ(ItemRow::mailBadge(makeItem("/m/x", 1, ScanCategory::largeFile, false, QStringLiteral("Outlook"))),
              ItemRow::MailBadge::none);

    // Only the program identity is running at first: a userCache item at a path ending in that
    // identity gets the running-app help, but the application item does not.
    RunningSnapshot running;
    running.programs.identities = {QStringLiteral("com.example.editor")};
    const CleanableItem cache = makeItem("/c/com.example.editor", 1, ScanCategory::userCache);
    const CleanableItem app = makeItem("/a/Editor.app", 1, ScanCategory::application);
    const CleanableItem other = makeItem("/c/com.example.editor", 1, ScanCategory::largeFile);
    EXPECT_EQ(ItemRow::runningHelp(cache, running), S::moduleRunningAppHelp());
    EXPECT_EQ(ItemRow::runningHelp(app, running), std::nullopt);
    // Application help is driven by runningApplications holding the item's id, not by program
    // identities, and it uses the uninstall wording.
    running.runningApplications.insert(app.id);
    EXPECT_EQ(ItemRow::runningHelp(app, running), S::moduleRunningAppUninstallHelp());
    // A largeFile at the same path as the cache gets no help, so the category gates this check as
    // well.
    EXPECT_EQ(ItemRow::runningHelp(other, running), std::nullopt);

    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // The third argument switches the date on; the date is shown only when it is true and a time
    // is given, formatted with DateText::abbreviatedDate.
    const ItemRow::Content dated = ItemRow::content(other, running, true, when, false, false);
    EXPECT_EQ(dated.date, DateText::abbreviatedDate(when));
    EXPECT_EQ(ItemRow::content(other, running, true, std::nullopt, false, false).date, std::nullopt);
    EXPECT_EQ(ItemRow::content(other, running, false, when, false, false).date, std::nullopt);
    // The size column is the item's byte count (1 here) run through ByteFormatter, independent of
    // the date arguments.
    EXPECT_EQ(dated.size, ByteFormatter::string(1));
}

// Members are destroyed in reverse order, so the view, which is handed &thumbnails, goes before
// the thumbnail cache and the model it uses.
class FolderExpansion : public ::testing::Test {
protected:
    // A results list of one item, shown.
    ResultsListModel& listOf(ModuleKind kind, const CleanableItem& item)
    {
        model = test::modelWithResults(services, kind, {item});
        // Assigning a new view destroys any view from an earlier loop pass, so each case starts
        // with a fresh screen.
        view = std::make_unique<ModuleDetailView>(model, &thumbnails);
        view->resize(820, 640);
        // Showing the view gives rows real geometry; the menu test reads a row's visualRect from
        // it.
        view->show();
        return *view->resultsView()->listModel();
    }

    // The lines under the item once its listing arrived.
    std::vector<RowKind> expand(ResultsListModel& list, const CleanableItem& item)
    {
        list.setExpanded(model->positionOf(item.id), true);
        // The listing arrives asynchronously, so the helper polls until children exist. It uses
        // EXPECT because a helper that returns a value cannot use ASSERT.
        EXPECT_TRUE(waitUntil([&] { return list.children(item.id).has_value(); }));
        std::vector<RowKind> lines;
        // Every row after the item's row is taken to belong to it, which holds only because these
        // lists contain that single item.
        for (int r = list.rowOfItem(model->positionOf(item.id)) + 1; r < list.rowCount(); ++r)
            lines.push_back(list.row(r).kind);
        return lines;
    }

    test::FixtureDir dir;
    test::RecordedServices services;
    ThumbnailCache thumbnails;
    std::shared_ptr<ModuleViewModel> model;
    std::unique_ptr<ModuleDetailView> view;
};

// The cap is 50 child rows, and the "more" line counts the remainder: 51 entries give 50 rows plus
// moreItems(1), 120 give 50 plus moreItems(70), and exactly 50 give no "more" line.
TEST_F(FolderExpansion, AtMostFiftyEntriesAndTheMoreLine)
{
    struct Case {
        int entries;
        int shown;
        std::optional<QString> more;
    };
    const std::vector<Case> cases = {
        {50, 50, std::nullopt},
        {51, 50, S::moduleMoreItems(1)},
        {120, 50, S::moduleMoreItems(70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        const fs::path folder = dir / ("folder-" + std::to_string(c.entries));
        for (int i = 0; i < c.entries; ++i)
            test::writeFile(folder / ("f" + std::to_string(i)), std::size_t(100 * (i + 1)));
        const CleanableItem item = makeItem(folder, 1, ScanCategory::userCache);
        ResultsListModel& list = listOf(ModuleKind::systemJunk, item);
        const std::vector<RowKind> lines = expand(list, item);
        const auto children = std::count(lines.begin(), lines.end(), RowKind::child);
        EXPECT_EQ(children, c.shown);
        // count is the full number of entries read, even though only 50 are shown.
        EXPECT_EQ(list.children(item.id)->count, c.entries);
        const int last = list.rowCount() - 1;
        if (c.more) {
            EXPECT_EQ(lines.back(), RowKind::more);
            EXPECT_EQ(list.index(last).data().toString(), *c.more);
        } else {
            EXPECT_EQ(lines.back(), RowKind::child);
        }
        // The closing row carries the last flag whether it is the "more" line or a child.
        EXPECT_TRUE(list.row(last).last);
        // Largest first: every entry was measured, the biggest are shown.
        const auto& shown = list.children(item.id)->shown;
        // The first shown entry must equal the largest file's allocated size, which proves that
        // all entries were measured before the top 50 were picked.
        EXPECT_EQ(shown.front().size, test::allocated(folder / ("f" + std::to_string(c.entries - 1))));
        for (std::size_t i = 1; i < shown.size(); ++i)
            EXPECT_GE(shown[i - 1].size, shown[i].size);
    }
}

// The menu opened over an entry of an expanded folder is the item's own:
// Quick Look then previews the folder item, not the entry.
TEST_F(FolderExpansion, AnEntrysMenuIsItsItemsMenu)
{
    const fs::path folder = dir / "with-entries";
    test::writeFile(folder / "inner.txt", 500);
    const CleanableItem item = makeItem(folder, 1, ScanCategory::userCache);
    ResultsListModel& list = listOf(ModuleKind::systemJunk, item);
    expand(list, item);
    ResultsView* results = view->resultsView();
    // An entry's row sits directly below its item's row.
    const int entryRow = list.rowOfItem(model->positionOf(item.id)) + 1;
    ASSERT_EQ(list.row(entryRow).kind, RowKind::child);
    // Pending events are processed before the row's rectangle is read.
    QCoreApplication::processEvents();
    const QPoint at = results->visualRect(list.index(entryRow)).center();

    QStringList texts;
    // The timer is queued before the event is sent, so it runs while the popup is open. It records
    // the labels, triggers the first action (Quick Look) and closes the menu.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // An ASSERT here only leaves the lambda; the labels then stay empty and the check below
        // fails.
        ASSERT_NE(menu, nullptr);
        for (const QAction* action : menu->actions())
            texts << action->text();
        menu->actions().first()->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, results->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(results->viewport(), &event);
    EXPECT_EQ(texts, (QStringList{S::actionQuickLook(), S::actionShowInFinder()}));
    ASSERT_TRUE(QuickLookCoordinator::shared().url().has_value());
    // The preview targets the folder item itself, not inner.txt under the clicked entry.
    EXPECT_EQ(*QuickLookCoordinator::shared().url(), folder);
    // The preview window is closed so it does not carry over into later tests.
    if (QuickLookCoordinator::shared().window())
        QuickLookCoordinator::shared().window()->close();
}

// A folder with no entries and one holding only a dotfile both show a single emptyFolder row, so
// hidden entries are not listed.
TEST_F(FolderExpansion, AnEmptyOrAllHiddenFolderSaysSo)
{
    for (const char* name : {"empty", "hidden"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        // Only the "hidden" case gets the dotfile; the "empty" case stays bare.
        if (std::string(name) == "hidden")
            test::writeFile(folder / ".secret", 10);
        const CleanableItem item = makeItem(folder, 1, ScanCategory::userCache);
        ResultsListModel& list = listOf(ModuleKind::systemJunk, item);
        const std::vector<RowKind> lines = expand(list, item);
        // ASSERT ends the whole test on the first failing case, not just this loop pass.
        ASSERT_EQ(lines, std::vector<RowKind>{RowKind::emptyFolder});
        EXPECT_EQ(list.index(list.rowCount() - 1).data().toString(), S::moduleEmptyFolder());
    }
}

// An application with leftovers lists itself and each leftover, measured and
// by size, never the application's own contents.
TEST_F(FolderExpansion, RelatedPathsAreListedInsteadOfTheContents)
{
    const fs::path app = dir / "Tool.app";
    // The 50000-byte file inside the bundle is the largest thing on disk, yet it must not appear
    // as a row.
    test::writeFile(app / "Contents" / "big", 50000);
    test::writeFile(dir / "leftover.plist", 100);
    test::writeFile(dir / "Caches" / "tool" / "data", 9000);
    const CleanableItem item = makeItem(app, 1, ScanCategory::application, true, std::nullopt, false,
                                        {dir / "leftover.plist", dir / "Caches" / "tool"});
    ResultsListModel& list = listOf(ModuleKind::uninstaller, item);
    const std::vector<RowKind> lines = expand(list, item);
    // Three rows: the application itself plus its two related paths, with no row for Contents/big.
    EXPECT_EQ(lines, (std::vector<RowKind>{RowKind::child, RowKind::child, RowKind::child}));
    const auto& shown = list.children(item.id)->shown;
    // The rows are ordered by size: the application (50000 bytes inside), then Caches/tool (9000),
    // then leftover.plist (100).
    EXPECT_EQ(shown[0].url, app);
    EXPECT_EQ(shown[1].url, dir / "Caches" / "tool");
    EXPECT_TRUE(shown[1].isDirectory);
    EXPECT_EQ(shown[2].url, dir / "leftover.plist");
    EXPECT_FALSE(shown[2].isDirectory);
    EXPECT_EQ(shown[2].size, test::allocated(dir / "leftover.plist"));
}

// A plain file is not expandable even though related paths are given: the row count is unchanged
// and the item is not marked expanded.
TEST_F(FolderExpansion, AFileCannotBeExpanded)
{
    test::writeFile(dir / "file.bin", 10);
    const CleanableItem item = makeItem(dir / "file.bin", 1, ScanCategory::largeFile, true, std::nullopt, false,
                                        {dir / "other"});
    ResultsListModel& list = listOf(ModuleKind::largeFiles, item);
    const int rows = list.rowCount();
    list.setExpanded(model->positionOf(item.id), true);
    EXPECT_EQ(list.rowCount(), rows);
    EXPECT_FALSE(list.isExpanded(item.id));
}

// "Reading contents…" while the listing runs; collapsing keeps what was read;
// a row that leaves the list (folded group, search) comes back unread; a new
// order keeps it.
TEST_F(FolderExpansion, WhatARowRemembers)
{
    // The lister is wrapped so that it stops at the gate. The test waits for it to arrive,
    // inspects the reading row, then opens the gate.
    const fs::path folder = dir / "cache";
    test::writeFile(folder / "a", 10);
    const CleanableItem item = makeItem(folder, 1, ScanCategory::userCache);
    // The second item is named zzz.log so that the search for "zzz" hides the folder item and
    // keeps this one.
    const CleanableItem other = makeItem(dir / "zzz.log", 5, ScanCategory::userCache);
    test::Gate held;
    model = test::modelWithResults(services, ModuleKind::systemJunk, {item, other});
    view = std::make_unique<ModuleDetailView>(model, &thumbnails);
    ResultsListModel& list = *view->resultsView()->listModel();
    list.setLister([&](const fs::path& url, const std::vector<fs::path>& related, const CancellationQuery& stop) {
        held.pass();
        return FolderListing::list(url, related, stop);
    });
    const int position = model->positionOf(item.id);
    list.setExpanded(position, true);
    held.waitForArrival();
    EXPECT_TRUE(list.isLoading(item.id));
    // While loading, the row under the item is a reading row labelled with the reading-contents
    // text.
    EXPECT_EQ(list.row(list.rowOfItem(position) + 1).kind, RowKind::reading);
    EXPECT_EQ(list.index(list.rowOfItem(position) + 1).data().toString(), S::moduleReadingContents());
    held.open();
    ASSERT_TRUE(waitUntil([&] { return list.children(item.id).has_value(); }));
    EXPECT_FALSE(list.isLoading(item.id));

    // Collapse and expand: the same entries at once, no new listing.
    list.setLister([](const fs::path&, const std::vector<fs::path>&,
                      const CancellationQuery&) -> FolderListing::Listing {
        ADD_FAILURE() << "listed again";
        return {};
    });
    // The failing lister installed above proves that collapsing and expanding again reuses the
    // stored listing; the children appear at once without waiting.
    list.setExpanded(position, false);
    list.setExpanded(position, true);
    EXPECT_EQ(list.row(list.rowOfItem(position) + 1).kind, RowKind::child);

    // A new order moves the row with its state.
    model->setSortOrder(ModuleSortOrder::sizeAsc);
    // Re-sorting keeps the expanded state and the stored children attached to the item.
    EXPECT_TRUE(list.isExpanded(item.id));
    EXPECT_EQ(list.row(list.rowOfItem(model->positionOf(item.id)) + 1).kind, RowKind::child);

    // Hidden by the search, then shown again: folded and unread.
    model->setSearchText(QStringLiteral("zzz"));
    // Clearing the search brings the item back, but leaving the list dropped both its expansion
    // and its listing.
    model->setSearchText(QString());
    EXPECT_FALSE(list.isExpanded(item.id));
    EXPECT_FALSE(list.children(item.id).has_value());

    // Folded with its group: the same.
    list.setLister(FolderListing::list);
    // The real lister is restored so the item can be read again before the group test.
    list.setExpanded(model->positionOf(item.id), true);
    ASSERT_TRUE(waitUntil([&] { return list.children(item.id).has_value(); }));
    // Toggling the userCache group twice folds and unfolds it; the item leaves the list and
    // returns unread, just as it did with the search.
    list.toggleCollapsed(rawValue(ScanCategory::userCache));
    list.toggleCollapsed(rawValue(ScanCategory::userCache));
    EXPECT_FALSE(list.children(item.id).has_value());
}

// A listing that arrives after its screen is gone changes nothing and the
// work is told to stop.
TEST_F(FolderExpansion, AListingOutlivingItsScreenIsDropped)
{
    const fs::path folder = dir / "cache";
    test::writeFile(folder / "a", 10);
    const CleanableItem item = makeItem(folder, 1, ScanCategory::userCache);
    model = test::modelWithResults(services, ModuleKind::systemJunk, {item});
    view = std::make_unique<ModuleDetailView>(model, &thumbnails);
    test::Gate held;
    std::atomic<bool> stopped{false};
    ResultsListModel& list = *view->resultsView()->listModel();
    // The lister records what the stop query reports once the gate opens, by which time the screen
    // has been destroyed.
    list.setLister([&](const fs::path&, const std::vector<fs::path>&, const CancellationQuery& stop) {
        held.pass();
        stopped = stop();
        return FolderListing::Listing{};
    });
    list.setExpanded(model->positionOf(item.id), true);
    held.waitForArrival();
    // The view is destroyed while the listing is held at the gate.
    view.reset();
    held.open();
    // waitForDone waits for the pool's work to finish, and processEvents then delivers any queued
    // result, which must land on nothing now that the screen is gone.
    FolderListing::pool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(stopped);
}

} // namespace
} // namespace dravelyn
