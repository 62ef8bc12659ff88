// The smart-scan model: what each module contributes, Stop and rescans, the
// Trash's size, the switches, and the clean with its record, notice and
// optimizations.

#include "HistoryModel.h"
#include "SmartScanTestSupport.h"
#include "TrashTestSupport.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/ScannerFactory.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::drainPools;
using test::Gate;
using test::gated;
using test::makeItem;
using test::makeSmartModel;
using test::returning;
using test::scanToResults;
using test::SmartFakes;
using test::waitUntil;
using Phase = SmartScanModel::Phase;

// Every fake item lies under this fixed home folder, and pathsOf strips it again, so each expected
// group can be written as a short relative path; nothing is created on disk here, and the tests
// that touch files use the fixture folder instead.
const fs::path kHome = "/home/someone";

// An item at `relative` under the home folder.
CleanableItem found(const std::string& relative, qint64 size, bool selected = true,
                    std::vector<std::string> related = {})
{
    // Related paths are made absolute under the same home so the model compares them with other
    // items' urls; in RelatedPathsCountToo a related ".cache/agent" holds the earlier
    // ".cache/agent/sub", so that login item is left out.
    std::vector<fs::path> relatedURLs;
    for (const std::string& path : related)
        relatedURLs.push_back(kHome / path);
    // Every item made here is a user cache; between cases only its path, size, preselection and
    // related paths vary.
    return makeItem(kHome / relative, size, ScanCategory::userCache, selected, std::nullopt, false,
                    std::move(relatedURLs));
}

// Gives the items' paths relative to kHome in their order, so comparing two of these vectors
// checks both which items were kept and the order they are in.
std::vector<std::string> pathsOf(const std::vector<CleanableItem>& items)
{
    std::vector<std::string> paths;
    for (const CleanableItem& item : items)
        paths.push_back(item.url.lexically_relative(kHome).string());
    return paths;
}

// A module whose scan throws the access-denied scan error for Library; the group cases expect it
// to give no group while the modules after it still run.
test::ScanScript refusing()
{
    return [](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
        throw ScanError::accessDenied(kHome / "Library");
    };
}

// A module that throws a plain std::runtime_error rather than a scan error, to show that any
// exception from one module only takes away that module's group.
test::ScanScript failing()
{
    return [](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
        throw std::runtime_error("disk fell off");
    };
}

// ---------------------------------------------------------------- groups

struct GroupCase {
    const char* name;
    // Scripts keyed by module; a module with no entry here is left to what SmartFakes does on its
    // own.
    std::map<ModuleKind, test::ScanScript> scripts;
    // Identifiers reported as running; with "com.example.editor" running, both
    // ".cache/com.example.editor" and ".cache/com.example.editor.helper" stay out, while
    // ".cache/org.other" is kept.
    QSet<QString> running;
    // The groups, in order, with their items' paths.
    std::vector<std::pair<ModuleKind, std::vector<std::string>>> groups;
    // The bytes of the kept, preselected items; in OnlyPreselectedItems that is 10 + 30 = 40,
    // because the unselected 20-byte item is dropped.
    qint64 selectedBytes;
};

// Lets gtest show a failing case by its name rather than as raw bytes.
void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmartScanGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(SmartScanGroupTest, KeepsOnlySafeItemsOncePerPathInModuleOrder)
{
    const GroupCase& c = GetParam();
    // Each case gets fresh fakes, so the scanners made and the scripts of one case never reach
    // another.
    SmartFakes fakes;
    fakes.scripts = c.scripts;
    fakes.running = c.running;
    const auto model = makeSmartModel(fakes);
    // ASSERT stops the case here when the scan never reaches Results, so no check below reads
    // groups of a half-done scan.
    ASSERT_TRUE(scanToResults(*model));

    // The groups are rebuilt as (module, paths) pairs so that one comparison checks the modules,
    // their order and each group's items at once.
    std::vector<std::pair<ModuleKind, std::vector<std::string>>> groups;
    qint64 count = 0;
    for (const SmartGroup& group : model->groups()) {
        groups.emplace_back(group.id, pathsOf(group.items));
        EXPECT_EQ(group.title, title(group.id));
        EXPECT_EQ(group.symbol, symbol(group.id));
        // Groups start switched on after a scan, so every item shown is counted in the selection.
        EXPECT_TRUE(group.isOn);
        EXPECT_FALSE(group.items.empty());
        // Since every group is on, the number of items shown must equal selectedCount.
        count += qint64(group.items.size());
    }
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(model->selectedCount(), count);
    EXPECT_EQ(model->selectedBytes(), c.selectedBytes);
    // Every module was asked, in order, whatever the others did.
    EXPECT_EQ(fakes.scannersMade, SmartScanModel::modules());
}

// Short names for the three modules; the expected groups in the table below list them in this
// order.
const ModuleKind SJ = ModuleKind::systemJunk;
const ModuleKind DJ = ModuleKind::developerJunk;
const ModuleKind LI = ModuleKind::loginItems;

// Worked cases: in OnePathFoundByTwoModulesCountsOnce ".cache/pip" stays with the system junk and
// the developer group keeps only "src/node_modules", giving 100 + 20 = 120; in
// AModuleWhoseOnlyItemWasTakenGivesNoGroup ".cache/pip/" matches ".cache/pip" and its group
// vanishes; ".cache/foobar" is not inside ".cache/foo", while ".cache/b/../a/c" is inside
// ".cache/a". The last argument names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartScanGroupTest,
    ::testing::Values(
        GroupCase{"NothingPreselected",
                  {{SJ, returning({found(".cache/a", 10, false)})},
                   {DJ, returning({found("src/node_modules", 20, false)})}},
                  {},
                  {},
                  0},
        GroupCase{"OnlyPreselectedItems",
                  {{SJ, returning({found(".cache/a", 10), found(".cache/b", 20, false), found(".cache/c", 30)})}},
                  {},
                  {{SJ, {".cache/a", ".cache/c"}}},
                  40},
        GroupCase{"ARefusedModuleGivesNoGroup",
                  {{SJ, refusing()}, {DJ, returning({found("src/node_modules", 20)})},
                   {LI, returning({found("Library/LaunchAgents/x.plist", 1)})}},
                  {},
                  {{DJ, {"src/node_modules"}}, {LI, {"Library/LaunchAgents/x.plist"}}},
                  21},
        GroupCase{"AFailingModuleGivesNoGroup",
                  {{SJ, returning({found(".cache/a", 10)})}, {DJ, failing()},
                   {LI, returning({found("Library/LaunchAgents/x.plist", 1)})}},
                  {},
                  {{SJ, {".cache/a"}}, {LI, {"Library/LaunchAgents/x.plist"}}},
                  11},
        GroupCase{"CachesOfARunningProgramStay",
                  {{SJ, returning({found(".cache/com.example.editor", 10), found(".cache/com.example.editor.helper", 5),
                                   found(".cache/org.other", 7)})}},
                  {QStringLiteral("com.example.editor")},
                  {{SJ, {".cache/org.other"}}},
                  7},
        GroupCase{"TheSameCachesWhenNothingRuns",
                  {{SJ, returning({found(".cache/com.example.editor", 10), found(".cache/org.other", 7)})}},
                  {QStringLiteral("org.unrelated")},
                  {{SJ, {".cache/com.example.editor", ".cache/org.other"}}},
                  17},
        GroupCase{"OnePathFoundByTwoModulesCountsOnce",
                  {{SJ, returning({found(".cache/pip", 100)})},
                   {DJ, returning({found(".cache/pip", 100), found("src/node_modules", 20)})}},
                  {},
                  {{SJ, {".cache/pip"}}, {DJ, {"src/node_modules"}}},
                  120},
        GroupCase{"AModuleWhoseOnlyItemWasTakenGivesNoGroup",
                  {{SJ, returning({found(".cache/pip", 100)})}, {DJ, returning({found(".cache/pip/", 100)})}},
                  {},
                  {{SJ, {".cache/pip"}}},
                  100},
        GroupCase{"AnItemInsideAnEarlierOneIsLeftOut",
                  {{SJ, returning({found(".cache/yarn", 300)})}, {DJ, returning({found(".cache/yarn/v6", 200)})}},
                  {},
                  {{SJ, {".cache/yarn"}}},
                  300},
        GroupCase{"AnItemHoldingAnEarlierOneIsLeftOut",
                  {{SJ, returning({found(".cache/yarn/v6", 200)})}, {DJ, returning({found(".cache/yarn", 300)})}},
                  {},
                  {{SJ, {".cache/yarn/v6"}}},
                  200},
        GroupCase{"RelatedPathsCountToo",
                  {{SJ, returning({found(".cache/agent/sub", 5)})},
                   {LI, returning({found("Library/LaunchAgents/agent.plist", 1, true, {".cache/agent"}),
                                   found("Library/LaunchAgents/other.plist", 1, true, {".cache/other"})})}},
                  {},
                  {{SJ, {".cache/agent/sub"}}, {LI, {"Library/LaunchAgents/other.plist"}}},
                  6},
        GroupCase{"TwiceInOneModuleCountsOnce",
                  {{SJ, returning({found(".cache/a", 10), found(".cache/./a", 10), found(".cache/a/b", 3)})}},
                  {},
                  {{SJ, {".cache/a"}}},
                  10},
        GroupCase{"NamesThatOnlyBeginAlikeAreNotInside",
                  {{SJ, returning({found(".cache/foo", 1)})},
                   {DJ, returning({found(".cache/foo-bar", 2), found(".cache/foobar", 4), found(".cache/fo", 8)})}},
                  {},
                  {{SJ, {".cache/foo"}}, {DJ, {".cache/foo-bar", ".cache/foobar", ".cache/fo"}}},
                  15},
        GroupCase{"DotsAreResolvedBeforeComparing",
                  {{SJ, returning({found(".cache/a", 1)})}, {DJ, returning({found(".cache/b/../a/c", 2)})}},
                  {},
                  {{SJ, {".cache/a"}}},
                  1}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST(SmartScanModel, EachModuleAnnouncesItselfUntilItsScannerReports)
{
    SmartFakes fakes;
    // Two gates: one holds the system-junk scan inside its script, the other holds the developer
    // scan just after it has reported, so the progress can be read between the steps.
    auto gate = std::make_shared<Gate>();
    auto reported = std::make_shared<Gate>();
    fakes.scripts[SJ] = gated(gate);
    fakes.scripts[DJ] = [reported](const ProgressCallback& progress, const CancellationQuery&) {
        // A report with 3 items found and its own text, which is expected to take the place of the
        // module's announcement.
        progress(test::report(3, 0, QStringLiteral("Reading build folders")));
        reported->pass();
        return std::vector<CleanableItem>();
    };
    const auto model = makeSmartModel(fakes);
    model->scan();
    // Right after scan() the phase is already Scanning and the text is the preparing one, before
    // any module has announced itself.
    EXPECT_TRUE(model->phase().is<Phase::Scanning>());
    EXPECT_EQ(model->progress().phase, S::smartPreparing());
    ASSERT_TRUE(test::arrived(*gate));
    // The announcement arrives later than scan() returns, so the test waits for the text to change
    // instead of reading it at once.
    ASSERT_TRUE(waitUntil([&] { return model->progress().phase != S::smartPreparing(); }));
    // The announcement is built from the module's title in lower case.
    EXPECT_EQ(model->progress().phase, S::smartScanningModule(title(SJ).toLower()));
    // Only when the texts are in their English form, the exact words are pinned as well.
    if (S::smartPreparing() == QStringLiteral("Preparing…")) {
        EXPECT_EQ(model->progress().phase, QStringLiteral("Scanning system junk…"));
    }

    // Letting the system-junk scan end lets the developer module start and send its report.
    gate->open();
    ASSERT_TRUE(test::arrived(*reported));
    ASSERT_TRUE(waitUntil([&] { return model->progress().phase == QStringLiteral("Reading build folders"); }));
    EXPECT_EQ(model->progress().itemsFound, 3);
    // Opening the second gate lets the developer scan return and the last module run to the
    // results.
    reported->open();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Results>(); }));
    // The last module found nothing and said nothing: its own text stays.
    EXPECT_EQ(model->progress().phase, S::smartScanningModule(title(LI).toLower()));
}

// ---------------------------------------------------------------- Stop

// Where a scan is held when Stop comes: in one of the modules, or while the
// Trash is measured.
class SmartScanStopTest : public ::testing::TestWithParam<int> {};

TEST_P(SmartScanStopTest, StopLeavesTheStartScreenAndNothingMoreIsPublished)
{
    // 0 to 2 hold the module at that index in modules(); 3 holds the Trash measurement instead.
    const int stopAt = GetParam();
    SmartFakes fakes;
    auto gate = std::make_shared<Gate>();
    for (std::size_t index = 0; index < SmartScanModel::modules().size(); ++index) {
        const ModuleKind kind = SmartScanModel::modules()[index];
        // Each module finds one item with its own path, so anything published after Stop would
        // show in groups.
        std::vector<CleanableItem> items = {found(".cache/" + std::to_string(index), 10)};
        fakes.scripts[kind] = int(index) == stopAt ? gated(gate, items) : returning(items);
    }
    // A non-zero Trash size, so a measurement that still landed after Stop would show as
    // trashBytes other than 0.
    fakes.trashBytes = 4096;
    if (stopAt == 3)
        fakes.trashGate = gate;
    const auto model = makeSmartModel(fakes);
    int results = 0;
    // Counts each change into Results; after Stop there must be none.
    QObject::connect(model.get(), &SmartScanModel::phaseChanged, [&] {
        results += model->phase().is<Phase::Results>() ? 1 : 0;
    });

    model->scan();
    ASSERT_TRUE(test::arrived(*gate));
    // Lets updates already queued from the held scan land before the number of scanners made is
    // taken.
    QCoreApplication::processEvents();
    const std::size_t scannersBefore = fakes.scannersMade.size();
    // The screen's Stop.
    model->cancel();
    // cancel then reset is what the screen's Stop does, in this order.
    model->reset();
    // The progress text shown at Stop is kept, and must still be the same once the held work has
    // ended.
    const ScanProgress shown = model->progress();
    gate->open();
    // Waits for the pools so that any late result would already have reached the model before the
    // checks run.
    drainPools();

    EXPECT_TRUE(model->phase().is<Phase::Idle>());
    EXPECT_TRUE(model->groups().empty());
    EXPECT_EQ(model->trashBytes(), 0);
    EXPECT_EQ(results, 0);
    // No scanner is made once Stop came, wherever the scan was held.
    EXPECT_EQ(fakes.scannersMade.size(), scannersBefore) << "no module is scanned after Stop";
    EXPECT_EQ(model->progress().phase, shown.phase);
}

// Three modules and the Trash measurement, the four places a scan can be held.
INSTANTIATE_TEST_SUITE_P(InEveryModuleAndTheTrash, SmartScanStopTest, ::testing::Values(0, 1, 2, 3));

// A new scan right after a Stop, or in place of a running one: only the new
// run's groups, Trash size and results are ever published.
class SmartScanRescanTest : public ::testing::TestWithParam<bool> {};

TEST_P(SmartScanRescanTest, OnlyTheNewRunPublishes)
{
    const bool stopFirst = GetParam();
    SmartFakes fakes;
    auto gate = std::make_shared<Gate>();
    // The first run is held with an old item, so its late result would publish ".cache/old".
    fakes.scripts[SJ] = gated(gate, {found(".cache/old", 10)});
    // The old run would measure 111 and the new one 222, so the Trash size tells which run
    // published it.
    fakes.trashBytes = 111;
    const auto model = makeSmartModel(fakes);
    // Every groups publication is kept, to prove that the old run never published at all.
    std::vector<std::vector<std::string>> published;
    QObject::connect(model.get(), &SmartScanModel::groupsChanged, [&] {
        for (const SmartGroup& group : model->groups())
            published.push_back(pathsOf(group.items));
    });

    model->scan();
    ASSERT_TRUE(test::arrived(*gate));
    if (stopFirst) {
        model->cancel();
        model->reset();
    }
    {
        // The lock is taken because the fakes read trashBytes from the scan's worker thread.
        const std::lock_guard<std::mutex> locker(fakes.lock);
        fakes.trashBytes = 222;
    }
    // The held run keeps the gated script it started with; only the new run sees this one.
    fakes.scripts[SJ] = returning({found(".cache/new", 20)});
    model->scan();
    // The new run reaches Results while the old run is still held, either after Stop or without
    // one.
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Results>(); }));
    gate->open();
    // Only now does the old run end; its result must be dropped, not published over the new one.
    drainPools();

    EXPECT_TRUE(model->phase().is<Phase::Results>());
    ASSERT_EQ(model->groups().size(), 1u);
    EXPECT_EQ(pathsOf(model->groups()[0].items), std::vector<std::string>{".cache/new"});
    EXPECT_EQ(published, std::vector<std::vector<std::string>>{{".cache/new"}});
    EXPECT_EQ(model->trashBytes(), 222);
}

INSTANTIATE_TEST_SUITE_P(AfterStopAndInPlace, SmartScanRescanTest, ::testing::Bool());

TEST(SmartScanModel, TheLastTrashSizeStaysUntilANewScanCompletes)
{
    SmartFakes fakes;
    fakes.trashBytes = 100;
    const auto model = makeSmartModel(fakes);
    ASSERT_TRUE(scanToResults(*model));
    EXPECT_EQ(model->trashBytes(), 100);

    auto gate = std::make_shared<Gate>();
    {
        // The next scan would measure 300 but is held inside the Trash measurement.
        const std::lock_guard<std::mutex> locker(fakes.lock);
        fakes.trashBytes = 300;
        fakes.trashGate = gate;
    }
    model->scan();
    ASSERT_TRUE(test::arrived(*gate));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->phase().is<Phase::Scanning>());
    // While the new scan is held, the size from the last completed scan, 100, is still shown.
    EXPECT_EQ(model->trashBytes(), 100);
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Results>(); }));
    EXPECT_EQ(model->trashBytes(), 300);
}

TEST(SmartScanModel, AModelThatIsGoneStopsItsScan)
{
    SmartFakes fakes;
    auto gate = std::make_shared<Gate>();
    // Shared with the script so the flag outlives the model it reports on.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    fakes.scripts[SJ] = [gate, stopped](const ProgressCallback&, const CancellationQuery& isCancelled) {
        gate->pass();
        // Records whether the scan is asked to stop when it resumes after the model has been
        // dropped.
        stopped->store(isCancelled());
        return std::vector<CleanableItem>{found(".cache/a", 1)};
    };
    auto model = makeSmartModel(fakes);
    model->scan();
    ASSERT_TRUE(test::arrived(*gate));
    // The test's only pointer to the model goes while the first module is held.
    model.reset();
    gate->open();
    drainPools();
    EXPECT_TRUE(stopped->load());
    // Only the held module's scanner was made: nothing after it started once the model was gone.
    EXPECT_EQ(fakes.scannersMade.size(), 1u);
}

// ---------------------------------------------------------------- Trash size

TEST(SmartScanModel, TheTrashSizeCountsEveryEntryHiddenOnesIncluded)
{
    test::TrashFixture trash;
    const fs::path files = trash.homeTrash() / "files";
    // Locations of the home Trash alone, with no mounted volumes.
    const auto locations = [&] { return TrashModel::trashLocations(trash.homeTrash(), {}, ::getuid()); };
    EXPECT_EQ(SmartScanModel::trashSize(locations()), 0) << "an empty Trash";

    test::writeFile(files / ".hidden", 5000);
    // Compared with test::allocated of the file rather than the 5000 bytes written, so the size
    // follows the file's allocation; the hidden name does not keep it out.
    EXPECT_EQ(SmartScanModel::trashSize(locations()), test::allocated(files / ".hidden")) << "only a hidden file";

    test::writeFile(files / "folder" / "one", 9000);
    test::writeFile(files / "folder" / ".two", 12000);
    const fs::path volume = trash.volume("usb");
    test::writeFile(test::TrashFixture::volumeTrash(volume) / "files" / "big", 20000);
    const qint64 expected = test::allocated(files / ".hidden") + test::allocated(files / "folder" / "one")
        + test::allocated(files / "folder" / ".two")
        + test::allocated(test::TrashFixture::volumeTrash(volume) / "files" / "big");
    // With the mounts listed too, the volume's Trash is added: the hidden file, both files in the
    // folder, hidden one included, and the volume's big file.
    EXPECT_EQ(SmartScanModel::trashSize(TrashModel::trashLocations(trash.homeTrash(), trash.mounts(), ::getuid())),
              expected);

    // A folder that is no longer there adds nothing.
    const auto listed = locations();
    fs::remove_all(files);
    EXPECT_EQ(SmartScanModel::trashSize(listed), 0);
}

TEST(SmartScanModel, TheApplicationScansWithTheModulesOwnScanners)
{
    // A stand-in that finds nothing would make every smart scan come back
    // empty; each module gets the scanner the factory configures for it,
    // made when its scan starts (off the main thread).
    const SmartScanServices services = SmartScanServices::standard();
    // Without a makeScanner there would be no scanner for any module.
    ASSERT_TRUE(services.module.makeScanner);
    for (ModuleKind kind : SmartScanModel::modules()) {
        // Each module's scanner must exist, report that module as its kind, and have the same
        // dynamic type as the one ScannerFactory makes for that kind while scanning.
        const std::shared_ptr<const Scanner> scanner = services.module.makeScanner(kind);
        ASSERT_NE(scanner, nullptr) << rawValue(kind).toStdString();
        EXPECT_EQ(scanner->kind(), kind);
        const std::unique_ptr<Scanner> configured = ScannerFactory::makeScannerWhenScanning(kind);
        EXPECT_EQ(typeid(*scanner), typeid(*configured)) << rawValue(kind).toStdString();
    }
}

// ---------------------------------------------------------------- switches

TEST(SmartScanModel, OptimizationsOfferedPerComputer)
{
    const QString ram = QStringLiteral("ram");
    const QString dns = QStringLiteral("dns");
    // Drops a task by id, as on a computer that does not offer it.
    const auto without = [](std::vector<MaintenanceTask> tasks, const QString& id) {
        std::erase_if(tasks, [&id](const MaintenanceTask& task) { return task.id == id; });
        return tasks;
    };
    // Keeps the task but marks it as unable to run, which must still list it, switched off.
    const auto notRunning = [](std::vector<MaintenanceTask> tasks, const QString& id) {
        for (MaintenanceTask& task : tasks)
            if (task.id == id)
                task.canRun = false;
        return tasks;
    };
    struct Case {
        const char* name;
        std::vector<MaintenanceTask> tasks;
        std::vector<std::pair<QString, bool>> expected; // id, on
    };
    const std::vector<Case> cases = {
        {"both offered", test::everyTask(), {{ram, true}, {dns, true}}},
        {"no memory purge", without(test::everyTask(), ram), {{dns, true}}},
        {"no DNS flush", without(test::everyTask(), dns), {{ram, true}}},
        {"neither", without(without(test::everyTask(), ram), dns), {}},
        {"a DNS cache that does not run is off", notRunning(test::everyTask(), dns), {{ram, true}, {dns, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<QString, bool>> got;
        // Optimizations come out memory purge first, then DNS, with isOn following canRun.
        for (const auto& optimization : SmartScanModel::optimizationsFrom(c.tasks)) {
            got.emplace_back(optimization.id(), optimization.isOn);
            // Every optimization offered here is one that needs administrator rights.
            EXPECT_TRUE(optimization.task.needsAdmin);
        }
        EXPECT_EQ(got, c.expected);
    }
    SmartFakes fakes;
    // A model made from the services, to compare its optimizations with those built from the real
    // task list.
    const std::shared_ptr<SmartScanModel> made = SmartScanModel::make(fakes.services());
    // What needs the system bus's answer lands through the event loop.
    shellCommandPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(made->optimizations(), SmartScanModel::optimizationsFrom(Maintenance::tasks()));
}

TEST(SmartScanModel, SwitchesFlipTheFirstMatchOnly)
{
    SmartFakes fakes;
    // System junk has 10 + 5 bytes and login items 100, so the selection starts at 115.
    fakes.scripts[SJ] = returning({found(".cache/a", 10), found(".cache/b", 5)});
    fakes.scripts[LI] = returning({found("Library/LaunchAgents/x.plist", 100)});
    const auto model = makeSmartModel(fakes);
    ASSERT_TRUE(scanToResults(*model));
    ASSERT_EQ(model->selectedBytes(), 115);
    int flips = 0;
    // Both signals count as one flip each; the total is checked below.
    QObject::connect(model.get(), &SmartScanModel::groupSwitched, [&] { ++flips; });
    QObject::connect(model.get(), &SmartScanModel::optimizationsChanged, [&] { ++flips; });

    // A module that has no group and an optimization id that does not exist change nothing: no
    // signal and the same 115 bytes.
    model->toggle(DJ); // no such group
    model->toggleOptimization(QStringLiteral("spotlight"));
    EXPECT_EQ(flips, 0);
    EXPECT_EQ(model->selectedBytes(), 115);

    model->toggle(SJ);
    EXPECT_FALSE(model->groups()[0].isOn);
    EXPECT_EQ(model->groups()[0].id, SJ) << "the group keeps its place";
    // System junk off takes its 15 bytes away: 115 − 15 = 100, with the one login item left.
    EXPECT_EQ(model->selectedBytes(), 100);
    EXPECT_EQ(model->selectedCount(), 1);
    model->toggle(LI);
    EXPECT_EQ(model->selectedBytes(), 0);
    EXPECT_EQ(model->selectedCount(), 0);
    model->toggle(SJ);
    // Two more flips turn system junk on and off again; together with the two earlier ones and the
    // DNS flip below that makes 5 signals.
    model->toggle(SJ);
    EXPECT_FALSE(model->groups()[0].isOn) << "two flips leave it as it was";

    model->toggleOptimization(QStringLiteral("dns"));
    // Index 1 is the DNS flush and index 0 the memory purge, in the order optimizationsFrom gives
    // them.
    EXPECT_FALSE(model->optimizations()[1].isOn);
    EXPECT_TRUE(model->optimizations()[0].isOn);
    EXPECT_EQ(flips, 5);

    // A switched-off optimization stays off for later scans; reset keeps it,
    // the progress and the Trash size too.
    ASSERT_TRUE(scanToResults(*model));
    EXPECT_FALSE(model->optimizations()[1].isOn);
    EXPECT_TRUE(model->groups()[0].isOn) << "new groups start on";
    const ScanProgress progress = model->progress();
    // reset goes back to Idle and clears the groups, but keeps the switches and the progress text.
    model->reset();
    EXPECT_TRUE(model->phase().is<Phase::Idle>());
    EXPECT_TRUE(model->groups().empty());
    EXPECT_FALSE(model->optimizations()[1].isOn);
    EXPECT_EQ(model->progress().phase, progress.phase);
}

// ---------------------------------------------------------------- clean

class SmartCleanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture must not be a protected path, or the cleaner and history below would not
        // work on it.
        ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path();
        // The history lives in the fixture and is given a cleaner that moves into the fixture's
        // own Trash.
        history = std::make_unique<HistoryModel>(fixture / "history", Cleaner(fixture / "Trash"));
    }

    // Scans two groups, system junk with 10 + 5 bytes and developer junk with 100, so 3 items and
    // 115 bytes, with the history attached before the scan.
    std::shared_ptr<SmartScanModel> scanned(std::vector<SmartScanModel::Optimization> optimizations =
                                                test::bothOptimizations())
    {
        fakes.scripts[SJ] = returning({found(".cache/a", 10), found(".cache/b", 5)});
        fakes.scripts[DJ] = returning({found("src/node_modules", 100)});
        auto model = makeSmartModel(fakes, std::move(optimizations));
        model->setHistory(history.get());
        EXPECT_TRUE(scanToResults(*model));
        return model;
    }

    // Members are destroyed in reverse order, so the fakes and the history go before the fixture
    // folder they use.
    test::FixtureDir fixture;
    std::unique_ptr<HistoryModel> history;
    SmartFakes fakes;
};

// Builds the result the fake cleaner hands back: items removed, bytes reclaimed and any failures.
CleanResult removed(qint64 items, qint64 bytes, std::vector<CleanFailure> failures = {})
{
    CleanResult result;
    result.removedItems = items;
    result.reclaimedBytes = bytes;
    result.failures = std::move(failures);
    return result;
}

struct CleanCase {
    const char* name;
    bool systemJunkOn;
    bool developerJunkOn;
    bool ramOn;
    bool dnsOn;
    CleanResult result;
    std::map<QString, PerformanceModel::Outcome> outcomes;
    // Expected.
    std::vector<std::string> cleaned; // empty: the cleaner is not called
    // Ids of the tasks that ran, in the order they ran.
    std::vector<QString> ran;
    // Titles of the optimizations reported as failed in the Done phase.
    QStringList failedTitles;
    // Whether a history record and a notice are expected.
    bool recorded;
};

void PrintTo(const CleanCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmartCleanTableTest : public SmartCleanTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(SmartCleanTableTest, CleansRecordsAndOptimizesWhatIsOn)
{
    const CleanCase& c = GetParam();
    fakes.cleanResult = c.result;
    fakes.outcomes = c.outcomes;
    const auto model = scanned();
    // Groups and optimizations start on, so each case only switches off what it wants off.
    if (!c.systemJunkOn)
        model->toggle(SJ);
    if (!c.developerJunkOn)
        model->toggle(DJ);
    if (!c.ramOn)
        model->toggleOptimization(QStringLiteral("ram"));
    if (!c.dnsOn)
        model->toggleOptimization(QStringLiteral("dns"));

    model->clean();
    // With everything off, clean() does nothing: the phase stays Results and neither the cleaner
    // nor any task is called.
    const bool nothing = !c.systemJunkOn && !c.developerJunkOn && !c.ramOn && !c.dnsOn;
    if (nothing) {
        drainPools();
        EXPECT_TRUE(model->phase().is<Phase::Results>());
        EXPECT_TRUE(fakes.cleanedLists.empty());
        EXPECT_TRUE(fakes.ranSoFar().empty());
        return;
    }
    // With anything on, clean() moves to Cleaning at once.
    EXPECT_TRUE(model->phase().is<Phase::Cleaning>());
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));
    // After Done, the run may still hold the model while it records and sends the notice; waiting
    // until the test's pointer is the only owner makes sure that work has finished.
    ASSERT_TRUE(waitUntil([&] { return model.use_count() == 1; }));

    if (c.cleaned.empty()) {
        EXPECT_TRUE(fakes.cleanedLists.empty());
    } else {
        ASSERT_EQ(fakes.cleanedLists.size(), 1u);
        EXPECT_EQ(pathsOf(fakes.cleanedLists[0]), c.cleaned);
    }
    EXPECT_EQ(fakes.ranSoFar(), c.ran);
    const auto* done = model->phase().get<Phase::Done>();
    // When the cleaner is not called, Done reports zero items, zero bytes and no failures,
    // whatever the fake result holds.
    const CleanResult expected = c.cleaned.empty() ? CleanResult{} : c.result;
    EXPECT_EQ(done->removed, expected.removedItems);
    EXPECT_EQ(done->reclaimed, expected.reclaimedBytes);
    EXPECT_EQ(done->failures, expected.failures);
    EXPECT_EQ(done->optimizationsFailed, c.failedTitles);
    EXPECT_FALSE(model->isOptimizing());

    // A record is written only when something was removed; EverythingAlreadyGone removes 0 items
    // and writes none.
    ASSERT_EQ(history->records().size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
        const CleanupRecord& record = history->records()[0];
        EXPECT_EQ(record.module, S::smartTitle());
        EXPECT_EQ(record.moduleKey, CleanupRecord::smartScanKey());
        EXPECT_EQ(record.moduleKey, QStringLiteral("smartScan"));
        EXPECT_EQ(record.itemCount, done->removed);
        EXPECT_EQ(record.reclaimedBytes, done->reclaimed);
        ASSERT_EQ(fakes.notices.size(), 1u);
        EXPECT_EQ(fakes.notices[0].first, S::notifyCleanedTitle());
        // The notice body is built from the formatted bytes reclaimed and the count of items
        // removed.
        EXPECT_EQ(fakes.notices[0].second,
                  S::notifyCleanedBody(ByteFormatter::string(done->reclaimed), done->removed));
    } else {
        EXPECT_TRUE(fakes.notices.empty());
    }
    // The clean changes neither the groups nor the Trash size.
    EXPECT_EQ(model->groups().size(), 2u);
}

const QString kRam = QStringLiteral("ram");
const QString kDns = QStringLiteral("dns");

// Returns the title of the task with this id among all tasks, or an empty string if none has it.
QString taskTitle(const QString& id)
{
    for (const MaintenanceTask& task : Maintenance::allTasks())
        if (task.id == id)
            return task.title;
    return {};
}

// In OneGroupAndOneOptimization only developer junk and DNS are on, so the cleaner gets only
// "src/node_modules", returns 1 item and 100 bytes, and only the DNS flush runs; in
// ADismissedPromptSkipsOnlyItsTask a cancelled memory purge is still listed as run and as failed,
// while the DNS flush runs after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartCleanTableTest,
    ::testing::Values(
        CleanCase{"EverythingOff", false, false, false, false, removed(3, 115), {}, {}, {}, {}, false},
        CleanCase{"OnlyOptimizations", false, false, true, true, removed(3, 115), {}, {}, {kRam, kDns}, {}, false},
        CleanCase{"OnlyGroups", true, true, false, false, removed(3, 115), {},
                  {".cache/a", ".cache/b", "src/node_modules"}, {}, {}, true},
        CleanCase{"OneGroupAndOneOptimization", false, true, false, true, removed(1, 100), {},
                  {"src/node_modules"}, {kDns}, {}, true},
        CleanCase{"ADismissedPromptSkipsOnlyItsTask", true, true, true, true, removed(3, 115),
                  {{kRam, PerformanceModel::Cancelled{}}},
                  {".cache/a", ".cache/b", "src/node_modules"}, {kRam, kDns}, {taskTitle(kRam)}, true},
        CleanCase{"BothTasksFailInTheirOrder", true, false, true, true,
                  removed(1, 10, {CleanFailure(kHome / ".cache/b", QStringLiteral("busy"))}),
                  {{kRam, PerformanceModel::Failed{QStringLiteral("no")}},
                   {kDns, PerformanceModel::Failed{QStringLiteral("")}}},
                  {".cache/a", ".cache/b"}, {kRam, kDns}, {taskTitle(kRam), taskTitle(kDns)}, true},
        CleanCase{"EverythingAlreadyGone", true, true, false, false, removed(0, 0), {},
                  {".cache/a", ".cache/b", "src/node_modules"}, {}, {}, false}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

TEST_F(SmartCleanTest, TheRecordIsWrittenBeforeTheOptimizationsRun)
{
    fakes.cleanResult = removed(3, 115);
    // Holds the first optimization task, so the state between cleanup and optimizing can be read.
    fakes.taskGate = std::make_shared<Gate>();
    const auto model = scanned();
    bool optimizingBeforeThePause = false;
    // Becomes true only if the optimizing flag was raised before any task had run.
    QObject::connect(model.get(), &SmartScanModel::optimizingChanged, [&] {
        optimizingBeforeThePause = model->isOptimizing() && fakes.ranSoFar().empty();
    });
    model->clean();
    // Right after clean() the cleanup is under way and the optimizing flag is still down.
    EXPECT_FALSE(model->isOptimizing()) << "the cleanup comes first";
    EXPECT_EQ(model->progress().phase, S::smartCleaning());
    ASSERT_TRUE(test::arrived(*fakes.taskGate));
    QCoreApplication::processEvents();
    EXPECT_TRUE(optimizingBeforeThePause);
    EXPECT_TRUE(model->phase().is<Phase::Cleaning>());
    EXPECT_TRUE(model->isOptimizing());
    EXPECT_EQ(model->progress().phase, S::smartOptimizing());
    // The record is already in the history while the task is held, as it would be while a password
    // is asked for.
    EXPECT_EQ(history->records().size(), 1u) << "in the history while a password is asked for";
    // The notice waits until the optimizations have ended.
    EXPECT_TRUE(fakes.notices.empty()) << "the notice waits for the end";
    fakes.taskGate->open();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));
    EXPECT_FALSE(model->isOptimizing());
    EXPECT_EQ(fakes.notices.size(), 1u);
}

TEST_F(SmartCleanTest, OnAComputerWithoutTheMemoryPurgeOnlyTheDNSRuns)
{
    std::vector<MaintenanceTask> tasks = test::everyTask();
    // A computer without the memory purge offers only the DNS flush.
    std::erase_if(tasks, [](const MaintenanceTask& task) { return task.id == kRam; });
    const auto model = scanned(SmartScanModel::optimizationsFrom(tasks));
    // Both groups off, so only the optimization is left to run.
    model->toggle(SJ);
    model->toggle(DJ);
    model->clean();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));
    EXPECT_EQ(fakes.ranSoFar(), std::vector<QString>{kDns});
}

TEST_F(SmartCleanTest, WithoutAHistoryTheCleanStillEnds)
{
    fakes.cleanResult = removed(3, 115);
    fakes.scripts[SJ] = returning({found(".cache/a", 10)});
    // No history is ever attached to this model.
    const auto model = makeSmartModel(fakes);
    ASSERT_TRUE(scanToResults(*model));
    model->toggleOptimization(kRam);
    // Both optimizations off, so the clean ends right after the cleaner.
    model->toggleOptimization(kDns);
    model->clean();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));
    EXPECT_TRUE(history->records().empty());
    // Without a history nothing is recorded, yet the notice is still sent.
    EXPECT_EQ(fakes.notices.size(), 1u);
}

// The window (and with it its hold on the model) goes while the cleaner
// works: the clean still ends, records and announces.
TEST_F(SmartCleanTest, ACleanThatEndsAfterItsWindowClosedIsStillRecorded)
{
    auto gate = std::make_shared<Gate>();
    // A cleaner whose future waits at the gate and then reports as many items as it was given,
    // with 115 bytes.
    fakes.cleaner = [gate](std::vector<CleanableItem> items, ProgressCallback, CancellationQuery) {
        return QtConcurrent::run([gate, count = qint64(items.size())] {
            gate->pass();
            return removed(count, 115);
        });
    };
    auto model = scanned();
    // A weak pointer watches the model without keeping it alive.
    const std::weak_ptr<SmartScanModel> watch = model;
    model->clean();
    ASSERT_TRUE(test::arrived(*gate));
    model.reset();
    // The model outlives the test's pointer because the running clean still holds it.
    EXPECT_FALSE(watch.expired()) << "the run holds its model";
    gate->open();
    // The run lets the model go only once it has recorded, announced and optimized.
    ASSERT_TRUE(waitUntil([&] { return watch.expired(); }));

    ASSERT_EQ(history->records().size(), 1u);
    EXPECT_EQ(history->records()[0].moduleKey, CleanupRecord::smartScanKey());
    // 3 items, the count the fake cleaner reported for the three items handed to it.
    EXPECT_EQ(history->records()[0].itemCount, 3);
    EXPECT_EQ(fakes.notices.size(), 1u);
    EXPECT_EQ(fakes.ranSoFar(), (std::vector<QString>{kRam, kDns})) << "and its optimizations still ran";
}

// Two modules that found the same folder, or one inside another's: the real
// cleaner is handed each path once and everything it counts was counted on
// the screen.
TEST_F(SmartCleanTest, APathFoundTwiceIsCountedAndMovedOnce)
{
    const fs::path cache = fixture / "home" / ".cache";
    // Real files: pip holds 40000 bytes, yarn holds 30000 in v6 and 8000 beside it, go-build holds
    // 12000.
    test::writeFile(cache / "pip" / "wheel", 40000);
    test::writeFile(cache / "yarn" / "v6" / "pkg", 30000);
    test::writeFile(cache / "yarn" / "meta", 8000);
    test::writeFile(cache / "go-build" / "x", 12000);
    const auto item = [](const fs::path& path) { return makeItem(path, FileSystemUtils::size(path)); };
    fakes.scripts[SJ] = returning({item(cache / "pip"), item(cache / "yarn")});
    // Developer junk finds pip again and yarn/v6 inside yarn, so of its items only go-build is
    // kept.
    fakes.scripts[DJ] = returning({item(cache / "pip"), item(cache / "yarn" / "v6"), item(cache / "go-build")});
    // The real Cleaner, moving into the fixture's Trash, so the counts are those of actual moves.
    fakes.cleaner = [this](std::vector<CleanableItem> items, ProgressCallback progress, CancellationQuery isCancelled) {
        return Cleaner(fixture / "Trash").clean(std::move(items), std::move(progress), std::move(isCancelled));
    };
    const auto model = makeSmartModel(fakes);
    model->setHistory(history.get());
    ASSERT_TRUE(scanToResults(*model));

    // The three kept items, pip, yarn and go-build, cover the whole cache folder, so the selection
    // equals its size.
    const qint64 everything = FileSystemUtils::size(cache);
    EXPECT_EQ(model->selectedBytes(), everything);
    EXPECT_EQ(model->selectedCount(), 3);
    model->toggleOptimization(kRam);
    model->toggleOptimization(kDns);
    model->clean();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));

    ASSERT_EQ(fakes.cleanedLists.size(), 1u);
    std::vector<fs::path> handed;
    for (const CleanableItem& cleaned : fakes.cleanedLists[0])
        handed.push_back(cleaned.url);
    // Each path once, system junk's items first and then developer junk's.
    EXPECT_EQ(handed, (std::vector<fs::path>{cache / "pip", cache / "yarn", cache / "go-build"}));
    const auto* done = model->phase().get<Phase::Done>();
    EXPECT_EQ(done->removed, 3);
    EXPECT_EQ(done->reclaimed, everything);
    EXPECT_TRUE(done->failures.empty());
    EXPECT_FALSE(test::existsHere(cache / "yarn"));
    // The history may still be reading its file: the record lands once it has.
    ASSERT_TRUE(waitUntil([&] { return history->records().size() == 1u; }));
    EXPECT_EQ(history->records()[0].entries.size(), 3u);
}

// A clean that breaks half way comes back to its results saying so, runs no
// optimization, and what it moved is in the history; a rescan tells what is
// still there. One whose record cannot be written moves nothing.
TEST_F(SmartCleanTest, ACleanThatFailsComesBackToItsResultsSayingSo)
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
        // Each case has its own folder under the fixture, named after the case, so their files
        // never mix.
        const fs::path cache = fixture / c.name / ".cache";
        std::vector<CleanableItem> items;
        for (const char* name : {"a", "b", "c"}) {
            test::writeFile(cache / name, 4096);
            items.push_back(makeItem(cache / name, 4096));
        }
        if (!c.historyWritable) {
            // A plain file where the history's folder would go, so the history cannot be written
            // beneath it.
            test::writeFile(fixture / "blocked", 1);
            history = std::make_unique<HistoryModel>(fixture / "blocked" / "history", Cleaner(fixture / "Trash"));
        }
        fakes.scripts[SJ] = returning(items);
        // The cleaner moves the first two items with a real Cleaner and then throws.
        fakes.cleaner = [this](std::vector<CleanableItem> chosen, ProgressCallback, CancellationQuery) {
            return QtConcurrent::run([this, chosen] {
                Cleaner(fixture / "Trash").clean({chosen[0], chosen[1]}, {}).waitForFinished();
                throw std::runtime_error("the cleaner broke");
                return CleanResult();
            });
        };
        const auto model = makeSmartModel(fakes);
        model->setHistory(history.get());
        ASSERT_TRUE(scanToResults(*model));
        // Only the memory purge is switched off; the DNS flush stays on, so an empty list of tasks
        // run shows that no optimization ran after the failure.
        model->toggleOptimization(kRam);
        model->clean();
        ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Results>(); }));
        EXPECT_EQ(model->cleanFailure(), std::optional<QString>(c.message));
        // The results come back with their selection unchanged, all 3 items.
        EXPECT_EQ(model->selectedCount(), 3);
        EXPECT_TRUE(fakes.ranSoFar().empty());
        EXPECT_TRUE(fakes.notices.empty());
        // A record comes only when something was moved; the history may still be writing, so the
        // test waits for it.
        ASSERT_TRUE(waitUntil([&] { return history->records().size() == (c.moved > 0 ? 1u : 0u); }));
        if (c.moved > 0) {
            EXPECT_EQ(history->records()[0].moduleKey, CleanupRecord::smartScanKey());
            ASSERT_EQ(history->records()[0].entries.size(), c.moved);
            EXPECT_EQ(history->records()[0].entries[0].original, items[0].url);
        } else {
            // When the record cannot be written, every file is still in place.
            for (const CleanableItem& item : items)
                EXPECT_TRUE(test::existsHere(item.url)) << item.url;
        }
        // A new scan forgets it.
        ASSERT_TRUE(scanToResults(*model));
        EXPECT_FALSE(model->cleanFailure());
    }
}

} // namespace
} // namespace dravelyn
