// The Trash screen: what each phase shows, the fresh listing on every show
// and before the first question, and the two chained questions.

#include "TrashTestSupport.h"

#include "HistoryModel.h"
#include "ListRows.h"
#include "ModulePhaseViews.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <QLabel>
#include <QListView>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::TrashFixture;
using test::existsHere;
using test::processUntil;

// Every visible label text of the current page, joined.
QString pageText(const TrashView& view)
{
    // Collects the visible, non-empty labels of the current page in findChildren order, joined
    // with '|'. The startsWith checks depend on the page's first label coming first.
    QStringList parts;
    for (const QLabel* label : view.currentContent()->findChildren<QLabel*>())
        if (label->isVisibleTo(view.currentContent()) && !label->text().isEmpty())
            parts << label->text();
    return parts.join(QLatin1Char('|'));
}

// Idle and Done count as settled, like Results and NeedsAccess.
bool settled(const TrashModel& model)
{
    return !model.is<TrashModel::Scanning>() && !model.is<TrashModel::Emptying>();
}

class TrashViewTest : public testing::Test {
protected:
    TrashFixture fixture;

    // Shows the view at a fixed size. Showing it starts a listing, as the first test checks.
    std::unique_ptr<TrashView> shownView(TrashModel& model)
    {
        auto view = std::make_unique<TrashView>(model);
        view->resize(820, 600);
        view->show();
        return view;
    }
};

TEST_F(TrashViewTest, TheFirstShowListsAtOnce)
{
    TrashFixture::putEntry(fixture.homeTrash(), "a.txt", 1000, "/home/me/a.txt");
    TrashModel model(fixture.services());
    TrashView view(model);
    EXPECT_TRUE(model.is<TrashModel::Idle>());
    // Before the first show the page already reads "scanning", although the model is still Idle.
    EXPECT_EQ(pageText(view), S::trashScanning());
    view.show();
    EXPECT_TRUE(model.is<TrashModel::Scanning>());
    EXPECT_EQ(pageText(view), S::trashScanning());
    // The header button stays hidden until a listing has results.
    EXPECT_FALSE(view.emptyButton()->isVisibleTo(&view));
    processUntil([&] { return settled(model); });
    EXPECT_TRUE(view.emptyButton()->isVisibleTo(&view));
    // The results page holds the view's items list.
    EXPECT_EQ(view.currentContent()->findChild<QListView*>(), view.itemsList());
    EXPECT_TRUE(pageText(view).startsWith(S::countItemsSize(1, ByteFormatter::string(model.totalBytes()))));
}

TEST_F(TrashViewTest, EachPhaseAndWhetherTheHeaderButtonShows)
{
    struct Case {
        const char* name;
        std::function<void(TrashModel&, TrashFixture&)> reach;
        std::function<QString()> text; // the first text of the page, when checked
        bool button;
    };
    const fs::path home = fixture.homeTrash();
    // The cases run in turn on one model and view, each building on the last. The first waits for
    // the listing that showing the view started, over the fixture's empty Trash.
    const std::vector<Case> cases = {
        {"empty Trash", [](TrashModel& m, TrashFixture&) { processUntil([&] { return settled(m); }); },
         [] { return S::trashAlreadyEmpty(); }, false},
        {"listing",
         [home](TrashModel& m, TrashFixture&) {
             TrashFixture::putEntry(home, "x", 1000, "/x");
             m.scan();
             processUntil([&] { return settled(m); });
         },
         [home] { return S::countItemsSize(1, ByteFormatter::string(test::allocated(home / "files" / "x"))); },
         true},
        {"emptied",
         [](TrashModel& m, TrashFixture&) {
             m.empty();
             processUntil([&] { return settled(m); });
         },
         nullptr, false},
    };
    TrashModel model(fixture.services());
    auto view = shownView(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach(model, fixture);
        if (c.text) {
            // The emptied case has no text here; its page is checked in full after the loop.
            EXPECT_TRUE(pageText(*view).startsWith(c.text())) << pageText(*view).toStdString();
        }
        EXPECT_EQ(view->emptyButton()->isVisibleTo(view.get()), c.button);
    }
    EXPECT_EQ(pageText(*view),
              S::trashDone(1, ByteFormatter::string(std::get<TrashModel::Done>(model.phase()).bytes)));

    // Refused everywhere: the access page, without the header button.
    TrashModel::Services refused = fixture.services();
    refused.list = [](const TrashLocation&, const CancellationQuery&) {
        return TrashFolders::Listing{TrashFolders::ListStatus::refused, {}};
    };
    TrashModel denied(refused);
    auto deniedView = shownView(denied);
    processUntil([&] { return settled(denied); });
    EXPECT_TRUE(pageText(*deniedView).contains(S::fdaTrashBody()));
    EXPECT_FALSE(deniedView->emptyButton()->isVisibleTo(deniedView.get()));

    // No settings page to open on Linux: the page names the refused folder.
    auto* access = qobject_cast<NeedsAccessView*>(deniedView->currentContent());
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->folderButton()->text(), S::fdaShowFolder());
    EXPECT_FALSE(access->explanationLabel()->isVisibleTo(access));
    // The explanation stays hidden until the folder button is clicked, and then names the refused
    // home files folder.
    access->folderButton()->click();
    EXPECT_TRUE(access->explanationLabel()->isVisibleTo(access));
    EXPECT_EQ(access->explanationLabel()->text(), S::fdaRefusedFolder(pathToText(home / "files")));
    // No button offers to open settings.
    for (BrandButton* button : access->findChildren<BrandButton*>())
        EXPECT_NE(button->text(), S::fdaOpenSettings());
}

TEST_F(TrashViewTest, TheQuestionsAreAskedOverAFreshListingAndChained)
{
    const fs::path first = TrashFixture::putEntry(fixture.homeTrash(), "first", 2000, "/home/me/first");
    test::FixtureDir historyDir;
    HistoryModel history(historyDir / "h", Cleaner(fixture.homeTrash()));
    TrashModel model(fixture.services());
    model.setHistory(&history);
    auto view = shownView(model);
    processUntil([&] { return settled(model); });
    ASSERT_EQ(model.items().size(), 1u);

    // Something arrives while the listing is on show: the question counts it,
    // because the header button lists again first.
    const fs::path second = TrashFixture::putEntry(fixture.homeTrash(), "second", 3000, "/home/me/second");
    // The header button lists again before asking, so the question cannot appear while Scanning.
    view->emptyButton()->click();
    EXPECT_TRUE(model.is<TrashModel::Scanning>());
    EXPECT_FALSE(view->confirm1()->value());
    processUntil([&] { return view->confirm1()->value(); });
    ASSERT_EQ(model.items().size(), 2u);
    const QString size = ByteFormatter::string(model.totalBytes());
    EXPECT_TRUE(pageText(*view).startsWith(S::countItemsSize(2, size)));
    // The question's second label carries the message, counting the new entry too (2 items).
    EXPECT_EQ(view->confirm1View()->findChildren<QLabel*>()[1]->text(), S::trashConfirm1Message(2, size));
    EXPECT_TRUE(view->confirm1View()->isVisible());

    // Continue opens the second question; cancelling it changes nothing.
    view->confirm1View()->confirmButton()->click();
    EXPECT_FALSE(view->confirm1()->value());
    EXPECT_TRUE(view->confirm2()->value());
    view->confirm2View()->cancelButton()->click();
    EXPECT_FALSE(view->confirm2()->value());
    // Cancelling leaves the model in Results with both entries on disk.
    EXPECT_TRUE(model.is<TrashModel::Results>());
    EXPECT_EQ(model.items().size(), 2u);
    EXPECT_TRUE(existsHere(first) && existsHere(second));

    // Cancelling the first question changes nothing either.
    view->emptyButton()->click();
    processUntil([&] { return view->confirm1()->value(); });
    view->confirm1View()->cancelButton()->click();
    EXPECT_FALSE(view->confirm1()->value());
    EXPECT_FALSE(view->confirm2()->value());
    EXPECT_TRUE(existsHere(first) && existsHere(second));

    // Both answered: emptying, then the outcome.
    view->emptyButton()->click();
    processUntil([&] { return view->confirm1()->value(); });
    const qint64 bytes = model.totalBytes();
    // Both confirmations in turn start the run at once, so the model is already Emptying.
    view->confirm1View()->confirmButton()->click();
    view->confirm2View()->confirmButton()->click();
    EXPECT_TRUE(model.is<TrashModel::Emptying>());
    EXPECT_EQ(pageText(*view), S::trashEmptying());
    processUntil([&] { return settled(model); });
    EXPECT_EQ(pageText(*view), S::trashDone(2, ByteFormatter::string(bytes)));
    EXPECT_FALSE(existsHere(first) || existsHere(second));
    // One emptying run, one history record.
    EXPECT_EQ(history.records().size(), 1u);
}

TEST_F(TrashViewTest, AnEmptiedTrashFoundAtTheButtonAsksNothing)
{
    const fs::path entry = TrashFixture::putEntry(fixture.homeTrash(), "x", 2000, "/home/me/x");
    TrashModel model(fixture.services());
    auto view = shownView(model);
    processUntil([&] { return settled(model); });
    // The Trash is emptied outside the app after the listing.
    fs::remove(entry);
    view->emptyButton()->click();
    // The fresh listing finds nothing, so no question is opened and the page says the Trash is
    // already empty.
    processUntil([&] { return settled(model); });
    EXPECT_FALSE(view->confirm1()->value());
    EXPECT_EQ(pageText(*view), S::trashAlreadyEmpty());
    // Only when the variable is set, a screenshot is saved in that folder, named by the interface
    // language.
    if (const char* grabs = std::getenv("DRAVELYN_SAVE_GRABS"))
        view->grab().save(QString::fromLocal8Bit(grabs) + (S::useEnglish() ? QStringLiteral("/trash-already-empty-en.png")
                                                                             : QStringLiteral("/trash-already-empty-es.png")));
}

TEST_F(TrashViewTest, EveryShowListsAgainExceptWhileEmptying)
{
    TrashFixture::putEntry(fixture.homeTrash(), "x", 2000, "/home/me/x");
    TrashModel::Services services = fixture.services();
    auto gate = std::make_shared<QSemaphore>(0);
    auto holdEmptying = std::make_shared<std::atomic_bool>(false);
    const auto check = services.isStillThere;
    // The run blocks only once holdEmptying is set, so the listings before it are not held.
    services.isStillThere = [gate, holdEmptying, check](const TrashLocation& location) {
        if (holdEmptying->load())
            gate->acquire();
        return check(location);
    };
    TrashModel model(services);
    auto view = shownView(model);
    processUntil([&] { return settled(model); });

    // A question asked about a listing goes when the Trash is listed again.
    view->emptyButton()->click();
    processUntil([&] { return view->confirm1()->value(); });
    // Hiding and showing again starts a new listing and drops the open question.
    view->hide();
    view->show();
    EXPECT_TRUE(model.is<TrashModel::Scanning>());
    EXPECT_FALSE(view->confirm1()->value());
    processUntil([&] { return settled(model); });

    holdEmptying->store(true);
    model.empty();
    view->hide();
    // During a run, showing the view again does not list again; the page keeps showing the run.
    view->show();
    EXPECT_TRUE(model.is<TrashModel::Emptying>());
    EXPECT_EQ(pageText(*view), S::trashEmptying());
    // A new screen for the same model shows the run too.
    TrashView other(model);
    other.show();
    EXPECT_EQ(pageText(other), S::trashEmptying());
    gate->release();
    processUntil([&] { return settled(model); });
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()).removed, 1);
    EXPECT_EQ(pageText(*view),
              S::trashDone(1, ByteFormatter::string(std::get<TrashModel::Done>(model.phase()).bytes)));

    // After the run a later visit shows the Trash as it is now.
    view->hide();
    // Once the run is done, showing the view lists the Trash again.
    view->show();
    EXPECT_TRUE(model.is<TrashModel::Scanning>());
}

TEST_F(TrashViewTest, ARunThatRemovedNothingShowsWhyAndNeverSaysEmptied)
{
    const fs::path usb = fixture.volume("USB");
    const fs::path trash = TrashFixture::volumeTrash(usb);
    TrashFixture::putEntry(trash, "a.txt", 1000, "a.txt");
    TrashFixture::putEntry(trash, "b.txt", 1000, "b.txt");
    TrashModel model(fixture.services());
    auto view = shownView(model);
    processUntil([&] { return settled(model); });
    // The files folder is moved away and an empty one is created in its place, so both listed
    // entries count as gone.
    fs::rename(trash / "files", fixture.base() / "away");
    fs::create_directories(trash / "files");

    model.empty();
    processUntil([&] { return settled(model); });
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()).removed, 0);
    const QString text = pageText(*view);
    // The page leads with the failure title for 2 and never uses the "emptied" wording when
    // nothing was removed.
    EXPECT_TRUE(text.startsWith(S::cleanFailuresTitle(2))) << text.toStdString();
    EXPECT_FALSE(text.contains(S::trashNotifyTitle())) << text.toStdString();
    ASSERT_TRUE(view->failuresList()->isVisibleTo(view.get()));
    QAbstractItemModel* rows = view->failuresList()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    // Each failure row's detail holds its reason.
    EXPECT_EQ(rows->index(0, 0).data(ListRows::DetailRole).toString(), S::restoreGoneFromTrash());
    EXPECT_TRUE(fixture.notices.empty());
}

TEST_F(TrashViewTest, RowsShowTheVolumeOnlyForAVolumesEntry)
{
    const fs::path usb = fixture.volume("USB Stick");
    TrashFixture::putEntry(TrashFixture::volumeTrash(usb), "on-usb", 90000, "on-usb");
    TrashFixture::putEntry(fixture.homeTrash(), "at-home", 1000, "/home/me/at-home");
    TrashModel model(fixture.services());
    auto view = shownView(model);
    processUntil([&] { return settled(model); });
    QAbstractItemModel* rows = view->itemsList()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    // Row 0 is the larger volume entry and row 1 the home entry.
    const QModelIndex onUsb = rows->index(0, 0);
    const QModelIndex atHome = rows->index(1, 0);
    EXPECT_EQ(onUsb.data(Qt::DisplayRole).toString(), QStringLiteral("on-usb"));
    EXPECT_EQ(onUsb.data(ListRows::DetailRole).toString(),
              S::trashOnVolume(QStringLiteral("USB Stick")) + QStringLiteral(" · ")
                  + ByteFormatter::string(model.items()[0].size));
    // The trailing text is the size alone, while the volume's detail also carries it.
    EXPECT_EQ(onUsb.data(ListRows::TrailingRole).toString(), ByteFormatter::string(model.items()[0].size));
    EXPECT_EQ(atHome.data(Qt::DisplayRole).toString(), QStringLiteral("at-home"));
    // A home row has no detail value at all.
    EXPECT_FALSE(atHome.data(ListRows::DetailRole).isValid());
    // Rows only show what will be deleted.
    EXPECT_EQ(view->itemsList()->selectionMode(), QAbstractItemView::NoSelection);
}

TEST_F(TrashViewTest, RowsDrawEachFilesOwnIconByType)
{
    TrashFixture::putEntry(fixture.homeTrash(), "holiday.png", 3000, "/home/me/holiday.png");
    const fs::path folder = fixture.homeTrash() / "files" / "old project";
    fs::create_directories(folder / "src");
    test::writeFile(folder / "src" / "main.c", 9000);
    // The folder gets its own .trashinfo with an encoded space, as another program writes it.
    test::writeText(TrashFixture::infoOf(folder), "[Trash Info]\nPath=/home/me/old%20project\n"
                                                  "DeletionDate=2024-03-04T15:07:42\n");
    TrashModel model(fixture.services());
    auto view = shownView(model);
    processUntil([&] { return settled(model); });
    QAbstractItemModel* rows = view->itemsList()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = rows->index(row, 0);
        const fs::path url = model.items()[std::size_t(row)].url;
        // The file path role carries the raw path bytes; rebuilt into a path, it must equal the
        // item's url.
        const QByteArray bytes = index.data(ListRows::FilePathRole).toByteArray();
        EXPECT_EQ(fs::path(std::string(bytes.constData(), std::size_t(bytes.size()))), url);
        // Only the folder entry is flagged as a folder, so the row draws a folder icon for it.
        EXPECT_EQ(index.data(ListRows::IsFolderRole).toBool(), url == folder) << url;
    }
    if (const char* grabs = std::getenv("DRAVELYN_SAVE_GRABS")) {
        QCoreApplication::processEvents();
        view->grab().save(QString::fromLocal8Bit(grabs) + (S::useEnglish() ? QStringLiteral("/trash-rows-en.png")
                                                                             : QStringLiteral("/trash-rows-es.png")));
    }
}

TEST_F(TrashViewTest, TryAgainListsAgain)
{
    TrashModel::Services services = fixture.services();
    auto refuse = std::make_shared<std::atomic_bool>(true);
    // Refuses every location until refuse is cleared.
    services.list = [refuse](const TrashLocation& location, const CancellationQuery& isCancelled) {
        if (refuse->load())
            return TrashFolders::Listing{TrashFolders::ListStatus::refused, {}};
        return TrashFolders::list(location.folder(), isCancelled);
    };
    TrashModel model(services);
    auto view = shownView(model);
    processUntil([&] { return settled(model); });
    ASSERT_TRUE(model.is<TrashModel::NeedsAccess>());
    refuse->store(false);
    BrandButton* retry = nullptr;
    // Finds the retry button by its text on the access page.
    for (BrandButton* button : view->currentContent()->findChildren<BrandButton*>())
        if (button->text() == S::actionRetry())
            retry = button;
    ASSERT_NE(retry, nullptr);
    // Retry starts a new listing, which now succeeds and ends in Results.
    retry->click();
    processUntil([&] { return settled(model); });
    EXPECT_TRUE(model.is<TrashModel::Results>());
}

} // namespace
} // namespace dravelyn
