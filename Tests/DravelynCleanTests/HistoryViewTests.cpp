// The history screen: rows, the freed total, put-back with its messages and
// its guard against a second run of one record, and Clear history.

#include "ModuleScreenTestSupport.h"
#include "TrashTestSupport.h"

#include "DashboardView.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "ListRows.h"
#include "RemindersManager.h"
#include "StatsModel.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/WorkPools.h"

#include "AccessibilityTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::existsHere;
using test::processUntil;

constexpr int DateRole = HistoryView::DateRole;
constexpr int CountRole = HistoryView::CountRole;
constexpr int CanPutBackRole = HistoryView::CanPutBackRole;
constexpr int RestoringRole = HistoryView::RestoringRole;

// Keeps every thread of the compute pool busy until released, so that work
// started meanwhile waits in the queue: a put-back then stays in flight for
// as long as a test needs.
class PoolHold {
public:
    PoolHold() : m_count(computePool().maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i)
            (void)QtConcurrent::run(&computePool(), [started = m_started, gate = m_gate] {
                started->release();
                gate->acquire();
            });
        m_started->acquire(m_count);
    }
    ~PoolHold() { release(); }
    void release()
    {
        m_gate->release(m_count);
        m_count = 0;
    }

private:
    int m_count;
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
};

class HistoryViewTest : public testing::Test {
protected:
    HistoryViewTest()
    {
        EXPECT_FALSE(Cleaner::isProtected(fixture.path()));
        history.waitUntilLoaded();
    }

    test::FixtureDir fixture;
    fs::path trash = fixture / "data" / "Trash";
    HistoryModel history{fixture / "history", Cleaner(trash)};

    // A module cleanup of `count` files moved to the Trash for real.
    std::vector<fs::path> cleanup(const QString& key, int count)
    {
        std::vector<CleanableItem> items;
        std::vector<fs::path> originals;
        for (int i = 0; i < count; ++i) {
            const fs::path file = fixture / key.toStdString() / ("file" + std::to_string(i));
            test::writeFile(file, 1000 * std::size_t(i + 1));
            originals.push_back(file);
            items.emplace_back(QUuid::createUuid(), file, 0, ScanCategory::largeFile, true, std::nullopt,
                               std::nullopt, false, std::vector<fs::path>{});
        }
        QFuture<CleanResult> run = Cleaner(trash).clean(items, {});
        run.waitForFinished();
        const CleanResult result = run.result();
        EXPECT_EQ(result.removedItems, count);
        history.addRecord(key, key, result);
        return originals;
    }

    void emptied(qint64 items, qint64 bytes)
    {
        CleanResult result;
        result.removedItems = items;
        result.reclaimedBytes = bytes;
        history.addRecord(S::trashHistoryLabel(), CleanupRecord::emptyTrashKey(), result);
    }

    std::unique_ptr<HistoryView> shownView()
    {
        auto view = std::make_unique<HistoryView>(history);
        view->resize(820, 600);
        view->show();
        return view;
    }

    QModelIndex row(HistoryView& view, int index) { return view.list()->model()->index(index, 0); }
};

TEST_F(HistoryViewTest, AnEmptyHistory)
{
    auto view = shownView();
    EXPECT_NE(view->currentContent(), view->list());
    EXPECT_FALSE(view->clearButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->messageLabel()->isVisibleTo(view.get()));
    EXPECT_EQ(view->totalLabel()->text(), S::historyTotalReclaimed(ByteFormatter::string(0)));
    QStringList texts;
    for (QLabel* label : view->currentContent()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts, (QStringList{S::historyEmptyTitle(), S::historyEmptySubtitle()}));
}

// Opened before the file's read is over, the screen shows itself at once,
// as a list and not as an empty history, and fills in when the read lands.
TEST_F(HistoryViewTest, AScreenShownBeforeTheReadFillsInAfter)
{
    cleanup(QStringLiteral("largeFiles"), 2);
    emptied(3, 4096);
    history.waitUntilSaved();

    HistoryModel fresh(fixture / "history", Cleaner(trash));
    HistoryView view(fresh);
    view.resize(820, 600);
    view.show();
    // Only the main thread takes the read in, and it has not come back to its
    // events since the model started it.
    ASSERT_FALSE(fresh.isLoaded());
    EXPECT_EQ(view.list()->model()->rowCount(), 0);
    EXPECT_EQ(view.currentContent(), view.list());
    EXPECT_FALSE(view.clearButton()->isVisibleTo(&view));

    ASSERT_TRUE(processUntil([&] { return view.list()->model()->rowCount() == 2; }));
    EXPECT_TRUE(fresh.isLoaded());
    EXPECT_EQ(view.currentContent(), view.list());
    EXPECT_TRUE(view.clearButton()->isVisibleTo(&view));
    EXPECT_EQ(view.totalLabel()->text(), S::historyTotalReclaimed(ByteFormatter::string(4096)));
    EXPECT_EQ(row(view, 0).data(Qt::DisplayRole).toString(), S::trashHistoryLabel());
    // The look into the Trash follows the read.
    ASSERT_TRUE(processUntil([&] { return !row(view, 0).data(CanPutBackRole).toBool()
                                          && row(view, 1).data(CanPutBackRole).toBool(); }));
}

TEST_F(HistoryViewTest, TheTotalCountsOnlyWhatWasDeletedForGood)
{
    auto view = shownView();
    cleanup(QStringLiteral("largeFiles"), 2);
    EXPECT_EQ(view->totalLabel()->text(), S::historyTotalReclaimed(ByteFormatter::string(0)));
    emptied(4, 2500000);
    emptied(1, 500000);
    EXPECT_EQ(view->totalLabel()->text(), S::historyTotalReclaimed(ByteFormatter::string(3000000)));
    EXPECT_EQ(view->currentContent(), view->list());
    EXPECT_TRUE(view->clearButton()->isVisibleTo(view.get()));
}

TEST_F(HistoryViewTest, RowsNewestFirst)
{
    cleanup(QStringLiteral("screenshots"), 1);
    emptied(0, 0); // never recorded: nothing was removed
    emptied(2, 4096);
    history.addRecord(QStringLiteral("Something else"), std::nullopt, [] {
        CleanResult result;
        result.removedItems = 1;
        result.restorable = {TrashedEntry("/nowhere/a", "/nowhere/Trash/files/a")};
        return result;
    }());
    auto view = shownView();
    ASSERT_EQ(view->list()->model()->rowCount(), 3);

    struct Expected {
        QString name;
        QString count;
        bool canPutBack;
    };
    const Expected expected[] = {
        {QStringLiteral("Something else"), S::countItemsSize(1, ByteFormatter::string(0)), true},
        {S::trashHistoryLabel(), S::countItemsSize(2, ByteFormatter::string(4096)), false},
        {title(ModuleKind::screenshots),
         S::countItemsSize(1, ByteFormatter::string(history.records()[2].reclaimedBytes)), true},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QModelIndex index = row(*view, i);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), expected[i].name);
        EXPECT_EQ(index.data(CountRole).toString(), expected[i].count);
        EXPECT_EQ(index.data(CanPutBackRole).toBool(), expected[i].canPutBack);
        // Medium date and short time of the region.
        EXPECT_EQ(index.data(DateRole).toString(),
                  DateText::format(history.records()[std::size_t(i)].date, DateText::Style::abbreviated,
                                   DateText::Style::shortened));
        EXPECT_FALSE(index.data(RestoringRole).toBool());
    }
    // A record of emptying the Trash has nothing to put back.
    view->putBack(1);
    EXPECT_FALSE(history.isRestoring(history.records()[1].id));
    EXPECT_FALSE(view->message());
}

TEST_F(HistoryViewTest, PuttingEverythingBackDropsTheRecord)
{
    const std::vector<fs::path> originals = cleanup(QStringLiteral("largeFiles"), 3);
    emptied(1, 100);
    auto view = shownView();
    PoolHold hold; // the put-back waits until the row was seen in flight
    view->putBack(1);
    EXPECT_TRUE(history.isRestoring(history.records()[1].id));
    EXPECT_TRUE(row(*view, 1).data(RestoringRole).toBool());
    hold.release();
    processUntil([&] { return view->message().has_value(); });
    EXPECT_EQ(*view->message(), S::historyPutBackDone(3));
    EXPECT_EQ(view->messageLabel()->text(), S::historyPutBackDone(3));
    EXPECT_TRUE(view->messageLabel()->isVisibleTo(view.get()));
    ASSERT_EQ(history.records().size(), 1u);
    EXPECT_EQ(history.records()[0].moduleKey, CleanupRecord::emptyTrashKey());
    for (const fs::path& file : originals)
        EXPECT_TRUE(existsHere(file)) << file;
}

TEST_F(HistoryViewTest, APartialPutBackKeepsWhatIsLeftAndSaysWhy)
{
    const std::vector<fs::path> originals = cleanup(QStringLiteral("largeFiles"), 5);
    const std::vector<TrashedEntry> entries = history.records()[0].entries;
    fs::remove(entries[1].trashed);
    // Something new where the fourth file was: it stays in the Trash.
    test::writeFile(originals[3], 10);
    auto view = shownView();
    view->putBack(0);
    processUntil([&] { return view->message().has_value(); });
    EXPECT_EQ(*view->message(), S::historyPutBackPartial(3, 2));
    ASSERT_EQ(history.records().size(), 1u);
    EXPECT_EQ(history.records()[0].entries, (std::vector<TrashedEntry>{entries[1], entries[3]}));

    // Each entry that stayed says why, under the outcome line.
    QListView* failures = view->failuresList();
    EXPECT_TRUE(failures->isVisibleTo(view.get()));
    ASSERT_EQ(failures->model()->rowCount(), 2);
    QStringList names;
    for (int i = 0; i < 2; ++i)
        names << failures->model()->index(i, 0).data().toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("file1"), QStringLiteral("file3")}));
    EXPECT_EQ(failures->model()->index(0, 0).data(ListRows::DetailRole).toString(), S::restoreGoneFromTrash());
    EXPECT_FALSE(failures->model()->index(1, 0).data(ListRows::DetailRole).toString().isEmpty());
    test::saveGrab(*view, "history-put-back-failures");

    // The outcome beside the header never widens the screen past what the
    // smallest window leaves it beside the sidebar, in either language, even
    // with the longest words the freed total can show.
    const int room = 940 - 248;
    EXPECT_LE(view->minimumSizeHint().width(), room);
    const QString message = view->messageLabel()->text();
    const QString total = view->totalLabel()->text();
    for (const S::Language language : {S::Language::English, S::Language::Spanish}) {
        view->messageLabel()->setText(S::historyPutBackPartial(language, 99999, 99999));
        view->totalLabel()->setText(S::text(language, "historyFolderSilent"));
        QCoreApplication::processEvents();
        EXPECT_LE(view->minimumSizeHint().width(), room) << int(language);
        view->resize(room, 600);
        test::saveGrab(*view, language == S::Language::English ? "history-narrow-words-english" : "history-narrow-words-spanish");
    }
    view->resize(820, 600);
    view->messageLabel()->setText(message);
    view->totalLabel()->setText(total);

    // One entry is still in the Trash: another try is offered.
    processUntil([&] { return !history.isRestoring(history.records()[0].id); });
    test::processUntil([&] { return row(*view, 0).data(CanPutBackRole).toBool(); });
    EXPECT_TRUE(history.canPutBack(history.records()[0]));
    const QString before = *view->message();
    fs::remove(originals[3]);
    view->putBack(0);
    processUntil([&] { return view->message().has_value() && *view->message() != before; });
    EXPECT_EQ(*view->message(), S::historyPutBackPartial(1, 1));
    EXPECT_TRUE(existsHere(originals[3]));
    EXPECT_EQ(failures->model()->rowCount(), 1);

    // Nothing of the record is left in the Trash: Put Back goes grey and
    // does nothing.
    processUntil([&] { return !row(*view, 0).data(CanPutBackRole).toBool(); });
    EXPECT_FALSE(history.canPutBack(history.records()[0]));
    test::saveGrab(*view, "history-nothing-left");
    view->putBack(0);
    EXPECT_FALSE(history.isRestoring(history.records()[0].id));
}

// Put Back is offered while at least one entry of the record is still in
// the Trash.
TEST_F(HistoryViewTest, PutBackFollowsWhatIsStillInTheTrash)
{
    struct Case {
        const char* name;
        std::vector<int> removed; // entries of 3 emptied from the Trash
        bool offered;
    };
    const Case cases[] = {
        {"all in the Trash", {}, true},
        {"some emptied", {0, 2}, true},
        {"all emptied", {0, 1, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history.clear();
        cleanup(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')), 3);
        const std::vector<TrashedEntry> entries = history.records()[0].entries;
        for (int index : c.removed)
            fs::remove(entries[std::size_t(index)].trashed);
        auto view = shownView(); // showing the screen looks into the Trash
        processUntil([&] { return row(*view, 0).data(CanPutBackRole).toBool() == c.offered; });
        EXPECT_EQ(history.canPutBack(history.records()[0]), c.offered);
    }
    // A record of emptying the Trash has nothing to put back.
    emptied(2, 100);
    auto view = shownView();
    EXPECT_FALSE(row(*view, 0).data(CanPutBackRole).toBool());
}

TEST_F(HistoryViewTest, NeverTwoPutBacksOfOneRecord)
{
    const std::vector<fs::path> originals = cleanup(QStringLiteral("largeFiles"), 4);
    const CleanupRecord record = history.records()[0];
    int changes = 0;
    QObject::connect(&history, &HistoryModel::restoringChanged, [&] { ++changes; });

    PoolHold hold;
    QFuture<RestoreResult> first = history.restore(record);
    QFuture<RestoreResult> second = history.restore(record);
    EXPECT_TRUE(history.isRestoring(record.id));
    hold.release();
    processUntil([&] { return first.isFinished() && second.isFinished(); });
    // Had a second run started, it would have found every entry gone.
    EXPECT_EQ(first.result().restored, 4);
    EXPECT_TRUE(first.result().failures.empty());
    EXPECT_EQ(second.result().restored, 4);
    EXPECT_TRUE(second.result().failures.empty());
    EXPECT_FALSE(history.isRestoring(record.id));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(history.records().empty());
}

TEST_F(HistoryViewTest, TheGuardHoldsAcrossScreensAndOtherRecordsStayFree)
{
    cleanup(QStringLiteral("largeFiles"), 3);
    cleanup(QStringLiteral("screenshots"), 2);
    auto view = shownView();
    PoolHold hold;
    view->putBack(1);
    // Leaving the screen keeps the run going; the next screen shows it.
    view.reset();
    auto again = shownView();
    EXPECT_TRUE(row(*again, 1).data(RestoringRole).toBool());
    again->putBack(1); // ignored while it runs
    EXPECT_FALSE(again->message());
    // Another record can be put back meanwhile.
    again->putBack(0);
    EXPECT_TRUE(history.isRestoring(history.records()[0].id));
    EXPECT_TRUE(history.isRestoring(history.records()[1].id));
    hold.release();
    processUntil([&] { return history.records().empty(); });
    processUntil([&] { return again->message().has_value(); });
    EXPECT_EQ(*again->message(), S::historyPutBackDone(2));
}

// By the keyboard: a record takes no key; Tab goes on from it to its Put
// Back button, whose Return puts it back, and Shift+Tab comes back; a
// record with nothing to put back has no button stop. When the last record
// goes, the keyboard lands on the empty state, where a reader hears it.
TEST_F(HistoryViewTest, TheKeyboardPutsBackFromTheButtonOnly)
{
    cleanup(QStringLiteral("largeFiles"), 2);
    emptied(1, 100);
    auto view = shownView();
    QApplication::setActiveWindow(view.get());
    processUntil([&] { return row(*view, 1).data(CanPutBackRole).isValid(); });
    QListView* list = view->list();
    list->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(list->hasFocus());
    QAccessibleInterface* records = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(records, nullptr);
    auto send = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(list, &press);
        QCoreApplication::processEvents();
    };
    auto buttonOf = [&](int index) { return records->child(index)->child(0); };

    // The newest record: Trash emptied for good, nothing to put back. No
    // key puts anything back, and Tab leaves the list.
    list->setCurrentIndex(row(*view, 0));
    ASSERT_EQ(history.records()[0].moduleKey, CleanupRecord::emptyTrashKey());
    EXPECT_FALSE(buttonOf(0)->state().focusable);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        send(key);
    EXPECT_FALSE(view->message());
    send(Qt::Key_Tab);
    EXPECT_FALSE(list->hasFocus());
    EXPECT_FALSE(buttonOf(0)->state().focused);

    // The cleanup: Return on the record does nothing; Tab reaches its
    // button, Shift+Tab comes back, Tab again and Return puts it back.
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(row(*view, 1));
    QCoreApplication::processEvents();
    send(Qt::Key_Return);
    EXPECT_FALSE(history.isRestoring(history.records()[1].id));
    EXPECT_FALSE(view->message());
    EXPECT_TRUE(buttonOf(1)->state().focusable);
    send(Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_TRUE(buttonOf(1)->state().focused);
    EXPECT_FALSE(records->child(1)->state().focused);
    EXPECT_EQ(records->focusChild(), buttonOf(1));
    send(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_FALSE(buttonOf(1)->state().focused);
    EXPECT_TRUE(records->child(1)->state().focused);
    send(Qt::Key_Tab);
    EXPECT_TRUE(buttonOf(1)->state().focused);
    test::saveGrab(view.get(), QStringLiteral("history-put-back-focused"));
    send(Qt::Key_Return);
    processUntil([&] { return view->message().has_value(); });
    EXPECT_EQ(*view->message(), S::historyPutBackDone(2));
    ASSERT_EQ(history.records().size(), 1u);
    // The keyboard is back on a record, the one left.
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->currentIndex().row(), 0);

    // The last record goes from under the keyboard.
    history.clear();
    processUntil([&] { return view->currentContent() != list; });
    EXPECT_TRUE(view->emptyTitle()->hasFocus());
    test::saveGrab(view.get(), QStringLiteral("history-empty-focused"));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(view->emptyTitle())->state().focused);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view->emptyTitle())->text(QAccessible::Name),
              S::historyEmptyTitle());
}

TEST_F(HistoryViewTest, ClearingAsksFirstAndCountsEveryRecord)
{
    cleanup(QStringLiteral("largeFiles"), 1);
    emptied(3, 100);
    auto view = shownView();
    view->clearButton()->click();
    ASSERT_TRUE(view->confirmClear()->value());
    const QList<QLabel*> labels = view->confirmClearView()->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), S::historyClearConfirmTitle());
    EXPECT_EQ(labels[1]->text(), S::historyClearConfirmMessage(2));
    EXPECT_EQ(view->confirmClearView()->confirmButton()->text(), S::historyClearLog());

    view->confirmClearView()->cancelButton()->click();
    EXPECT_FALSE(view->confirmClear()->value());
    EXPECT_EQ(history.records().size(), 2u);

    view->clearButton()->click();
    view->confirmClearView()->confirmButton()->click();
    EXPECT_TRUE(history.records().empty());
    EXPECT_NE(view->currentContent(), view->list());
    EXPECT_FALSE(view->clearButton()->isVisibleTo(view.get()));
    history.waitUntilSaved();
    EXPECT_EQ(test::readBytes(history.fileURL()).find("largeFiles"), std::string::npos);
}

class NoScheduler : public NotificationScheduler {
public:
    void removePending(const QString&) override {}
    void add(const CalendarNotice&) override {}
};

// The dashboard and the History screen asked for at once, before a long
// history's read lands: neither shows a value it does not know yet. The
// reminder and the freed total say the history is being read, a screen
// reader hears the list as busy, and Put Back says nothing either way until
// the Trash has been looked into; then each shows the right value.
TEST_F(HistoryViewTest, NoValueIsShownBeforeItIsKnown)
{
    const fs::path file = fixture / "moved" / "a.txt";
    test::writeFile(file, 100);
    const CleanResult cleaned = Cleaner(trash)
                                    .clean({CleanableItem(QUuid::createUuid(), file, 0, ScanCategory::largeFile, true,
                                                          std::nullopt, std::nullopt, false, {})},
                                           {})
                                    .result();
    ASSERT_EQ(cleaned.restorable.size(), 1u);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const fs::path folder = fixture / "long history";
    test::writeText(folder / "history.json",
                    encodeHistory({
                                      CleanupRecord(QUuid::createUuid(), now.addDays(-3).addSecs(-3600),
                                                    QStringLiteral("Moved"), QStringLiteral("largeFiles"), 1, 100,
                                                    cleaned.restorable),
                                      CleanupRecord(QUuid::createUuid(), now.addDays(-4), QStringLiteral("Gone"),
                                                    QStringLiteral("screenshots"), 1, 100,
                                                    {TrashedEntry("/nowhere/a", "/nowhere/Trash/files/a")}),
                                      CleanupRecord(QUuid::createUuid(), now.addDays(-5), S::trashHistoryLabel(),
                                                    CleanupRecord::emptyTrashKey(), 2, 5000000, {}),
                                  })
                        .toStdString());

    // The read and the look into the Trash wait until the test lets them go
    // (or a minute has passed).
    auto readGate = std::make_shared<QSemaphore>();
    auto lookGate = std::make_shared<QSemaphore>();
    HistoryModel::Options options;
    options.beforeRead = [readGate] { readGate->tryAcquire(1, 60000); };
    options.beforeTrashLook = [lookGate] { lookGate->tryAcquire(1, 60000); };
    HistoryModel slow(folder, Cleaner(trash), options);
    StatsModel stats{[] { return SystemStats{}; }};
    DashboardServices services;
    services.applications = [] { return std::vector<RunningApplication>{}; };
    services.ownPid = 1;
    services.scheduler = std::make_shared<NoScheduler>();
    DashboardView dashboard(stats, &slow, [](const Screen&) {}, services);
    HistoryView screen(slow);
    screen.resize(820, 600);
    screen.show();
    QCoreApplication::processEvents();

    const QLabel* reminder = dashboard.remindersCard()->statusLine();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(screen.list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(reminder->text(), S::historyLoading());
    EXPECT_EQ(screen.totalLabel()->text(), S::historyLoading());
    EXPECT_TRUE(list->state().busy);
    EXPECT_EQ(list->text(QAccessible::Description), S::historyLoading());
    EXPECT_EQ(screen.currentContent(), screen.list());

    // The read lands; the look into the Trash that follows it is held back.
    readGate->release();
    ASSERT_TRUE(processUntil([&] { return screen.list()->model()->rowCount() == 3; }));
    EXPECT_EQ(reminder->text(), S::reminderLastDaysAgo(3));
    EXPECT_EQ(screen.totalLabel()->text(), S::historyTotalReclaimed(ByteFormatter::string(5000000)));
    EXPECT_FALSE(list->state().busy);
    EXPECT_TRUE(list->text(QAccessible::Description).isEmpty());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(row(screen, i).data(CanPutBackRole).isValid());
        ASSERT_EQ(list->child(i)->childCount(), 1);
        EXPECT_TRUE(list->child(i)->child(0)->state().busy);
        EXPECT_TRUE(list->child(i)->child(0)->state().disabled);
    }
    // Emptying the Trash never has anything to put back.
    EXPECT_EQ(row(screen, 2).data(CanPutBackRole), QVariant(false));
    screen.putBack(1);
    EXPECT_FALSE(slow.isRestoring(slow.records()[1].id));

    // Every look asked for meanwhile may pass.
    lookGate->release(1000);
    ASSERT_TRUE(processUntil([&] { return row(screen, 0).data(CanPutBackRole).isValid(); }));
    EXPECT_EQ(row(screen, 0).data(CanPutBackRole), QVariant(true));
    EXPECT_EQ(row(screen, 1).data(CanPutBackRole), QVariant(false));
    EXPECT_FALSE(list->child(0)->child(0)->state().busy);
    EXPECT_FALSE(list->child(0)->child(0)->state().disabled);
    EXPECT_TRUE(list->child(1)->child(0)->state().disabled);
}

} // namespace
} // namespace dravelyn
