// A mount whose server has gone away (a dropped network mount): every look
// at it waits in the kernel for as long as it stalls. The Trash screen, the
// history's Put Back, the disk map and the smart scan each look at such a
// mount only under a deadline, show what did not answer as unknown, and go
// on with everything else.

#include "TrashTestSupport.h"

#include "HistoryModel.h"
#include "HistoryView.h"
#include "SmartScanView.h"

#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/DiskMap.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/WorkPools.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::processUntil;

// Runs `work` on the pool and gives what it returned, or none when it has not
// returned within a minute: a look that waits on the stalled mount without a
// deadline never returns while it stalls.
template <typename Work>
auto returned(Work work) -> std::optional<decltype(work())>
{
    QFuture<decltype(work())> future = QtConcurrent::run(&blockingPool(), std::move(work));
    if (!test::waitUntil([&] { return future.isFinished(); }))
        return std::nullopt;
    return future.result();
}

class StalledMountTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(stalledTop);
        stalled.emplace(test::ScopedMount::stalled(stalledTop));
        if (!stalled->made())
            GTEST_SKIP() << "no stalled mount here: " << stalled->error();
        disk = trash.volume("disk");
        mounts = trash.mounts();
        mounts.push_back(MountEntry{stalledTop, "/", "fuse.dravelyn-stalled", "dravelyn-stalled"});
    }

    void TearDown() override
    {
        // Every look still waiting on the mount fails at once and lets its
        // thread go.
        if (stalled)
            stalled->unstall();
        waitForWorkPools();
        EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
        stalled.reset();
    }

    std::vector<TrashLocation> locations() const
    {
        return TrashModel::trashLocations(trash.homeTrash(), mounts, ::getuid());
    }

    test::TrashFixture trash;
    // A network folder mounted in the home, as sshfs mounts are, where
    // projects are looked for.
    fs::path home = trash.base() / "home";
    fs::path stalledTop = home / "work";
    std::optional<test::ScopedMount> stalled;
    fs::path disk;
    std::vector<MountEntry> mounts;
};

TEST_F(StalledMountTest, TheMountStallsAndTheMountTableListsIt)
{
    // What the real program reads lists it as a volume.
    const std::vector<MountEntry> real = MountTable::realMounts();
    EXPECT_TRUE(std::any_of(real.begin(), real.end(), [&](const MountEntry& mount) {
        return mount.mountPoint == stalledTop && mount.fileSystemType == "fuse.dravelyn-stalled";
    }));
    EXPECT_TRUE(MountTable::isMountPoint(stalledTop));
    EXPECT_FALSE(MountTable::isMountPoint(disk));
    EXPECT_FALSE(MountTable::answers(stalledTop));
    EXPECT_TRUE(MountTable::answers("/"));
}

TEST_F(StalledMountTest, TrashLocationsGiveEveryTrashThatAnswersAndMarkTheStalledVolumeUnknown)
{
    const std::optional<std::vector<TrashLocation>> found = returned([this] { return locations(); });
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0].volume, std::nullopt);
    EXPECT_EQ((*found)[0].url, trash.homeTrash() / "files");
    EXPECT_EQ((*found)[1].volume, QStringLiteral("disk"));
    EXPECT_EQ((*found)[1].url, test::TrashFixture::volumeTrash(disk) / "files");
    EXPECT_TRUE((*found)[1].answered);
    EXPECT_EQ((*found)[2], (TrashLocation{QStringLiteral("work"), stalledTop, 0, 0, false}));

    // Asked again while the first look still waits, the volume is given up
    // at once, and is still unknown.
    const std::optional<std::vector<TrashLocation>> again = returned([this] { return locations(); });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *found);
    EXPECT_EQ(AbandonableWork::heldThreads(), 1u);
}

// The Trash screen lists the home Trash and the volumes that answer, and
// names the one that does not, whether or not anything was found elsewhere.
TEST_F(StalledMountTest, TheTrashScreenListsWhatAnswersAndNamesTheVolumeThatDoesNot)
{
    TrashModel::Services services = trash.services();
    services.locations = [this] { return locations(); };
    TrashModel model(services);
    TrashView view(model);
    view.resize(820, 600);

    for (const bool withEntries : {true, false}) {
        SCOPED_TRACE(withEntries);
        fs::path entry;
        if (withEntries)
            entry = test::TrashFixture::putEntry(trash.homeTrash(), "notes.txt", 3000,
                                                 (trash.base() / "notes.txt").native());
        view.show();
        model.scan();
        ASSERT_TRUE(processUntil([&] { return model.is<TrashModel::Results>(); }));
        EXPECT_EQ(model.unansweredVolumes(), std::vector<QString>{QStringLiteral("work")});
        ASSERT_EQ(model.items().size(), withEntries ? 1u : 0u);
        if (withEntries) {
            EXPECT_EQ(model.items()[0].url, entry);
        }
        EXPECT_EQ(view.unansweredNote()->text(), S::trashVolumesNotAnswering(QStringLiteral("work")));
        EXPECT_TRUE(view.unansweredNote()->isVisibleTo(&view));
        // Set DRAVELYN_SAVE_GRABS to a folder to look at the screen.
        if (const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS"); !folder.isEmpty())
            view.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/trash-unanswered-%1-%2.png")
                                                                  .arg(withEntries ? QStringLiteral("list") : QStringLiteral("empty"),
                                                                       S::useEnglish() ? QStringLiteral("en") : QStringLiteral("es")));
        view.hide();
        if (withEntries) {
            fs::remove(entry);
            fs::remove(test::TrashFixture::infoOf(entry));
        }
    }
}

TEST_F(StalledMountTest, TheSmartScanMeasuresTheTrashThatAnswers)
{
    test::TrashFixture::putEntry(trash.homeTrash(), "a", 4096, (trash.base() / "a").native());
    test::TrashFixture::putEntry(test::TrashFixture::volumeTrash(disk), "b", 8192, (disk / "b").native());
    const std::optional<qint64> size = returned([this] { return SmartScanModel::trashSize(locations()); });
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, SmartScanModel::trashSize(TrashModel::trashLocations(trash.homeTrash(), trash.mounts(),
                                                                          ::getuid())));
    EXPECT_GE(*size, 4096 + 8192);
}

// A history with a record on the stalled volume: every other record's Put
// Back is decided as its own answer lands, and the stalled record, once its
// look has given up, keeps Put Back (a put back that then fails says so).
TEST_F(StalledMountTest, PutBackIsDecidedPerRecordAsEachAnswerLands)
{
    // Newest first: the stalled record, one in the home Trash, one emptied.
    const fs::path kept = test::TrashFixture::putEntry(trash.homeTrash(), "kept.txt", 100,
                                                       (trash.base() / "kept.txt").native());
    const fs::path emptied = trash.homeTrash() / "files" / "emptied.txt";
    const fs::path onStalled = stalledTop / (".Trash-" + std::to_string(::getuid())) / "files" / "far.txt";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::vector<CleanupRecord> records = {
        CleanupRecord(QUuid::createUuid(), now, QStringLiteral("Far"), QStringLiteral("largeFiles"), 1, 100,
                      {TrashedEntry(stalledTop / "far.txt", onStalled)}),
        CleanupRecord(QUuid::createUuid(), now.addSecs(-60), QStringLiteral("Kept"), QStringLiteral("largeFiles"), 1,
                      100, {TrashedEntry(trash.base() / "kept.txt", kept)}),
        CleanupRecord(QUuid::createUuid(), now.addSecs(-120), QStringLiteral("Emptied"),
                      QStringLiteral("largeFiles"), 1, 100, {TrashedEntry(trash.base() / "emptied.txt", emptied)}),
    };
    const fs::path folder = trash.base() / "history";
    test::writeText(folder / "history.json", encodeHistory(records).toStdString());

    struct Case {
        const char* name;
        std::chrono::milliseconds budget;
    };
    // A budget long enough that the stalled look still waits while the test
    // looks, then one that gives up on it.
    for (const Case& c : {Case{"still waiting", std::chrono::minutes(10)}, Case{"given up", std::chrono::milliseconds(300)}}) {
        SCOPED_TRACE(c.name);
        HistoryModel::Options options;
        options.trashLookBudget = c.budget;
        HistoryModel history(folder, Cleaner(trash.homeTrash()), options);
        history.waitUntilLoaded();
        HistoryView view(history);
        view.resize(820, 600);
        view.show();
        const auto record = [&](int row) { return history.records()[std::size_t(row)]; };
        ASSERT_TRUE(processUntil([&] { return history.isPutBackKnown(record(1)) && history.isPutBackKnown(record(2)); }));
        EXPECT_TRUE(history.canPutBack(record(1)));
        EXPECT_FALSE(history.canPutBack(record(2)));
        EXPECT_EQ(view.list()->model()->index(1, 0).data(HistoryView::CanPutBackRole), QVariant(true));
        if (c.budget > std::chrono::minutes(1)) {
            // Its look still waits: loading, neither offered nor refused.
            EXPECT_FALSE(history.isPutBackKnown(record(0)));
            EXPECT_FALSE(view.list()->model()->index(0, 0).data(HistoryView::CanPutBackRole).isValid());
        } else {
            // No answer in time: unknown, never gone, so still offered.
            ASSERT_TRUE(processUntil([&] { return history.isPutBackKnown(record(0)); }));
            EXPECT_TRUE(history.canPutBack(record(0)));
            EXPECT_EQ(view.list()->model()->index(0, 0).data(HistoryView::CanPutBackRole), QVariant(true));
        }
    }
}

// The disk map of a folder with the stalled mount inside measures everything
// else, whether the mount lies among the folders it opens or inside one it
// measures whole.
TEST_F(StalledMountTest, TheDiskMapMeasuresAroundTheStalledMount)
{
    const fs::path root = trash.base();
    test::writeFile(disk / "photo.raw", 64 * 1024);
    test::writeFile(home / "Documents" / "letter.txt", 16 * 1024);
    for (const int depth : {0, 1, 3}) {
        SCOPED_TRACE(depth);
        const std::optional<DiskNodePtr> tree
            = returned([root, depth] { return DiskMapAnalyzer(depth, 0).analyze(root, {}); });
        ASSERT_TRUE(tree.has_value());
        ASSERT_NE(*tree, nullptr);
        EXPECT_GE((*tree)->size, 80 * 1024);
    }
}

// A smart scan of a home with the stalled mount inside comes to its results.
TEST_F(StalledMountTest, ASmartScanOfAHomeWithTheStalledMountInsideEnds)
{
    test::writeFile(home / ".cache" / "some-app" / "blob", 32 * 1024);
    test::writeFile(home / "Projects" / "site" / "node_modules" / "left-pad" / "index.js", 4096);
    const test::ScopedEnvironment homeVariable("HOME", home.native());
    const test::ScopedEnvironment cacheVariable("XDG_CACHE_HOME", (home / ".cache").native());
    const test::ScopedEnvironment dataVariable("XDG_DATA_HOME", (home / ".local" / "share").native());
    const test::ScopedEnvironment configVariable("XDG_CONFIG_HOME", (home / ".config").native());
    SmartScanServices services = SmartScanServices::standard();
    services.measureTrash = [this] { return SmartScanModel::trashSize(locations()); };
    const std::shared_ptr<SmartScanModel> model = SmartScanModel::make(services, std::vector<SmartScanModel::Optimization>{});
    model->scan();
    EXPECT_TRUE(test::waitUntil([&] { return model->phase().is<SmartScanModel::Phase::Results>(); }));
    model->cancel();
}

} // namespace
} // namespace dravelyn
