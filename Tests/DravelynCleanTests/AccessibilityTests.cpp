// What a screen reader meets: every control and row it can land on has a
// name, on every screen of the window, on the screens' results, and in the
// tray panel; the rows painted by delegates say their text and their state.

#include "AccessibilityTestSupport.h"
#include "ModuleScreenTestSupport.h"
#include "ShellTestSupport.h"
#include "SmartScanTestSupport.h"
#include "TrashTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "DravelynCleanApp.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "TrashView.h"
#include "ModulePhaseViews.h"
#include "ListRows.h"
#include "ModuleDetailView.h"
#include "LanguageKeepList.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "SmartScanView.h"
#include "StatsModel.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QListWidget>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;

std::string joined(const QStringList& list)
{
    return list.join(QLatin1Char('\n')).toStdString();
}

class AccessibilityTest : public ::testing::Test {
protected:
    AccessibilityTest() { defaults->setInteger(AppConsent::versionKey, 1); }

    // A module cleanup of two files moved to the Trash for real, so that the
    // history shows a record with its Put Back button.
    void recordACleanup()
    {
        std::vector<CleanableItem> items;
        for (const char* name : {"one.bin", "two.bin"}) {
            const fs::path file = fixture / "files" / name;
            test::writeFile(file, 4096);
            items.push_back(makeItem(file, 4096, ScanCategory::largeFile));
        }
        QFuture<CleanResult> run = Cleaner(trash).clean(items, {});
        run.waitForFinished();
        // A cleanup made before the read lands shows once it has landed.
        history.waitUntilLoaded();
        history.addRecord(title(ModuleKind::largeFiles), rawValue(ModuleKind::largeFiles), run.result());
        ASSERT_EQ(history.records().size(), 1u);
    }

    test::ScopedDefaults defaults;
    StatsModel stats{[] { return SystemStats{}; }};
    test::FixtureDir fixture;
    fs::path trash = fixture / "data" / "Trash";
    HistoryModel history{fixture / "history", Cleaner(trash)};
};

TEST_F(AccessibilityTest, SidebarRowsSayTheirTitleSubtitleAndSize)
{
    ContentView view(stats, &history);
    view.resize(1080, 720);
    view.show();
    QCoreApplication::processEvents();
    QListWidget* list = view.sidebar();
    QAccessibleInterface* sidebar = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->text(QAccessible::Name), S::appName());

    view.setReclaimable(ModuleKind::systemJunk, 8 * 1048576);
    const std::vector<SidebarRow> rows = sidebarRows();
    ASSERT_EQ(sidebar->childCount(), int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SidebarRow& row = rows[i];
        QAccessibleInterface* item = sidebar->child(int(i));
        ASSERT_NE(item, nullptr) << i;
        if (row.type == SidebarRow::Type::header)
            EXPECT_EQ(item->text(QAccessible::Name), S::appName());
        else
            EXPECT_EQ(item->text(QAccessible::Name), row.title) << i;
        QString description = row.subtitle;
        if (row.tag == Screen::module(ModuleKind::systemJunk))
            description += QStringLiteral(", ") + ByteFormatter::string(8 * 1048576);
        EXPECT_EQ(item->text(QAccessible::Description), description) << i;
    }
}

// Each screen of the window, as it first shows: the consent screen of a
// first start, then every destination.
TEST_F(AccessibilityTest, EveryScreenOfTheWindowNamesItsControls)
{
    defaults->setInteger(AppConsent::versionKey, 0);
    {
        ContentView first(stats, &history);
        first.resize(1080, 720);
        first.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(first.showsConsent());
        EXPECT_EQ(joined(test::namelessControls(&first)), "");
    }
    defaults->setInteger(AppConsent::versionKey, 1);

    recordACleanup();
    ContentView view(stats, &history);
    view.resize(1080, 720);
    view.show();
    QCoreApplication::processEvents();
    std::vector<Screen> screens = {Screen::smartScan(), Screen::dashboard(), Screen::performance(),
                                   Screen::diskMap(),   Screen::history(),   Screen::trash()};
    for (const ModuleKind kind : allCases<ModuleKind>())
        screens.push_back(Screen::module(kind));
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screenTitle(screen).toStdString());
        view.setSelection(screen);
        QCoreApplication::processEvents();
        EXPECT_EQ(joined(test::namelessControls(&view)), "");
    }
    // Let the Trash and disk-map screens' listings end inside the test.
    view.setSelection(Screen::smartScan());
    test::drainPools();
}

// The screens once they hold results: the lists, gallery and keep list of the
// modules, and the smart scan's groups and optimizations.
TEST_F(AccessibilityTest, ResultsNameTheirRowsAndControls)
{
    const QString set = QStringLiteral("set-1");
    const QString french = QStringLiteral("French");
    struct Case {
        ModuleKind kind;
        std::vector<CleanableItem> items;
    };
    const std::vector<Case> cases = {
        {ModuleKind::largeFiles,
         {makeItem("/h/film.mkv", 3 << 20, ScanCategory::largeFile), makeItem("/h/disk.iso", 5 << 20, ScanCategory::largeFile)}},
        {ModuleKind::duplicates,
         {makeItem("/h/a/report.pdf", 1000, ScanCategory::duplicate, false, set, true),
          makeItem("/h/b/report.pdf", 1000, ScanCategory::duplicate, true, set)}},
        {ModuleKind::similarImages,
         {makeItem("/h/IMG_1.png", 1000, ScanCategory::similarImage, false, set, true),
          makeItem("/h/IMG_2.png", 900, ScanCategory::similarImage, true, set)}},
        {ModuleKind::appLanguages,
         {makeItem("/A.app/fr.lproj", 10, ScanCategory::appLanguage, false, french),
          makeItem("/B.app/fr.lproj", 20, ScanCategory::appLanguage, true, french)}},
    };
    ThumbnailCache thumbnails;
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        test::RecordedServices services;
        auto model = test::modelWithResults(services, c.kind, c.items);
        ModuleDetailView view(model, &thumbnails);
        view.resize(900, 680);
        view.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(joined(test::namelessControls(&view)), "");
    }

    test::SmartFakes fakes;
    fakes.scripts[ModuleKind::systemJunk] = test::returning({makeItem("/h/.cache/a", 100'000)});
    fakes.scripts[ModuleKind::developerJunk] = test::returning({makeItem("/h/src/node_modules", 2'000'000)});
    auto smart = test::makeSmartModel(fakes);
    SmartScanView view(smart, [](ModuleKind) {}, [] {});
    view.resize(900, 680);
    view.show();
    ASSERT_TRUE(test::scanToResults(*smart));
    QCoreApplication::processEvents();
    EXPECT_EQ(joined(test::namelessControls(&view)), "");
}

// The checkboxes painted on the rows of the results and of the keep list
// turn by a reader's toggle action (no click, no key), and the module's
// selection follows.
TEST_F(AccessibilityTest, ReadersToggleTheRowsCheckboxes)
{
    ThumbnailCache thumbnails;
    {
        test::RecordedServices services;
        auto model = test::modelWithResults(
            services, ModuleKind::largeFiles,
            {makeItem("/h/film.mkv", 3 << 20, ScanCategory::largeFile), makeItem("/h/disk.iso", 5 << 20, ScanCategory::largeFile)});
        ModuleDetailView view(model, &thumbnails);
        view.resize(900, 680);
        view.show();
        QCoreApplication::processEvents();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.resultsView());
        ASSERT_NE(list, nullptr);
        QAccessibleInterface* film = test::findAccessible(view.resultsView(), QStringLiteral("film.mkv, ") + S::categoryLargeFile() + QStringLiteral(", ") + ByteFormatter::string(3 << 20));
        ASSERT_NE(film, nullptr);
        ASSERT_EQ(model->selectedCount(), 2);
        test::toggleByReader(film);
        EXPECT_EQ(model->selectedCount(), 1);
        EXPECT_FALSE(film->state().checked);
        test::toggleByReader(film);
        EXPECT_EQ(model->selectedCount(), 2);
        // The group's checkbox empties the full group, then fills it.
        QAccessibleInterface* group = nullptr;
        for (int i = 0; i < list->childCount() && !group; ++i)
            if (list->child(i)->state().checkable && !list->child(i)->text(QAccessible::Name).contains(QStringLiteral("film")) && !list->child(i)->text(QAccessible::Name).contains(QStringLiteral("disk")))
                group = list->child(i);
        ASSERT_NE(group, nullptr);
        test::toggleByReader(group);
        EXPECT_EQ(model->selectedCount(), 0);
        test::toggleByReader(group);
        EXPECT_EQ(model->selectedCount(), 2);
        // Nothing stays selected in the view: the rows look as they did.
        EXPECT_FALSE(view.resultsView()->selectionModel()->hasSelection());
    }
    {
        test::RecordedServices services;
        auto model = test::modelWithResults(services, ModuleKind::appLanguages,
                                            {makeItem("/A.app/fr.lproj", 10, ScanCategory::appLanguage, true, QStringLiteral("French")),
                                             makeItem("/B.app/fr.lproj", 20, ScanCategory::appLanguage, true, QStringLiteral("French"))});
        ModuleDetailView view(model, &thumbnails);
        view.resize(900, 680);
        view.show();
        QCoreApplication::processEvents();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.keepListView());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->childCount(), 1);
        ASSERT_EQ(model->selectedCount(), 2);
        test::toggleByReader(list->child(0));
        EXPECT_EQ(model->selectedCount(), 0) << "kept";
        test::toggleByReader(list->child(0));
        EXPECT_EQ(model->selectedCount(), 2) << "removed again";
    }
}

// Every row of the Trash says what it shows (its name, its detail when it
// has one, and its size), and the lists a reader can land on say what they
// hold.
TEST_F(AccessibilityTest, TrashRowsSayAllTheyShowAndTheListsHaveNames)
{
    test::TrashFixture trashFixture;
    test::TrashFixture::putEntry(trashFixture.homeTrash(), "report.pdf", 1000, "/home/me/report.pdf");
    test::TrashFixture::putEntry(trashFixture.homeTrash(), "film.mkv", 300000, "/home/me/film.mkv");
    TrashModel model(trashFixture.services());
    TrashView view(model);
    view.resize(820, 600);
    view.show();
    test::processUntil([&] { return model.is<TrashModel::Results>(); });
    QCoreApplication::processEvents();
    QListView* list = view.itemsList();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), S::trashListName());
    ASSERT_EQ(list->model()->rowCount(), 2);
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        const QString name = iface->child(row)->text(QAccessible::Name);
        for (const int role : {int(Qt::DisplayRole), int(ListRows::DetailRole), int(ListRows::TrailingRole)}) {
            const QString shown = index.data(role).toString();
            if (!shown.isEmpty())
                EXPECT_TRUE(name.contains(shown)) << name.toStdString() << " lacks " << shown.toStdString();
        }
        EXPECT_TRUE(name.contains(ByteFormatter::string(model.items()[std::size_t(row)].size))) << name.toStdString();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.failuresList())->text(QAccessible::Name),
              S::trashFailuresListName());

    HistoryView history(this->history);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(history.failuresList())->text(QAccessible::Name),
              S::historyFailuresListName());
    DoneView done;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(done.failureList())->text(QAccessible::Name),
              S::cleanFailuresListName());
    test::SmartFakes fakes;
    SmartScanView smart(test::makeSmartModel(fakes), [](ModuleKind) {}, [] {});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(smart.doneFailuresList())->text(QAccessible::Name),
              S::cleanFailuresListName());
    test::drainPools();
}

TEST_F(AccessibilityTest, HistoryRowsAndTheirPutBackButton)
{
    recordACleanup();
    HistoryView view(history);
    view.resize(820, 600);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(joined(test::namelessControls(&view)), "");

    const CleanupRecord& record = history.records()[0];
    QAccessibleInterface* row = test::findAccessible(&view, record.displayName());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_TRUE(row->text(QAccessible::Description).contains(S::countItemsSize(2, ByteFormatter::string(record.reclaimedBytes))));
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* button = row->child(0);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), S::historyPutBack());
    EXPECT_FALSE(button->state().disabled);
    QAccessibleActionInterface* actions = button->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Pressing it from the reader puts the record back.
    actions->doAction(QAccessibleActionInterface::pressAction());
    test::processUntil([&] { return view.message().has_value(); });
    EXPECT_EQ(*view.message(), S::historyPutBackDone(2));
    EXPECT_TRUE(history.records().empty());
}

TEST_F(AccessibilityTest, TheTrayPanelIsOnTheBus)
{
    MenuBarView panel(stats);
    panel.show();
    QCoreApplication::processEvents();
    // The application's own interface lists its windows; a popup would be
    // left out.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(app, nullptr);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&panel);
    EXPECT_GE(app->indexOfChild(window), 0);
    EXPECT_EQ(window->text(QAccessible::Name), S::appName());
    EXPECT_EQ(joined(test::namelessControls(&panel)), "");
    EXPECT_NE(test::findAccessible(&panel, S::menuBarOpenApp()), nullptr);
    EXPECT_NE(test::findAccessible(&panel, S::menuBarQuit()), nullptr);

    // Escape closes it, as it closes a popup.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &escape);
    EXPECT_FALSE(panel.isVisible());
}

} // namespace
} // namespace dravelyn
