// The cleaner under races, hostile files and odd file systems: what it must
// never touch, whatever happens between its checks and its acts.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"

#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::existsHere;
using dravelyn::test::readBytes;
using dravelyn::test::writeText;

namespace {

// Only the path changes from one item to the next; every other constructor argument is the same
// fixed value, and no related paths are given.
CleanableItem item(const fs::path& url)
{
    return CleanableItem(QUuid::createUuid(), url, 0, ScanCategory::largeFile, true, std::nullopt, std::nullopt, false,
                         {});
}

// Swaps two names in one step, as another program could at any moment.
void exchange(const fs::path& a, const fs::path& b)
{
    // RENAME_EXCHANGE swaps both names in one system call, so no moment exists when either name is
    // missing; both must already exist. On failure the assertion stops this helper, not the
    // calling test, and prints the errno text.
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
}

fs::path infoOf(const fs::path& trashed)
{
    return trashed.parent_path().parent_path() / "info" / (trashed.filename().native() + ".trashinfo");
}

// The members are declared in the order they depend on one another: fixture first, then trash
// inside it, then the cleaner built on trash. Reordering them would build the cleaner from a path
// that is not yet set.
class CleanerSafetyTest : public testing::Test {
protected:
    // The guard runs before every test, so a fixture base the cleaner refuses stops the test here
    // instead of making later failures look like protection failures.
    void SetUp() override { ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path(); }

    CleanResult clean(const std::vector<fs::path>& paths)
    {
        std::vector<CleanableItem> items;
        for (const fs::path& path : paths)
            items.push_back(item(path));
        // The progress callback is left empty, and result() is read at once, so the call has
        // finished before the test inspects any file.
        return cleaner.clean(std::move(items), {}).result();
    }
    CleanResult removeForGood(const std::vector<fs::path>& paths)
    {
        return cleaner.removePermanently(paths, {}).result();
    }
    RestoreResult restore(const std::vector<TrashedEntry>& entries) { return cleaner.restore(entries).result(); }

    bool trashIsEmpty() const
    {
        // A Trash the cleaner never created also counts as empty, so tests where nothing may be
        // moved pass even if the Trash folder was never made.
        return !fs::exists(trash / "files") || fs::is_empty(trash / "files");
    }

    test::FixtureDir fixture;
    fs::path trash = fixture / "data" / "Trash";
    Cleaner cleaner{trash};
};

} // namespace

// A folder above the chosen item is swapped for a link to another folder
// after every check passed and the item was measured, right before the act.
TEST_F(CleanerSafetyTest, AFolderSwappedForALinkAfterTheChecksTouchesNothingElse)
{
    enum class Act { clean, removeForGood, restore };
    // Each act gets its own FixtureDir, but all three share one cleaner; that is why the hook and
    // the Trash are reset at the end of every pass.
    for (const Act act : {Act::clean, Act::removeForGood, Act::restore}) {
        // The act is printed as 0, 1 or 2 (clean, removeForGood, restore), so a failure names the
        // pass it came from.
        SCOPED_TRACE(int(act));
        test::FixtureDir dir;
        // "Documents" in a shared folder is what the user chose; the other
        // "Documents" stands for a folder nobody chose.
        const fs::path shared = dir / "shared";
        const fs::path chosen = shared / "Documents";
        const fs::path other = dir / "home";
        writeText(chosen / "chosen.txt", "chosen");
        writeText(other / "Documents" / "keep.txt", "keep");
        // A put-back would create "Documents" inside the folder the link leads to, so the link
        // must lead to a folder that has no "Documents" of its own yet.
        if (act == Act::restore)
            writeText(other / "Documents-gone" / "x", "x"); // nothing named "Documents" must appear there
        const fs::path swap = dir / "swap";
        // After the swap, shared/Documents resolves through this link. For clean and removeForGood
        // it leads to home/Documents, the folder nobody chose; for restore it leads to
        // home/Documents-gone/Documents.
        fs::create_directory_symlink(act == Act::restore ? other / "Documents-gone" : other, swap);

        std::vector<TrashedEntry> entries;
        // The put-back case first needs a real Trash entry, so chosen is moved before the hook is
        // set, with no race.
        if (act == Act::restore) {
            const CleanResult moved = clean({chosen});
            ASSERT_EQ(moved.restorable.size(), 1u);
            entries = moved.restorable;
        }
        int swaps = 0;
        // The hook receives each path just before the cleaner acts on it. The counter makes the
        // swap happen only once, on the first call for chosen, so "shared" becomes the link and
        // "swap" becomes the real folder.
        cleaner.setBeforeActingHook([&](const fs::path& path) {
            if (path == chosen && swaps++ == 0)
                exchange(shared, swap); // "shared" is now the link
        });

        std::vector<CleanFailure> failures;
        if (act == Act::clean) {
            const CleanResult result = clean({chosen});
            EXPECT_EQ(result.removedItems, 0);
            failures = result.failures;
        } else if (act == Act::removeForGood) {
            const CleanResult result = removeForGood({chosen});
            EXPECT_EQ(result.removedItems, 0);
            failures = result.failures;
        } else {
            const RestoreResult result = restore(entries);
            EXPECT_EQ(result.restored, 0);
            EXPECT_EQ(result.pending, entries);
            failures = result.failures;
            EXPECT_TRUE(existsHere(entries[0].trashed));
            EXPECT_FALSE(existsHere(other / "Documents-gone" / "Documents"));
        }
        // Exactly one swap shows that the hook really ran between the checks and the act, so the
        // failure below comes from the race and not from an earlier check.
        EXPECT_EQ(swaps, 1);
        ASSERT_EQ(failures.size(), 1u);
        // The failure is reported under the path the user chose, not under the path the link
        // resolves to.
        EXPECT_EQ(failures[0], CleanFailure(chosen, S::cleanChangedMeanwhile()));
        EXPECT_EQ(readBytes(other / "Documents" / "keep.txt"), "keep");
        if (act != Act::restore) {
            // After the exchange the real shared folder lives at dir/swap, and the chosen file is
            // still whole inside it.
            EXPECT_EQ(readBytes(dir / "swap" / "Documents" / "chosen.txt"), "chosen");
            EXPECT_TRUE(trashIsEmpty());
        }
        // Clearing the hook and the Trash lets the next act start the same way, since the cleaner
        // outlives each pass's FixtureDir.
        cleaner.setBeforeActingHook({});
        fs::remove_all(trash);
    }
}

TEST_F(CleanerSafetyTest, TheItemItselfReplacedAfterTheChecksIsLeftAlone)
{
    const fs::path chosen = fixture / "folder" / "chosen";
    const fs::path precious = fixture / "precious";
    writeText(chosen / "a.txt", "a");
    writeText(precious / "keep.txt", "keep");

    for (const bool forGood : {false, true}) {
        SCOPED_TRACE(forGood ? "delete" : "trash");
        bool swapped = false;
        // The exchange puts precious under the chosen name after every check on chosen has passed,
        // so any act on chosen would now hit precious.
        cleaner.setBeforeActingHook([&](const fs::path& path) {
            if (path == chosen && !swapped) {
                swapped = true;
                exchange(chosen, precious);
            }
        });
        const CleanResult result = forGood ? removeForGood({chosen}) : clean({chosen});
        EXPECT_EQ(result.removedItems, 0);
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].reason, S::cleanChangedMeanwhile());
        // Each is where the swap put it, whole.
        EXPECT_EQ(readBytes(chosen / "keep.txt"), "keep");
        EXPECT_EQ(readBytes(precious / "a.txt"), "a");
        EXPECT_TRUE(trashIsEmpty());
        // Swapping back restores the first layout, so the second pass (delete for good) races the
        // same way the first (trash) did.
        exchange(chosen, precious);
    }
}

TEST_F(CleanerSafetyTest, ItemsUnderALinkedFolderTheUserChoseStillWork)
{
    const fs::path real = fixture / "real";
    const fs::path linked = fixture / "linked";
    writeText(real / "one.txt", "one");
    writeText(real / "two.txt", "two");
    fs::create_directory_symlink(real, linked);

    // The link is the path the user gave, so it is recorded as the original, while the file itself
    // leaves the real folder.
    const CleanResult moved = clean({linked / "one.txt"});
    EXPECT_TRUE(moved.failures.empty());
    ASSERT_EQ(moved.restorable.size(), 1u);
    EXPECT_EQ(moved.restorable[0].original, linked / "one.txt");
    EXPECT_FALSE(existsHere(real / "one.txt"));

    const RestoreResult back = restore(moved.restorable);
    EXPECT_EQ(back.restored, 1);
    EXPECT_TRUE(back.failures.empty());
    EXPECT_EQ(readBytes(real / "one.txt"), "one");

    const CleanResult deleted = removeForGood({linked / "two.txt"});
    EXPECT_EQ(deleted.removedItems, 1);
    EXPECT_FALSE(existsHere(real / "two.txt"));
    // Deleting an item below the link removes the file it resolves to but leaves the link itself.
    EXPECT_TRUE(fs::is_symlink(linked));
}

// Another file system mounted below a folder that is deleted for good: the
// deletion stops at the mount point and the item fails.
TEST_F(CleanerSafetyTest, DeletingForGoodNeverEntersAnotherMount)
{
    enum class Kind { bind, tmpfs };
    // One mount shows another folder's files, the other is a fresh empty file system; both must
    // stop the deletion. Mounting may not be allowed here, and GTEST_SKIP then skips the whole
    // test, including a kind not yet run.
    for (const Kind kind : {Kind::bind, Kind::tmpfs}) {
        SCOPED_TRACE(kind == Kind::bind ? "bind mount" : "tmpfs");
        test::FixtureDir dir;
        const fs::path folder = dir / "folder";
        writeText(folder / "a.txt", "a");
        // The mount point must exist as a folder before mounting.
        fs::create_directories(folder / "deep" / "mnt");
        const fs::path elsewhere = dir / "elsewhere";
        writeText(elsewhere / "keep.txt", "keep");
        test::ScopedMount mount = kind == Kind::bind ? test::ScopedMount::bind(elsewhere, folder / "deep" / "mnt")
                                                     : test::ScopedMount::tmpfs(folder / "deep" / "mnt");
        if (!mount.made())
            GTEST_SKIP() << mount.error();
        const fs::path inside = folder / "deep" / "mnt" / "keep.txt";
        // A new tmpfs starts empty, so its file is written only after mounting; with a bind mount,
        // elsewhere's keep.txt already shows through.
        if (kind == Kind::tmpfs)
            writeText(inside, "keep");

        const CleanResult result = removeForGood({folder});
        EXPECT_EQ(result.removedItems, 0);
        ASSERT_EQ(result.failures.size(), 1u);
        // The whole item fails, and removedItems stays 0, even though a.txt lies outside the
        // mount.
        EXPECT_EQ(result.failures[0], CleanFailure(folder, S::cleanVolumeInside()));
        EXPECT_EQ(readBytes(inside), "keep");
        // The deletion stops before the mount point, so the folder stays.
        EXPECT_TRUE(fs::is_directory(folder / "deep" / "mnt"));
        if (kind == Kind::bind) {
            EXPECT_EQ(readBytes(elsewhere / "keep.txt"), "keep");
        }
    }
}

// A mount point itself, given to be cleaned or deleted, fails clearly and
// leaves no Trash folder on its parent's file system.
TEST_F(CleanerSafetyTest, AMountPointIsNeverCleaned)
{
    enum class Kind { bind, tmpfs };
    for (const Kind kind : {Kind::bind, Kind::tmpfs}) {
        for (const bool forGood : {false, true}) {
            SCOPED_TRACE(std::string(kind == Kind::bind ? "bind mount" : "tmpfs") + (forGood ? ", delete" : ", trash"));
            test::FixtureDir dir;
            const fs::path volume = dir / "volume";
            fs::create_directories(volume);
            const fs::path source = dir / "source";
            fs::create_directories(source);
            test::ScopedMount mount =
                kind == Kind::bind ? test::ScopedMount::bind(source, volume) : test::ScopedMount::tmpfs(volume);
            if (!mount.made())
                GTEST_SKIP() << mount.error();
            writeText(volume / "keep.txt", "keep");

            // The four passes are every pairing of bind or tmpfs with trash or delete for good;
            // each expects the same mount-point failure.
            const CleanResult result = forGood ? removeForGood({volume}) : clean({volume});
            EXPECT_EQ(result.removedItems, 0);
            ASSERT_EQ(result.failures.size(), 1u);
            EXPECT_EQ(result.failures[0], CleanFailure(volume, S::cleanMountPoint()));
            EXPECT_EQ(readBytes(volume / "keep.txt"), "keep");
            // No Trash of this user's id and no shared .Trash may be created beside the mount
            // point, that is, on the parent's file system.
            EXPECT_FALSE(existsHere(dir / (".Trash-" + std::to_string(::geteuid()))));
            EXPECT_FALSE(existsHere(dir / ".Trash"));
            EXPECT_TRUE(trashIsEmpty());
        }
    }
}

// A history file names where to put things back from and to. Only an entry
// of a real Trash goes back, and never to a protected place.
TEST_F(CleanerSafetyTest, APutBackOnlyComesFromARealTrashAndNeverGoesToAProtectedPlace)
{
    // The home path is standardized so that it compares equal to the forms the cleaner builds.
    const fs::path home = standardized(textToPath(QDir::homePath()));
    const std::string uid = std::to_string(::geteuid());
    // Plants a Trash entry by hand, without the cleaner: a payload file plus a .trashinfo whose
    // Path line is the percent-encoded original. It returns the entry that points from that
    // original to the planted file.
    const auto plant = [](const fs::path& trashRoot, const std::string& name, const fs::path& original) {
        writeText(trashRoot / "files" / name, "payload");
        writeText(trashRoot / "info" / (name + ".trashinfo"),
                  "[Trash Info]\nPath=" + percentEncodePath(original.native()) + "\nDeletionDate=2026-01-01T00:00:00\n");
        return TrashedEntry(original, trashRoot / "files" / name);
    };
    // The first two cases plant in folders that only look like a Trash; the last two use the real
    // Trash but name protected places as the original.
    const struct {
        const char* name;
        TrashedEntry entry;
        QString reason;
        fs::path mustNotExist;
    } cases[] = {
        {"an entry in a folder of Downloads",
         plant(fixture / "Downloads" / "evil", "start.desktop", home / ".config" / "autostart" / "start.desktop"),
         S::restoreNotInTrash(), home / ".config" / "autostart" / "start.desktop"},
        {"a volume Trash that is not at the top of its volume",
         plant(fixture / "vol" / (".Trash-" + uid), "start.desktop", fixture / "autostart" / "start.desktop"),
         S::restoreNotInTrash(), fixture / "autostart" / "start.desktop"},
        {"a protected folder itself, from the real Trash", plant(trash, "Documents", home / "Documents"),
         S::scanProtectedPath(), home / "Documents"},
        {"a protected folder through a linked parent",
         plant(trash, "Library", fixture / "home-link" / "Library"), S::scanProtectedPath(), home / "Library"},
    };
    // The link is made after planting, so the fourth case's original resolves through it to
    // home/Library only once the put-back runs.
    fs::create_directory_symlink(home, fixture / "home-link");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If the target already existed, the check after the put-back would prove nothing, so the
        // test stops.
        ASSERT_FALSE(existsHere(c.mustNotExist));
        const RestoreResult result = restore({c.entry});
        EXPECT_EQ(result.restored, 0);
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].reason, c.reason);
        EXPECT_EQ(result.pending, std::vector<TrashedEntry>{c.entry});
        EXPECT_FALSE(existsHere(c.mustNotExist));
        // A refused entry keeps its payload in place, so the record still matches the file in the
        // Trash.
        EXPECT_EQ(readBytes(c.entry.trashed), "payload");
    }
}

TEST_F(CleanerSafetyTest, AVolumeTrashAtTheTopOfItsVolumePutsBack)
{
    const fs::path volume = fixture / "volume";
    fs::create_directories(volume);
    // Only an entry at the top of a mounted volume qualifies as that volume's Trash, which is why
    // a tmpfs is mounted instead of using a plain folder.
    test::ScopedMount mount = test::ScopedMount::tmpfs(volume);
    if (!mount.made())
        GTEST_SKIP() << mount.error();
    const fs::path file = volume / "docs" / "note.txt";
    writeText(file, "note");

    const CleanResult moved = clean({file});
    ASSERT_EQ(moved.restorable.size(), 1u);
    // The entry lands in .Trash-<euid>/files at the root of the volume, not in the home Trash
    // given to the cleaner.
    EXPECT_EQ(moved.restorable[0].trashed.parent_path(),
              volume / (".Trash-" + std::to_string(::geteuid())) / "files");
    const RestoreResult back = restore(moved.restorable);
    EXPECT_EQ(back.restored, 1);
    EXPECT_EQ(readBytes(file), "note");
}

// Whatever goes wrong with one entry of a put-back, every entry that did not
// come back stays pending, so that the record keeps it.
TEST_F(CleanerSafetyTest, AFailureInsideAPutBackKeepsEveryEntryNotPutBack)
{
    std::vector<fs::path> files;
    for (const char* name : {"a", "b", "c", "d"}) {
        files.push_back(fixture / name);
        writeText(files.back(), name);
    }
    const CleanResult moved = clean(files);
    ASSERT_EQ(moved.restorable.size(), 4u);

    // The exception comes from inside the put-back of the second entry only; the other three must
    // still come back.
    cleaner.setBeforeActingHook([&](const fs::path& path) {
        if (path == files[1])
            throw std::runtime_error("out of memory, say");
    });
    const RestoreResult back = restore(moved.restorable);
    EXPECT_EQ(back.restored, 3);
    // Only the entry whose put-back threw stays pending; the three that came back are gone from
    // the list.
    EXPECT_EQ(back.pending, std::vector<TrashedEntry>{moved.restorable[1]});
    ASSERT_EQ(back.failures.size(), 1u);
    EXPECT_EQ(back.failures[0].url, files[1]);
    EXPECT_TRUE(existsHere(moved.restorable[1].trashed));
    EXPECT_EQ(readBytes(files[3]), "d");
}

// A folder nested deeper than the process may hold descriptors open.
TEST_F(CleanerSafetyTest, AFolderDeeperThanTheDescriptorLimitIsDeletedWhole)
{
    // 1500 levels is far above the 128 descriptors allowed below, so a deletion that keeps one
    // descriptor open per level cannot finish.
    constexpr int depth = 1500;
    const fs::path root = fixture / "deep";
    fs::create_directories(root);
    {
        // The tree is built level by level with *at calls from the current folder's descriptor, so
        // no long path string is ever formed and at most two folder descriptors are open at once.
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int level = 0; level < depth; ++level) {
            ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        ::close(fd);
    }

    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = 128;
    // Only the soft limit drops to 128; the hard limit is kept, so the old limit can be restored
    // right after.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const CleanResult result = removeForGood({root});
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures[0].reason.toStdString());
    EXPECT_EQ(result.removedItems, 1);
    EXPECT_FALSE(existsHere(root));
}

// A name too long to carry ".trashinfo" in 255 bytes still goes to the
// Trash, under a shorter unique name, and comes back under its own.
TEST_F(CleanerSafetyTest, ALongNameGoesToTheTrashUnderAShorterOne)
{
    std::string accented;
    // The loop stops at 240 bytes, that is 120 two-byte characters, so "accented + b.pdf" is 245
    // bytes and its .trashinfo name is exactly 255.
    while (accented.size() < 240)
        accented += "\xC3\xA9"; // é
    // The other three names need a shorter Trash name: 250 + 10, 250 + 10 and 255 + 10 bytes are
    // each over 255 once ".trashinfo" is added.
    const std::vector<std::string> names = {
        std::string(246, 'a') + ".txt",
        std::string(240, 'a') + "-other.txt", // the same first bytes
        accented + "b.pdf",
        std::string(255, 'z'),
    };
    std::vector<fs::path> files;
    for (const std::string& name : names) {
        files.push_back(fixture / "long" / name);
        writeText(files.back(), name);
    }
    const CleanResult moved = clean(files);
    EXPECT_TRUE(moved.failures.empty()) << (moved.failures.empty() ? "" : moved.failures[0].reason.toStdString());
    ASSERT_EQ(moved.restorable.size(), names.size());
    std::set<fs::path> trashed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const TrashedEntry& entry = moved.restorable[i];
        EXPECT_EQ(entry.original, files[i]);
        EXPECT_LE(infoOf(entry.trashed).filename().native().size(), 255u);
        EXPECT_TRUE(Trash::holds(entry.trashed, files[i]));
        trashed.insert(entry.trashed);
        // Cut at a character, never inside one.
        const QString shown = pathToText(entry.trashed.filename());
        EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter)) << entry.trashed;
    }
    // A set of the same size means no two shortened names collided, including the two that share
    // their first 240 bytes.
    EXPECT_EQ(trashed.size(), names.size());

    const RestoreResult back = restore(moved.restorable);
    EXPECT_EQ(back.restored, qint64(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(readBytes(files[i]), names[i]);
}

// A bundle whose Info.plist used to end the process mid-clean: every item is
// still handled and the result comes back.
TEST_F(CleanerSafetyTest, AHostileBundleDoesNotStopTheClean)
{
    const fs::path before = fixture / "before.txt";
    const fs::path nul = fixture / "Nul.app";
    const fs::path deep = fixture / "Deep.app";
    const fs::path after = fixture / "after.txt";
    writeText(before, "before");
    writeText(after, "after");
    writeText(nul / "Contents" / "Info.plist", test::HostilePlist::nulInString());
    writeText(deep / "Contents" / "Info.plist", test::HostilePlist::deepBinary(100000));

    // The hostile bundles sit between two plain files, so the count of 4 shows that the items
    // before them and after them were both handled.
    const CleanResult result = clean({before, nul, deep, after});
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.removedItems, 4);
    EXPECT_EQ(result.restorable.size(), 4u);
}
