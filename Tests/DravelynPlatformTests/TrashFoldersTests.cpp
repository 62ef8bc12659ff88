// Which Trash folders are accepted, on temporary "volumes" (plain folders
// standing for a volume's top), and how one is listed.

#include "DravelynPlatform/TrashFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::writeText;

namespace {

// Creates the folder with all its parents but sets the mode on the last folder only. The default
// 0700 keeps group and others out, which the trash checks require; cases that want a looser or
// sticky mode chmod again afterwards.
void makeFolder(const fs::path& path, mode_t mode = 0700)
{
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Keeps the order onVolume returned, so comparisons against it also check order, as in "both,
// shared first".
std::vector<fs::path> urls(const std::vector<TrashFolders::Folder>& folders)
{
    std::vector<fs::path> out;
    for (const TrashFolders::Folder& folder : folders)
        out.push_back(folder.url);
    return out;
}

// Names are sorted so that comparisons do not depend on directory order. A trailing slash marks
// entries with isFolder set, so a link to a folder appears without one, as "link" does below.
std::vector<std::string> names(const TrashFolders::Listing& listing)
{
    std::vector<std::string> out;
    for (const TrashFolders::Entry& entry : listing.entries)
        out.push_back(entry.url.filename().native() + (entry.isFolder ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Each case builds a fresh volume top, asks onVolume for asUser and compares full paths in order.
// Per the cases, an own .Trash-<uid>/files is accepted only as real folders owned by the user and
// not writable by others. The shared .Trash must be a real sticky folder, with a real <uid>
// subfolder owned by the user. When both are accepted, the shared one comes first.
TEST(TrashFolders, VolumeTrashLocationsTable)
{
    const uid_t me = ::geteuid();
    const std::string uid = std::to_string(me);
    // Another user's number: folders made here are not owned by it.
    const uid_t other = me == 0 ? 1 : 0;

    struct Case {
        const char* name;
        std::function<void(const fs::path& top)> build;
        std::vector<std::string> expected; // relative to the top
        // The uid handed to onVolume; the cases using other expect nothing, since every folder
        // here is owned by me.
        uid_t asUser;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, {}, me},
        {"own folder", [&](const fs::path& top) { makeFolder(top / (".Trash-" + uid) / "files"); },
         {".Trash-" + uid + "/files"}, me},
        {"own folder of another user",
         [&](const fs::path& top) { makeFolder(top / (".Trash-" + std::to_string(other)) / "files"); }, {}, other},
        {"own folder is a link",
         [&](const fs::path& top) {
             makeFolder(top / "elsewhere" / "files");
             fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + uid));
         },
         {}, me},
        {"own folder's files is a link",
         [&](const fs::path& top) {
             makeFolder(top / (".Trash-" + uid));
             makeFolder(top / "elsewhere");
             fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + uid) / "files");
         },
         {}, me},
        {"own folder without files", [&](const fs::path& top) { makeFolder(top / (".Trash-" + uid)); }, {}, me},
        {"own folder is a file", [&](const fs::path& top) { writeText(top / (".Trash-" + uid), "x"); }, {}, me},
        {"shared sticky folder",
         [&](const fs::path& top) {
             makeFolder(top / ".Trash" / uid / "files");
             // 01777 is the sticky bit plus read, write and search for everyone, the mode a shared
             // .Trash needs.
             ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
         },
         {".Trash/" + uid + "/files"}, me},
        {"shared sticky folder of another user",
         [&](const fs::path& top) {
             makeFolder(top / ".Trash" / uid / "files");
             ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
             // Only root can give a folder away (CI runs as root).
             if (me == 0) {
                 ASSERT_EQ(::chown((top / ".Trash").c_str(), 65534, 65534), 0);
             }
         },
         me == 0 ? std::vector<std::string>{} : std::vector<std::string>{".Trash/" + uid + "/files"}, me},
        {"own folder others may write to",
         [&](const fs::path& top) {
             makeFolder(top / (".Trash-" + uid) / "files");
             // Only .Trash-<uid> becomes 0777 and files stays 0700, yet nothing is accepted: the
             // check covers the .Trash-<uid> folder itself.
             ASSERT_EQ(::chmod((top / (".Trash-" + uid)).c_str(), 0777), 0);
         },
         {}, me},
        {"shared folder not sticky",
         [&](const fs::path& top) {
             makeFolder(top / ".Trash" / uid / "files");
             ASSERT_EQ(::chmod((top / ".Trash").c_str(), 0777), 0);
         },
         {}, me},
        {"shared folder is a link to a sticky folder",
         [&](const fs::path& top) {
             makeFolder(top / "sticky" / uid / "files");
             ASSERT_EQ(::chmod((top / "sticky").c_str(), 01777), 0);
             // The target is sticky and proper, yet .Trash as a link is refused.
             fs::create_directory_symlink(top / "sticky", top / ".Trash");
         },
         {}, me},
        {"shared folder's user folder is a link",
         [&](const fs::path& top) {
             makeFolder(top / ".Trash");
             ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
             makeFolder(top / "mine" / "files");
             fs::create_directory_symlink(top / "mine", top / ".Trash" / uid);
         },
         {}, me},
        {"shared folder's user folder belongs to someone else",
         [&](const fs::path& top) {
             makeFolder(top / ".Trash" / std::to_string(other) / "files");
             ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
         },
         {}, other},
        {"both, shared first",
         [&](const fs::path& top) {
             // The own folder is made first, yet the result lists the shared one first, so the
             // order comes from onVolume, not from creation.
             makeFolder(top / (".Trash-" + uid) / "files");
             makeFolder(top / ".Trash" / uid / "files");
             ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
         },
         {".Trash/" + uid + "/files", ".Trash-" + uid + "/files"}, me},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new FixtureDir per case, so one case's folders never reach the next.
        test::FixtureDir volume;
        c.build(volume.path());
        std::vector<fs::path> expected;
        for (const std::string& relative : c.expected)
            expected.push_back(volume / relative);
        EXPECT_EQ(urls(TrashFolders::onVolume(volume.path(), c.asUser)), expected);
    }
}

// home takes the Trash folder and, when accepted, gives a Folder whose url is Trash/files. It
// yields nothing when files is missing, when the Trash path is a link (even to a good Trash), or
// when files is a link.
TEST(TrashFolders, HomeTrashMustBeRealFolders)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "data" / "Trash";
    EXPECT_FALSE(TrashFolders::home(trash)); // nothing yet
    makeFolder(trash / "files");
    const std::optional<TrashFolders::Folder> found = TrashFolders::home(trash);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, trash / "files");

    const fs::path linked = dir / "linked" / "Trash";
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(trash, linked);
    EXPECT_FALSE(TrashFolders::home(linked));

    const fs::path filesLink = dir / "other" / "Trash";
    makeFolder(filesLink);
    fs::create_directory_symlink(trash / "files", filesLink / "files");
    EXPECT_FALSE(TrashFolders::home(filesLink));
}

// list returns only the direct children of files, hidden ones included, never what lies inside a
// folder. A link to a folder is listed but not marked as a folder.
TEST(TrashFolders, ListsTheTopLevelOnly)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "Trash";
    makeFolder(trash / "files");
    writeText(trash / "files" / "a.txt", "a");
    writeText(trash / "files" / ".hidden", "h");
    writeText(trash / "files" / "folder" / "inside.txt", "i");
    fs::create_directory_symlink(trash / "files" / "folder", trash / "files" / "link");
    const std::optional<TrashFolders::Folder> folder = TrashFolders::home(trash);
    ASSERT_TRUE(folder);

    const TrashFolders::Listing listing = TrashFolders::list(*folder);
    EXPECT_EQ(listing.status, TrashFolders::ListStatus::listed);
    EXPECT_EQ(names(listing), (std::vector<std::string>{".hidden", "a.txt", "folder/", "link"}));
    for (const TrashFolders::Entry& entry : listing.entries)
        EXPECT_EQ(entry.url.parent_path(), trash / "files");

    // An existing but empty files folder still reports listed, with no entries; empty is a
    // success, not an error.
    fs::remove_all(trash / "files");
    makeFolder(trash / "files");
    const TrashFolders::Listing empty = TrashFolders::list(*TrashFolders::home(trash));
    EXPECT_EQ(empty.status, TrashFolders::ListStatus::listed);
    EXPECT_TRUE(empty.entries.empty());
}

// What a listed entry is measured as: a file (a link included) as it is
// allocated, a folder as the regular files below it, no link followed.
qint64 measuredBelow(const fs::path& path)
{
    // A reference measurement built independently of the code under test. symlink_status makes a
    // link to a folder count as the link itself, and st_blocks comes in 512-byte units: 8 blocks
    // means 4096 bytes.
    if (!fs::is_directory(fs::symlink_status(path))) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return qint64(st.st_blocks) * 512;
    }
    qint64 total = 0;
    // The iterator does not enter linked folders by default, and the is_symlink test skips links
    // to files, so neither to-big nor to-outside adds anything.
    for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file() && !entry.is_symlink())
            total += test::allocated(entry.path());
    return total;
}

// big.bin, 2,000,000 bytes, lies outside files and is reached only through links. The final check
// proves that folder's size stays below that file's allocation, so no link inside it was followed.
TEST(TrashFolders, EachEntryIsMeasuredWhereItLies)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "Trash";
    const fs::path files = trash / "files";
    makeFolder(files);
    test::writeFile(dir / "outside" / "big.bin", 2000000);
    test::writeFile(files / "file.bin", 5000);
    test::writeFile(files / "folder" / "a.bin", 9000);
    test::writeFile(files / "folder" / ".hidden", 3000);
    test::writeFile(files / "folder" / "inner" / "deeper" / "b.bin", 70000);
    // Forty subfolders with files of 100 to 11,800 bytes make the tree wide as well as deep.
    for (int i = 0; i < 40; ++i)
        test::writeFile(files / "folder" / "wide" / ("sub" + std::to_string(i)) / "c.bin", 100 + i * 300);
    // Links inside a folder are not followed, nor a link at the top.
    fs::create_symlink(dir / "outside" / "big.bin", files / "folder" / "to-big");
    fs::create_directory_symlink(dir / "outside", files / "folder" / "inner" / "to-outside");
    fs::create_directory_symlink(dir / "outside", files / "link-to-folder");
    // An empty folder is measured as zero, since it has no regular files below it.
    makeFolder(files / "empty");
    const std::optional<TrashFolders::Folder> folder = TrashFolders::home(trash);
    ASSERT_TRUE(folder);

    const TrashFolders::Listing listing = TrashFolders::list(*folder);
    ASSERT_EQ(listing.status, TrashFolders::ListStatus::listed);
    EXPECT_EQ(names(listing), (std::vector<std::string>{"empty/", "file.bin", "folder/", "link-to-folder"}));
    for (const TrashFolders::Entry& entry : listing.entries) {
        SCOPED_TRACE(entry.url.native());
        EXPECT_EQ(entry.size, measuredBelow(entry.url));
    }
    const auto folderEntry = std::find_if(listing.entries.begin(), listing.entries.end(), [&](const auto& entry) {
        return entry.url == files / "folder";
    });
    ASSERT_NE(folderEntry, listing.entries.end());
    EXPECT_LT(folderEntry->size, test::allocated(dir / "outside" / "big.bin"));
}

// Every entry whose index modulo 500 is 7 becomes a folder holding a single file; for 4500 entries
// that is indexes 7, 507 and so on up to 4007, nine folders. The other entries are files of i mod
// 9000 bytes, so entry 0 is an empty file. Sorted names must match exactly, so no entry is lost or
// listed twice.
TEST(TrashFolders, ListsEveryEntryOnceWhateverTheirNumber)
{
    // Around the sizes the work is cut into.
    for (const int count : {1, 2049, 4500}) {
        SCOPED_TRACE(count);
        test::FixtureDir dir;
        const fs::path trash = dir / "Trash";
        makeFolder(trash / "files");
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            const std::string name = "entry " + std::to_string(i);
            if (i % 500 == 7) {
                // The inner file's size grows with the index: entry 507 holds 1521 bytes.
                test::writeFile(trash / "files" / name / "inside", std::size_t(i) * 3);
                expected.push_back(name + "/");
            } else {
                test::writeFile(trash / "files" / name, std::size_t(i % 9000));
                expected.push_back(name);
            }
        }
        std::sort(expected.begin(), expected.end());
        const TrashFolders::Listing listing = TrashFolders::list(*TrashFolders::home(trash));
        ASSERT_EQ(listing.status, TrashFolders::ListStatus::listed);
        ASSERT_EQ(names(listing), expected);
        for (const TrashFolders::Entry& entry : listing.entries)
            ASSERT_EQ(entry.size, measuredBelow(entry.url)) << entry.url;
    }
}

// list takes a stop callback. One that never asks to stop gives listed; one that always asks must
// give any status other than listed, and the test does not fix which.
TEST(TrashFolders, AListingAskedToStopIsNotTakenForAWholeOne)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "Trash";
    test::writeFile(trash / "files" / "folder" / "a.bin", 9000);
    test::writeFile(trash / "files" / "b.bin", 9000);
    const TrashFolders::Folder folder = *TrashFolders::home(trash);
    EXPECT_EQ(TrashFolders::list(folder, [] { return false; }).status, TrashFolders::ListStatus::listed);
    EXPECT_NE(TrashFolders::list(folder, [] { return true; }).status, TrashFolders::ListStatus::listed);
}

// isStillTheFolder compares the present files folder with the one home found. After a swap, list
// reports unreadable with no entries, so the contents of the folder swapped in are never listed.
TEST(TrashFolders, AFolderSwappedAfterItWasFoundIsNotListed)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "Trash";
    makeFolder(trash / "files");
    writeText(trash / "files" / "a.txt", "a");
    const TrashFolders::Folder folder = *TrashFolders::home(trash);
    EXPECT_TRUE(TrashFolders::isStillTheFolder(folder));

    // Replaced by a link to another folder with entries of its own.
    writeText(dir / "precious" / "keep.txt", "k");
    fs::rename(trash / "files", dir / "old-files");
    fs::create_directory_symlink(dir / "precious", trash / "files");
    EXPECT_FALSE(TrashFolders::isStillTheFolder(folder));
    EXPECT_EQ(TrashFolders::list(folder).status, TrashFolders::ListStatus::unreadable);
    EXPECT_TRUE(TrashFolders::list(folder).entries.empty());

    // Replaced by another real folder.
    fs::remove(trash / "files");
    // A new real folder at the same path is still rejected, so the check goes by more than the
    // path.
    makeFolder(trash / "files");
    EXPECT_FALSE(TrashFolders::isStillTheFolder(folder));
    EXPECT_EQ(TrashFolders::list(folder).status, TrashFolders::ListStatus::unreadable);

    // Gone.
    fs::remove_all(trash / "files");
    // A missing folder is reported as unreadable too, not as an empty listing.
    EXPECT_FALSE(TrashFolders::isStillTheFolder(folder));
    EXPECT_EQ(TrashFolders::list(folder).status, TrashFolders::ListStatus::unreadable);
}

TEST(TrashFolders, ARefusedFolderIsReportedAsRefused)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "Trash";
    // Trash stays 0755 so the unprivileged side can reach files, while files gets mode 0; home is
    // called first, by the test process itself.
    makeFolder(trash, 0755);
    makeFolder(trash / "files", 0);
    const TrashFolders::Folder folder = *TrashFolders::home(trash);
    // Root can read a folder of mode 0, so the listing runs through runUnprivileged, and the
    // status comes back as text.
    const std::string status = test::runUnprivileged(dir.path(), [folder] {
        switch (TrashFolders::list(folder).status) {
        case TrashFolders::ListStatus::listed: return std::string("listed");
        case TrashFolders::ListStatus::refused: return std::string("refused");
        case TrashFolders::ListStatus::unreadable: return std::string("unreadable");
        }
        // Reached only for a value outside the three named statuses; the empty string then fails
        // the comparison.
        return std::string();
    });
    EXPECT_EQ(status, "refused");
}
