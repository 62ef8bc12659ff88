// The Performance screen and its model: one task at a time, outcomes, Stop,
// the cards' states, keyboard use, and a fresh model on every visit.

#include "ShellTestSupport.h"
#include "ModuleScreenTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "AccessibilityTestSupport.h"
#include "PerformanceView.h"
#include "StatsModel.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace dravelyn {
namespace {

using Outcome = PerformanceModel::Outcome;
using Ok = PerformanceModel::Ok;
using Cancelled = PerformanceModel::Cancelled;
using Failed = PerformanceModel::Failed;

// Pumps the event loop in slices of up to 10 ms until the condition holds. The final processEvents
// call handles events that were posted together with the change before the caller goes on to check
// the state.
template <typename Condition> void spinUntil(Condition done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

// A runner whose tasks wait until the test lets them end, each with the
// outcome the test chose for it; a stopped task ends as cancelled.
class GatedRunner {
public:
    // The returned lambda captures this, so the gate must outlive every job its runner starts.
    // Each call counts itself, records the task's id and wakes any waiters. It then waits in 5 ms
    // slices rather than indefinitely, because cancellation is only seen by polling isCancelled.
    // The outcome is erased once it is taken, so a second run of the same id waits for a new
    // release.
    PerformanceModel::Runner runner()
    {
        return [this](const MaintenanceTask& task, const std::function<bool()>& isCancelled) -> Outcome {
            std::unique_lock lock(m_mutex);
            ++m_started;
            m_ids.push_back(task.id);
            m_changed.notify_all();
            while (!m_released.count(task.id)) {
                if (isCancelled())
                    return Cancelled{};
                m_changed.wait_for(lock, std::chrono::milliseconds(5));
            }
            Outcome outcome = m_released[task.id];
            m_released.erase(task.id);
            return outcome;
        };
    }
    // An outcome may be released before its task starts, and the runner then returns it at once.
    // Releasing the same id twice before it is taken keeps only the later outcome.
    void release(const QString& id, Outcome outcome)
    {
        std::lock_guard lock(m_mutex);
        m_released[id] = std::move(outcome);
        m_changed.notify_all();
    }
    // Read under the lock because the runner can update the count from another thread while the
    // test polls it.
    int started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Returns a copy, so the caller can compare it after the lock is dropped.
    std::vector<QString> ids()
    {
        std::lock_guard lock(m_mutex);
        return m_ids;
    }

private:
    // Guards every field below; the runner and the test's calls both take it.
    std::mutex m_mutex;
    // Notified on each start and each release; the runner also wakes on its own every 5 ms to poll
    // for cancellation.
    std::condition_variable m_changed;
    // Outcomes waiting to be taken, keyed by task id.
    std::map<QString, Outcome> m_released;
    // Ids in the order the runner received them, refused runs never appear here.
    std::vector<QString> m_ids;
    int m_started = 0;
};

// Builds a task whose title and subtitle are derived from its id, e.g. "dns" gives "Title dns" and
// "Subtitle dns", so each card differs. Admin defaults to true; the remaining values are fixed.
MaintenanceTask task(const char* id, bool admin = true)
{
    return {QString::fromLatin1(id), QStringLiteral("Title %1").arg(QLatin1String(id)),
            QStringLiteral("Subtitle %1").arg(QLatin1String(id)), QStringLiteral("network"), admin,
            QStringLiteral("true"), {}};
}

// Lets the task end with the given outcome and waits until the model reports nothing running,
// which is when the outcome has been written. The id must be the running task's id; otherwise the
// runner keeps waiting and so does this loop.
void finishTask(GatedRunner& gate, PerformanceModel& model, const QString& id, Outcome outcome)
{
    gate.release(id, std::move(outcome));
    spinUntil([&] { return !model.running(); });
}

// ---------------------------------------------------------------- model

TEST(PerformanceModel, OneTaskAtATime)
{
    GatedRunner gate;
    const auto model = PerformanceModel::make(gate.runner());
    int changes = 0;
    QObject::connect(model.get(), &PerformanceModel::changed, [&] { ++changes; });

    // run emits changed once as the task starts, so changes becomes 1.
    model->run(task("dns"));
    EXPECT_EQ(model->running(), QStringLiteral("dns"));
    EXPECT_EQ(changes, 1);
    // Both calls are refused while dns runs: running stays "dns" and no further change is emitted.
    model->run(task("fontcache")); // another task
    model->run(task("dns"));       // the same again
    EXPECT_EQ(model->running(), QStringLiteral("dns"));
    EXPECT_EQ(changes, 1);

    finishTask(gate, *model, QStringLiteral("dns"), Ok{});
    // The refused fontcache run never reached the runner; it was not queued for later either.
    EXPECT_EQ(gate.ids(), std::vector<QString>{QStringLiteral("dns")});
    EXPECT_EQ(model->outcome(QStringLiteral("dns")), Outcome(Ok{}));
    EXPECT_FALSE(model->outcome(QStringLiteral("fontcache")));
    // The second change comes from writing the dns outcome.
    EXPECT_EQ(changes, 2);

    // Free again: the next task runs.
    model->run(task("fontcache"));
    EXPECT_EQ(model->running(), QStringLiteral("fontcache"));
    finishTask(gate, *model, QStringLiteral("fontcache"), Failed{QStringLiteral("nope")});
    // Outcomes accumulate per task id, so both dns and fontcache are kept.
    EXPECT_EQ(model->outcomes().size(), 2u);
    EXPECT_EQ(model->outcome(QStringLiteral("fontcache")), Outcome(Failed{QStringLiteral("nope")}));
}

TEST(PerformanceModel, RunningAgainDropsTheOldOutcomeUntilTheNewOne)
{
    GatedRunner gate;
    const auto model = PerformanceModel::make(gate.runner());
    model->run(task("dns"));
    finishTask(gate, *model, QStringLiteral("dns"), Failed{QStringLiteral("first")});
    model->run(task("fontcache"));
    finishTask(gate, *model, QStringLiteral("fontcache"), Ok{});

    model->run(task("dns"));
    // Starting dns again drops its earlier Failed outcome at once, before the new outcome exists.
    EXPECT_FALSE(model->outcome(QStringLiteral("dns")));
    EXPECT_EQ(model->outcome(QStringLiteral("fontcache")), Outcome(Ok{})); // others stay
    finishTask(gate, *model, QStringLiteral("dns"), Cancelled{});
    EXPECT_EQ(model->outcome(QStringLiteral("dns")), Outcome(Cancelled{}));
}

TEST(PerformanceModel, StopCancelsTheRunningTask)
{
    GatedRunner gate;
    const auto model = PerformanceModel::make(gate.runner());
    // stop with nothing running changes nothing and leaves isStopping false.
    model->stop(); // nothing runs: nothing happens
    EXPECT_FALSE(model->isStopping());

    model->run(task("spotlight"));
    // Waits until the runner is actually inside the task, so the stop lands while it polls
    // isCancelled.
    spinUntil([&] { return gate.started() == 1; });
    int changes = 0;
    // Connected only now, so the count covers just the stop calls.
    QObject::connect(model.get(), &PerformanceModel::changed, [&] { ++changes; });
    model->stop();
    EXPECT_TRUE(model->isStopping());
    EXPECT_EQ(changes, 1);
    // A repeated stop while already stopping emits nothing.
    model->stop();
    EXPECT_EQ(changes, 1);
    spinUntil([&] { return !model->running(); });
    // Stopping ends when the cancelled outcome is written.
    EXPECT_FALSE(model->isStopping());
    EXPECT_EQ(model->outcome(QStringLiteral("spotlight")), Outcome(Cancelled{}));
}

TEST(PerformanceModel, ARunnerThatThrowsFailsGenerically)
{
    // The exception's own text is not shown; the outcome carries the generic failure message
    // instead.
    const auto model = PerformanceModel::make(
        [](const MaintenanceTask&, const std::function<bool()>&) -> Outcome { throw std::runtime_error("boom"); });
    model->run(task("dns"));
    spinUntil([&] { return !model->running(); });
    EXPECT_EQ(model->outcome(QStringLiteral("dns")), Outcome(Failed{S::perfFailedGeneric()}));
}

TEST(PerformanceModel, AJobKeepsItsModelUntilTheOutcomeIsWritten)
{
    GatedRunner gate;
    auto model = PerformanceModel::make(gate.runner());
    std::optional<Outcome> written;
    QThread* releasedOn = nullptr;
    PerformanceModel* raw = model.get();
    // The raw pointer is captured because the shared pointer is reset below, before the outcome
    // arrives.
    QObject::connect(raw, &PerformanceModel::changed, [&] { written = raw->outcome(QStringLiteral("dns")); });
    QObject::connect(raw, &QObject::destroyed, [&] { releasedOn = QThread::currentThread(); });
    model->run(task("dns"));
    const std::weak_ptr<PerformanceModel> weak = model;
    // Drops the test's only reference; the weak pointer shows that the running job still keeps the
    // model alive.
    model.reset(); // the screen is gone
    EXPECT_FALSE(weak.expired());

    gate.release(QStringLiteral("dns"), Ok{});
    spinUntil([&] { return weak.expired(); });
    EXPECT_EQ(written, Outcome(Ok{}));
    // The last reference is released on the application's main thread, not on the thread that ran
    // the task.
    EXPECT_EQ(releasedOn, QCoreApplication::instance()->thread());
}

TEST(PerformanceModel, RunsCommandsThroughTheShell)
{
    // Without a runner argument the model runs each task's command through the shell.
    const auto model = PerformanceModel::make();
    MaintenanceTask failing = task("dns", false);
    // The command prints one line and exits with 9. The printed text, including its newline,
    // becomes the failure's output.
    failing.command = QStringLiteral("echo 'shell said no'; exit 9");
    model->run(failing);
    spinUntil([&] { return !model->running(); });
    EXPECT_EQ(model->outcome(QStringLiteral("dns")),
              Outcome(Failed{S::perfFailedWithOutput(), QStringLiteral("shell said no\n")}));

    MaintenanceTask endless = task("fontcache", false);
    endless.command = QStringLiteral("sleep 100000");
    model->run(endless);
    // Stop comes straight after run, without waiting for the process to start. It still ends as
    // cancelled instead of waiting out the sleep.
    model->stop();
    spinUntil([&] { return !model->running(); });
    EXPECT_EQ(model->outcome(QStringLiteral("fontcache")), Outcome(Cancelled{}));
}

// ---------------------------------------------------------------- screen

class PerformanceViewTest : public testing::Test {
protected:
    // Members are initialised in declaration order, so gate exists before model takes its runner,
    // and view is destroyed before model and gate.
    PerformanceViewTest()
        : model(PerformanceModel::make(gate.runner())),
          view(model, {task("ram"), task("dns"), task("fontcache", false)})
    {
        // The view is shown so that isVisible reflects each widget's own state; a widget in a
        // hidden window always reports false.
        view.resize(860, 900);
        view.show();
    }

    // A missing id throws, so a mistyped id fails the test instead of reading a bad reference.
    const PerformanceView::Card& card(const char* id) const
    {
        for (const PerformanceView::Card& c : view.cards())
            if (c.id == QLatin1String(id))
                return c;
        throw std::runtime_error("no card");
    }
    // The idle look is a visible, enabled Run button and no spinner.
    bool idleLook(const char* id) const
    {
        const auto& c = card(id);
        return c.run->isVisible() && c.run->isEnabled() && !c.spinner->isVisible();
    }

    GatedRunner gate;
    std::shared_ptr<PerformanceModel> model;
    PerformanceView view;
};

TEST_F(PerformanceViewTest, IdleShowsEveryTaskWithItsRunButton)
{
    ASSERT_EQ(view.cards().size(), 3u);
    const char* ids[] = {"ram", "dns", "fontcache"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(ids[i]);
        // Cards keep the order of the task list handed to the view.
        EXPECT_EQ(view.cards()[i].id, QLatin1String(ids[i]));
        EXPECT_TRUE(idleLook(ids[i]));
        EXPECT_EQ(view.cards()[i].run->text(), S::perfRun());
        EXPECT_FALSE(view.cards()[i].outcomeLine->isVisible());
        EXPECT_FALSE(view.cards()[i].card->highlighted());
    }
}

TEST_F(PerformanceViewTest, WhileATaskRunsOnlyItsCardShowsTheSpinner)
{
    // ram first fails, so a different card's outcome line can be checked while dns runs.
    card("ram").run->click();
    finishTask(gate, *model, QStringLiteral("ram"), Failed{QStringLiteral("no purge here\n")});

    card("dns").run->click();
    EXPECT_EQ(model->running(), QStringLiteral("dns"));
    EXPECT_TRUE(card("dns").spinner->isVisible());
    EXPECT_FALSE(card("dns").run->isVisible());
    EXPECT_FALSE(card("dns").outcomeLine->isVisible());
    EXPECT_TRUE(card("dns").stop->isEnabled());
    for (const char* other : {"ram", "fontcache"}) {
        EXPECT_TRUE(card(other).run->isVisible());
        // Other cards keep their Run button in view but disabled while a task runs.
        EXPECT_FALSE(card(other).run->isEnabled());
        EXPECT_FALSE(card(other).spinner->isVisible());
    }
    EXPECT_TRUE(card("ram").outcomeLine->isVisible()); // another task's outcome stays

    // A disabled button does nothing, and the model would refuse anyway.
    card("fontcache").run->click();
    EXPECT_EQ(model->running(), QStringLiteral("dns"));

    finishTask(gate, *model, QStringLiteral("dns"), Ok{});
    for (const char* id : {"ram", "dns", "fontcache"})
        EXPECT_TRUE(idleLook(id)) << id;
    // Only ram and dns reached the runner; the click on the disabled fontcache button started
    // nothing.
    EXPECT_EQ(gate.ids(), (std::vector<QString>{QStringLiteral("ram"), QStringLiteral("dns")}));
}

TEST_F(PerformanceViewTest, OutcomeLines)
{
    const QString longText = QStringLiteral("line one of the failure\nline two of the failure\nline three\nline four "
                                            "with a great many words that could never fit on the card at all\n");
    const QString said = S::perfFailedWithOutput();
    struct Case {
        const char* name;
        Outcome outcome;
        QString text;
        const char* symbol;
        int lines;
        QString detail; // what the command printed, below the sentence
        int detailLines;
    };
    // The cases run one after another on the same dns card. The last one checks that an Ok after a
    // failure clears the earlier detail.
    const std::vector<Case> cases = {
        {"done", Ok{}, S::perfDone(), "checkmark.circle.fill", 1, {}, 0},
        {"done, saying what", Ok{S::perfSnapshotsThinned(2) + " " + S::perfSnapshotsLeftAlone(1)},
         S::perfSnapshotsThinned(2) + " " + S::perfSnapshotsLeftAlone(1), "checkmark.circle.fill", 2, {}, 0},
        {"cancelled", Cancelled{}, S::perfCancelled(), "xmark.circle", 1, {}, 0},
        {"failed", Failed{said, QStringLiteral("sh: 1: purge: not found\n")}, said, "exclamationmark.triangle.fill",
         1, QStringLiteral("sh: 1: purge: not found"), 1},
        {"failed silently", Failed{S::perfFailedGeneric()}, S::perfFailedGeneric(), "exclamationmark.triangle.fill", 1,
         {}, 0},
        {"failed printing only blanks", Failed{said, QStringLiteral(" \n")}, said, "exclamationmark.triangle.fill", 1,
         {}, 0},
        {"failed at length", Failed{said, longText}, said, "exclamationmark.triangle.fill", 1, longText.chopped(1), 3},
        {"done after a failure", Ok{}, S::perfDone(), "checkmark.circle.fill", 1, {}, 0},
    };
    // The height of the first case's one-line outcome becomes the unit that every later height is
    // measured against.
    int oneLine = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card("dns").run->click();
        finishTask(gate, *model, QStringLiteral("dns"), c.outcome);
        const auto& dns = card("dns");
        ASSERT_TRUE(dns.outcomeLine->isVisible());
        EXPECT_EQ(view.outcomeText(QStringLiteral("dns")), c.text);
        // A screen reader reads the whole outcome, however many lines show.
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(dns.outcomeText);
        EXPECT_EQ(line->role(), QAccessible::StaticText);
        EXPECT_EQ(line->text(QAccessible::Name), c.text);
        EXPECT_EQ(dns.outcomeSymbol->name(), QLatin1String(c.symbol));
        if (!oneLine)
            oneLine = dns.outcomeText->height();
        // Guards against a unit that is shorter than one line of the text's font.
        EXPECT_GE(oneLine, dns.outcomeText->fontMetrics().lineSpacing());
        // For example, the two-sentence snapshots message is expected to be exactly two units
        // tall.
        EXPECT_EQ(dns.outcomeText->height(), c.lines * oneLine);
        // The output, read whole by a screen reader, shows up to three lines.
        EXPECT_EQ(view.outcomeDetail(QStringLiteral("dns")), c.detail);
        EXPECT_EQ(dns.outcomeDetail->isVisible(), c.detailLines > 0);
        if (c.detailLines > 0) {
            EXPECT_EQ(QAccessible::queryAccessibleInterface(dns.outcomeDetail)->text(QAccessible::Name), c.detail);
            EXPECT_EQ(dns.outcomeDetail->height(), c.detailLines * oneLine);
        }
    }
}

TEST_F(PerformanceViewTest, StopButtonAsksOnceAndTheCardShowsCancelled)
{
    card("ram").run->click();
    // Waits for the runner to start, so Stop acts on a task that is really in progress.
    spinUntil([&] { return gate.started() == 1; });
    ASSERT_TRUE(card("ram").stop->isVisible());
    EXPECT_EQ(card("ram").stop->text(), S::actionStop());
    card("ram").stop->click();
    EXPECT_TRUE(model->isStopping());
    // Stop is disabled once pressed, so it can be asked only once.
    EXPECT_FALSE(card("ram").stop->isEnabled());
    spinUntil([&] { return !model->running(); });
    EXPECT_EQ(view.outcomeText(QStringLiteral("ram")), S::perfCancelled());
    EXPECT_TRUE(idleLook("ram"));
}

TEST_F(PerformanceViewTest, KeyboardReachesEachRunButtonAndRunsIt)
{
    // The window must be active for setFocus and the Tab key events to move focus.
    QApplication::setActiveWindow(&view);
    card("ram").run->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(card("ram").run->hasFocus());
    for (const char* next : {"dns", "fontcache"}) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Tab is sent to whichever widget has focus now, so each step moves on from the previous
        // card.
        QCoreApplication::sendEvent(QApplication::focusWidget(), &tab);
        EXPECT_TRUE(card(next).run->hasFocus()) << next;
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // A space press and release on a focused push button clicks it.
    QCoreApplication::sendEvent(card("fontcache").run, &press);
    QCoreApplication::sendEvent(card("fontcache").run, &release);
    EXPECT_EQ(model->running(), QStringLiteral("fontcache"));
    // The keyboard stays on the card: on Stop while it runs, on Run after.
    EXPECT_TRUE(card("fontcache").stop->hasFocus());
    finishTask(gate, *model, QStringLiteral("fontcache"), Ok{});
    EXPECT_TRUE(card("fontcache").run->hasFocus());
}

TEST_F(PerformanceViewTest, TheScreenMakesItsOwnModelShowingTheTasksOfferedHere)
{
    // A default-built view makes its own model and task list instead of taking them.
    PerformanceView own;
    // The tasks that need the system bus's answer come once it has landed.
    ASSERT_TRUE(test::waitUntil([&] { return !own.isFindingTasks(); }));
    // Cards match Maintenance::tasks() in count and order once the search has finished.
    ASSERT_EQ(own.cards().size(), Maintenance::tasks().size());
    for (std::size_t i = 0; i < own.cards().size(); ++i)
        EXPECT_EQ(own.cards()[i].id, Maintenance::tasks()[i].id);
    EXPECT_FALSE(own.model().running());
    EXPECT_TRUE(own.model().outcomes().empty());
}

// The real table's cards with each kind of outcome, a missing program among
// them; with DRAVELYN_SAVE_GRABS set the picture is saved to be looked at.
TEST(PerformanceScreenLook, TheTasksWithTheirOutcomes)
{
    GatedRunner gate;
    const auto model = PerformanceModel::make(gate.runner());
    // allTasks supplies the full table here, rather than the tasks offered on this machine.
    const std::vector<MaintenanceTask> tasks = Maintenance::allTasks();
    PerformanceView view(model, tasks);
    view.resize(860, 1180);
    view.show();
    const QString missing = S::perfProgramMissing(QStringLiteral("localsearch"));
    const std::vector<std::pair<QString, Outcome>> runs = {
        {QStringLiteral("ram"), Cancelled{}},
        {QStringLiteral("dns"), Ok{}},
        {QStringLiteral("spotlight"), Failed{missing}},
        {QStringLiteral("tmsnapshots"), Failed{S::perfFailedWithOutput(), QStringLiteral("Unknown config.\n")}},
    };
    // Each task is run and finished in turn, since the model takes one task at a time.
    for (const auto& [id, outcome] : runs) {
        // Finds the table entry for the id; an id missing from the table starts nothing.
        for (const MaintenanceTask& task : tasks)
            if (task.id == id)
                model->run(task);
        finishTask(gate, *model, id, outcome);
    }
    EXPECT_EQ(view.outcomeText(QStringLiteral("spotlight")), missing);
    EXPECT_EQ(view.outcomeText(QStringLiteral("dns")), S::perfDone());
    EXPECT_EQ(view.outcomeText(QStringLiteral("tmsnapshots")), S::perfFailedWithOutput());
    EXPECT_EQ(view.outcomeDetail(QStringLiteral("tmsnapshots")), QStringLiteral("Unknown config."));
    // Saves the picture under the name "performance".
    test::saveGrab(view, "performance");
}

TEST(PerformanceRouting, EachVisitGetsAFreshModel)
{
    // Defaults changed here are scoped to this test.
    test::ScopedDefaults defaults;
    defaults->setInteger(AppConsent::versionKey, 1);
    // The stats source returns empty stats, so the content view can be built without the system.
    StatsModel stats([] { return SystemStats{}; });
    ContentView content(stats, nullptr);
    content.setSelection(Screen::performance());
    auto* first = qobject_cast<PerformanceView*>(content.detail());
    ASSERT_NE(first, nullptr);
    // Only the address is kept for comparison, because the first view may be gone after navigating
    // away.
    const PerformanceModel* firstModel = &first->model();
    content.setSelection(Screen::dashboard());
    content.setSelection(Screen::performance());
    auto* second = qobject_cast<PerformanceView*>(content.detail());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // Different model addresses show that the second visit built its own model rather than reusing
    // the first.
    EXPECT_NE(&second->model(), firstModel);
}

} // namespace
} // namespace dravelyn
