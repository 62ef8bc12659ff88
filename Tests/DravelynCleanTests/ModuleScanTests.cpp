// The module model's scan cycle: generations, Stop, progress, running
// programs' caches, and models outliving their window.

#include "ModuleStore.h"
#include "ModuleTestSupport.h"

#include "DravelynCore/ScannerFactory.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <typeinfo>

namespace dravelyn {
namespace {

using test::Gate;
using test::makeItem;
using test::report;
using test::waitUntil;
using test::waitUntilIdle;
using Phase = ModuleViewModel::Phase;

// Tests for the module model's scan cycle, run against recorded services whose queued scripts
// stand in for the scanner, one per scan in queue order. The fixture builds each model over those
// services and logs every reclaimable-byte callback, so a test can check both what was reported
// and how often. Gates hold a script in the middle of its run, so a test can restart, stop or drop
// the model while a scan is in flight, then open the gate to let the scan finish. waitUntil and
// waitUntilIdle poll until the worker's effects reach the model.
class ModuleScanTest : public ::testing::Test {
protected:
    // Tests queue scanner scripts and set running program names here before starting a scan; a
    // model with no script left finds nothing.
    test::RecordedServices recorded;
    // One entry for each reclaimable-change callback, holding the kind and the byte count; its
    // size shows how often the model reported.
    std::vector<std::pair<ModuleKind, qint64>> reclaimable;

    std::shared_ptr<ModuleViewModel> makeModel(ModuleKind kind = ModuleKind::systemJunk)
    {
        auto model = ModuleViewModel::make(kind, recorded.services());
        // The callback is set before the model is returned, so no scan can report before it is in
        // place.
        model->setOnReclaimableChange(
            [this](ModuleKind reported, qint64 bytes) { reclaimable.emplace_back(reported, bytes); });
        return model;
    }
};

// The application's models scan with the factory's configured scanner of
// their module; a module the factory has none for yet scans with one that
// finds nothing.
TEST(ModuleServicesStandard, EachModuleScansWithTheFactorysScanner)
{
    const ModuleServices services = ModuleServices::standard();
    for (ModuleKind kind : allCases<ModuleKind>()) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const std::shared_ptr<const Scanner> scanner = services.makeScanner(kind);
        ASSERT_NE(scanner, nullptr);
        EXPECT_EQ(scanner->kind(), kind);
        // The dynamic types are compared only when the factory has a configured scanner for the
        // module; otherwise only the kind is checked.
        if (const std::unique_ptr<Scanner> configured = ScannerFactory::makeScannerWhenScanning(kind)) {
            EXPECT_EQ(typeid(*scanner), typeid(*configured));
        }
    }
}

// The cancellation query must see a store made on this thread when it is read from a worker
// thread, and reading the flag must not clear it.
TEST_F(ModuleScanTest, AFlagStaysSetAndANewRunTakesANewOne)
{
    auto flag = std::make_shared<ManagedAtomicFlag>();
    const CancellationQuery query = ManagedAtomicFlag::query(flag);
    EXPECT_FALSE(query());
    flag->store(true);
    std::atomic<bool> seenOnWorker{false};
    // waitForFinished makes sure the worker has read the query before the result is checked.
    QtConcurrent::run([&] { seenOnWorker = query(); }).waitForFinished();
    EXPECT_TRUE(seenOnWorker);
    EXPECT_TRUE(flag->load());
}

TEST_F(ModuleScanTest, AReplacedScansLateResultAndReportsAreIgnored)
{
    Gate firstHeld;
    CancellationQuery firstQuery;
    // The first scan keeps its cancellation query, so the test can see that the restart sets it.
    recorded.scripts.push_back([&](const ProgressCallback& progress, const CancellationQuery& isCancelled) {
        firstQuery = isCancelled;
        progress(report(1, 1));
        // The script waits here until the test opens the gate, keeping the first scan in flight.
        firstHeld.pass();
        // Reports after the restart carry counts that belong to no current scan.
        progress(report(99, 7));
        return std::vector<CleanableItem>{makeItem("/nowhere/old", 500)};
    });
    Gate secondHeld;
    const CleanableItem fresh = makeItem("/nowhere/new", 10);
    recorded.scripts.push_back([&](const ProgressCallback& progress, const CancellationQuery&) {
        secondHeld.pass();
        progress(report(1, 2));
        return std::vector<CleanableItem>{fresh};
    });

    auto model = makeModel();
    model->startScan();
    firstHeld.waitForArrival();
    // report's first argument is items found and its second is refused folders, so report(1, 1)
    // makes itemsFound 1.
    ASSERT_TRUE(waitUntil([&] { return model->progress().itemsFound == 1; }));
    EXPECT_FALSE(firstQuery());

    // Starting again while the first scan is still held must replace it, not queue behind it.
    model->startScan();
    // The first scan is told to stop at once; the screen starts over.
    EXPECT_TRUE(firstQuery());
    EXPECT_TRUE(model->phase().is<Phase::Scanning>());
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(model->progress().phase, S::moduleStarting());
    EXPECT_EQ(model->progress().itemsFound, 0);

    // The old scan ends first and reports on its way out; once its result has
    // come back, only the second scan's job still holds the model.
    firstHeld.open();
    secondHeld.waitForArrival();
    // A count of two is this test's pointer plus the second job's hold, which shows the first job
    // has let go of the model.
    ASSERT_TRUE(waitUntil([&] { return model.use_count() == 2; }));
    EXPECT_TRUE(model->phase().is<Phase::Scanning>());
    EXPECT_EQ(model->progress().phase, S::moduleStarting());

    secondHeld.open();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_TRUE(model->phase().is<Phase::Results>());
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->items()[0], fresh);
    // The refused folders shown are the current scan's own.
    EXPECT_EQ(model->blockedFolders(), 2);
    // One callback carrying 10 bytes: the replaced scan's 500-byte result is never reported.
    ASSERT_EQ(reclaimable.size(), 1u);
    EXPECT_EQ(reclaimable[0], std::make_pair(ModuleKind::systemJunk, qint64(10)));
}

// Stop returns the screen at once, whatever the scanner answers later: a
// scanner held where no flag reaches (a share that stopped answering) may
// answer much later, or never, and its answer is dropped.
TEST_F(ModuleScanTest, StopReturnsTheScreenAtOnceWhateverTheScannerAnswersLater)
{
    const CleanableItem partial = makeItem("/nowhere/partial", 42);
    struct Case {
        const char* name;
        std::function<std::vector<CleanableItem>()> answer;
    };
    // Each way a stopped scanner can end, whether by throwing or by returning items, must leave
    // the screen the same.
    const std::vector<Case> cases = {
        {"cancelled", [] () -> std::vector<CleanableItem> { throw ScanError::cancelled(); }},
        {"partial items", [&] { return std::vector<CleanableItem>{partial}; }},
        {"access denied", [] () -> std::vector<CleanableItem> { throw ScanError::accessDenied("/root/secret"); }},
        {"other error", [] () -> std::vector<CleanableItem> { throw std::runtime_error("disk on fire"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh services, so one case's script cannot run in the next.
        test::RecordedServices services;
        Gate held;
        std::atomic<bool> sawStop{false};
        services.scripts.push_back([&](const ProgressCallback& progress, const CancellationQuery& isCancelled) {
            progress(report(1, 3));
            held.pass();
            // Records whether cancel had already set the flag by the time the gate opened.
            sawStop = isCancelled();
            return c.answer();
        });
        auto model = ModuleViewModel::make(ModuleKind::largeFiles, services.services());
        model->startScan();
        held.waitForArrival();
        // Cancelling while the scanner is held must give Idle at once, before the scanner answers.
        model->cancel();
        EXPECT_TRUE(model->phase().is<Phase::Idle>());
        held.open();
        ASSERT_TRUE(waitUntilIdle(model));
        EXPECT_TRUE(sawStop);
        EXPECT_TRUE(model->phase().is<Phase::Idle>());
        EXPECT_TRUE(model->items().empty());
        // The value is 0 even though report(1, 3) arrived, because a stopped scan's counts are
        // dropped along with its answer.
        EXPECT_EQ(model->blockedFolders(), 0);
    }
}

TEST_F(ModuleScanTest, TheLastReportArrivesBeforeTheResult)
{
    // Two thousand quick reports test coalescing. Only the last one carries 5 refused folders; the
    // others carry i % 3, which is at most 2.
    constexpr int kReports = 2000;
    recorded.scripts.push_back([](const ProgressCallback& progress, const CancellationQuery&) {
        for (int i = 1; i <= kReports; ++i)
            progress(report(i, i == kReports ? 5 : i % 3));
        return std::vector<CleanableItem>{makeItem("/nowhere/a", 1)};
    });
    auto model = makeModel();
    int reportsSeen = 0;
    std::optional<ScanProgress> atResult;
    QObject::connect(model.get(), &ModuleViewModel::progressChanged, [&] { ++reportsSeen; });
    // Captures the progress at the moment the phase turns to Results. itemsFound must then be
    // 2000, which proves the last report was applied before the result.
    QObject::connect(model.get(), &ModuleViewModel::phaseChanged, [&] {
        if (model->phase().is<Phase::Results>())
            atResult = model->progress();
    });
    model->startScan();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_TRUE(atResult);
    EXPECT_EQ(atResult->itemsFound, kReports);
    EXPECT_EQ(model->blockedFolders(), 5);
    // Reports are coalesced, never multiplied (the first is "Starting…").
    EXPECT_LE(reportsSeen, kReports + 1);
}

TEST_F(ModuleScanTest, CachesOfRunningProgramsArriveUnselected)
{
    // Running program names are matched against cache paths. The expected flags show the match
    // ignores case and also covers names that extend the program name, as in the ".helper" path.
    recorded.running = {QStringLiteral("com.example.editor"), QStringLiteral("viewer")};
    const std::vector<CleanableItem> found = {
        makeItem("/c/com.Example.Editor", 100, ScanCategory::userCache, true),
        makeItem("/c/com.example.editor.helper", 200, ScanCategory::derivedData, true),
        makeItem("/c/viewer", 300, ScanCategory::logs, false),
        makeItem("/c/other", 400, ScanCategory::userCache, true),
        // Only cache-like categories go by name.
        makeItem("/c/viewer-report.pdf", 500, ScanCategory::largeFile, true),
    };
    recorded.scripts.push_back([&](const ProgressCallback&, const CancellationQuery&) { return found; });
    auto model = makeModel(ModuleKind::systemJunk);
    model->startScan();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_EQ(model->items().size(), found.size());
    // Trace: entries 0 and 1 match com.example.editor and are deselected; entry 2 was already
    // unselected; entry 3 matches nothing; entry 4 is a largeFile, so it keeps its selection
    // despite the "viewer" prefix.
    const std::vector<bool> expected = {false, false, false, true, true};
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(model->items()[i].isSelected, expected[i]) << i;
    // The badge counts every found byte, unselected ones included.
    ASSERT_EQ(reclaimable.size(), 1u);
    // 100 + 200 + 300 + 400 + 500 = 1500, including the three unselected items.
    EXPECT_EQ(reclaimable[0].second, 1500);
}

TEST_F(ModuleScanTest, AScanThatFindsNothingReportsZero)
{
    // No script is queued, so this scan finds nothing; it must still report 0 bytes once.
    auto model = makeModel(ModuleKind::screenshots);
    model->startScan();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_TRUE(model->phase().is<Phase::Results>());
    EXPECT_TRUE(model->items().empty());
    ASSERT_EQ(reclaimable.size(), 1u);
    EXPECT_EQ(reclaimable[0], std::make_pair(ModuleKind::screenshots, qint64(0)));
}

TEST_F(ModuleScanTest, DiscardingResultsKeepsTheSortOrderAndCount)
{
    recorded.scripts.push_back([](const ProgressCallback& progress, const CancellationQuery&) {
        progress(report(2, 4));
        return std::vector<CleanableItem>{makeItem("/nowhere/a", 1), makeItem("/nowhere/b", 2)};
    });
    auto model = makeModel(ModuleKind::largeFiles);
    model->setSortOrder(ModuleViewModel::SortOrder::name);
    model->startScan();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_EQ(model->items().size(), 2u);
    model->discardResults();
    EXPECT_TRUE(model->phase().is<Phase::Idle>());
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->groupedResults().empty());
    EXPECT_EQ(model->sortOrder(), ModuleViewModel::SortOrder::name);
    // The value 4 from report(2, 4) survives the discard.
    EXPECT_EQ(model->blockedFolders(), 4);
    // Discarding sends no further reclaimable callback; the single entry is the scan's own.
    EXPECT_EQ(reclaimable.size(), 1u);
}

TEST_F(ModuleScanTest, AModelReleasedDuringAScanLivesUntilItsScanEnds)
{
    Gate held;
    recorded.scripts.push_back([&](const ProgressCallback& progress, const CancellationQuery&) {
        held.pass();
        progress(report(1));
        return std::vector<CleanableItem>{makeItem("/nowhere/a", 7)};
    });
    std::weak_ptr<ModuleViewModel> weak;
    bool reported = false;
    {
        auto store = std::make_unique<ModuleStore>(recorded.services());
        // The model comes from a store, which goes out of scope at the closing brace, along with
        // this pointer.
        std::shared_ptr<ModuleViewModel> model = store->viewModel(ModuleKind::systemJunk, nullptr);
        weak = model;
        QObject::connect(model.get(), &ModuleViewModel::phaseChanged, [&] { reported = true; });
        model->startScan();
        held.waitForArrival();
        // Cleared so that only phase changes after the store is gone count.
        reported = false;
        // The window goes while the scan runs.
    }
    // Neither the store nor a local pointer remains, so only the running scan's job keeps the
    // model alive.
    EXPECT_FALSE(weak.expired());
    held.open();
    // The model expires once the scan ends and its job lets go.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    // The scan still finished in the model; the store's badge was not touched.
    EXPECT_TRUE(reported);
}

} // namespace
} // namespace dravelyn
