// The Trash manager's model: where it looks, what a listing shows, and what
// an emptying run deletes, records and announces.

#include "TrashTestSupport.h"

#include "HistoryModel.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/WorkPools.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::TrashFixture;
using test::existsHere;
using test::processUntil;

// Collects the file name of each listed item in the model's own order, so the tests can compare
// the listing order and its contents with one vector.
std::vector<std::string> itemNames(const TrashModel& model)
{
    std::vector<std::string> names;
    for (const CleanableItem& item : model.items())
        names.push_back(item.url.filename().native());
    return names;
}

// Idle, Results, NeedsAccess and Done all count as settled. Waiting on this after scan() or
// empty() works because the tests see Scanning or Emptying right after those calls.
bool settled(const TrashModel& model)
{
    return !model.is<TrashModel::Scanning>() && !model.is<TrashModel::Emptying>();
}

// Starts a listing and pumps the event loop until the model leaves Scanning. processUntil fails
// the test after a minute rather than hanging.
void listNow(TrashModel& model)
{
    model.scan();
    processUntil([&] { return settled(model); });
}

// Every regular file below (or at) the path, as allocated on disk.
qint64 allocatedBelow(const fs::path& path)
{
    // symlink_status keeps a link to a folder from being walked as a folder; anything that is not
    // a real directory counts as its own allocation.
    if (!fs::is_directory(fs::symlink_status(path)))
        return test::allocated(path);
    qint64 total = 0;
    // The iterator does not descend into directory links, and the is_symlink check drops links to
    // files too, because is_regular_file follows them. Only real file data is summed.
    for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file() && !entry.is_symlink())
            total += test::allocated(entry.path());
    return total;
}

// Expected result: the home Trash first, then each volume that has this user's Trash, each listed
// once whatever the number of mounts showing it.
TEST(TrashLocations, HomeFirstThenEachVolumeOnce)
{
    TrashFixture fixture;
    const fs::path usb = fixture.volume("USB Stick");
    const fs::path disk = fixture.volume("disk");
    std::vector<MountEntry> mounts = fixture.mounts();
    // The same volume seen twice (a bind mount) and a volume without a Trash.
    mounts.push_back(MountEntry{usb, "/", "ext4", "/dev/fixture"});
    // "bare" is mounted but has no Trash folder, so it must yield no location.
    fs::create_directories(fixture.base() / "media" / "bare");
    mounts.push_back(MountEntry{fixture.base() / "media" / "bare", "/", "ext4", "/dev/fixture"});

    const std::vector<TrashLocation> locations =
        TrashModel::trashLocations(fixture.homeTrash(), mounts, ::getuid());
    // Three locations: home, "USB Stick" and "disk". The second USB mount and "bare" add nothing.
    ASSERT_EQ(locations.size(), 3u);
    // The home location is the one without a volume name; the listing hooks below tell home from
    // volumes by exactly this.
    EXPECT_EQ(locations[0].volume, std::nullopt);
    // A location's url is the Trash's "files" folder, not the Trash folder itself.
    EXPECT_EQ(locations[0].url, fixture.homeTrash() / "files");
    EXPECT_EQ(locations[1].volume, QStringLiteral("USB Stick"));
    EXPECT_EQ(locations[1].url, TrashFixture::volumeTrash(usb) / "files");
    EXPECT_EQ(locations[2].volume, QStringLiteral("disk"));

    // No home Trash: the volumes alone. Nothing at all: no location.
    EXPECT_EQ(TrashModel::trashLocations(fixture.base() / "nowhere", fixture.mounts(), ::getuid()).size(), 2u);
    EXPECT_TRUE(TrashModel::trashLocations(fixture.base() / "nowhere", {}, ::getuid()).empty());
}

TEST(TrashLocations, AVolumeTrashThatIsALinkOrNotStickyIsNeverUsed)
{
    TrashFixture fixture;
    const std::string uid = std::to_string(::getuid());
    // A link planted where the volume's Trash would be, pointing at a folder
    // of precious files.
    const fs::path linked = fixture.base() / "media" / "linked";
    // The linked target has a "files" folder holding a file, so it looks like a real, non-empty
    // Trash.
    fs::create_directories(linked);
    test::writeText(fixture.base() / "precious" / "files" / "keep.txt", "k");
    fs::create_directory_symlink(fixture.base() / "precious", linked / (".Trash-" + uid));
    // A shared ".Trash" without the sticky bit.
    const fs::path loose = fixture.base() / "media" / "loose";
    // Mode 0777 lacks the sticky bit (01000), so any user could rename this user's folder inside
    // it.
    fs::create_directories(loose / ".Trash" / uid / "files");
    ::chmod((loose / ".Trash").c_str(), 0777);
    const std::vector<MountEntry> mounts = {MountEntry{linked, "/", "ext4", "/dev/x"},
                                            MountEntry{loose, "/", "ext4", "/dev/y"}};
    const std::vector<TrashLocation> locations =
        TrashModel::trashLocations(fixture.homeTrash(), mounts, ::getuid());
    // Both volumes are dropped; only the home Trash is left.
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0].volume, std::nullopt);
}

// Covers entries with and without .trashinfo, hidden names, a nested folder, an empty file and a
// volume entry, all in one listing.
TEST(TrashListing, EntriesMeasuredSortedAndDescribed)
{
    TrashFixture fixture;
    const fs::path usb = fixture.volume("USB");
    const fs::path home = fixture.homeTrash();
    TrashFixture::putEntry(home, "small.txt", 3000, "/home/me/small.txt");
    TrashFixture::putEntry(home, ".hidden", 50000, "/home/me/.hidden");
    test::writeFile(home / "files" / "folder" / "inner" / "a.bin", 120000);
    test::writeFile(home / "files" / "folder" / "b.bin", 8000);
    test::writeFile(home / "files" / "empty.txt", 0);
    TrashFixture::putEntry(TrashFixture::volumeTrash(usb), "movie.mkv", 200000, "movie.mkv");

    TrashModel model(fixture.services());
    listNow(model);
    ASSERT_TRUE(model.is<TrashModel::Results>());
    // Sorted by size, largest first, across locations: the volume's movie (200000) leads, the
    // folder (120000 + 8000 below it) comes next, and the empty file comes last.
    EXPECT_EQ(itemNames(model), (std::vector<std::string>{"movie.mkv", "folder", ".hidden", "small.txt", "empty.txt"}));

    std::map<std::string, const CleanableItem*> byName;
    for (const CleanableItem& item : model.items())
        byName[item.url.filename().native()] = &item;
    // A folder's size is the allocated bytes of every regular file beneath it, not only its direct
    // children.
    EXPECT_EQ(byName["folder"]->size, allocatedBelow(home / "files" / "folder"));
    EXPECT_EQ(byName[".hidden"]->size, test::allocated(home / "files" / ".hidden"));
    EXPECT_EQ(byName["empty.txt"]->size, 0);
    qint64 total = 0;
    for (const CleanableItem& item : model.items()) {
        total += item.size;
        // Every Trash item is preselected and ungrouped, so emptying takes the whole list.
        EXPECT_EQ(item.category, ScanCategory::trash);
        EXPECT_TRUE(item.isSelected);
        EXPECT_FALSE(item.groupID);
        EXPECT_FALSE(item.isGroupKeeper);
        EXPECT_TRUE(item.relatedURLs.empty());
    }
    EXPECT_EQ(model.totalBytes(), total);

    // Only a volume's entry says where it lies.
    const CleanableItem& movie = *byName["movie.mkv"];
    EXPECT_EQ(movie.url, TrashFixture::volumeTrash(usb) / "files" / "movie.mkv");
    // A volume entry's detail joins the volume's name and the formatted size with " · ".
    EXPECT_EQ(movie.detail, S::trashOnVolume(QStringLiteral("USB")) + QStringLiteral(" · ")
                                + ByteFormatter::string(movie.size));
    // A home entry has no detail at all, not an empty string.
    EXPECT_FALSE(byName["small.txt"]->detail);

    // Row 1 is "folder" and row 0 is "movie.mkv" in the sorted order checked above.
    EXPECT_TRUE(model.isFolder(1));
    EXPECT_FALSE(model.isFolder(0));
}

TEST(TrashListing, EqualSizesKeepTheListingOrder)
{
    TrashFixture fixture;
    std::vector<fs::path> order;
    for (const char* name : {"c", "a", "d", "b"}) {
        test::writeFile(fixture.homeTrash() / "files" / name, 4096);
        order.push_back(fixture.homeTrash() / "files" / name);
    }
    test::writeFile(fixture.homeTrash() / "files" / "zero", 0);
    // "zero" goes second in the listed order, so a stable descending sort must move it behind the
    // four equal 4096-byte entries while keeping c, a, d, b as listed.
    order.insert(order.begin() + 1, fixture.homeTrash() / "files" / "zero");
    TrashModel::Services services = fixture.services();
    // The folder as listed, in a known order.
    services.list = [order](const TrashLocation&, const CancellationQuery&) {
        TrashFolders::Listing listing;
        listing.status = TrashFolders::ListStatus::listed;
        for (const fs::path& path : order)
            listing.entries.push_back({path, false, test::allocated(path)});
        return listing;
    };
    TrashModel model(services);
    listNow(model);
    EXPECT_EQ(itemNames(model), (std::vector<std::string>{"c", "a", "d", "b", "zero"}));
}

TEST(TrashListing, OutcomesOfRefusedLocations)
{
    struct Case {
        const char* name;
        bool homeRefused;
        bool volumeRefused;
        bool withVolume;
        bool needsAccess;
        std::vector<std::string> items;
    };
    // The cases are: no location at all; one location refused while another can be read; every
    // location refused; and a single location refused.
    const Case cases[] = {
        {"nothing to list", false, false, false, false, {}},
        {"one refused, one readable", true, false, true, false, {"on-usb"}},
        {"every location refused", true, true, true, true, {}},
        {"the only location refused", true, false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrashFixture fixture;
        fs::path usb;
        if (c.withVolume) {
            usb = fixture.volume("USB");
            TrashFixture::putEntry(TrashFixture::volumeTrash(usb), "on-usb", 100, "on-usb");
        }
        // Only the first case removes the home Trash. With no location at all the result is an
        // empty Results, not NeedsAccess.
        if (std::string(c.name) != "nothing to list")
            TrashFixture::putEntry(fixture.homeTrash(), "at-home", 100, "/home/me/at-home");
        else
            fs::remove_all(fixture.homeTrash());
        TrashModel::Services services = fixture.services();
        const fs::path home = fixture.homeTrash();
        // Refuses by kind of location: home is the one without a volume. The others list the real
        // folder through the given cancellation query.
        services.list = [c, home](const TrashLocation& location, const CancellationQuery& isCancelled) {
            const bool isHome = !location.volume;
            if ((isHome && c.homeRefused) || (!isHome && c.volumeRefused))
                return TrashFolders::Listing{TrashFolders::ListStatus::refused, {}};
            return TrashFolders::list(location.folder(), isCancelled);
        };
        TrashModel model(services);
        listNow(model);
        // NeedsAccess only when nothing could be listed. One readable location is enough for
        // Results with its entries.
        EXPECT_EQ(model.is<TrashModel::NeedsAccess>(), c.needsAccess);
        EXPECT_EQ(model.is<TrashModel::Results>(), !c.needsAccess);
        EXPECT_EQ(itemNames(model), c.items);
    }
}

TEST(TrashListing, OnlyTheNewestListingIsShown)
{
    TrashFixture fixture;
    TrashFixture::putEntry(fixture.homeTrash(), "old", 100, "/home/me/old");
    TrashModel::Services services = fixture.services();
    auto gate = std::make_shared<QSemaphore>(0);
    auto calls = std::make_shared<std::atomic_int>(0);
    // With only the home Trash, each scan calls this once. The first call blocks until the gate is
    // released, so its result comes after the second scan's.
    services.list = [gate, calls](const TrashLocation& location, const CancellationQuery& isCancelled) {
        // The first listing is held back until the second has been shown.
        if (calls->fetch_add(1) == 0)
            gate->acquire();
        return TrashFolders::list(location.folder(), isCancelled);
    };
    TrashModel model(services);
    model.scan();
    // Waits until the first listing is running and blocked before the Trash changes and the second
    // scan starts.
    processUntil([&] { return calls->load() == 1; });
    TrashFixture::putEntry(fixture.homeTrash(), "new", 100, "/home/me/new");
    model.scan();
    processUntil([&] { return model.is<TrashModel::Results>(); });
    const std::vector<std::string> newest = itemNames(model);
    // The second listing saw both "old" and "new".
    EXPECT_EQ(newest.size(), 2u);

    // Removing "new" before releasing the stale listing means that listing reads only "old". If
    // its result were shown, the names would change.
    fs::remove(fixture.homeTrash() / "files" / "new");
    gate->release();
    // Lets the released listing finish on the pool, then delivers its queued result before the
    // check.
    waitForWorkPools();
    QCoreApplication::processEvents();
    EXPECT_EQ(itemNames(model), newest);
}

// Each emptying test gets fixture folders plus a history file in its own folder, built over a
// cleaner rooted at the fixture's home Trash.
class TrashEmptyingTest : public testing::Test {
protected:
    TrashFixture fixture;
    test::FixtureDir historyDir;
    std::unique_ptr<HistoryModel> history =
        std::make_unique<HistoryModel>(historyDir / "history", Cleaner(fixture.homeTrash()));

    // Starts a run over the current listing and pumps events until it reaches Done or another
    // settled phase.
    void emptyNow(TrashModel& model)
    {
        model.empty();
        processUntil([&] { return settled(model); });
    }

    // The fixture's services, with a run that deletes nothing until `gate`
    // is released once per entry.
    TrashModel::Services heldBy(const std::shared_ptr<QSemaphore>& gate)
    {
        TrashModel::Services services = fixture.services();
        services.isStillThere = [gate, check = services.isStillThere](const TrashLocation& location) {
            // Blocks the run on its pool thread until the test releases the gate; the wrapped
            // check then runs unchanged.
            gate->acquire();
            return check(location);
        };
        return services;
    }
};

TEST_F(TrashEmptyingTest, DeletesEveryListedEntryWithItsInfoWhoeverMadeIt)
{
    const fs::path usb = fixture.volume("USB");
    // Ours, through the Trash layer.
    const fs::path original = fixture.base() / "docs" / "ours.txt";
    test::writeFile(original, 7000);
    // The Outcome's location is where the file landed inside the Trash, used below to check that
    // it is gone.
    const Trash::Outcome ours = Trash::moveToTrash(original, fixture.homeTrash());
    ASSERT_TRUE(ours.ok) << "error " << ours.error;
    // Another program's, as trash-put or a file manager writes it.
    const fs::path theirs = TrashFixture::putEntry(fixture.homeTrash(), "report 2024.pdf", 30000,
                                                   (fixture.base() / "docs" / "report 2024.pdf").native());
    // A folder entry whose .trashinfo is written by hand, with an encoded space in its Path.
    test::writeFile(theirs.parent_path() / "their folder" / "deep" / "x", 5000);
    test::writeText(TrashFixture::infoOf(theirs.parent_path() / "their folder"),
                    "[Trash Info]\nPath=/home/me/their%20folder\nDeletionDate=2024-01-01T00:00:00\n");
    // A volume's entry named relative to the volume's top.
    const fs::path onUsb = TrashFixture::putEntry(TrashFixture::volumeTrash(usb), "clip.mov", 90000, "clip.mov");
    // An entry whose .trashinfo went missing.
    test::writeFile(fixture.homeTrash() / "files" / "orphan", 100);

    TrashModel model(fixture.services());
    model.setHistory(history.get());
    listNow(model);
    // Five entries: ours, the PDF, their folder, the clip on the volume and the orphan without
    // info.
    ASSERT_EQ(model.items().size(), 5u);
    const qint64 listedBytes = model.totalBytes();

    emptyNow(model);
    ASSERT_TRUE(model.is<TrashModel::Done>());
    // Done carries the bytes freed and the count removed, here equal to the listed total and all
    // five.
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()), (TrashModel::Done{listedBytes, 5}));
    EXPECT_TRUE(model.items().empty());
    EXPECT_TRUE(model.failures().empty());
    for (const fs::path& entry : {ours.location, theirs, theirs.parent_path() / "their folder", onUsb,
                                  fixture.homeTrash() / "files" / "orphan"}) {
        EXPECT_FALSE(existsHere(entry)) << entry;
        EXPECT_FALSE(existsHere(TrashFixture::infoOf(entry))) << entry;
    }
    // No .trashinfo survives, including the one the Trash layer wrote for ours.
    EXPECT_TRUE(fs::is_empty(fixture.homeTrash() / "info"));

    ASSERT_EQ(history->records().size(), 1u);
    const CleanupRecord& record = history->records()[0];
    EXPECT_EQ(record.moduleKey, CleanupRecord::emptyTrashKey());
    EXPECT_EQ(record.module, S::trashHistoryLabel());
    EXPECT_EQ(record.itemCount, 5);
    EXPECT_EQ(record.reclaimedBytes, listedBytes);
    // The record holds counts and bytes only, with no per-entry list.
    EXPECT_TRUE(record.entries.empty());

    ASSERT_EQ(fixture.notices.size(), 1u);
    EXPECT_EQ(fixture.notices[0].first, S::trashNotifyTitle());
    EXPECT_EQ(fixture.notices[0].second, S::trashNotifyBody(5, ByteFormatter::string(listedBytes)));
    EXPECT_EQ(model.progress().phase, S::scanDone());
}

TEST_F(TrashEmptyingTest, AnEntryThatArrivedAfterTheListingStays)
{
    TrashFixture::putEntry(fixture.homeTrash(), "shown", 1000, "/home/me/shown");
    TrashModel model(fixture.services());
    listNow(model);
    // Added after the listing, so it is not among the items the run works through.
    const fs::path late = TrashFixture::putEntry(fixture.homeTrash(), "late", 1000, "/home/me/late");
    emptyNow(model);
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()).removed, 1);
    EXPECT_TRUE(existsHere(late));
    EXPECT_TRUE(existsHere(TrashFixture::infoOf(late)));
}

TEST_F(TrashEmptyingTest, AFolderSwappedAfterTheListingIsNotEmptied)
{
    const fs::path usb = fixture.volume("USB");
    const fs::path trash = TrashFixture::volumeTrash(usb);
    TrashFixture::putEntry(trash, "a.txt", 1000, "a.txt");
    TrashFixture::putEntry(trash, "b.txt", 1000, "b.txt");
    TrashModel model(fixture.services());
    model.setHistory(history.get());
    listNow(model);
    ASSERT_EQ(model.items().size(), 2u);

    // Between the listing and the emptying the Trash's folder is replaced by
    // a link to folders with the same names.
    const fs::path precious = fixture.base() / "precious";
    test::writeText(precious / "a.txt", "keep");
    test::writeText(precious / "b.txt", "keep");
    // The real files folder is moved away and a link with the same path points to a folder holding
    // files of the same names, while the run still has the old listing.
    fs::rename(trash / "files", fixture.base() / "moved-away");
    fs::create_directory_symlink(precious, trash / "files");

    emptyNow(model);
    EXPECT_EQ(test::readBytes(precious / "a.txt"), "keep");
    EXPECT_EQ(test::readBytes(precious / "b.txt"), "keep");
    // Nothing removed and no bytes freed; both entries fail as gone from the Trash, and nothing
    // under the link is touched.
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()), (TrashModel::Done{0, 0}));
    ASSERT_EQ(model.failures().size(), 2u);
    EXPECT_EQ(model.failures()[0].reason, S::restoreGoneFromTrash());
    // Nothing was removed: no record, no "Trash emptied".
    EXPECT_TRUE(history->records().empty());
    EXPECT_TRUE(fixture.notices.empty());
}

// Runs `work` (plain system calls only) in a forked child as the user
// nobody; true when it succeeded. Safe from a pool thread: the child touches
// no lock.
bool asNobody(const fs::path& folder, const std::function<bool()>& work)
{
    // The uid and gid used for the second user; the shared ".Trash" below is chowned to the same
    // ids.
    constexpr uid_t nobody = 65534;
    // Opened before the fork so the child can enter the folder by handle after dropping
    // privileges. The work's relative paths then resolve inside it.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups and gid are dropped before the uid, because after setresuid to an unprivileged id
        // the process could no longer change them. Exit code 3 marks a failed setup and 4 a failed
        // work, so any nonzero status means false. _exit skips the parent's atexit handlers and
        // stdio buffers copied into the child.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
            || ::setresuid(nobody, nobody, nobody) != 0 || ::fchdir(folderFd) != 0)
            ::_exit(3);
        ::_exit(work() ? 0 : 4);
    }
    ::close(folderFd);
    int status = 0;
    // A failed fork (-1) or an abnormal exit also reads as false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another local user made a volume's shared ".Trash". Its owner may rename
// this user's folder inside it at any moment and put in its place one whose
// "files" is a link into the home folder. Such a ".Trash" is not offered,
// and a run that listed the folder before deletes only inside the folder it
// listed, whatever is swapped in while it runs.
TEST_F(TrashEmptyingTest, AnotherUsersSharedTrashNeverLeadsTheRunOutOfTheTrash)
{
    // Only root can chown the shared ".Trash" and switch to another uid in asNobody.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    const std::string uid = std::to_string(::getuid());
    const fs::path top = fixture.base() / "media" / "shared";
    const fs::path mine = top / ".Trash" / uid;
    fs::create_directories(mine / "files");
    fs::create_directories(mine / "info");
    // The user's own folder is 0700, while ".Trash" is owned by the other user and is sticky and
    // world-writable, the layout of a shared Trash.
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chown((top / ".Trash").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
    TrashFixture::putEntry(mine, "a.txt", 1000, "a.txt");
    TrashFixture::putEntry(mine, "b.txt", 1000, "b.txt");
    const fs::path projects = fixture.base() / "home" / "projects";
    test::writeText(projects / "a.txt", "keep");
    test::writeText(projects / "b.txt", "keep");

    // The listing of locations refuses this shared ".Trash", so the run below has to be forced
    // onto it.
    EXPECT_TRUE(TrashFolders::onVolume(top, ::getuid()).empty());

    // The run over what was listed there, with the other user swapping the
    // folders as soon as it deletes its first entry.
    struct stat files {};
    ASSERT_EQ(::stat((mine / "files").c_str(), &files), 0);
    TrashModel::Services services = fixture.services();
    // The location is injected directly with the device and inode of "files" taken now, skipping
    // the refusal so the run itself is put to the test.
    services.locations = [mine, files] {
        return std::vector<TrashLocation>{TrashLocation{QStringLiteral("shared"), mine / "files", files.st_dev,
                                                        files.st_ino}};
    };
    auto swapped = std::make_shared<std::atomic_bool>(false);
    const fs::path trashTop = top;
    // Runs before the cleaner acts on a path. exchange returns the old flag, so only the first
    // call performs the swap.
    services.cleaner.setBeforeActingHook([swapped, trashTop, projects, uid](const fs::path&) {
        if (swapped->exchange(true))
            return;
        const std::string own = ".Trash/" + uid;
        const std::string files = own + "/files";
        // As the owner of the sticky ".Trash", the other user can rename this user's folder,
        // create a new one and make its "files" a link into the projects folder.
        EXPECT_TRUE(asNobody(trashTop, [&] {
            return ::rename(own.c_str(), ".Trash/moved") == 0 && ::mkdir(own.c_str(), 0755) == 0
                && ::symlink(projects.c_str(), files.c_str()) == 0;
        }));
    });
    TrashModel model(services);
    model.setHistory(history.get());
    listNow(model);
    ASSERT_EQ(model.items().size(), 2u);
    emptyNow(model);
    // Confirms the swap really happened during the run, so the checks below are meaningful.
    ASSERT_TRUE(swapped->load());
    EXPECT_EQ(test::readBytes(projects / "a.txt"), "keep");
    EXPECT_EQ(test::readBytes(projects / "b.txt"), "keep");
}

TEST_F(TrashEmptyingTest, EntriesGoneBeforeTheRunRemoveNothingAndAnnounceNothing)
{
    const fs::path entry = TrashFixture::putEntry(fixture.homeTrash(), "gone", 1000, "/home/me/gone");
    TrashModel model(fixture.services());
    model.setHistory(history.get());
    listNow(model);
    // Only the entry vanishes; its folder stays the one that was listed.
    fs::remove(entry);
    emptyNow(model);
    // A vanished entry is neither removed nor a failure, and no record or notice follows. Contrast
    // with the swapped folder above, where each entry is a failure.
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()), (TrashModel::Done{0, 0}));
    EXPECT_TRUE(model.failures().empty());
    EXPECT_TRUE(history->records().empty());
    EXPECT_TRUE(fixture.notices.empty());
}

TEST_F(TrashEmptyingTest, WithTheHistoryGoneTheRunStillFinishesAndAnnounces)
{
    TrashFixture::putEntry(fixture.homeTrash(), "x", 1000, "/home/me/x");
    TrashModel model(fixture.services());
    model.setHistory(history.get());
    listNow(model);
    // Destroying the history while the model points at it makes the model's history() read null,
    // so the run ends without a record.
    history.reset();
    EXPECT_EQ(model.history(), nullptr);
    emptyNow(model);
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()).removed, 1);
    EXPECT_EQ(fixture.notices.size(), 1u);
}

TEST_F(TrashEmptyingTest, NothingListedNothingHappens)
{
    TrashModel model(fixture.services());
    // With nothing listed yet, empty() leaves the model Idle.
    model.empty();
    EXPECT_TRUE(model.is<TrashModel::Idle>());
    listNow(model);
    ASSERT_TRUE(model.items().empty());
    // With an empty listing, empty() keeps Results, and the processed events show that no notice
    // was queued.
    model.empty();
    EXPECT_TRUE(model.is<TrashModel::Results>());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.notices.empty());
}

TEST_F(TrashEmptyingTest, ListingWaitsWhileARunDeletes)
{
    TrashFixture::putEntry(fixture.homeTrash(), "x", 1000, "/home/me/x");
    auto gate = std::make_shared<QSemaphore>(0);
    TrashModel model(heldBy(gate));
    listNow(model);
    model.empty();
    ASSERT_TRUE(model.is<TrashModel::Emptying>());
    // A scan asked for during a run is ignored: the phase stays Emptying and the listed items
    // stay.
    model.scan();
    EXPECT_TRUE(model.is<TrashModel::Emptying>());
    EXPECT_EQ(model.items().size(), 1u);
    gate->release();
    processUntil([&] { return settled(model); });
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()).removed, 1);
}

// The run reads the listed entries through its own handle: the list the
// screen shows stays as it was until the run ends, and a Trash larger than
// what is freed in place is emptied whole.
TEST_F(TrashEmptyingTest, AManyEntryTrashIsEmptiedWholeWhileItsListStaysShown)
{
    // Many entries in one Trash, each 10 bytes of content.
    constexpr int count = 1500;
    for (int i = 0; i < count; ++i)
        TrashFixture::putEntry(fixture.homeTrash(), "e" + std::to_string(i), 10, "/home/me/e" + std::to_string(i));
    auto gate = std::make_shared<QSemaphore>(0);
    TrashModel model(heldBy(gate));
    listNow(model);
    ASSERT_EQ(model.items().size(), std::size_t(count));
    const std::vector<std::string> listed = itemNames(model);
    const qint64 listedBytes = model.totalBytes();
    model.empty();
    ASSERT_TRUE(model.is<TrashModel::Emptying>());
    // While the run is held, the shown list is exactly what was listed.
    EXPECT_EQ(itemNames(model), listed);
    gate->release();
    processUntil([&] { return settled(model); });
    ASSERT_TRUE(model.is<TrashModel::Done>());
    // All 1500 entries are removed and counted, and both Trash folders end up empty.
    EXPECT_EQ(std::get<TrashModel::Done>(model.phase()), (TrashModel::Done{listedBytes, count}));
    EXPECT_TRUE(model.items().empty());
    EXPECT_TRUE(model.failures().empty());
    EXPECT_TRUE(fs::is_empty(fixture.homeTrash() / "files"));
    EXPECT_TRUE(fs::is_empty(fixture.homeTrash() / "info"));
}

TEST_F(TrashEmptyingTest, ARunOutlivesItsModel)
{
    TrashFixture::putEntry(fixture.homeTrash(), "x", 1000, "/home/me/x");
    auto model = std::make_unique<TrashModel>(fixture.services());
    model->setHistory(history.get());
    listNow(*model);
    model->empty();
    // The model is destroyed right after the run starts. The run still deletes, writes a record
    // into the fixture's history and sends its notice.
    model.reset();
    processUntil([&] { return !history->records().empty(); });
    EXPECT_FALSE(existsHere(fixture.homeTrash() / "files" / "x"));
    EXPECT_EQ(fixture.notices.size(), 1u);
}

TEST_F(TrashEmptyingTest, FailuresComeInTheOrderOfTheList)
{
    // One location swapped after the listing, and one whose entries the
    // cleaner refuses (a protected system folder): both kinds of failure.
    const fs::path usb = fixture.volume("USB");
    TrashFixture::putEntry(TrashFixture::volumeTrash(usb), "big", 9000, "big");
    TrashFixture::putEntry(TrashFixture::volumeTrash(usb), "bigger", 20000, "bigger");
    // A folder under /usr/share, which the cleaner refuses as protected; it never has to exist,
    // because its listing is faked below.
    const fs::path system = "/usr/share/dravelyn-no-such-folder";
    TrashModel::Services services = fixture.services();
    const auto real = services.locations;
    services.locations = [real, system] {
        std::vector<TrashLocation> locations = real();
        // Device and inode are zero because this location is never checked against the disk.
        locations.push_back(TrashLocation{QStringLiteral("system"), system, 0, 0});
        return locations;
    };
    services.list = [system](const TrashLocation& location, const CancellationQuery& isCancelled) {
        if (location.url != system)
            return TrashFolders::list(location.folder(), isCancelled);
        return TrashFolders::Listing{TrashFolders::ListStatus::listed, {{system / "a", false}, {system / "b", false}}};
    };
    const fs::path swapped = TrashFixture::volumeTrash(usb) / "files";
    // Every location but the USB one is still there, so only the USB entries fail as gone.
    services.isStillThere = [swapped](const TrashLocation& location) { return location.url != swapped; };
    TrashModel model(services);
    listNow(model);
    // The USB entries sort by size first, "bigger" (20000) before "big" (9000), then the system
    // entries in their listed order.
    ASSERT_EQ(itemNames(model), (std::vector<std::string>{"bigger", "big", "a", "b"}));

    emptyNow(model);
    std::vector<std::string> failed;
    for (const CleanFailure& failure : model.failures())
        failed.push_back(failure.url.filename().native());
    // Failures keep the list's order rather than being grouped by kind. Index 0 is a gone entry
    // and index 2 a protected one.
    EXPECT_EQ(failed, (std::vector<std::string>{"bigger", "big", "a", "b"}));
    EXPECT_EQ(model.failures()[0].reason, S::restoreGoneFromTrash());
    EXPECT_EQ(model.failures()[2].reason, S::scanProtectedPath());
}

} // namespace
} // namespace dravelyn
