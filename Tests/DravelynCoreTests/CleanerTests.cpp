/*
 * Exercises the cleaner's everyday work through its public calls: the protection list, moving an
 * item and its related paths into a home Trash kept inside the fixture, progress reports,
 * cancellation, deletion for good, putting back, and emptying the Trash. Each CleanerTest gets a
 * fresh FixtureDir whose data/Trash folder is the Trash the cleaner is built with. Progress
 * arrives through a callback that Reports stores under a lock, and expectSingleDone then checks
 * the closing report. Most tests first clean some files to obtain TrashedEntry values, then feed
 * those entries to restore, removePermanently or emptyTrash and check both the result counts and
 * the files on disk.
 */
#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynPlatform/TrashFolders.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"

#include "TestSupport.h"

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <plist/plist.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::readBytes;
using dravelyn::test::writeText;
using dravelyn::test::existsHere;
using dravelyn::test::allocated;

namespace {

// The item's size field is 0 here; the reclaimed-byte checks below expect the space measured on
// disk, not this field.
CleanableItem item(const fs::path& url, std::vector<fs::path> related = {})
{
    return CleanableItem(QUuid::createUuid(), url, 0, ScanCategory::largeFile, true, std::nullopt, std::nullopt, false,
                         std::move(related));
}

// Collects progress reports from the worker thread.
class Reports {
public:
    // The lambda captures this, so a Reports must outlive the clean it is passed to; the lock
    // keeps worker-thread appends from racing all().
    ProgressCallback callback()
    {
        return [this](const ScanProgress& progress) {
            QMutexLocker locker(&m_lock);
            m_reports.push_back(progress);
        };
    }
    // all() returns a copy taken under the lock, so the caller may read it while reports still
    // arrive.
    std::vector<ScanProgress> all()
    {
        QMutexLocker locker(&m_lock);
        return m_reports;
    }

private:
    QMutex m_lock;
    std::vector<ScanProgress> m_reports;
};

// Checks that the last report is the done phase with fraction 1, no current path and zero counts,
// and that the done phase appears only once in the whole sequence.
void expectSingleDone(const std::vector<ScanProgress>& reports)
{
    ASSERT_FALSE(reports.empty());
    const ScanProgress& last = reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.fractionCompleted, 1.0);
    EXPECT_FALSE(last.currentPath.has_value());
    EXPECT_EQ(last.itemsFound, 0);
    EXPECT_EQ(last.bytesFound, 0);
    EXPECT_EQ(last.blockedFolders, 0);
    int done = 0;
    for (const ScanProgress& report : reports)
        done += report.phase == S::scanDone() ? 1 : 0;
    EXPECT_EQ(done, 1);
}

class CleanerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A base the cleaner refuses would make every move fail for the wrong reason.
        ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path();
    }

    CleanResult clean(std::vector<CleanableItem> items, Reports* reports = nullptr,
                      CancellationQuery isCancelled = {})
    {
        // With no Reports, an empty ProgressCallback is passed, and the cleaner receives no
        // callback at all.
        return cleaner.clean(std::move(items), reports ? reports->callback() : ProgressCallback(), isCancelled)
            .result();
    }

    test::FixtureDir fixture;
    fs::path trash = fixture / "data" / "Trash";
    Cleaner cleaner{trash};
};

} // namespace

// The cases show that matching works on whole path components ("/usrx" and "/libfoo" are free
// while "/usr/local/bin" is protected) and ignores case ("/USERS"). Some folders protect only
// themselves ("/home", "/media", "/opt" and "/Volumes" fail, while items below them pass), others
// protect everything below them ("/tmp/x", "/proc/1"). The home forms written with a trailing
// slash, ".", ".." or other letter case all count as home/Documents.
TEST(CleanerProtection, ProtectedPaths)
{
    const fs::path home = standardized(FileSystemUtils::home());
    const struct {
        fs::path path;
        bool protectedPath;
    } cases[] = {
        {"/", true},
        {"/Users", true},
        {"/USERS", true},
        {"/Users/someone", false},
        {"/usr", true},
        {"/usr/local/bin", true},
        {"/usrx", false},
        {"/Library", true},
        {"/Library/Fonts/x.ttf", true},
        {"/private/anything", true},
        {"/tmp", true},
        {"/tmp/x", true},
        {"/var/log/x", true},
        {"/etc/passwd", true},
        {"/System/Library", true},
        {"/opt/homebrew", true},
        {"/opt/homebrew/Cellar", false},
        {"/Applications", true},
        {"/Applications/Missing Editor.app", false},
        {"/Volumes", true},
        {"/Volumes/Backup/old", false},
        // This host's own system.
        {"/boot/grub", true},
        {"/dev/shm/x", true},
        {"/proc/1", true},
        {"/sys", true},
        {"/run/user/0", true},
        {"/lib/x", true},
        {"/lib64", true},
        {"/libx32/y", true},
        {"/srv/www", true},
        {"/snap/core", true},
        {"/libfoo", false},
        {"/home", true},
        {"/home/someone/file", false},
        {"/media", true},
        {"/media/usb/file", false},
        {"/mnt", true},
        {"/opt", true},
        {"/opt/tool", false},
        {"/root", true},
        // The home folder and its standard folders, themselves.
        {home, true},
        {home / "Documents", true},
        {home / "Documents/", true},
        {home / "Documents" / ".", true},
        {home / "Downloads" / ".." / "Documents", true},
        {home / "DOCUMENTS", true},
        {home / "Documents" / "report.txt", false},
        {home / "Library" / "Caches", true},
        {home / "Library" / "Caches" / "com.example.app", false},
        {home / "Library" / "Application Support", true},
        {home / "Library" / "Group Containers", true},
        {home / "Library" / "Logs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(Cleaner::isProtected(c.path), c.protectedPath);
    }
}

TEST_F(CleanerTest, AParentLinkIntoTheSystemIsProtected)
{
    // A path that runs through a link into /usr is judged by where it leads, while the link itself
    // is judged as a link.
    fs::create_directory_symlink("/usr", fixture / "usr-link");
    EXPECT_TRUE(Cleaner::isProtected(fixture / "usr-link" / "bin"));
    // The link itself may go: moving it moves only the link.
    EXPECT_FALSE(Cleaner::isProtected(fixture / "usr-link"));
}

TEST_F(CleanerTest, ProtectionReasons)
{
    // An Apple application without an App Store receipt, outside the system folders.
    const fs::path appleApp = fixture / "Apple Tool.app";
    fs::create_directories(appleApp / "Contents");
    // The Info.plist is written through libplist as XML with only a bundle identifier, so only
    // that identifier can make the bundle count as protected.
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string("com.apple.tool"));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(info, &xml, &length);
    std::ofstream(appleApp / "Contents" / "Info.plist", std::ios::binary).write(xml, length);
    std::free(xml);
    plist_free(info);

    // Four paths give three failures: the item, then its related paths in the order given. The
    // missing app adds no failure at all.
    const CleanResult result = clean({item(appleApp, {"/System/Applications/Old.app", "/Library/Thing.app",
                                                      fixture / "missing.app"})});
    ASSERT_EQ(result.failures.size(), 3u);
    EXPECT_EQ(result.failures[0], CleanFailure(appleApp, S::scanSystemAppProtected()));
    EXPECT_EQ(result.failures[1], CleanFailure("/System/Applications/Old.app", S::scanSystemAppProtected()));
    // Protected by the cleaner's own list, not by the application guard.
    EXPECT_EQ(result.failures[2], CleanFailure("/Library/Thing.app", S::scanProtectedPath()));
    EXPECT_EQ(result.removedItems, 0);
    EXPECT_TRUE(existsHere(appleApp));
}

TEST_F(CleanerTest, NothingToCleanStillReportsDone)
{
    Reports reports;
    // An empty list still yields exactly one report, the done one.
    const CleanResult result = clean({}, &reports);
    EXPECT_EQ(result.removedItems, 0);
    EXPECT_EQ(result.reclaimedBytes, 0);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(result.restorable.empty());
    ASSERT_EQ(reports.all().size(), 1u);
    expectSingleDone(reports.all());
}

// Each path of the item is counted once in removedItems (3) and reported once, before it is acted
// on, with fraction i/3: 0, 1/3 and 2/3 for the three paths, followed by done, for 4 reports. The
// folder's hidden file is part of the reclaimed bytes.
TEST_F(CleanerTest, EveryPathOfAnItemCountsAndReportsOnce)
{
    const fs::path main = fixture / "main.bin";
    const fs::path folder = fixture / "cache";
    const fs::path other = fixture / "other.log";
    test::writeFile(main, 10000);
    test::writeFile(folder / "a", 5000);
    test::writeFile(folder / ".hidden", 3000);
    test::writeFile(other, 1);
    // The expected bytes are the space allocated on disk, not the sizes written (10000, 5000,
    // 3000, 1).
    const qint64 expected = allocated(main) + allocated(folder / "a") + allocated(folder / ".hidden") + allocated(other);

    Reports reports;
    const CleanResult result = clean({item(main, {folder, other})}, &reports);
    EXPECT_EQ(result.removedItems, 3);
    EXPECT_EQ(result.reclaimedBytes, expected);
    EXPECT_TRUE(result.failures.empty());
    ASSERT_EQ(result.restorable.size(), 3u);
    EXPECT_EQ(result.restorable[0].original, main);
    EXPECT_EQ(result.restorable[1].original, folder);
    EXPECT_EQ(result.restorable[2].original, other);
    for (const TrashedEntry& entry : result.restorable) {
        EXPECT_EQ(entry.trashed.parent_path(), trash / "files");
        EXPECT_TRUE(existsHere(entry.trashed));
        EXPECT_FALSE(existsHere(entry.original));
    }

    const std::vector<ScanProgress> all = reports.all();
    ASSERT_EQ(all.size(), 4u);
    const double fractions[] = {0.0, 1.0 / 3.0, 2.0 / 3.0};
    const char* names[] = {"main.bin", "cache", "other.log"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[std::size_t(i)].phase, S::scanRemoving());
        EXPECT_DOUBLE_EQ(*all[std::size_t(i)].fractionCompleted, fractions[i]);
        // The current path is the bare name of the path being handled, not its full path.
        EXPECT_EQ(all[std::size_t(i)].currentPath, QString::fromLatin1(names[i]));
    }
    expectSingleDone(all);
}

TEST_F(CleanerTest, AProtectedOrMissingPathDoesNotStopTheOthers)
{
    const fs::path kept = fixture / "a.txt";
    const fs::path moved = fixture / "b.txt";
    writeText(kept, "a");
    writeText(moved, "b");

    // The protected path fails, while the vanished one is skipped without a failure and without a
    // count, so 2 of the 4 paths are removed.
    const CleanResult result = clean({item(kept, {"/usr/bin/not-really-here", fixture / "vanished", moved})});
    EXPECT_EQ(result.removedItems, 2);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].url, fs::path("/usr/bin/not-really-here"));
    EXPECT_EQ(result.failures[0].reason, S::scanProtectedPath());
    EXPECT_EQ(result.restorable.size(), 2u);
}

TEST_F(CleanerTest, ABrokenLinkIsMovedNotSkipped)
{
    const fs::path link = fixture / "broken";
    fs::create_symlink(fixture / "gone", link);
    const CleanResult result = clean({item(link)});
    EXPECT_EQ(result.removedItems, 1);
    EXPECT_TRUE(result.failures.empty());
    ASSERT_EQ(result.restorable.size(), 1u);
    // The link itself is in the Trash, checked without following it, since its target never
    // existed.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(result.restorable[0].trashed)));
    EXPECT_FALSE(existsHere(link));
}

// An entry of the Trash has nowhere else to go: a clean deletes it for good,
// with its .trashinfo, and leaves nothing to put back. What only looks like
// a Trash, and the Trash folder itself, are not "moved to the Trash".
TEST_F(CleanerTest, AnEntryOfTheTrashIsDeletedForGoodAndNothingElseInATrashIsTouched)
{
    const fs::path file = fixture / "x.txt";
    test::writeFile(file, 5000);
    const CleanResult first = clean({item(file)});
    ASSERT_EQ(first.restorable.size(), 1u);
    const fs::path inTrash = first.restorable[0].trashed;
    const fs::path info = trash / "info" / (inTrash.filename().native() + ".trashinfo");
    ASSERT_TRUE(existsHere(info));
    const qint64 size = allocated(inTrash);
    // Not at the top of a volume: no Trash of this user.
    const fs::path lookalike = fixture / "vol" / (".Trash-" + std::to_string(::geteuid())) / "files" / "y";
    writeText(lookalike, "y");

    // Only the real entry is deleted for good; the lookalike and the Trash root each fail with the
    // in-the-Trash reason, and nothing new is moved.
    const CleanResult again = clean({item(inTrash, {lookalike, trash})});
    EXPECT_EQ(again.removedItems, 1);
    EXPECT_EQ(again.reclaimedBytes, size);
    EXPECT_EQ(again.deletedFromTrash, 1);
    EXPECT_EQ(again.deletedFromTrashBytes, size);
    EXPECT_TRUE(again.restorable.empty());
    EXPECT_FALSE(existsHere(inTrash));
    EXPECT_FALSE(existsHere(info));
    ASSERT_EQ(again.failures.size(), 2u);
    for (const CleanFailure& failure : again.failures)
        EXPECT_EQ(failure.reason, S::detailInTheTrash());
    EXPECT_TRUE(existsHere(lookalike));
    EXPECT_TRUE(existsHere(trash / "files"));
}

TEST_F(CleanerTest, CancellationStopsBeforeTheNextPath)
{
    const fs::path a = fixture / "a";
    const fs::path b = fixture / "b";
    writeText(a, "a");
    writeText(b, "b");

    Reports before;
    // A query that is always true stops before the first path, so only the done report comes.
    const CleanResult none = clean({item(a, {b})}, &before, [] { return true; });
    EXPECT_EQ(none.removedItems, 0);
    ASSERT_EQ(before.all().size(), 1u);
    expectSingleDone(before.all());
    EXPECT_TRUE(existsHere(a));

    std::atomic<int> asked = 0;
    Reports after;
    // The query is false when first asked and true from the second time on, so a is removed and b
    // is not; one removing report plus done makes 2.
    const CleanResult one = clean({item(a, {b})}, &after, [&] { return ++asked > 1; });
    EXPECT_EQ(one.removedItems, 1);
    EXPECT_FALSE(existsHere(a));
    EXPECT_TRUE(existsHere(b));
    EXPECT_EQ(after.all().size(), 2u);
    expectSingleDone(after.all());
}

TEST_F(CleanerTest, RemovingForGoodFollowsNoLinkAndLeavesNothingToPutBack)
{
    const fs::path outside = fixture / "outside" / "keep.txt";
    writeText(outside, "keep");
    const fs::path folder = fixture / "folder";
    test::writeFile(folder / "data", 8192);
    fs::create_symlink(outside, folder / "link");
    fs::create_directory_symlink(outside.parent_path(), folder / "dir-link");
    const qint64 expected = allocated(folder / "data");

    const CleanResult moved = clean({item(folder)});
    ASSERT_EQ(moved.restorable.size(), 1u);
    const fs::path entry = moved.restorable[0].trashed;

    Reports reports;
    // Only the Trash entry is removed; the missing path is skipped and /etc/hostname fails as
    // protected. Still, 3 path reports plus done make 4, so every path is reported whatever
    // becomes of it.
    const CleanResult result =
        cleaner.removePermanently({entry, fixture / "never-there", "/etc/hostname"}, reports.callback()).result();
    EXPECT_EQ(result.removedItems, 1);
    // Only the regular file's space counts; neither link is followed, which the untouched outside
    // file also shows.
    EXPECT_EQ(result.reclaimedBytes, expected);
    EXPECT_TRUE(result.restorable.empty());
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].reason, S::scanProtectedPath());
    EXPECT_FALSE(existsHere(entry));
    EXPECT_FALSE(existsHere(trash / "info" / (entry.filename().native() + ".trashinfo")));
    EXPECT_EQ(readBytes(outside), "keep");
    EXPECT_EQ(reports.all().size(), 4u);
    expectSingleDone(reports.all());
}

TEST_F(CleanerTest, SameNamesComeBackEachToItsOwnPlace)
{
    std::vector<CleanableItem> items;
    for (const char* folder : {"one", "two", "three"}) {
        writeText(fixture / folder / "notes.txt", folder);
        items.push_back(item(fixture / folder / "notes.txt"));
    }
    const CleanResult result = clean(items);
    ASSERT_EQ(result.restorable.size(), 3u);

    // The entries are put back out of order, yet each same-named file returns to its own folder,
    // and both files/ and info/ end up empty.
    const RestoreResult back = cleaner.restore({result.restorable[1], result.restorable[2], result.restorable[0]}).result();
    EXPECT_EQ(back.restored, 3);
    EXPECT_TRUE(back.failures.empty());
    EXPECT_TRUE(back.pending.empty());
    for (const char* folder : {"one", "two", "three"})
        EXPECT_EQ(readBytes(fixture / folder / "notes.txt"), folder);
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
}

TEST_F(CleanerTest, FoldersComeBackBeforeWhatBelongsInside)
{
    const fs::path folder = fixture / "project";
    const fs::path inner = folder / "deep" / "file.txt";
    writeText(inner, "inner");
    writeText(folder / "other.txt", "other");

    // The file goes first, then its folder.
    const CleanResult result = clean({item(inner), item(folder)});
    ASSERT_EQ(result.restorable.size(), 2u);
    ASSERT_EQ(result.restorable[0].original, inner);

    const RestoreResult back = cleaner.restore(result.restorable).result();
    EXPECT_EQ(back.restored, 2);
    EXPECT_TRUE(back.failures.empty());
    EXPECT_EQ(readBytes(inner), "inner");
    EXPECT_EQ(readBytes(folder / "other.txt"), "other");
}

TEST_F(CleanerTest, AMissingChainOfFoldersIsRecreatedPrivate)
{
    const fs::path file = fixture / "a" / "b" / "c" / "file.txt";
    writeText(file, "f");
    const CleanResult result = clean({item(file)});
    ASSERT_EQ(result.restorable.size(), 1u);
    fs::remove_all(fixture / "a");

    // A umask that would leave the folders without the owner's rights.
    const mode_t previous = ::umask(0277);
    const RestoreResult back = cleaner.restore(result.restorable).result();
    ::umask(previous);
    EXPECT_EQ(back.restored, 1);
    EXPECT_EQ(readBytes(file), "f");
    for (const fs::path& folder : {fixture / "a", fixture / "a" / "b", fixture / "a" / "b" / "c"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

TEST_F(CleanerTest, AnOccupiedOriginalIsNeverReplaced)
{
    const fs::path file = fixture / "f.txt";
    writeText(file, "old");
    const CleanResult result = clean({item(file)});
    ASSERT_EQ(result.restorable.size(), 1u);
    writeText(file, "new");

    const RestoreResult back = cleaner.restore(result.restorable).result();
    EXPECT_EQ(back.restored, 0);
    ASSERT_EQ(back.failures.size(), 1u);
    EXPECT_EQ(back.failures[0].url, file);
    EXPECT_FALSE(back.failures[0].reason.isEmpty());
    // The failure must not be the gone-from-Trash reason: the entry is still there, it is the
    // original's place that is taken.
    EXPECT_NE(back.failures[0].reason, S::restoreGoneFromTrash());
    EXPECT_EQ(back.pending, result.restorable);
    EXPECT_EQ(readBytes(file), "new");
    EXPECT_EQ(readBytes(result.restorable[0].trashed), "old");
}

TEST_F(CleanerTest, AnEntryNoLongerInTheTrashStaysPending)
{
    const fs::path gone = fixture / "gone.txt";
    const fs::path fine = fixture / "fine.txt";
    writeText(gone, "gone");
    writeText(fine, "fine");
    const CleanResult result = clean({item(gone), item(fine)});
    ASSERT_EQ(result.restorable.size(), 2u);
    // The first entry is deleted for good through its Trash path, so the put-back finds it gone.
    ASSERT_EQ(cleaner.removePermanently({result.restorable[0].trashed}, {}).result().removedItems, 1);

    const RestoreResult back = cleaner.restore(result.restorable).result();
    EXPECT_EQ(back.restored, 1);
    ASSERT_EQ(back.failures.size(), 1u);
    EXPECT_EQ(back.failures[0], CleanFailure(gone, S::restoreGoneFromTrash()));
    EXPECT_EQ(back.pending, std::vector<TrashedEntry>{result.restorable[0]});
    EXPECT_EQ(readBytes(fine), "fine");
}

// Put Back stopped (the program ends): what it did not reach is still to
// put back, in its order; what came back is not.
TEST_F(CleanerTest, AStoppedPutBackKeepsWhatItDidNotReach)
{
    std::vector<CleanableItem> items;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeText(fixture / name, name);
        items.push_back(item(fixture / name));
    }
    const CleanResult result = clean(items);
    ASSERT_EQ(result.restorable.size(), 3u);
    std::atomic<int> asked = 0;
    // restoreNow runs in the calling thread with a stop query that turns true after the first
    // entry, so a comes back and b and c stay pending in their first order.
    const RestoreResult back = cleaner.restoreNow(result.restorable, [&] { return ++asked > 1; });
    EXPECT_EQ(back.restored, 1);
    EXPECT_TRUE(back.failures.empty());
    EXPECT_EQ(back.pending, (std::vector<TrashedEntry>{result.restorable[1], result.restorable[2]}));
    EXPECT_EQ(readBytes(fixture / "a.txt"), "a.txt");
    EXPECT_FALSE(existsHere(fixture / "b.txt"));
}

// Emptying the Trash stopped (the program ends) deletes no more and says
// what it deleted. One that ends also removes the notes a stopped move left
// with no entry beside them, but not one made while it ran.
TEST_F(CleanerTest, EmptyingStopsWhenAskedAndTakesStrayNotesAlongWhenItEnds)
{
    std::vector<CleanableItem> items;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeText(fixture / name, name);
        items.push_back(item(fixture / name));
    }
    const CleanResult moved = clean(items);
    ASSERT_EQ(moved.restorable.size(), 3u);
    // The listing gives each entry a size of 100, so the reclaimed bytes come from this listing
    // and not from the disk.
    const std::optional<TrashFolders::Folder> folder = TrashFolders::home(trash);
    ASSERT_TRUE(folder);
    TrashEntries listed{*folder, {}, {}};
    for (const TrashedEntry& entry : moved.restorable) {
        listed.names.push_back(entry.trashed.filename().native());
        listed.sizes.push_back(100);
    }
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-3);
    const fs::path stray = trash / "info" / "stray.txt.trashinfo";
    writeText(stray, "");
    // The stray note is three days old and has no entry beside it; the in-flight note is dated ten
    // minutes ahead, newer than the run.
    test::setFileTimes(stray, longAgo, longAgo);
    const fs::path inFlight = trash / "info" / "in flight.txt.trashinfo";
    writeText(inFlight, "");
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(600);
    test::setFileTimes(inFlight, later, later);

    std::atomic<int> asked = 0;
    // The query is false once and then true, so one entry is deleted and the stopped run leaves
    // the stray note alone.
    const CleanResult stopped = cleaner.emptyTrash({listed}, {}, [&] { return ++asked > 1; }).result();
    EXPECT_EQ(stopped.removedItems, 1);
    EXPECT_EQ(stopped.reclaimedBytes, 100);
    EXPECT_FALSE(existsHere(moved.restorable[0].trashed));
    EXPECT_TRUE(existsHere(moved.restorable[1].trashed));
    EXPECT_TRUE(existsHere(stray)) << "a stopped run sweeps nothing";

    // The same listing is passed again, still naming the entry deleted before; only the two that
    // are left count, and the finished run also removes the stray note and every entry's note.
    const CleanResult ended = cleaner.emptyTrash({listed}, {}).result();
    EXPECT_EQ(ended.removedItems, 2);
    EXPECT_FALSE(existsHere(stray));
    EXPECT_TRUE(existsHere(inFlight));
    for (const TrashedEntry& entry : moved.restorable)
        EXPECT_FALSE(existsHere(trash / "info" / (entry.trashed.filename().native() + ".trashinfo")));
}

TEST_F(CleanerTest, AReusedTrashNameNeverBringsBackAnotherFile)
{
    const fs::path first = fixture / "a" / "x";
    const fs::path second = fixture / "b" / "x";
    writeText(first, "first");
    writeText(second, "second");
    const CleanResult firstClean = clean({item(first)});
    ASSERT_EQ(firstClean.restorable.size(), 1u);
    ASSERT_EQ(cleaner.removePermanently({firstClean.restorable[0].trashed}, {}).result().removedItems, 1);
    const CleanResult secondClean = clean({item(second)});
    ASSERT_EQ(secondClean.restorable.size(), 1u);
    // The second file gets the same Trash name the first one had before it was deleted for good.
    ASSERT_EQ(secondClean.restorable[0].trashed, firstClean.restorable[0].trashed);

    // The stale entry has the right name but points to another file's data, so the put-back fails
    // as gone from the Trash and leaves the second file in the Trash.
    const RestoreResult back = cleaner.restore(firstClean.restorable).result();
    EXPECT_EQ(back.restored, 0);
    ASSERT_EQ(back.failures.size(), 1u);
    EXPECT_EQ(back.failures[0].reason, S::restoreGoneFromTrash());
    EXPECT_FALSE(existsHere(first));
    EXPECT_EQ(readBytes(secondClean.restorable[0].trashed), "second");
}

TEST(CleanFailure, IdentityCoversPathAndReason)
{
    const CleanFailure a("/x/y", QStringLiteral("one"));
    const CleanFailure b("/x/y", QStringLiteral("two"));
    // id() joins the path and the reason with "|", so the same path with another reason is another
    // failure, and equal failures hash equally.
    EXPECT_EQ(a.id(), QStringLiteral("/x/y|one"));
    EXPECT_NE(a, b);
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(qHash(a), qHash(CleanFailure("/x/y", QStringLiteral("one"))));
}
