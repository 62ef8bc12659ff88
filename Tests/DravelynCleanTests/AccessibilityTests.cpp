// What a screen reader meets: every control and row it can land on has a
// name, on every screen of the window, on the screens' results, and in the
// tray panel; the rows painted by delegates say their text and their state.

#include "AccessibilityTestSupport.h"
#include "Accessibility.h"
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
#include "SimilarImagesGallery.h"
#include "SmartScanView.h"
#include "StatsModel.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

// The application installs the program's interfaces as it starts; the tests
// of this binary make their widgets without it, so it is done once before
// any of them runs.
class ProgramInterfaces : public ::testing::Environment {
public:
    void SetUp() override { Accessibility::install(); }
};
[[maybe_unused]] ::testing::Environment* const programInterfaces =
    ::testing::AddGlobalTestEnvironment(new ProgramInterfaces);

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
    // Its own name, not the application's, which the window says.
    EXPECT_EQ(sidebar->text(QAccessible::Name), S::navSectionsName());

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
        // Destinations are the list's items; the logo's row and the
        // sections' titles are separators between them, which a reader does
        // not count among the destinations' positions.
        EXPECT_EQ(item->role(), row.tag ? QAccessible::ListItem : QAccessible::Separator) << i;
        EXPECT_EQ(item->state().focusable, row.tag.has_value()) << i;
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

// Whatever a reader can choose is a check box that says whether it is
// chosen (a group's says when only some of its items are), in a plain list
// of rows, not a tree of cells; Space and the reader's toggle turn it. A
// row whose detail is its size says it once. (What the bus tells a reader
// of the change is heard in ReaderBusTests.)
TEST_F(AccessibilityTest, ChoosableRowsAreCheckBoxes)
{
    ThumbnailCache thumbnails;
    test::RecordedServices services;
    const QString size = ByteFormatter::string(3 << 20);
    auto model = test::modelWithResults(
        services, ModuleKind::largeFiles,
        {makeItem("/h/film.mkv", 3 << 20, ScanCategory::largeFile, true, std::nullopt, false, {}, size),
         makeItem("/h/disk.iso", 5 << 20, ScanCategory::largeFile)});
    ModuleDetailView view(model, &thumbnails);
    view.resize(900, 680);
    view.show();
    QApplication::setActiveWindow(&view);
    QCoreApplication::processEvents();
    ResultsView* results = view.resultsView();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(results);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface* group = list->child(0);
    int filmRow = -1;
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->text(QAccessible::Name).startsWith(QStringLiteral("film.mkv")))
            filmRow = i;
    ASSERT_GT(filmRow, 0);
    QAccessibleInterface* film = list->child(filmRow);
    EXPECT_EQ(list->indexOfChild(film), filmRow);
    EXPECT_EQ(film->parent(), list);
    EXPECT_EQ(film->text(QAccessible::Name),
              QStringLiteral("film.mkv, ") + S::categoryLargeFile() + QStringLiteral(", ") + size);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        SCOPED_TRACE(row->text(QAccessible::Name).toStdString());
        EXPECT_EQ(row->role(), QAccessible::CheckBox);
        EXPECT_TRUE(row->state().checkable);
        EXPECT_TRUE(row->state().checked);
        EXPECT_FALSE(row->state().checkStateMixed);
        EXPECT_TRUE(row->state().focusable);
    }

    results->setFocus();
    results->setCurrentIndex(results->model()->index(filmRow, 0));
    QCoreApplication::processEvents();
    ASSERT_TRUE(results->hasFocus());
    EXPECT_TRUE(film->state().focused);
    EXPECT_EQ(list->focusChild(), film);
    // Space on the item: it is no longer chosen, and its group says that
    // only some of its items are.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(results, &space);
    EXPECT_FALSE(film->state().checked);
    EXPECT_FALSE(group->state().checked);
    EXPECT_TRUE(group->state().checkStateMixed);
    test::saveGrab(&view, QStringLiteral("results-item-unchosen"));
    // Space on the group fills it.
    results->setCurrentIndex(results->model()->index(0, 0));
    QApplication::sendEvent(results, &space);
    EXPECT_EQ(model->selectedCount(), 2);
    EXPECT_TRUE(group->state().checked);
    EXPECT_FALSE(group->state().checkStateMixed);
    // The reader's toggle on a row it is not on.
    test::toggleByReader(film);
    EXPECT_FALSE(film->state().checked);
    EXPECT_TRUE(group->state().checkStateMixed);

    // The languages to keep: check boxes too, checked while kept.
    auto languages = test::modelWithResults(
        services, ModuleKind::appLanguages,
        {makeItem("/A.app/fr.lproj", 10, ScanCategory::appLanguage, true, QStringLiteral("French")),
         makeItem("/B.app/fr.lproj", 20, ScanCategory::appLanguage, true, QStringLiteral("French"))});
    ModuleDetailView keepView(languages, &thumbnails);
    keepView.resize(900, 680);
    keepView.show();
    QApplication::setActiveWindow(&keepView);
    QCoreApplication::processEvents();
    QAccessibleInterface* keep = QAccessible::queryAccessibleInterface(keepView.keepListView());
    ASSERT_EQ(keep->childCount(), 1);
    QAccessibleInterface* french = keep->child(0);
    EXPECT_EQ(french->role(), QAccessible::CheckBox);
    EXPECT_FALSE(french->state().checked);
    keepView.keepListView()->setFocus();
    QCoreApplication::processEvents();
    QApplication::sendEvent(keepView.keepListView(), &space);
    EXPECT_TRUE(french->state().checked);
}

// Entering a list puts the keyboard on its first row, which is the focused
// object; the first Down then goes to the next row, not past it. (That the
// bus tells a reader of the row after the list is heard in ReaderBusTests.)
TEST_F(AccessibilityTest, EnteringAListIsOnItsFirstRowAndDownGoesToTheNext)
{
    recordACleanup();
    CleanResult emptied;
    emptied.removedItems = 3;
    emptied.reclaimedBytes = 3000;
    history.addRecord(S::trashHistoryLabel(), CleanupRecord::emptyTrashKey(), emptied);
    test::TrashFixture trashFixture;
    test::TrashFixture::putEntry(trashFixture.homeTrash(), "report.pdf", 1000, "/home/me/report.pdf");
    test::TrashFixture::putEntry(trashFixture.homeTrash(), "film.mkv", 300000, "/home/me/film.mkv");
    TrashModel trash(trashFixture.services());
    TrashView trashView(trash);
    trashView.resize(820, 600);
    trashView.show();
    test::processUntil([&] { return trash.is<TrashModel::Results>(); });
    HistoryView historyView(history);
    historyView.resize(820, 600);
    historyView.show();
    ThumbnailCache thumbnails;
    test::RecordedServices services;
    auto model = test::modelWithResults(
        services, ModuleKind::largeFiles,
        {makeItem("/h/film.mkv", 3 << 20, ScanCategory::largeFile), makeItem("/h/disk.iso", 5 << 20, ScanCategory::largeFile)});
    ModuleDetailView moduleView(model, &thumbnails);
    moduleView.resize(900, 680);
    moduleView.show();
    // The items a clean could not remove, each a row of the list.
    DoneView done;
    done.set(ModuleKind::largeFiles, 0, 0,
             {CleanFailure("/h/a.iso", S::cleanReasonBusy()), CleanFailure("/h/b.iso", S::cleanReasonReadOnly())});
    done.resize(700, 500);
    done.show();
    QCoreApplication::processEvents();

    struct Case {
        const char* name;
        QAbstractItemView* view;
    };
    for (const Case& c : {Case{"trash", trashView.itemsList()}, Case{"history", historyView.list()},
                          Case{"results", moduleView.resultsView()}, Case{"failures", done.failureList()}}) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(c.view->window());
        QCoreApplication::processEvents();
        c.view->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.view->hasFocus());
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.view);
        ASSERT_GE(list->childCount(), 2);
        EXPECT_EQ(c.view->currentIndex().row(), 0);
        EXPECT_EQ(list->focusChild(), list->child(0));
        EXPECT_TRUE(list->child(0)->state().focused);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(c.view, &down);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.view->currentIndex().row(), 1);
        EXPECT_EQ(list->focusChild(), list->child(1));
    }
    // The failures are a plain list of rows, each saying its file and why.
    QAccessibleInterface* failures = QAccessible::queryAccessibleInterface(done.failureList());
    EXPECT_EQ(failures->role(), QAccessible::List);
    ASSERT_EQ(failures->childCount(), 2);
    EXPECT_EQ(failures->child(0)->role(), QAccessible::ListItem);
    EXPECT_EQ(failures->child(0)->text(QAccessible::Name), QStringLiteral("a.iso, ") + S::cleanReasonBusy());
    test::drainPools();
}

// The sidebar: entering it, the focused object is the destination shown;
// Home and End go to the first and the last destination, as the arrows
// would. Only destinations are the list's items.
TEST_F(AccessibilityTest, TheSidebarSaysWhereItIsAndGoesHomeAndEnd)
{
    ContentView view(stats, &history);
    view.resize(1080, 720);
    view.show();
    QApplication::setActiveWindow(&view);
    QCoreApplication::processEvents();
    const std::vector<SidebarRow> rows = sidebarRows();
    std::vector<Screen> destinations;
    for (const SidebarRow& row : rows)
        if (row.tag)
            destinations.push_back(*row.tag);
    ASSERT_GE(destinations.size(), 3u);
    QListWidget* sidebar = view.sidebar();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sidebar);
    int items = 0;
    for (int i = 0; i < list->childCount(); ++i)
        items += list->child(i)->role() == QAccessible::ListItem ? 1 : 0;
    EXPECT_EQ(items, int(destinations.size()));

    view.setSelection(destinations[1]);
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(&view);
    sidebar->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(sidebar->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
                                     << " active " << (QApplication::activeWindow() == &view);
    ASSERT_TRUE(sidebar->currentIndex().isValid());
    QAccessibleInterface* focused = list->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), screenTitle(destinations[1]));
    for (const auto& [key, expected] : std::vector<std::pair<Qt::Key, Screen>>{
             {Qt::Key_End, destinations.back()}, {Qt::Key_Home, destinations.front()}}) {
        SCOPED_TRACE(screenTitle(expected).toStdString());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(sidebar, &press);
        QCoreApplication::processEvents();
        EXPECT_EQ(view.selection(), expected);
        test::saveGrab(&view, QStringLiteral("sidebar-") + (key == Qt::Key_End ? QStringLiteral("end") : QStringLiteral("home")));
        ASSERT_NE(list->focusChild(), nullptr);
        EXPECT_EQ(list->focusChild()->text(QAccessible::Name), screenTitle(expected));
    }
    test::drainPools();
}

// A page stack says nothing of itself unless it has a name: a reader
// passes over it to the page's controls.
TEST_F(AccessibilityTest, UnnamedPageStacksAreSilentContainers)
{
    ThumbnailCache thumbnails;
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::largeFiles,
                                        {makeItem("/h/film.mkv", 3 << 20, ScanCategory::largeFile)});
    ModuleDetailView view(model, &thumbnails);
    view.resize(900, 680);
    view.show();
    QCoreApplication::processEvents();
    int stacks = 0;
    for (QStackedWidget* stack : view.findChildren<QStackedWidget*>()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(stack);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), stack->accessibleName().isEmpty() ? QAccessible::Client : QAccessible::LayeredPane);
        ++stacks;
    }
    EXPECT_GT(stacks, 0);
    QStackedWidget named;
    named.setAccessibleName(QStringLiteral("Pages"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&named)->role(), QAccessible::LayeredPane);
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
            if (!shown.isEmpty()) {
                EXPECT_TRUE(name.contains(shown)) << name.toStdString() << " lacks " << shown.toStdString();
            }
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

// A reader keeps what it counted: a scroll area showed its scroll bar, its
// page was hidden (the bar no longer counts), and the reader asks for the
// child it met before. Every scroll area and every view built on one answers
// nothing outside its children, hidden or not.
TEST_F(AccessibilityTest, ScrollAreasAnswerNothingPastTheirChildrenOnceHidden)
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    QStringListModel model(lines);
    struct Case {
        const char* name;
        std::function<QAbstractScrollArea*()> make;
    };
    const std::vector<Case> cases = {
        {"scroll area",
         [] {
             auto* area = new QScrollArea;
             auto* content = new QWidget;
             content->setMinimumSize(200, 4000);
             area->setWidget(content);
             return area;
         }},
        {"bare scroll area",
         [] {
             auto* area = new QAbstractScrollArea;
             area->verticalScrollBar()->setRange(0, 1000);
             area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
             return area;
         }},
        {"plain text", [&] { return new QPlainTextEdit(lines.join(QLatin1Char('\n'))); }},
        {"list", [&] { return ListRows::listView(&model, new ListRows::Delegate); }},
        {"tree",
         [&] {
             auto* tree = new QTreeView;
             tree->setModel(&model);
             return tree;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        QAbstractScrollArea* area = c.make();
        layout->addWidget(area);
        page.resize(320, 200);
        page.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(area->verticalScrollBar()->isVisible());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
        ASSERT_NE(iface, nullptr);
        const int counted = iface->childCount();
        ASSERT_GE(counted, 2);
        for (int i = 0; i < counted; ++i)
            EXPECT_NE(iface->child(i), nullptr) << i;

        page.hide();
        QCoreApplication::processEvents();
        const int now = iface->childCount();
        EXPECT_LE(now, counted);
        for (int i = 0; i < now; ++i)
            EXPECT_NE(iface->child(i), nullptr) << i;
        for (const int past : {now, counted, counted + 1, counted + 100})
            EXPECT_EQ(iface->child(past), nullptr) << past;
        EXPECT_EQ(iface->child(-1), nullptr);
    }
}

// Similar Images by a reader alone: each photo is an object that says its
// name, size and whether it is kept; its toggle chooses it; the focused photo
// is the one the keyboard's ring is on (the bus's news of it is heard in
// ReaderBusTests); the card's foot is not an object.
TEST_F(AccessibilityTest, SimilarImagesPhotosAreObjectsAReaderChoosesAndFollows)
{
    const QString set = QStringLiteral("set-1");
    const QString other = QStringLiteral("set-2");
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::similarImages,
                                        {makeItem("/h/IMG_1.png", 1000, ScanCategory::similarImage, false, set, true),
                                         makeItem("/h/IMG_2.png", 900, ScanCategory::similarImage, false, set),
                                         makeItem("/h/IMG_3.png", 800, ScanCategory::similarImage, false, set),
                                         makeItem("/h/CAT_1.png", 700, ScanCategory::similarImage, false, other, true),
                                         makeItem("/h/CAT_2.png", 600, ScanCategory::similarImage, false, other)});
    ThumbnailCache thumbnails;
    ModuleDetailView view(model, &thumbnails);
    view.resize(900, 680);
    view.show();
    QApplication::setActiveWindow(&view);
    QCoreApplication::processEvents();
    GalleryView* gallery = view.galleryView();
    ASSERT_NE(gallery, nullptr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(gallery);
    ASSERT_NE(list, nullptr);

    // The cards, each a group named by its title that holds its photos;
    // every photo once, named as shown, a check box with the toggle.
    auto photoNamed = [&](const QString& file) -> QAccessibleInterface* {
        for (int i = 0; i < list->childCount(); ++i)
            for (int j = 0; list->child(i) && j < list->child(i)->childCount(); ++j)
                if (list->child(i)->child(j)->text(QAccessible::Name).startsWith(file + QStringLiteral(", ")))
                    return list->child(i)->child(j);
        return nullptr;
    };
    ASSERT_EQ(list->childCount(), 2);
    QStringList photos;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* card = list->child(i);
        ASSERT_NE(card, nullptr) << i;
        EXPECT_EQ(card->role(), QAccessible::Grouping);
        EXPECT_EQ(list->indexOfChild(card), i);
        EXPECT_EQ(card->parent(), list);
        EXPECT_TRUE(card->text(QAccessible::Name).startsWith(model->filteredGroups()[std::size_t(i)].title))
            << card->text(QAccessible::Name).toStdString();
        EXPECT_EQ(card->actionInterface(), nullptr);
        for (int j = 0; j < card->childCount(); ++j) {
            QAccessibleInterface* photo = card->child(j);
            ASSERT_NE(photo, nullptr) << j;
            EXPECT_EQ(photo->role(), QAccessible::CheckBox);
            EXPECT_EQ(photo->parent(), card);
            EXPECT_EQ(card->indexOfChild(photo), j);
            EXPECT_TRUE(photo->state().checkable);
            QAccessibleActionInterface* actions = photo->actionInterface();
            EXPECT_TRUE(actions && actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
            photos << photo->text(QAccessible::Name);
        }
        EXPECT_EQ(card->child(card->childCount()), nullptr);
    }
    EXPECT_EQ(photos.size(), 5);
    QAccessibleInterface* second = photoNamed(QStringLiteral("IMG_2.png"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(QAccessible::Name),
              QStringLiteral("IMG_2.png, ") + ByteFormatter::string(900) + QStringLiteral(", ") + S::actionKeep());
    EXPECT_TRUE(second->state().focusable);
    EXPECT_FALSE(second->state().checked);

    // Chosen and kept again by the reader's toggle.
    ASSERT_EQ(model->selectedCount(), 0);
    test::toggleByReader(second);
    EXPECT_EQ(model->selectedCount(), 1);
    EXPECT_TRUE(second->state().checked);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("IMG_2.png, ") + ByteFormatter::string(900));
    test::toggleByReader(second);
    EXPECT_EQ(model->selectedCount(), 0);
    EXPECT_FALSE(second->state().checked);

    // The ring: focus lands on the first photo, then follows the arrows;
    // Space chooses the focused photo.
    {
        gallery->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(gallery->hasFocus());
        QAccessibleInterface* first = photoNamed(QStringLiteral("IMG_1.png"));
        EXPECT_EQ(list->focusChild(), first);
        EXPECT_TRUE(first->state().focused);
        for (const auto& [key, file] : std::vector<std::pair<Qt::Key, QString>>{
                 {Qt::Key_Right, QStringLiteral("IMG_2.png")},
                 {Qt::Key_Down, QStringLiteral("CAT_2.png")},
                 {Qt::Key_Left, QStringLiteral("CAT_1.png")}}) {
            SCOPED_TRACE(file.toStdString());
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(gallery, &press);
            QAccessibleInterface* photo = photoNamed(file);
            ASSERT_NE(photo, nullptr);
            EXPECT_EQ(list->focusChild(), photo);
            EXPECT_TRUE(photo->state().focused);
        }
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(gallery, &space);
        EXPECT_EQ(model->selectedCount(), 1);
        EXPECT_TRUE(photoNamed(QStringLiteral("CAT_1.png"))->state().checked);
    }

    // Asked after the page is hidden, and again after the cards changed
    // under a reader that kept a photo and the count.
    const int counted = list->childCount();
    QAccessibleInterface* firstCard = list->child(0);
    const int photosCounted = firstCard->childCount();
    view.hide();
    QCoreApplication::processEvents();
    for (const int index : {-1, counted, counted + 1, counted + 100})
        EXPECT_EQ(list->child(index), nullptr) << index;
    for (const int index : {-1, photosCounted, photosCounted + 100})
        EXPECT_EQ(firstCard->child(index), nullptr) << index;
    EXPECT_NE(list->child(counted - 1), nullptr);
    const QAccessible::Id kept = QAccessible::uniqueId(photoNamed(QStringLiteral("IMG_3.png")));
    model->setSearchText(QStringLiteral("CAT"));
    QCoreApplication::processEvents();
    EXPECT_LT(list->childCount(), counted);
    EXPECT_EQ(list->child(counted - 1), nullptr);
    QAccessibleInterface* gone = QAccessible::accessibleInterface(kept);
    if (gone) {
        EXPECT_FALSE(gone->isValid());
        EXPECT_TRUE(gone->text(QAccessible::Name).isEmpty());
    }
    EXPECT_EQ(model->selectedCount(), 1);
}

// The toggle is offered only where something can be chosen: not on the
// Trash's rows, nor on the sidebar's title and section headers; the
// sidebar's destinations keep it, and it opens them.
TEST_F(AccessibilityTest, OnlyRowsThatCanBeChosenOfferTheToggle)
{
    auto offersToggle = [](QAccessibleInterface* row) {
        QAccessibleActionInterface* actions = row->actionInterface();
        return actions && actions->actionNames().contains(QAccessibleActionInterface::toggleAction());
    };

    test::TrashFixture trashFixture;
    test::TrashFixture::putEntry(trashFixture.homeTrash(), "report.pdf", 1000, "/home/me/report.pdf");
    test::TrashFixture::putEntry(trashFixture.homeTrash(), "film.mkv", 300000, "/home/me/film.mkv");
    TrashModel trash(trashFixture.services());
    TrashView trashView(trash);
    trashView.resize(820, 600);
    trashView.show();
    test::processUntil([&] { return trash.is<TrashModel::Results>(); });
    QCoreApplication::processEvents();
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(trashView.itemsList());
    ASSERT_EQ(items->childCount(), 2);
    for (int row = 0; row < items->childCount(); ++row)
        EXPECT_FALSE(offersToggle(items->child(row))) << items->child(row)->text(QAccessible::Name).toStdString();

    ContentView view(stats, &history);
    view.resize(1080, 720);
    view.show();
    QCoreApplication::processEvents();
    QAccessibleInterface* sidebar = QAccessible::queryAccessibleInterface(view.sidebar());
    const std::vector<SidebarRow> rows = sidebarRows();
    ASSERT_EQ(sidebar->childCount(), int(rows.size()));
    int destinations = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].title.toStdString());
        QAccessibleInterface* row = sidebar->child(int(i));
        EXPECT_EQ(offersToggle(row), rows[i].tag.has_value());
        if (!rows[i].tag || *rows[i].tag == view.selection() || destinations++ > 0)
            continue;
        // One destination, opened by the reader.
        test::toggleByReader(row);
        QCoreApplication::processEvents();
        EXPECT_EQ(view.selection(), rows[i].tag);
    }
    EXPECT_GT(destinations, 0);
    test::drainPools();
}

// Runs in a child process in the interface language it is given (started by
// the test below): an uninstaller row of a running app says the warning its
// ⚠ shows; a row of an app that is not running says none.
TEST(AccessibilityChild, ARunningAppsRowSaysItsWarning)
{
    const char* language = std::getenv("DRAVELYN_A11Y_CHILD_LANGUAGE");
    if (!language)
        GTEST_SKIP() << "runs only as the child of Accessibility.ARunningAppsRowSaysItsWarningInBothLanguages";
    const bool spanish = std::string(language) == "es";
    ASSERT_EQ(S::useEnglish(), !spanish);
    const QString warning = spanish ? QStringLiteral("Esta app está abierta ahora mismo. Ciérrala antes de desinstalarla")
                                    : QStringLiteral("This app is running right now. Quit it before uninstalling");
    test::FixtureDir dir;
    test::writeText(dir / "Busy.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>com.example.Busy</string></dict></plist>");
    const CleanableItem busy = makeItem(dir / "Busy.app", 1000, ScanCategory::application, false);
    const CleanableItem idle = makeItem(dir / "Idle.app", 2000, ScanCategory::application, false);
    test::RecordedServices services;
    services.running = {QStringLiteral("com.example.busy")};
    auto model = test::modelWithResults(services, ModuleKind::uninstaller, {busy, idle});
    ThumbnailCache thumbnails;
    ModuleDetailView view(model, &thumbnails);
    view.resize(820, 640);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.running().runningApplications.contains(busy.id); }));
    QCoreApplication::processEvents();

    std::map<QString, QString> descriptions;
    test::walkAccessible(QAccessible::queryAccessibleInterface(view.resultsView()),
                         [&](QAccessibleInterface* iface, const QString&) {
                             const QString name = iface->text(QAccessible::Name);
                             for (const char* app : {"Busy.app, ", "Idle.app, "})
                                 if (name.startsWith(QLatin1String(app)))
                                     descriptions[QLatin1String(app)] = iface->text(QAccessible::Description);
                         });
    ASSERT_EQ(descriptions.size(), 2u);
    const QString& busyText = descriptions[QStringLiteral("Busy.app, ")];
    EXPECT_TRUE(busyText.startsWith(warning)) << busyText.toStdString();
    EXPECT_TRUE(busyText.contains(S::moduleRunningAppUninstallHelp())) << busyText.toStdString();
    EXPECT_TRUE(busyText.endsWith(pathToText(busy.url))) << busyText.toStdString();
    EXPECT_EQ(descriptions[QStringLiteral("Idle.app, ")], pathToText(idle.url));
}

TEST(Accessibility, ARunningAppsRowSaysItsWarningInBothLanguages)
{
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The interface's language is the first preferred one.
        environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
        environment.insert(QStringLiteral("DRAVELYN_A11Y_CHILD_LANGUAGE"), QString::fromLatin1(language));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=AccessibilityChild.ARunningAppsRowSaysItsWarning")});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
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
