// The module model's clean cycle: what is handed to the cleaner, recorded,
// announced, left in the list and cleared from the Dock.

#include "HistoryModel.h"
#include "ModuleStore.h"
#include "ModuleTestSupport.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/WorkPools.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::existsHere;
using test::Gate;
using test::makeItem;
using test::waitUntil;
using test::waitUntilIdle;
using test::writeFile;
using Phase = ModuleViewModel::Phase;

class ModuleCleanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A base the cleaner refuses would make every move fail for the wrong reason.
        ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path();
        history = std::make_unique<HistoryModel>(fixture / "history", Cleaner(trash()));
        // The records a clean adds are counted on what the history read.
        history->waitUntilLoaded();
    }

    fs::path trash() const { return fixture / "Trash"; }

    // A model of the kind, loaded with the items through a scan.
    std::shared_ptr<ModuleViewModel> scanned(ModuleKind kind, std::vector<CleanableItem> items)
    {
        recorded.scripts.push_back(
            [items](const ProgressCallback&, const CancellationQuery&) { return items; });
        auto model = ModuleViewModel::make(kind, recorded.services());
        model->setHistory(history.get());
        model->setOnReclaimableChange([this](ModuleKind, qint64 bytes) { badge = bytes; });
        model->startScan();
        EXPECT_TRUE(waitUntilIdle(model));
        EXPECT_TRUE(model->phase().is<Phase::Results>());
        return model;
    }

    // The real cleaner, into the fixture's Trash.
    void useRealCleaner(std::function<CancellationQuery(CancellationQuery)> wrap = {})
    {
        recorded.cleaner = [this, wrap](std::vector<CleanableItem> items, ProgressCallback progress,
                                        CancellationQuery isCancelled) {
            return Cleaner(trash()).clean(std::move(items), std::move(progress),
                                          wrap ? wrap(std::move(isCancelled)) : std::move(isCancelled));
        };
    }

    static std::vector<QUuid> ids(const std::vector<CleanableItem>& items)
    {
        std::vector<QUuid> result;
        for (const CleanableItem& item : items)
            result.push_back(item.id);
        return result;
    }

    // After a clean of the items `confirmed` during which the screen selected
    // the item `changed` alone: the confirmed items were cleaned and left the
    // list; what is left is as the screen left it.
    void expectConfirmedCleanedAndChangeKept(const ModuleViewModel& model, const std::vector<QUuid>& confirmed,
                                             const QUuid& changed)
    {
        ASSERT_EQ(recorded.cleanedLists.size(), 1u);
        EXPECT_EQ(ids(recorded.cleanedLists[0]), confirmed);
        EXPECT_TRUE(model.phase().is<Phase::Done>());
        ASSERT_EQ(ids(model.items()), (std::vector<QUuid>{changed}));
        EXPECT_TRUE(model.items()[0].isSelected);
        EXPECT_EQ(model.selectedCount(), 1);
    }

    test::FixtureDir fixture;
    test::RecordedServices recorded;
    std::unique_ptr<HistoryModel> history;
    std::optional<qint64> badge;
};

TEST_F(ModuleCleanTest, CleaningNothingSelectedChangesNothing)
{
    auto model = scanned(ModuleKind::systemJunk, {makeItem("/nowhere/a", 5, ScanCategory::userCache, false)});
    int phaseChanges = 0;
    QObject::connect(model.get(), &ModuleViewModel::phaseChanged, [&] { ++phaseChanges; });
    model->clean();
    EXPECT_TRUE(model->phase().is<Phase::Results>());
    EXPECT_EQ(phaseChanges, 0);
    EXPECT_TRUE(recorded.cleanedLists.empty());
}

// The confirm only starts the job: picking the selected items out of the
// list, the cleaner's list of paths and what follows the clean happen on the
// pool, so the confirm's own work does not grow with the selection. What is
// cleaned is the selection as it stood at the confirm, whatever changes the
// list after it.
TEST_F(ModuleCleanTest, TheConfirmHandsTheSelectionToThePool)
{
    std::atomic<bool> cleanerOnMainThread{true};
    recorded.cleaner = [&](std::vector<CleanableItem>, ProgressCallback, CancellationQuery) {
        cleanerOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        return QtConcurrent::run([] { return CleanResult(); });
    };
    const CleanableItem a = makeItem("/nowhere/a", 100);
    const CleanableItem b = makeItem("/nowhere/b", 200, ScanCategory::userCache, false);
    const CleanableItem c = makeItem("/nowhere/c", 300);
    auto model = scanned(ModuleKind::systemJunk, {a, b, c});

    model->clean();
    EXPECT_TRUE(model->phase().is<Phase::Cleaning>());
    // The screen's list changes under the running job.
    model->selectNone();
    model->toggle(b);
    ASSERT_TRUE(waitUntilIdle(model));

    EXPECT_FALSE(cleanerOnMainThread);
    expectConfirmedCleanedAndChangeKept(*model, {a.id, c.id}, b.id);
}

// The job picks the selection out of the list and lets go of it before it
// calls the cleaner; a change made after that finds the list the screen's
// alone again and is made in place, and what is cleaned is still the
// selection as it stood at the confirm. Nothing orders such a change (a
// click) after the job's reads but the list's own count, so the test waits
// for the cleaner as a click would: without synchronizing with it.
TEST_F(ModuleCleanTest, AChangeAfterTheJobLetGoOfTheListLeavesTheConfirmedSelection)
{
    std::atomic<bool> cleanerReached{false};
    auto held = std::make_shared<Gate>();
    recorded.cleaner = [&cleanerReached, held](std::vector<CleanableItem>, ProgressCallback, CancellationQuery) {
        cleanerReached.store(true, std::memory_order_relaxed);
        held->pass();
        return QtFuture::makeReadyFuture(CleanResult());
    };
    const CleanableItem a = makeItem("/nowhere/a", 100);
    const CleanableItem b = makeItem("/nowhere/b", 200, ScanCategory::userCache, false);
    const CleanableItem c = makeItem("/nowhere/c", 300);
    auto model = scanned(ModuleKind::systemJunk, {a, b, c});
    // The job is never left held, whatever fails.
    const std::unique_ptr<Gate, void (*)(Gate*)> opener(held.get(), [](Gate* gate) { gate->open(); });

    model->clean();
    ASSERT_TRUE(waitUntil([&] { return cleanerReached.load(std::memory_order_relaxed); }));
    model->selectNone();
    model->toggle(b);
    EXPECT_EQ(model->selectedCount(), 1);
    held->open();
    ASSERT_TRUE(waitUntilIdle(model));

    expectConfirmedCleanedAndChangeKept(*model, {a.id, c.id}, b.id);
}

// What a finished cleanup leaves behind, by what the cleaner did.
TEST_F(ModuleCleanTest, RecordNoticeAndDoneFollowWhatWasRemoved)
{
    struct Case {
        const char* name;
        qint64 removed;
        qint64 reclaimed;
        bool recorded;
        bool announced;
    };
    const std::vector<Case> cases = {
        {"nothing removed", 0, 0, false, false},
        {"empty files removed", 2, 0, true, true},
        {"bytes freed", 3, 4096, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.notices.clear();
        const std::size_t recordsBefore = history->records().size();
        const CleanFailure failure("/nowhere/locked", QStringLiteral("Permission denied"));
        recorded.cleaner = [&](std::vector<CleanableItem>, ProgressCallback, CancellationQuery) {
            CleanResult result;
            result.removedItems = c.removed;
            result.reclaimedBytes = c.reclaimed;
            result.failures = {failure};
            return QtConcurrent::run([result] { return result; });
        };
        const CleanableItem kept = makeItem("/nowhere/kept", 30, ScanCategory::userCache, false);
        auto model = scanned(ModuleKind::systemJunk, {makeItem("/nowhere/a", 100), kept, makeItem("/nowhere/b", 200)});
        model->clean();
        EXPECT_TRUE(model->phase().is<Phase::Cleaning>());
        ASSERT_TRUE(waitUntilIdle(model));

        EXPECT_EQ(model->phase(), Phase(Phase::Done{c.reclaimed, c.removed, {failure}}));
        // Every item handed to a cleaner that was not stopped leaves the list.
        ASSERT_EQ(model->items().size(), 1u);
        EXPECT_EQ(model->items()[0], kept);
        EXPECT_EQ(badge, 30);

        ASSERT_EQ(history->records().size(), recordsBefore + (c.recorded ? 1 : 0));
        if (c.recorded) {
            const CleanupRecord& record = history->records().front();
            EXPECT_EQ(record.module, title(ModuleKind::systemJunk));
            EXPECT_EQ(record.moduleKey, rawValue(ModuleKind::systemJunk));
            EXPECT_EQ(record.itemCount, c.removed);
            EXPECT_EQ(record.reclaimedBytes, c.reclaimed);
        }
        if (c.announced) {
            ASSERT_EQ(recorded.notices.size(), 1u);
            EXPECT_EQ(recorded.notices[0].first, S::notifyCleanedTitle());
            EXPECT_EQ(recorded.notices[0].second, S::notifyCleanedBody(ByteFormatter::string(c.reclaimed), c.removed));
        } else {
            EXPECT_TRUE(recorded.notices.empty());
        }
    }
}

TEST_F(ModuleCleanTest, AMissingHistoryIsSkipped)
{
    recorded.cleaner = [](std::vector<CleanableItem> items, ProgressCallback, CancellationQuery) {
        CleanResult result;
        result.removedItems = qint64(items.size());
        return QtConcurrent::run([result] { return result; });
    };
    auto model = scanned(ModuleKind::systemJunk, {makeItem("/nowhere/a", 100)});
    history.reset();
    model->clean();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model->phase(), Phase(Phase::Done{0, 1, {}}));
    EXPECT_EQ(recorded.notices.size(), 1u);
}

TEST_F(ModuleCleanTest, AppStoreLanguagesAreSetAside)
{
    writeFile(fixture / "Store.app/Contents/_MASReceipt", 10);
    writeFile(fixture / "Store.app/Contents/Resources/fr.lproj/Localizable.strings", 10);
    writeFile(fixture / "Plain.app/Contents/Resources/fr.lproj/Localizable.strings", 10);
    // An extension in capitals is no application bundle.
    writeFile(fixture / "Loud.APP/Contents/_MASReceipt", 10);
    writeFile(fixture / "Loud.APP/Contents/Resources/fr.lproj/Localizable.strings", 10);

    const auto language = [](const fs::path& url) {
        return makeItem(url, 10, ScanCategory::appLanguage, true, QStringLiteral("French"));
    };
    const CleanableItem store = language(fixture / "Store.app/Contents/Resources/fr.lproj");
    const CleanableItem plain = language(fixture / "Plain.app/Contents/Resources/fr.lproj");
    const CleanableItem loud = language(fixture / "Loud.APP/Contents/Resources/fr.lproj");
    const CleanFailure cleanerFailure(fixture / "x", QStringLiteral("No luck"));
    recorded.cleaner = [&](std::vector<CleanableItem>, ProgressCallback, CancellationQuery) {
        CleanResult result;
        result.failures = {cleanerFailure};
        return QtConcurrent::run([result] { return result; });
    };

    auto model = scanned(ModuleKind::appLanguages, {store, plain, loud});
    model->clean();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_EQ(recorded.cleanedLists.size(), 1u);
    EXPECT_EQ(ids(recorded.cleanedLists[0]), (std::vector<QUuid>{plain.id, loud.id}));
    const auto* done = model->phase().get<Phase::Done>();
    ASSERT_TRUE(done);
    // The store's language comes last among the failures, and stays, selected.
    EXPECT_EQ(done->failures,
              (std::vector<CleanFailure>{cleanerFailure, CleanFailure(store.url, S::moduleMASProtected())}));
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->items()[0], store);
    EXPECT_TRUE(model->items()[0].isSelected);
    EXPECT_EQ(
        S::text(S::Language::English, "moduleMASProtected"), QStringLiteral("Mac App Store app — left untouched"));
}

TEST_F(ModuleCleanTest, OnlyAppStoreLanguagesSelectedMovesNothing)
{
    writeFile(fixture / "Store.app/Contents/_MASReceipt", 10);
    const CleanableItem store = makeItem(fixture / "Store.app/Contents/Resources/de.lproj", 10,
        ScanCategory::appLanguage, true, QStringLiteral("German"));
    useRealCleaner();
    auto model = scanned(ModuleKind::appLanguages, {store});
    model->clean();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_EQ(recorded.cleanedLists.size(), 1u);
    EXPECT_TRUE(recorded.cleanedLists[0].empty());
    EXPECT_EQ(model->phase(), Phase(Phase::Done{0, 0, {CleanFailure(store.url, S::moduleMASProtected())}}));
    EXPECT_TRUE(history->records().empty());
    EXPECT_TRUE(recorded.notices.empty());
}

// Stop during a cleanup: what the cleaner never reached is still on disk and
// stays in the list, selected; what it reached leaves.
TEST_F(ModuleCleanTest, StopLeavesTheUntriedItemsInTheList)
{
    const fs::path a = fixture / "caches/a";
    const fs::path b = fixture / "caches/b";
    const fs::path bLeftover = fixture / "caches/b-leftover";
    const fs::path c = fixture / "caches/c";
    const fs::path d = fixture / "caches/d";
    for (const fs::path& path : {a, b, bLeftover, c, d})
        writeFile(path, 4096);
    const CleanableItem itemA = makeItem(a, 4096);
    const CleanableItem itemB = makeItem(b, 4096, ScanCategory::userCache, true, std::nullopt, false, {bLeftover});
    const CleanableItem itemC = makeItem(c, 3000);
    const CleanableItem itemD = makeItem(d, 5000);

    // Hold the cleaner at the head of its third path (b's leftover).
    Gate held;
    useRealCleaner([&held](CancellationQuery isCancelled) -> CancellationQuery {
        auto asked = std::make_shared<std::atomic<int>>(0);
        return [&held, isCancelled, asked] {
            if (++*asked == 3)
                held.pass();
            return isCancelled();
        };
    });
    auto model = scanned(ModuleKind::systemJunk, {itemA, itemB, itemC, itemD});
    model->clean();
    held.waitForArrival();
    model->cancel();
    held.open();
    ASSERT_TRUE(waitUntilIdle(model));

    const auto* done = model->phase().get<Phase::Done>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->removed, 2);
    EXPECT_TRUE(done->failures.empty());
    EXPECT_FALSE(existsHere(a));
    EXPECT_FALSE(existsHere(b));
    for (const fs::path& path : {bLeftover, c, d})
        EXPECT_TRUE(existsHere(path)) << path;

    // a and b were attempted; c and d were never reached.
    EXPECT_EQ(ids(model->items()), (std::vector<QUuid>{itemC.id, itemD.id}));
    EXPECT_TRUE(model->items()[0].isSelected && model->items()[1].isSelected);
    EXPECT_EQ(badge, 8000);
    EXPECT_EQ(model->totalBytes(), 8000);
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records()[0].itemCount, 2);
    EXPECT_EQ(history->records()[0].entries.size(), 2u);
}

// Large and old files offers the Trash's entries, preselected. Cleaning
// them deletes them for good with their .trashinfo (they cannot go to the
// Trash they are in); the run's history says so as emptying the Trash does,
// with nothing to put back, and the moved file keeps its own record.
TEST_F(ModuleCleanTest, EntriesOfTheTrashAreDeletedForGoodAndRecordedAsEmptyingTheTrash)
{
    useRealCleaner();
    writeFile(fixture / "old" / "trashed.bin", 9000);
    const CleanResult earlier = Cleaner(trash()).clean({makeItem(fixture / "old" / "trashed.bin", 9000)}, {}).result();
    ASSERT_EQ(earlier.restorable.size(), 1u);
    const fs::path entry = earlier.restorable[0].trashed;
    const fs::path info = trash() / "info" / (entry.filename().native() + ".trashinfo");
    const qint64 entryBytes = test::allocated(entry);
    writeFile(fixture / "big.iso", 5000);
    const qint64 isoBytes = test::allocated(fixture / "big.iso");

    auto model = scanned(ModuleKind::largeFiles, {makeItem(fixture / "big.iso", isoBytes, ScanCategory::largeFile),
                                                  makeItem(entry, entryBytes, ScanCategory::trash)});
    EXPECT_EQ(model->cleanConfirmMessage({}),
              S::moduleConfirmMove(1, ByteFormatter::string(isoBytes))
                  + S::moduleConfirmDeleteFromTrash(1, pathToText(entry.filename())));
    model->clean();
    ASSERT_TRUE(waitUntilIdle(model));
    const auto* done = model->phase().get<Phase::Done>();
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->failures.empty());
    EXPECT_EQ(done->removed, 2);
    // The done screen counts the entry apart, as deleted.
    EXPECT_EQ(done->deleted, 1);
    EXPECT_EQ(done->deletedBytes, entryBytes);
    EXPECT_EQ(done->reclaimed, isoBytes + entryBytes);
    EXPECT_FALSE(existsHere(entry));
    EXPECT_FALSE(existsHere(info));

    ASSERT_EQ(history->records().size(), 2u);
    const CleanupRecord& emptied = history->records()[0];
    EXPECT_EQ(emptied.moduleKey, CleanupRecord::emptyTrashKey());
    EXPECT_EQ(emptied.module, S::trashHistoryLabel());
    EXPECT_EQ(emptied.itemCount, 1);
    EXPECT_EQ(emptied.reclaimedBytes, entryBytes);
    EXPECT_TRUE(emptied.entries.empty());
    const CleanupRecord& moved = history->records()[1];
    EXPECT_EQ(moved.itemCount, 1);
    EXPECT_EQ(moved.reclaimedBytes, isoBytes);
    ASSERT_EQ(moved.entries.size(), 1u);
    EXPECT_EQ(moved.entries[0].original, fixture / "big.iso");
}

// The uninstaller's Dock clean-up gets the applications that really moved.
TEST_F(ModuleCleanTest, TheDockLosesOnlyTheMovedApplications)
{
    writeFile(fixture / "Apps/Moved.app/Contents/MacOS/moved", 100);
    writeFile(fixture / "Leftovers/moved-prefs", 100);
    const CleanableItem moved = makeItem(fixture / "Apps/Moved.app", 200, ScanCategory::application, true, std::nullopt,
                                         false, {fixture / "Leftovers/moved-prefs"});
    // Already gone: skipped by the cleaner, never moved.
    const CleanableItem gone = makeItem(fixture / "Apps/Gone.app", 50, ScanCategory::application);
    // Refused by the cleaner: it stays where it is and keeps its tile.
    const CleanableItem refused = makeItem("/usr/lib/Refused.app", 50, ScanCategory::application);

    struct Case {
        const char* name;
        std::vector<CleanableItem> selected;
        std::optional<QSet<QString>> dockGets;
    };
    const std::vector<Case> cases = {
        {"one moved", {moved, gone, refused}, QSet<QString>{pathToText(fixture / "Apps/Moved.app")}},
        {"none moved", {gone, refused}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.dockCalls.clear();
        useRealCleaner();
        auto model = scanned(ModuleKind::uninstaller, c.selected);
        model->clean();
        ASSERT_TRUE(waitUntilIdle(model));
        ASSERT_TRUE(model->phase().is<Phase::Done>());
        // The clean-up is not awaited by the model; wait for the pools here.
        waitForWorkPools();
        const std::vector<QSet<QString>> calls = recorded.dockCallsSoFar();
        if (c.dockGets) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], *c.dockGets);
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(ModuleCleanTest, OtherModulesLeaveTheDockAlone)
{
    writeFile(fixture / "Apps/Some.app/Contents/MacOS/some", 100);
    useRealCleaner();
    auto model = scanned(ModuleKind::largeFiles, {makeItem(fixture / "Apps/Some.app", 100, ScanCategory::largeFile)});
    model->clean();
    ASSERT_TRUE(waitUntilIdle(model));
    waitForWorkPools();
    EXPECT_TRUE(recorded.dockCallsSoFar().empty());
}

TEST_F(ModuleCleanTest, ACleanupFinishesAfterItsModelIsReleased)
{
    writeFile(fixture / "caches/a", 4096);
    Gate held;
    useRealCleaner([&held](CancellationQuery isCancelled) -> CancellationQuery {
        return [&held, isCancelled] {
            held.pass();
            return isCancelled();
        };
    });
    std::weak_ptr<ModuleViewModel> weak;
    {
        auto model = scanned(ModuleKind::systemJunk, {makeItem(fixture / "caches/a", 4096)});
        weak = model;
        model->clean();
        held.waitForArrival();
    }
    EXPECT_FALSE(weak.expired());
    held.open();
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    // The record of what moved was still written.
    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records()[0].itemCount, 1);
    EXPECT_FALSE(existsHere(fixture / "caches/a"));
}

} // namespace
} // namespace dravelyn

namespace dravelyn {
namespace {

// The journal files left in the history folder.
std::vector<std::string> journalsIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with("history-journal-") || name.starts_with("history-done-"))
            names.push_back(name);
    }
    return names;
}

// A clean that fails half way says so instead of Done; every item stays
// listed until a rescan, and what it did move is in the history, with its
// journal gone once the history holds it. A clean whose record cannot be
// written moves nothing and says why.
TEST_F(ModuleCleanTest, ACleanThatFailsSaysSoAndKeepsItsItemsListed)
{
    struct Case {
        const char* name;
        bool historyWritable;
        QString message;
        std::size_t moved;
    };
    const Case cases[] = {
        {"the cleaner throws after two moves", true, S::cleanStoppedUnexpectedly(), 2},
        {"the history cannot be written", false, S::cleanNotRecordable(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CleanableItem> items;
        for (const char* name : {"a", "b", "c", "d"}) {
            const fs::path path = fixture / c.name / name;
            writeFile(path, 4096);
            items.push_back(makeItem(path, 4096));
        }
        if (!c.historyWritable) {
            // A file stands where the history folder should be.
            writeFile(fixture / "blocked", 1);
            history = std::make_unique<HistoryModel>(fixture / "blocked" / "history", Cleaner(trash()));
        }
        recorded.cleaner = [this](std::vector<CleanableItem> chosen, ProgressCallback, CancellationQuery) {
            return QtConcurrent::run([this, chosen] {
                Cleaner(trash()).clean({chosen[0], chosen[1]}, {}).waitForFinished();
                throw std::runtime_error("the cleaner broke");
                return CleanResult();
            });
        };
        auto model = scanned(ModuleKind::systemJunk, items);
        model->clean();
        ASSERT_TRUE(waitUntilIdle(model));
        const auto* failed = model->phase().get<Phase::Failed>();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message, c.message);
        EXPECT_EQ(ids(model->items()), ids(items));
        ASSERT_TRUE(waitUntil([&] { return history->records().size() == (c.moved > 0 ? 1u : 0u); }));
        if (c.moved > 0) {
            const CleanupRecord& record = history->records()[0];
            EXPECT_EQ(record.moduleKey, rawValue(ModuleKind::systemJunk));
            ASSERT_EQ(record.entries.size(), c.moved);
            EXPECT_EQ(record.entries[0].original, items[0].url);
            EXPECT_EQ(record.entries[1].original, items[1].url);
            EXPECT_TRUE(history->waitUntilSaved());
            EXPECT_TRUE(journalsIn(fixture / "history").empty());
        } else {
            for (const CleanableItem& item : items)
                EXPECT_TRUE(existsHere(item.url)) << item.url;
        }
        EXPECT_TRUE(recorded.notices.empty());
    }
}

// Closing the window stops its modules' cleans at their next path; what
// they moved by then is recorded.
TEST_F(ModuleCleanTest, ClosingTheWindowStopsItsCleanAndRecordsWhatMoved)
{
    std::vector<CleanableItem> items;
    for (const char* name : {"a", "b", "c", "d"}) {
        writeFile(fixture / "caches" / name, 4096);
        items.push_back(makeItem(fixture / "caches" / name, 4096));
    }
    // Held at the head of its second path.
    Gate held;
    useRealCleaner([&held](CancellationQuery isCancelled) -> CancellationQuery {
        auto asked = std::make_shared<std::atomic<int>>(0);
        return [&held, isCancelled, asked] {
            if (++*asked == 2)
                held.pass();
            return isCancelled();
        };
    });
    recorded.scripts.push_back([items](const ProgressCallback&, const CancellationQuery&) { return items; });
    auto store = std::make_unique<ModuleStore>(recorded.services());
    std::weak_ptr<ModuleViewModel> weak = store->viewModel(ModuleKind::systemJunk, history.get());
    weak.lock()->startScan();
    ASSERT_TRUE(waitUntil([&] { return weak.lock()->phase().is<Phase::Results>(); }));
    weak.lock()->clean();
    held.waitForArrival();
    store.reset(); // the window goes
    held.open();
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    ASSERT_TRUE(waitUntil([&] { return history->records().size() == 1; }));
    EXPECT_EQ(history->records()[0].entries.size(), 1u);
    EXPECT_FALSE(existsHere(items[0].url));
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_TRUE(existsHere(items[i].url)) << items[i].url;
}

} // namespace
} // namespace dravelyn
