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

} // namespace
} // namespace dravelyn
