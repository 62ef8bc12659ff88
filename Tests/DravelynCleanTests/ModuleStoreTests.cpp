// The window's module models: one per module, results kept for the three
// most recently opened, and the sizes behind the sidebar badges.

#include "ContentView.h"
#include "HistoryModel.h"
#include "ModuleStore.h"
#include "ModuleTestSupport.h"
#include "ShellTestSupport.h"
#include "SmartScanTestSupport.h"
#include "StatsModel.h"

#include "DravelynCore/Scanning/ByteFormatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace dravelyn {
namespace {

using test::Gate;
using test::makeItem;
using test::waitUntil;
using test::waitUntilIdle;
using Phase = ModuleViewModel::Phase;

constexpr ModuleKind A = ModuleKind::systemJunk;
constexpr ModuleKind B = ModuleKind::duplicates;
constexpr ModuleKind C = ModuleKind::largeFiles;
constexpr ModuleKind D = ModuleKind::uninstaller;

class ModuleStoreTest : public ::testing::Test {
protected:
    test::RecordedServices recorded;
    test::FixtureDir fixture;
    HistoryModel history{fixture / "history", Cleaner(fixture / "Trash")};

    // Opens the module and scans it to a list of one item of `bytes`.
    std::shared_ptr<ModuleViewModel> openAndScan(ModuleStore& store, ModuleKind kind, qint64 bytes)
    {
        recorded.scripts.resize(recorded.scansStarted);
        recorded.scripts.push_back([bytes](const ProgressCallback&, const CancellationQuery&) {
            return std::vector<CleanableItem>{makeItem("/nowhere/x", bytes)};
        });
        auto model = store.viewModel(kind, &history);
        model->startScan();
        EXPECT_TRUE(waitUntil([&] { return model.use_count() == 2; }));
        return model;
    }

    // Opens the module and scans it to these items.
    std::shared_ptr<ModuleViewModel> openWith(ModuleStore& store, ModuleKind kind, std::vector<CleanableItem> items)
    {
        recorded.scripts.resize(recorded.scansStarted);
        recorded.scripts.push_back(
            [items = std::move(items)](const ProgressCallback&, const CancellationQuery&) { return items; });
        auto model = store.viewModel(kind, &history);
        model->startScan();
        EXPECT_TRUE(waitUntil([&] { return model.use_count() == 2; }));
        return model;
    }
};

TEST_F(ModuleStoreTest, OnlyTheThreeMostRecentKeepTheirResults)
{
    ModuleStore store(recorded.services());
    auto a = openAndScan(store, A, 100);
    auto b = openAndScan(store, B, 200);
    auto c = openAndScan(store, C, 300);
    auto d = openAndScan(store, D, 400);
    EXPECT_EQ(store.recent(), (std::vector<ModuleKind>{D, C, B}));
    EXPECT_TRUE(a->items().empty());
    EXPECT_TRUE(a->phase().is<Phase::Idle>());
    // Its badge still shows the last size it reported.
    EXPECT_EQ(store.reclaimable().at(A), 100);
    EXPECT_EQ(b->items().size(), 1u);

    // Opening A again gives the same model, with the window's history, and
    // drops B's results.
    HistoryModel other(fixture / "other-history", Cleaner(fixture / "Trash"));
    EXPECT_EQ(store.viewModel(A, &other), a);
    EXPECT_EQ(a->history(), &other);
    EXPECT_EQ(store.recent(), (std::vector<ModuleKind>{A, D, C}));
    EXPECT_TRUE(b->items().empty());
    EXPECT_EQ(c->items().size(), 1u);
    EXPECT_EQ(d->items().size(), 1u);
}

TEST_F(ModuleStoreTest, OpeningOneModuleAgainDropsNothing)
{
    ModuleStore store(recorded.services());
    auto a = openAndScan(store, A, 100);
    auto b = openAndScan(store, B, 200);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store.viewModel(B, &history), b);
    EXPECT_EQ(store.recent(), (std::vector<ModuleKind>{B, A}));
    EXPECT_EQ(a->items().size(), 1u);
    EXPECT_EQ(b->items().size(), 1u);
}

TEST_F(ModuleStoreTest, ABusyModelKeepsItsScanWhenItFallsOut)
{
    ModuleStore store(recorded.services());
    Gate held;
    recorded.scripts.push_back([&](const ProgressCallback&, const CancellationQuery&) {
        held.pass();
        return std::vector<CleanableItem>{makeItem("/nowhere/a", 50)};
    });
    auto a = store.viewModel(A, &history);
    a->startScan();
    held.waitForArrival();
    openAndScan(store, B, 1);
    openAndScan(store, C, 1);
    openAndScan(store, D, 1);
    EXPECT_EQ(store.recent(), (std::vector<ModuleKind>{D, C, B}));
    EXPECT_TRUE(a->phase().is<Phase::Scanning>());
    held.open();
    ASSERT_TRUE(waitUntil([&] { return a.use_count() == 2; }));
    EXPECT_TRUE(a->phase().is<Phase::Results>());
    EXPECT_EQ(a->items().size(), 1u);
    EXPECT_EQ(store.reclaimable().at(A), 50);
}

TEST_F(ModuleStoreTest, ABadgeFollowsTheModelsScan)
{
    test::ScopedDefaults defaults;
    StatsModel stats([] { return SystemStats{}; });
    ContentView view(stats, &history);
    ModuleStore& store = view.moduleStore();
    auto model = store.viewModel(ModuleKind::screenshots, &history);
    EXPECT_EQ(model->history(), &history);
    EXPECT_TRUE(model->hasOnReclaimableChange());
    // A scan that finds nothing stores 0: no badge.
    model->startScan();
    ASSERT_TRUE(waitUntil([&] { return model.use_count() == 2; }));
    EXPECT_EQ(view.reclaimable().at(ModuleKind::screenshots), 0);
    EXPECT_FALSE(reclaimableBadge(view.reclaimable(), ModuleKind::screenshots));
    view.setReclaimable(ModuleKind::screenshots, 2048);
    EXPECT_EQ(reclaimableBadge(view.reclaimable(), ModuleKind::screenshots), ByteFormatter::string(2048));
}

// A smart clean moves items the module lists found too: their badges follow,
// whether the list still holds the items or not.
TEST_F(ModuleStoreTest, BadgesFollowASmartClean)
{
    constexpr qint64 MB = 1048576;
    const CleanableItem logs = makeItem("/h/.cache/logs", 8 * MB);
    const CleanableItem thumbs = makeItem("/h/.cache/thumbs", 2 * MB);
    const CleanableItem build = makeItem("/h/code/target", 4 * MB);
    ModuleStore store(recorded.services());

    // System Junk's list holds both caches; Free Up Space lists a file inside
    // one of them; Developer Junk's list was dropped, its badge stays.
    recorded.scripts.push_back([&](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{makeItem(logs.url, logs.size), makeItem(thumbs.url, thumbs.size)};
    });
    recorded.scripts.push_back([&](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{makeItem("/h/.cache/logs/big.log", MB), makeItem("/h/film.mkv", 3 * MB)};
    });
    for (ModuleKind kind : {ModuleKind::systemJunk, ModuleKind::largeFiles}) {
        auto model = store.viewModel(kind, &history);
        model->startScan();
        ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Results>(); }));
    }
    store.setReclaimable(ModuleKind::developerJunk, 5 * MB);
    store.setReclaimable(ModuleKind::loginItems, 7);
    ASSERT_EQ(store.reclaimable().at(ModuleKind::systemJunk), 10 * MB);

    // The smart clean moves the logs and the build folder; the thumbnails
    // fail to move.
    test::SmartFakes fakes;
    fakes.scripts[ModuleKind::systemJunk] = test::returning({logs, thumbs});
    fakes.scripts[ModuleKind::developerJunk] = test::returning({build});
    fakes.cleanResult.removedItems = 2;
    fakes.cleanResult.reclaimedBytes = 12 * MB;
    fakes.cleanResult.failures.emplace_back(thumbs.url, QStringLiteral("Permission denied"));
    auto smart = test::makeSmartModel(fakes, {});
    store.followCleans(*smart);
    ASSERT_TRUE(test::scanToResults(*smart));
    smart->clean();
    ASSERT_TRUE(waitUntil([&] { return smart->phase().is<SmartScanModel::Phase::Done>(); }));

    const struct {
        ModuleKind kind;
        qint64 badge;
    } expected[] = {
        {ModuleKind::systemJunk, 2 * MB},    // the list dropped the logs
        {ModuleKind::largeFiles, 3 * MB},    // the file inside them went too
        {ModuleKind::developerJunk, 1 * MB}, // no list: down by the build folder
        {ModuleKind::loginItems, 7},         // nothing of it moved
    };
    for (const auto& c : expected)
        EXPECT_EQ(store.reclaimable().at(c.kind), c.badge) << rawValue(c.kind).toStdString();
    EXPECT_EQ(store.existingModel(ModuleKind::systemJunk)->items().size(), 1u);
}

// A path covers itself and what lies under it, compared as standardized
// paths: trailing slashes, "." and ".." and doubled slashes on either side.
TEST(GonePaths, CoverTheirPathsAndWhatLiesUnderThem)
{
    const struct {
        const char* gone;
        const char* url;
        bool covered;
    } cases[] = {
        {"/h/x", "/h/x", true},
        {"/h/x", "/h/x/", true},
        {"/h/x", "/h/x/deep/er", true},
        {"/h/x/", "/h//x/./y", true},
        {"/h/a/../x", "/h/x/y", true},
        {"/h/x", "/h/x2", false},
        {"/h/x", "/h", false},
        {"/h/x", "/", false},
        {"/h/x", "h/x", false},
        {"/", "/anything/at/all", true},
        {"rel/x", "rel/x/y", true},
        {"rel/x", "rel", false},
        {"rel", "relative", false},
    };
    for (const auto& c : cases) {
        const GonePaths gone = GonePaths::of({makeItem(c.gone, 1)});
        EXPECT_EQ(gone.covers(c.url), c.covered) << c.gone << " / " << c.url;
    }
}

// A clean of 10,000 items: every list drops exactly the items at or under a
// path that went (an item's related paths too), however either was spelled.
TEST_F(ModuleStoreTest, TenThousandGonePathsLeaveEveryListExactly)
{
    const auto file = [](int i) { return "/h/dups/d" + std::to_string(i / 100) + "/f" + std::to_string(i); };
    std::vector<CleanableItem> gone;
    for (int i = 0; i < 10000; ++i)
        gone.push_back(makeItem(file(i), 10));
    gone[0] = makeItem("/h/dups/d0/./f0", 10);
    gone.push_back(makeItem("/h/folder/", 5, ScanCategory::userCache, true, std::nullopt, false, {"/h/related//x"}));

    struct Listed {
        CleanableItem item;
        bool stays;
    };
    const std::vector<Listed> mixed = {
        {makeItem("/h/dups/d0/f0", 1), false},          // spelled otherwise when it went
        {makeItem("/h/dups/d1/f150/inner", 1), false},  // inside what went
        {makeItem("/h/dups/d1//f151/", 1), false},      // spelled otherwise in the list
        {makeItem("/h/dups/d2/../d3/f300", 1), false},
        {makeItem("/h/folder/sub/file", 1), false},
        {makeItem("/h/related/x", 1), false},           // a related path
        {makeItem("/h/dups/d1/f1500", 1), true},        // a longer name, not inside
        {makeItem("/h/dups/d0/f150", 1), true},         // another folder
        {makeItem("/h/dups/d1", 1), true},              // the folder holding what went
        {makeItem("/h/elsewhere", 1), true},
    };
    ModuleStore store(recorded.services());
    std::vector<CleanableItem> mixedItems;
    for (const Listed& listed : mixed)
        mixedItems.push_back(listed.item);
    // Duplicates lists every file that went and five that stay; Large Files
    // every other one; System Junk the cases above.
    std::vector<CleanableItem> copies;
    std::vector<CleanableItem> everyOther;
    for (int i = 0; i < 10000; ++i) {
        copies.push_back(makeItem(file(i), 10));
        if (i % 2 == 0)
            everyOther.push_back(makeItem(file(i) + "/inside", 10));
    }
    std::vector<QUuid> keepers;
    for (int i = 0; i < 5; ++i) {
        copies.push_back(makeItem("/h/kept/k" + std::to_string(i), 10));
        keepers.push_back(copies.back().id);
    }
    auto duplicates = openWith(store, ModuleKind::duplicates, copies);
    auto large = openWith(store, ModuleKind::largeFiles, everyOther);
    auto junk = openWith(store, ModuleKind::systemJunk, mixedItems);
    ASSERT_EQ(duplicates->items().size(), 10005u);
    ASSERT_EQ(large->items().size(), 5000u);

    store.itemsGone(gone, std::nullopt);

    std::vector<QUuid> left;
    for (const CleanableItem& item : duplicates->items())
        left.push_back(item.id);
    std::sort(left.begin(), left.end());
    std::sort(keepers.begin(), keepers.end());
    EXPECT_EQ(left, keepers);
    EXPECT_TRUE(large->items().empty());
    std::vector<QUuid> expected;
    for (const Listed& listed : mixed)
        if (listed.stays)
            expected.push_back(listed.item.id);
    std::vector<QUuid> stayed;
    for (const CleanableItem& item : junk->items())
        stayed.push_back(item.id);
    std::sort(expected.begin(), expected.end());
    std::sort(stayed.begin(), stayed.end());
    EXPECT_EQ(stayed, expected);
    EXPECT_EQ(store.reclaimable().at(ModuleKind::duplicates), 50);
    EXPECT_EQ(store.reclaimable().at(ModuleKind::largeFiles), 0);
}

} // namespace
} // namespace dravelyn
