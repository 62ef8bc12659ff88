// A mount whose server has gone away (a dropped network mount): every look
// at it waits in the kernel for as long as it stalls. The Trash screen and
// the smart scan's Trash measure look at such a mount only under a deadline,
// show what did not answer as unknown, and go on with everything else.

#include "TrashTestSupport.h"

#include "SmartScanView.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/WorkPools.h"

#include <QElapsedTimer>
#include <QLabel>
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
        if (withEntries)
            EXPECT_EQ(model.items()[0].url, entry);
        EXPECT_EQ(view.unansweredNote()->text(), S::trashVolumesNotAnswering(QStringLiteral("work")));
        EXPECT_TRUE(view.unansweredNote()->isVisibleTo(&view));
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

} // namespace
} // namespace dravelyn
