// The Smart Scan screen: its pages through a run, the clean button and the
// confirmation, the done variants, the cards, the links to other screens,
// the safety panel, keyboard use, and its place in the main window.

#include "AccessibilityTestSupport.h"
#include "ShellTestSupport.h"
#include "SmartScanTestSupport.h"
#include "BrandSwitch.h"
#include "ElidedLabel.h"
#include "ModulePhaseViews.h"
#include "ModuleScreenTestSupport.h"
#include "SafetyPanel.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "HistoryModel.h"
#include "StatsModel.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::Gate;
using test::makeItem;
using test::returning;
using test::SmartFakes;
using test::waitUntil;
using Phase = SmartScanModel::Phase;

// Shorthand for the two modules SetUp scripts; every other module has no script, so its scanner
// finds nothing.
const ModuleKind SJ = ModuleKind::systemJunk;
const ModuleKind DJ = ModuleKind::developerJunk;
// Task ids as MaintenanceTask::id holds them: taskTitle matches them, toggleOptimization takes
// them, and they key fakes.outcomes.
const QString kRam = QStringLiteral("ram");
const QString kDns = QStringLiteral("dns");

// Builds an item under a fixed home folder by joining the relative path with fs::path's operator/,
// so ".cache/a" becomes "/home/someone/.cache/a"; the size goes to makeItem unchanged.
CleanableItem found(const std::string& relative, qint64 size)
{
    return makeItem(fs::path("/home/someone") / relative, size);
}

// Looks the id up in Maintenance::allTasks and returns that task's title, so expected wording
// comes from the same list the model uses; an id that is not there yields an empty string.
QString taskTitle(const QString& id)
{
    for (const MaintenanceTask& task : Maintenance::allTasks())
        if (task.id == id)
            return task.title;
    return {};
}

// Sends a press and then a release straight to the widget with sendEvent, so the key reaches it
// whether or not it has focus.
void press(QWidget* widget, int key)
{
    // Only Space carries a text (" "); every other key is sent with an empty text.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &down);
    QCoreApplication::sendEvent(widget, &up);
}

// Each test gets fresh fakes, a model offering both optimizations, and a view sized 900×680, shown
// and made the active window.
class SmartScanViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // System junk finds two items of 150,000 bytes together and developer junk one of
        // 2,000,000, so a full selection is 3 items and 2,150,000 bytes, the figures the tests
        // below expect.
        fakes.scripts[SJ] = returning({found(".cache/a", 100'000), found(".cache/b", 50'000)});
        fakes.scripts[DJ] = returning({found("src/node_modules", 2'000'000)});
        model = test::makeSmartModel(fakes);
        // The first callback records each module the view asks to open; the second counts each
        // request to open the Trash.
        view = std::make_unique<SmartScanView>(
            model, [this](ModuleKind kind) { opened.push_back(kind); }, [this] { ++trashOpened; });
        view->resize(900, 680);
        view->show();
        // An active window makes the view's focus widget the application's focus widget, which the
        // hasFocus and focusWidget checks rely on.
        QApplication::setActiveWindow(view.get());
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // Nothing may run on into the next test's fakes.
        model->cancel();
        // The view goes first, after the model is told to stop, and the pools are drained last so
        // no job or posted result outlives this test's fakes, which are destroyed after TearDown.
        view.reset();
        test::drainPools();
    }

    // Runs a full scan and checks the view turned to its results page; an ASSERT here only leaves
    // this helper, not the calling test.
    void toResults()
    {
        ASSERT_TRUE(test::scanToResults(*model));
        // One more pass of the event loop so anything the model's last change posted reaches the
        // view before the page is checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(view->currentPage(), view->resultsPage());
    }

    // The message the confirmation shows.
    QString confirmationText() const
    {
        // Gathers the text of every label on the confirmation card, joined with '|', so a check
        // can look for the message inside it.
        QStringList texts;
        for (const QLabel* label : view->confirmView()->card()->findChildren<QLabel*>())
            texts << label->text();
        return texts.join(QLatin1Char('|'));
    }

    SmartFakes fakes;
    std::shared_ptr<SmartScanModel> model;
    std::unique_ptr<SmartScanView> view;
    std::vector<ModuleKind> opened;
    int trashOpened = 0;
};

TEST_F(SmartScanViewTest, ThePagesFollowARunFromStartToDone)
{
    // Before any scan the view shows its start page.
    EXPECT_EQ(view->currentPage(), view->idlePage());
    auto gate = std::make_shared<Gate>();
    // System junk waits at the gate, so the busy page can be checked while a scan is in progress.
    fakes.scripts[SJ] = test::gated(gate, {found(".cache/a", 100'000)});
    // The click turns the page at once, before any worker has run.
    view->scanButton()->click();
    EXPECT_EQ(view->currentPage(), view->busyPage());
    // The title says the scan is preparing until the first module's scanner starts.
    EXPECT_EQ(view->busyTitle()->text(), S::smartPreparing());
    EXPECT_TRUE(view->stopButton()->isVisible());
    EXPECT_FALSE(view->busyNote()->isVisible());
    ASSERT_TRUE(test::arrived(*gate));
    // Once the worker is at the gate the title changes to name the module being scanned, in lower
    // case.
    ASSERT_TRUE(waitUntil([&] { return view->busyTitle()->text() != S::smartPreparing(); }));
    EXPECT_EQ(view->busyTitle()->text(), S::smartScanningModule(title(SJ).toLower()));
    EXPECT_FALSE(view->busyPath()->isVisible()) << "no path reported yet";
    QCoreApplication::processEvents();
    // Lines that are not shown leave no gap: Stop follows the title at the
    // column's spacing.
    EXPECT_EQ(view->stopButton()->geometry().top() - view->busyTitle()->geometry().bottom() - 1, 18);
    // Opening the gate lets the scan finish; developer junk is not gated, so the results follow.
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->resultsPage(); }));

    auto cleanGate = std::make_shared<Gate>();
    // The cleaner reports one progress step with a path, then waits at its gate, and returns the
    // number of items it was given with 100,000 bytes reclaimed.
    fakes.cleaner = [cleanGate](std::vector<CleanableItem> items, ProgressCallback progress, CancellationQuery) {
        return QtConcurrent::run([cleanGate, progress, count = qint64(items.size())] {
            ScanProgress report;
            report.phase = QStringLiteral("Removing…");
            report.currentPath = QStringLiteral("node_modules");
            progress(report);
            cleanGate->pass();
            CleanResult result;
            result.removedItems = count;
            result.reclaimedBytes = 100'000;
            return result;
        });
    };
    // Set before the clean so the first optimization task waits at this gate.
    fakes.taskGate = std::make_shared<Gate>();
    // Calls the model directly, so no confirmation is asked for.
    model->clean();
    EXPECT_EQ(view->currentPage(), view->busyPage());
    EXPECT_EQ(view->busyTitle()->text(), S::smartCleaning());
    ASSERT_TRUE(test::arrived(*cleanGate));
    ASSERT_TRUE(waitUntil([&] { return view->busyPath()->isVisible(); }));
    // The progress path is shown as the cleaner reported it.
    EXPECT_EQ(view->busyPath()->text(), QStringLiteral("node_modules"));
    EXPECT_EQ(view->busyTitle()->text(), S::smartCleaning()) << "the cleaner's own words are not the title";
    EXPECT_FALSE(view->stopButton()->isVisible()) << "a clean cannot be stopped";
    EXPECT_FALSE(view->busyNote()->isVisible());
    cleanGate->open();

    // After the clean ends the optimizations start; the first task is now held at taskGate.
    ASSERT_TRUE(test::arrived(*fakes.taskGate));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->busyTitle()->text(), S::smartOptimizing());
    EXPECT_TRUE(view->busyNote()->isVisible());
    // While optimizing, the note about the administrator password is shown.
    EXPECT_EQ(view->busyNote()->text(), S::smartAdminPromptNote());
    EXPECT_FALSE(view->stopButton()->isVisible());
    // The gate holds every task, so opening it lets both run to the end.
    fakes.taskGate->open();
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->donePage(); }));
    EXPECT_TRUE(view->scanAgainButton()->hasFocus()) << "the keyboard follows the page";

    // System junk now finds nothing, but developer junk still returns its item, so the next scan
    // still ends on the results page.
    fakes.scripts[SJ] = returning({});
    view->scanAgainButton()->click();
    EXPECT_EQ(view->currentPage(), view->busyPage());
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->resultsPage(); }));
}

// A clean that breaks comes back to the results, which say so above the
// groups; a new scan takes the words away.
TEST_F(SmartScanViewTest, AFailedCleanSaysSoOverItsResults)
{
    toResults();
    EXPECT_FALSE(view->cleanFailureLabel()->isVisible());
    fakes.cleaner = [](std::vector<CleanableItem>, ProgressCallback, CancellationQuery) {
        // The future ends with an exception instead of a result; the model then goes back to the
        // results, with the failure label shown.
        return QtConcurrent::run([]() -> CleanResult { throw std::runtime_error("the cleaner broke"); });
    };
    model->clean();
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->resultsPage(); }));
    EXPECT_TRUE(view->cleanFailureLabel()->isVisible());
    EXPECT_EQ(view->cleanFailureLabel()->text(), S::cleanStoppedUnexpectedly());
    // The failure text is shown as plain text, never as rich text.
    EXPECT_EQ(view->cleanFailureLabel()->textFormat(), Qt::PlainText);
    test::saveGrab(*view, "smart-clean-failed");
    // A second scan hides the label again.
    toResults();
    EXPECT_FALSE(view->cleanFailureLabel()->isVisible());
}

TEST_F(SmartScanViewTest, StopGoesBackToTheStartScreen)
{
    auto gate = std::make_shared<Gate>();
    fakes.scripts[SJ] = test::gated(gate, {found(".cache/a", 1)});
    // A nonzero size, so the check at the end can show that the stopped scan's Trash measurement
    // was not kept.
    fakes.trashBytes = 9000;
    view->scanButton()->click();
    ASSERT_TRUE(test::arrived(*gate));
    ASSERT_TRUE(view->stopButton()->isVisible());
    // Stopping turns the page at once, while the worker is still held at the gate.
    view->stopButton()->click();
    EXPECT_EQ(view->currentPage(), view->idlePage());
    EXPECT_TRUE(view->scanButton()->hasFocus());
    // The released worker then finishes; after the pools drain, the model must still hold no
    // groups and no Trash size.
    gate->open();
    test::drainPools();
    EXPECT_EQ(view->currentPage(), view->idlePage());
    EXPECT_TRUE(model->groups().empty());
    EXPECT_EQ(model->trashBytes(), 0);
}

TEST_F(SmartScanViewTest, ALongPathIsShownOnOneLineCutInItsMiddle)
{
    // A path of well over 200 characters, far wider than the line can show.
    const QString path = QStringLiteral("/home/someone/projects/") + QString(200, QLatin1Char('x'))
        + QStringLiteral("/node_modules/index.js");
    auto gate = std::make_shared<Gate>();
    // The script reports the path as progress before it waits, so the busy page has a path to show
    // while the scan is held.
    fakes.scripts[SJ] = [gate, path](const ProgressCallback& progress, const CancellationQuery&) {
        ScanProgress report;
        report.phase = QStringLiteral("Reading");
        report.currentPath = path;
        progress(report);
        gate->pass();
        return std::vector<CleanableItem>();
    };
    view->scanButton()->click();
    ASSERT_TRUE(test::arrived(*gate));
    ASSERT_TRUE(waitUntil([&] { return view->busyPath()->isVisible(); }));
    QCoreApplication::processEvents();
    ElidedLabel* line = view->busyPath();
    EXPECT_EQ(line->text(), path);
    // The line stays within 440 pixels, and its height stays under two lines of its font.
    EXPECT_LE(line->width(), 440);
    EXPECT_LT(line->height(), 2 * line->fontMetrics().height()) << "one line";
    // Elided in the middle: the start and the file name both stay in view, with an ellipsis
    // between them.
    ASSERT_TRUE(line->isElided());
    const QString shown = line->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/someone"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("index.js"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    // The tooltip carries the whole path, as plainToolTip renders it.
    EXPECT_EQ(line->toolTip(), plainToolTip(path)) << "the whole path on demand";
    gate->open();
}

// ---------------------------------------------------------------- clean button

struct ButtonCase {
    // Each case names itself, says whether the scan finds groups, which group and optimization
    // switches stay on, and the title and enabled state expected of the clean button.
    const char* name;
    bool withGroups;
    bool systemJunkOn;
    bool developerJunkOn;
    bool ramOn;
    bool dnsOn;
    bool cleanUp; // "Clean up and optimize" rather than "Optimize"
    bool enabled;
};

// gtest prints a case by its name instead of its raw bytes.
void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmartScanButtonTest : public SmartScanViewTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(SmartScanButtonTest, TitleAndStateFollowTheSwitches)
{
    const ButtonCase& c = GetParam();
    // With no scripts every module finds nothing, so the results hold no groups.
    if (!c.withGroups)
        fakes.scripts.clear();
    toResults();
    // Group switches exist only when groups were found; every switch starts on, so toggling turns
    // one off.
    if (c.withGroups && !c.systemJunkOn)
        model->toggle(SJ);
    if (c.withGroups && !c.developerJunkOn)
        model->toggle(DJ);
    // Both optimizations also start on; toggleOptimization turns them off.
    if (!c.ramOn)
        model->toggleOptimization(kRam);
    if (!c.dnsOn)
        model->toggleOptimization(kDns);

    BrandButton* button = view->cleanButton();
    EXPECT_EQ(button->text(), c.cleanUp ? S::smartCleanAndOptimize() : S::smartOptimize());
    EXPECT_EQ(button->symbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(button->isEnabled(), c.enabled);
    // A disabled button is drawn at half opacity.
    EXPECT_DOUBLE_EQ(button->currentOpacity(), c.enabled ? 1.0 : 0.5);
    // The "nothing to clean" line shows only when the scan found no group, whatever the
    // optimization switches say.
    EXPECT_EQ(view->nothingToClean()->isVisible(), !c.withGroups);
    EXPECT_EQ(view->nothingToClean()->text(), S::smartNothingToClean());
    if (!c.withGroups)
        test::saveGrab(*view, std::string("smart-nothing-to-clean-") + c.name);

    // Clicking a disabled button must not open the confirmation.
    button->click();
    EXPECT_EQ(view->confirmClean()->value(), c.enabled) << "a disabled button asks nothing";
}

// The title reads "Clean up and optimize" whenever any group is on, and "Optimize" otherwise; the
// button is enabled when any group or optimization is on. For example,
// "OptimizationsWithoutGroups" keeps only RAM on, so the title is "Optimize" and the button is
// enabled, while "EverythingOff" disables it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartScanButtonTest,
    ::testing::Values(ButtonCase{"EverythingOn", true, true, true, true, true, true, true},
                      ButtonCase{"GroupsWithoutOptimizations", true, true, false, false, false, true, true},
                      ButtonCase{"OptimizationsWithoutGroups", true, false, false, true, false, false, true},
                      ButtonCase{"EverythingOff", true, false, false, false, false, false, false},
                      ButtonCase{"NoGroupsFoundButOptimizations", false, false, false, true, true, false, true},
                      ButtonCase{"NoGroupsFoundAndNoOptimizations", false, false, false, false, false, false, false}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- confirmation

struct ConfirmCase {
    const char* name;
    bool systemJunkOn;
    bool developerJunkOn;
    bool ramOn;
    bool dnsOn;
};

void PrintTo(const ConfirmCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmartScanConfirmTest : public SmartScanViewTest, public ::testing::WithParamInterface<ConfirmCase> {};

// Builds the expected message from the switches left on and compares it with the model's text and
// the confirmation card.
TEST_P(SmartScanConfirmTest, TheMessageNamesWhatWillHappen)
{
    const ConfirmCase& c = GetParam();
    toResults();
    if (!c.systemJunkOn)
        model->toggle(SJ);
    if (!c.developerJunkOn)
        model->toggle(DJ);
    if (!c.ramOn)
        model->toggleOptimization(kRam);
    if (!c.dnsOn)
        model->toggleOptimization(kDns);

    QStringList lines;
    // System junk adds 2 items and 150,000 bytes and developer junk 1 item and 2,000,000 bytes;
    // "OneGroupAndTheDNS", for example, expects 1 item of 2,000,000 bytes, then the DNS task.
    const qint64 count = (c.systemJunkOn ? 2 : 0) + (c.developerJunkOn ? 1 : 0);
    const qint64 bytes = (c.systemJunkOn ? 150'000 : 0) + (c.developerJunkOn ? 2'000'000 : 0);
    // The move line appears only when some item is chosen; the task line lists the titles on, RAM
    // before DNS, joined by ", ".
    if (count > 0)
        lines << S::smartConfirmMove(count, ByteFormatter::string(bytes));
    QStringList titles;
    if (c.ramOn)
        titles << taskTitle(kRam);
    if (c.dnsOn)
        titles << taskTitle(kDns);
    if (!titles.isEmpty())
        lines << S::smartConfirmTasks(titles.join(QStringLiteral(", ")));
    // The two lines are separated by a blank line; with only one line there is no separator.
    const QString expected = lines.join(QStringLiteral("\n\n"));
    EXPECT_EQ(model->confirmMessage(), expected);
    // The wording is spelled out only when the action word is "Continue", and only for system junk
    // alone with both tasks.
    if (S::smartConfirmAction() == QStringLiteral("Continue") && c.systemJunkOn && !c.developerJunkOn && c.ramOn
        && c.dnsOn) {
        // section(…, 1) takes the text after the first blank line, which is the tasks line.
        EXPECT_EQ(expected.section(QStringLiteral("\n\n"), 1),
                  QStringLiteral("These will run: Free up RAM, Flush the DNS cache. You'll be asked for your "
                                 "administrator password."));
    }

    // Opens the confirmation; Cancel holds the focus, so a stray key does not start a clean.
    view->requestClean();
    ASSERT_TRUE(view->confirmClean()->value());
    EXPECT_TRUE(confirmationText().contains(expected)) << confirmationText().toStdString();
    EXPECT_TRUE(confirmationText().contains(S::smartConfirmTitle()));
    EXPECT_EQ(view->confirmView()->confirmButton()->text(), S::smartConfirmAction());
    EXPECT_TRUE(view->confirmView()->cancelButton()->hasFocus());

    // Cancel changes nothing; Continue starts the clean.
    view->confirmView()->cancelButton()->click();
    EXPECT_FALSE(view->confirmClean()->value());
    EXPECT_TRUE(model->phase().is<Phase::Results>());
    view->requestClean();
    // Continue closes the confirmation and starts the clean at once; the test then waits for the
    // clean and the tasks to finish.
    view->confirmView()->confirmButton()->click();
    EXPECT_FALSE(view->confirmClean()->value());
    EXPECT_TRUE(model->phase().is<Phase::Cleaning>());
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmartScanConfirmTest,
                         ::testing::Values(ConfirmCase{"GroupsOnly", true, true, false, false},
                                           ConfirmCase{"OptimizationsOnly", false, false, true, true},
                                           ConfirmCase{"OneGroupAndBothTasks", true, false, true, true},
                                           ConfirmCase{"OneGroupAndTheDNS", false, true, false, true}),
                         [](const ::testing::TestParamInfo<ConfirmCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- done

struct DoneCase {
    // Each case gives the cleaner's failures, the outcomes of the tasks, whether the summary reads
    // as a clean run, and the titles expected in the failed-optimizations line.
    const char* name;
    std::vector<CleanFailure> failures;
    std::map<QString, PerformanceModel::Outcome> outcomes;
    bool clean;
    QStringList failedTitles;
};

void PrintTo(const DoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmartScanDoneTest : public SmartScanViewTest, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(SmartScanDoneTest, TheSummaryShowsWhatWentWrong)
{
    const DoneCase& c = GetParam();
    // The fake cleaner reports 3 items and 2,150,000 bytes in every case, so only the failures and
    // the outcomes vary.
    fakes.cleanResult.removedItems = 3;
    fakes.cleanResult.reclaimedBytes = 2'150'000;
    fakes.cleanResult.failures = c.failures;
    fakes.outcomes = c.outcomes;
    toResults();
    model->clean();
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->donePage(); }));

    // The seal with a check mark marks a clean run; any failure, whether a file or a task, shows
    // the exclamation mark.
    EXPECT_EQ(view->doneSymbol()->name(),
              c.clean ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.circle.fill"));
    EXPECT_EQ(view->doneTitle()->text(), c.clean ? S::smartDoneTitle() : S::smartDonePartialTitle());
    EXPECT_EQ(view->doneSummary()->text(), S::smartDoneSummary(ByteFormatter::string(2'150'000), 3));
    // The failed-optimizations line shows only when some task did not end as Ok.
    EXPECT_EQ(view->doneOptimizationsFailed()->isVisible(), !c.failedTitles.isEmpty());
    if (!c.failedTitles.isEmpty()) {
        EXPECT_EQ(view->doneOptimizationsFailed()->text(),
                  S::smartOptimizationsFailed(c.failedTitles.join(QStringLiteral(", "))));
    }
    const bool failures = !c.failures.empty();
    EXPECT_EQ(view->doneFailuresTitle()->isVisible(), failures);
    EXPECT_EQ(view->doneFailuresList()->isVisible(), failures);
    if (failures) {
        EXPECT_EQ(view->doneFailuresTitle()->text(), S::cleanFailuresTitle(qint64(c.failures.size())));
        // One card per failure: its name over its reason.
        auto* list = qobject_cast<QAbstractItemView*>(view->doneFailuresList());
        ASSERT_NE(list, nullptr);
        EXPECT_NE(dynamic_cast<FailureDelegate*>(list->itemDelegate()), nullptr);
        auto* cards = qobject_cast<FailureListModel*>(list->model());
        ASSERT_NE(cards, nullptr);
        ASSERT_EQ(cards->rowCount(), int(c.failures.size()));
        for (int row = 0; row < cards->rowCount(); ++row) {
            // A card's display text is the file name of its failure's path, so
            // "/home/someone/.cache/a" shows as "a".
            EXPECT_EQ(cards->index(row, 0).data(Qt::DisplayRole).toString(),
                      QString::fromStdString(c.failures[std::size_t(row)].url.filename().string()));
            EXPECT_EQ(cards->failure(row).reason, c.failures[std::size_t(row)].reason);
        }
        // The list is kept within 180 by 520 pixels, but is never collapsed to no height.
        EXPECT_LE(list->height(), 180);
        EXPECT_GT(list->height(), 0);
        EXPECT_LE(list->width(), 520);
    }
}

// A Cancelled task counts as failed, as in "AnOptimizationOnly", and so does a Failed one with an
// empty message, as in "Both". Failed titles are listed RAM before DNS.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartScanDoneTest,
    ::testing::Values(
        DoneCase{"Clean", {}, {}, true, {}},
        DoneCase{"FailuresOnly",
                 {CleanFailure("/home/someone/.cache/a", QStringLiteral("Permission denied")),
                  CleanFailure("/home/someone/.cache/b", QStringLiteral("Device or resource busy"))},
                 {},
                 false,
                 {}},
        DoneCase{"AnOptimizationOnly", {}, {{QStringLiteral("dns"), PerformanceModel::Cancelled{}}}, false,
                 {taskTitle(QStringLiteral("dns"))}},
        DoneCase{"Both",
                 {CleanFailure("/home/someone/.cache/a", QStringLiteral("Permission denied"))},
                 {{QStringLiteral("ram"), PerformanceModel::Failed{QStringLiteral("purge: not found")}},
                  {QStringLiteral("dns"), PerformanceModel::Failed{QStringLiteral("")}}},
                 false,
                 {taskTitle(QStringLiteral("ram")), taskTitle(QStringLiteral("dns"))}}),
    [](const ::testing::TestParamInfo<DoneCase>& info) { return std::string(info.param.name); });

// What the done page says ran: the move only when there was something to
// move, and the optimizations that ran by name.
struct DoneWordingCase {
    // Each case gives whether the groups stay on, the optimizations turned off, the task outcomes,
    // and the lines expected on the done page.
    const char* name;
    bool groupsOn;
    std::vector<QString> optimizationsOff;
    std::map<QString, PerformanceModel::Outcome> outcomes;
    bool saysMove;
    QStringList ran;
    QStringList failed;
};

void PrintTo(const DoneWordingCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmartScanDoneWordingTest : public SmartScanViewTest, public ::testing::WithParamInterface<DoneWordingCase> {};

TEST_P(SmartScanDoneWordingTest, TheDonePageSaysWhatRan)
{
    const DoneWordingCase& c = GetParam();
    // With the groups off the fake reports nothing moved, so the summary could only announce zero
    // items and bytes.
    fakes.cleanResult.removedItems = c.groupsOn ? 3 : 0;
    fakes.cleanResult.reclaimedBytes = c.groupsOn ? 2'150'000 : 0;
    fakes.outcomes = c.outcomes;
    toResults();
    // Turning off both groups leaves only optimizations to run.
    if (!c.groupsOn) {
        model->toggle(SJ);
        model->toggle(DJ);
    }
    for (const QString& id : c.optimizationsOff)
        model->toggleOptimization(id);
    model->clean();
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->donePage(); }));

    QStringList shown;
    // Collects every label that is visible within the done page and has text, so the checks see
    // the words a user would see.
    for (const QLabel* label : view->donePage()->findChildren<QLabel*>())
        if (label->isVisibleTo(view->donePage()) && !label->text().isEmpty())
            shown << label->text();
    const QString move = S::smartDoneSummary(ByteFormatter::string(2'150'000), 3);
    const QString nothingMoved = S::smartDoneSummary(ByteFormatter::string(0), 0);
    EXPECT_EQ(shown.contains(move), c.saysMove) << shown.join(QLatin1Char('|')).toStdString();
    // A summary of zero items and bytes must never be one of the shown lines.
    EXPECT_FALSE(shown.contains(nothingMoved)) << "an empty move is never announced";
    EXPECT_EQ(shown.contains(S::smartOptimizationsRan(c.ran.join(QStringLiteral(", ")))), !c.ran.isEmpty())
        << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.contains(S::smartOptimizationsFailed(c.failed.join(QStringLiteral(", ")))), !c.failed.isEmpty());
    EXPECT_EQ(view->doneSummary()->isVisibleTo(view->donePage()), c.saysMove);
    EXPECT_EQ(view->doneOptimizationsRan()->isVisibleTo(view->donePage()), !c.ran.isEmpty());
    // itemsChosen counts the items that were on when the clean started: 3 with both groups, 0
    // without.
    EXPECT_EQ(model->phase().get<Phase::Done>()->itemsChosen, c.groupsOn ? 3 : 0);
    test::saveGrab(*view, std::string("smart-done-") + c.name);
}

// "OneRanOneFailed" has RAM cancelled, so DNS alone is listed as run and RAM as failed.
// "NothingRan" turns DNS off and cancels RAM, so no ran line is shown, only RAM as failed.
// "MoveOnly" turns both tasks off, so the summary alone reports.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartScanDoneWordingTest,
    ::testing::Values(
        DoneWordingCase{"OptimizationsOnly", false, {}, {}, false, {taskTitle(kRam), taskTitle(kDns)}, {}},
        DoneWordingCase{"OneOptimizationOnly", false, {kRam}, {}, false, {taskTitle(kDns)}, {}},
        DoneWordingCase{"OneRanOneFailed", false, {}, {{kRam, PerformanceModel::Cancelled{}}}, false,
                        {taskTitle(kDns)}, {taskTitle(kRam)}},
        DoneWordingCase{"NothingRan", false, {kDns}, {{kRam, PerformanceModel::Cancelled{}}}, false, {},
                        {taskTitle(kRam)}},
        DoneWordingCase{"MoveAndOptimizations", true, {}, {}, true, {taskTitle(kRam), taskTitle(kDns)}, {}},
        DoneWordingCase{"MoveOnly", true, {kRam, kDns}, {}, true, {}, {}}),
    [](const ::testing::TestParamInfo<DoneWordingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- results

TEST_F(SmartScanViewTest, CardsShowTheGroupsAndTheirSwitches)
{
    toResults();
    // One card per module that found something, system junk first.
    ASSERT_EQ(view->groupCards().size(), 2u);
    const SmartScanView::GroupCard& junk = view->groupCards()[0];
    EXPECT_EQ(junk.id, SJ);
    // The summary gives the group's 2 items and 150,000 bytes.
    EXPECT_EQ(junk.summary->text(), S::smartGroupSummary(2, ByteFormatter::string(150'000)));
    EXPECT_EQ(junk.details->text(), S::smartGroupDetails());
    // A group that is on draws its card highlighted and its chip in gold.
    EXPECT_TRUE(junk.card->highlighted());
    EXPECT_TRUE(junk.chip->gold());
    EXPECT_EQ(junk.chip->symbol(), QStringLiteral("trash"));
    EXPECT_TRUE(junk.toggle->isChecked());
    // The second card is developer junk, with the hammer symbol.
    EXPECT_EQ(view->groupCards()[1].chip->symbol(), QStringLiteral("hammer"));
    // The ready totals start as every item: 2,150,000 bytes in 3 items.
    EXPECT_EQ(view->readyAmount()->text(), ByteFormatter::string(2'150'000));
    EXPECT_EQ(view->readyCount()->text(), S::smartSelectedItems(3));

    // Switching a group off lowers the totals at once and plains its card.
    junk.toggle->click();
    EXPECT_FALSE(model->groups()[0].isOn);
    EXPECT_FALSE(junk.toggle->isChecked());
    EXPECT_FALSE(junk.card->highlighted());
    EXPECT_FALSE(junk.chip->gold());
    // Without system junk, 2,000,000 bytes in 1 item remain.
    EXPECT_EQ(view->readyAmount()->text(), ByteFormatter::string(2'000'000));
    EXPECT_EQ(view->readyCount()->text(), S::smartSelectedItems(1));
    EXPECT_EQ(junk.summary->text(), S::smartGroupSummary(2, ByteFormatter::string(150'000)))
        << "the card still says what it holds";

    // One optimization card per optimization the model offers; the last one is DNS.
    ASSERT_EQ(view->optimizationCards().size(), model->optimizations().size());
    const SmartScanView::OptimizationCard& dns = view->optimizationCards().back();
    EXPECT_EQ(dns.id, kDns);
    EXPECT_TRUE(dns.card->highlighted());
    dns.toggle->click();
    EXPECT_FALSE(model->optimizations().back().isOn);
    EXPECT_FALSE(dns.card->highlighted());
    EXPECT_FALSE(dns.chip->gold());

    // A new scan brings new cards, on again; the optimization stays off.
    ASSERT_TRUE(test::scanToResults(*model));
    EXPECT_TRUE(view->groupCards()[0].toggle->isChecked());
    EXPECT_FALSE(view->optimizationCards().back().toggle->isChecked());
}

// A reader's toggle action turns a switch without a click: the model follows
// the switch all the same, and the clean leaves out what was turned off.
TEST_F(SmartScanViewTest, SwitchesTurnedByAReaderAreObeyed)
{
    toResults();
    ASSERT_EQ(view->groupCards().size(), 2u);
    ASSERT_EQ(view->optimizationCards().size(), 2u);
    // The first pass turns the switches off and the second turns them back on, each change checked
    // against the model.
    for (int flip = 0; flip < 2; ++flip) {
        SCOPED_TRACE(flip);
        const bool on = flip == 1;
        test::toggleByReader(view->groupCards()[0].toggle);
        EXPECT_EQ(model->groups()[0].isOn, on);
        EXPECT_EQ(view->groupCards()[0].card->highlighted(), on);
        for (const SmartScanView::OptimizationCard& card : view->optimizationCards())
            test::toggleByReader(card.toggle);
        for (const SmartScanModel::Optimization& optimization : model->optimizations())
            EXPECT_EQ(optimization.isOn, on) << optimization.id().toStdString();
    }
    // After both passes everything is on again: 3 items.
    EXPECT_EQ(view->readyCount()->text(), S::smartSelectedItems(3));

    // Off again, then cleaned: only the other group's item goes, and no
    // optimization runs (none asks for the administrator).
    test::toggleByReader(view->groupCards()[0].toggle);
    for (const SmartScanView::OptimizationCard& card : view->optimizationCards())
        test::toggleByReader(card.toggle);
    // Only developer junk's single item remains chosen.
    EXPECT_EQ(view->readyCount()->text(), S::smartSelectedItems(1));
    view->requestClean();
    view->confirmView()->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->phase().is<Phase::Done>(); }));
    ASSERT_EQ(fakes.cleanedLists.size(), 1u);
    ASSERT_EQ(fakes.cleanedLists[0].size(), 1u);
    EXPECT_EQ(fakes.cleanedLists[0][0].url.path(), fs::path("/home/someone/src/node_modules"));
    // No task id was recorded, so no optimization ran.
    EXPECT_TRUE(fakes.ranSoFar().empty());
}

// On a computer without pkexec no optimization is offered, and the results
// carry no heading over an empty section.
TEST(SmartScanViewOptimizations, TheHeadingShowsOnlyOverOptimizations)
{
    // This test has no fixture, so each pass builds its own fakes, model and view: once with both
    // optimizations and once with none.
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "none");
        SmartFakes fakes;
        fakes.scripts[SJ] = returning({found(".cache/a", 100'000)});
        // An empty list means the model offers no optimization at all.
        const auto model = test::makeSmartModel(fakes, offered ? test::bothOptimizations()
                                                               : std::vector<SmartScanModel::Optimization>{});
        SmartScanView view(model, [](ModuleKind) {}, [] {});
        view.resize(900, 680);
        view.show();
        ASSERT_TRUE(test::scanToResults(*model));
        QCoreApplication::processEvents();
        bool headingShown = false;
        // The heading is found by its text and counts only while it is visible.
        for (const QLabel* label : view.resultsPage()->findChildren<QLabel*>())
            if (label->text() == S::smartSectionOptimization() && label->isVisible())
                headingShown = true;
        EXPECT_EQ(headingShown, offered);
        EXPECT_EQ(view.optimizationCards().size(), offered ? 2u : 0u);
        // Stopped and drained before this pass's fakes go out of scope.
        model->cancel();
        test::drainPools();
    }
}

TEST_F(SmartScanViewTest, TheTrashIsOfferedOnlyWhenItHoldsSomething)
{
    toResults();
    // The Trash measures 0 bytes by default, so its section is hidden.
    EXPECT_FALSE(view->trashSection()->isVisible());
    fakes.trashBytes = 7'000'000;
    // The rescan measures the Trash again, now at 7,000,000 bytes, and the section shows that
    // size.
    view->rescanButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->resultsPage(); }));
    EXPECT_TRUE(view->trashSection()->isVisible());
    EXPECT_EQ(view->trashSubtitle()->text(), S::smartTrashSubtitle(ByteFormatter::string(7'000'000)));
    EXPECT_EQ(view->reviewButton()->text(), S::smartTrashReview());
}

TEST_F(SmartScanViewTest, LinksOpenTheModuleAndTheTrashAndKeepTheResults)
{
    // A nonzero Trash size, so the Trash section and its review button are offered.
    fakes.trashBytes = 1;
    toResults();
    // The second card's details link opens developer junk.
    view->groupCards()[1].details->click();
    EXPECT_EQ(opened, std::vector<ModuleKind>{DJ});
    view->reviewButton()->click();
    EXPECT_EQ(trashOpened, 1);
    // Following either link keeps the phase at results and both groups.
    EXPECT_TRUE(model->phase().is<Phase::Results>());
    EXPECT_EQ(model->groups().size(), 2u);
}

TEST_F(SmartScanViewTest, TheSafetyPanelStaysOpenFromTheStartToTheResults)
{
    EXPECT_EQ(view->idleSafety()->button()->text(), S::smartSafetyShow());
    // The card is made as it first opens, inside the panel.
    view->idleSafety()->button()->click();
    EXPECT_TRUE(view->showSafety());
    EXPECT_TRUE(view->idleSafety()->card()->isVisible());
    // The card is a child of the panel itself.
    EXPECT_EQ(view->idleSafety()->card()->parentWidget(), view->idleSafety());
    EXPECT_EQ(view->idleSafety()->button()->text(), S::smartSafetyHide());
    // The card shows four title-and-text pairs in this order, and no other labels.
    const QStringList expected = {S::smartSafetyReversibleTitle(),  S::smartSafetyReversibleText(),
                                  S::smartSafetyRegeneratesTitle(), S::smartSafetyRegeneratesText(),
                                  S::smartSafetyNoAdminTitle(),     S::smartSafetyNoAdminText(),
                                  S::smartSafetyOpenAppsTitle(),    S::smartSafetyOpenAppsText()};
    QStringList texts;
    for (const QLabel* label : view->idleSafety()->card()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts, expected);

    // Return collapses the panel and Space expands it again, as a click would.
    press(view->idleSafety()->button(), Qt::Key_Return);
    EXPECT_FALSE(view->showSafety());
    press(view->idleSafety()->button(), Qt::Key_Space);
    EXPECT_TRUE(view->showSafety());

    // The shown state belongs to the view, not to one panel, so the results page's panel opens
    // expanded.
    toResults();
    EXPECT_TRUE(view->resultsSafety()->expanded());
    EXPECT_TRUE(view->resultsSafety()->card()->isVisible());
    EXPECT_EQ(view->resultsSafety()->button()->text(), S::smartSafetyHide());
    // Collapsing the results panel collapses the start page's panel too.
    view->resultsSafety()->button()->click();
    EXPECT_FALSE(view->showSafety());
    EXPECT_FALSE(view->idleSafety()->expanded());
}

// ---------------------------------------------------------------- keyboard

// The one main action of the start screens is the large control with
// title-3 text, not a header button's size.
TEST_F(SmartScanViewTest, TheStartButtonsAreTheLargeControl)
{
    // A header-style gold button to compare sizes against.
    const BrandButton regular(QStringLiteral("magnifyingglass"), S::actionScan(), GoldButtonStyle{});
    // A single module's start screen, checked alongside the smart scan's.
    IdleView moduleIdle(ModuleKind::systemJunk);
    const std::pair<const char*, BrandButton*> buttons[] = {
        {"smart scan", view->scanButton()},
        {"module idle", moduleIdle.scanButton()},
    };
    // The large control uses the title-3 font size, and is taller than the regular button.
    const int title3 = textStyleFont(TextStyle::title3).pixelSize();
    for (const auto& [name, button] : buttons) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(button->isLarge());
        EXPECT_EQ(button->font().pixelSize(), title3);
        EXPECT_GT(button->sizeHint().height(), regular.sizeHint().height());
    }
    EXPECT_FALSE(regular.isLarge());
    EXPECT_LT(regular.font().pixelSize(), title3);
}

TEST_F(SmartScanViewTest, TheKeyboardAloneScansSwitchesAndCleans)
{
    // Focus set with the tab reason, as keyboard navigation would.
    view->scanButton()->setFocus(Qt::TabFocusReason);
    // Space on the scan button starts the scan.
    press(view->scanButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->resultsPage(); }));
    EXPECT_TRUE(view->cleanButton()->hasFocus()) << "the keyboard lands on the main action";

    // Tab goes through the cards from the top, then the footer.
    const std::vector<QWidget*> order = {
        view->groupCards()[0].details,      view->groupCards()[0].toggle,  view->groupCards()[1].details,
        view->groupCards()[1].toggle,       view->optimizationCards()[0].toggle,
        view->optimizationCards()[1].toggle, view->resultsSafety()->button(), view->rescanButton(),
        view->cleanButton()};
    // Each Tab is sent to whichever widget has focus, and focus must move to the next widget in
    // this list; i names the step that failed.
    order.front()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }

    // Space on system junk's switch turns it off.
    press(view->groupCards()[0].toggle, Qt::Key_Space);
    EXPECT_FALSE(model->groups()[0].isOn);
    // Focus reached by keyboard shows the switch's focus ring.
    view->optimizationCards()[1].toggle->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->optimizationCards()[1].toggle->focusRing()->isShown());
    // Return turns DNS off and Enter turns it back on.
    press(view->optimizationCards()[1].toggle, Qt::Key_Return);
    EXPECT_FALSE(model->optimizations()[1].isOn) << "Return flips a switch as Space does";
    press(view->optimizationCards()[1].toggle, Qt::Key_Enter);
    EXPECT_TRUE(model->optimizations()[1].isOn);
    // RAM is turned off, so DNS is the only task left on.
    press(view->optimizationCards()[0].toggle, Qt::Key_Space);
    EXPECT_FALSE(model->optimizations()[0].isOn);
    // Space on a details link opens that module, as a click does.
    press(view->groupCards()[1].details, Qt::Key_Space);
    EXPECT_EQ(opened, std::vector<ModuleKind>{DJ});

    // Space on the clean button opens the confirmation, with Cancel holding the focus.
    press(view->cleanButton(), Qt::Key_Space);
    ASSERT_TRUE(view->confirmClean()->value());
    EXPECT_TRUE(view->confirmView()->cancelButton()->hasFocus());
    // press sends the key straight to the confirm button, so it is pressed even though Cancel
    // holds the focus.
    press(view->confirmView()->confirmButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->donePage(); }));
    ASSERT_EQ(fakes.cleanedLists.size(), 1u);
    // Only developer junk's single item was on, and DNS is the only task that runs.
    EXPECT_EQ(fakes.cleanedLists[0].size(), 1u) << "only the group left on";
    EXPECT_EQ(fakes.ranSoFar(), std::vector<QString>{kDns});
}

// ---------------------------------------------------------------- window

TEST(SmartScanRouting, TheWindowKeepsOneModelForItsScreenAndLinksTheHistory)
{
    // The consent version is stored under AppConsent::versionKey before the window is built.
    test::ScopedDefaults defaults;
    defaults->setInteger(AppConsent::versionKey, 1);
    // A scratch folder holds the history and the Trash used by the Cleaner.
    test::FixtureDir dir;
    HistoryModel history(dir / "history", Cleaner(dir / "Trash"));
    // Stats come from a function that returns default SystemStats.
    StatsModel stats([] { return SystemStats{}; });
    ContentView content(stats, &history);
    // The window owns the smart scan model; each view made for the screen only refers to it.
    SmartScanModel& model = content.smartScanModel();
    EXPECT_EQ(model.history(), nullptr) << "linked only when the main interface shows";
    content.resize(1080, 720);
    content.show();
    QCoreApplication::processEvents();
    // After the window is shown and the event loop has run, the model points at the window's
    // history.
    EXPECT_EQ(model.history(), &history);

    auto* first = qobject_cast<SmartScanView*>(content.detail());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(&first->model(), &model);
    // Leaving for the performance screen and coming back builds a new view, which must use the
    // same model.
    content.setSelection(Screen::performance());
    content.setSelection(Screen::smartScan());
    auto* second = qobject_cast<SmartScanView*>(content.detail());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(&second->model(), &model) << "the same model on every visit";

    // The screen's link moves the window's selection.
    second->reviewButton()->click();
    EXPECT_EQ(content.selection(), Screen::trash());
    // Drained before the history, stats and scratch folder are destroyed.
    test::drainPools();
}

} // namespace
} // namespace dravelyn
