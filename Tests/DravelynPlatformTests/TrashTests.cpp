/*
 * Exercises the file-URL conversions and the Trash operations: moving an item into a Trash,
 * putting it back, deleting it for good, and telling whether an entry still belongs to a given
 * original. Each TrashTest case works in a fresh fixture folder whose home Trash path is
 * data/Trash, and checks results through the Outcome fields ok, error, gone and location. The
 * helper infoOf maps an entry under files to its .trashinfo in the sibling info folder, which
 * tests read, remove or replace to see how holds and putBack react. Two tests need root or a
 * second file system and skip themselves when the machine lacks them.
 */
#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/Trash.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::readBytes;
using dravelyn::test::writeText;
using dravelyn::test::existsHere;

namespace {

// Derives an entry's info file from its place: for trash/files/x it goes up past files to trash
// and gives trash/info/x.trashinfo, so it fits only entries that sit directly in a files folder.
fs::path infoOf(const fs::path& trashed)
{
    return trashed.parent_path().parent_path() / "info" / (trashed.filename().native() + ".trashinfo");
}

} // namespace

// Each case pairs raw path bytes with their URL text; both directions must agree, including for
// bytes that form no valid text, which are percent-encoded one by one rather than dropped or
// replaced.
TEST(FileURL, RoundTripsEveryByte)
{
    const std::vector<std::pair<std::string, QString>> cases = {
        {"/plain/path", QStringLiteral("file:///plain/path")},
        {"/with space/and%percent", QStringLiteral("file:///with%20space/and%25percent")},
        {"/caf\xC3\xA9", QStringLiteral("file:///caf%C3%A9")},
        {"/bad\xFF\xFE/name", QStringLiteral("file:///bad%FF%FE/name")},
    };
    for (const auto& [bytes, url] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(fileURLText(fs::path(bytes)), url);
        const std::optional<fs::path> back = pathFromFileURL(url);
        ASSERT_TRUE(back);
        // Comparing native() checks the exact bytes, not a string converted through some encoding.
        EXPECT_EQ(back->native(), bytes);
    }
}

// Only an absolute file URL maps to a path, with an empty or localhost host, a scheme in any case,
// well-formed escapes, no escaped NUL, no raw space and no query; a trailing slash is dropped
// except for the root itself.
TEST(FileURL, ReadsOnlyAbsoluteFileURLs)
{
    struct Case {
        const char* text;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///a/b/", "/a/b"},
        {"file://localhost/a", "/a"},
        {"FILE:///a", "/a"},
        {"file:///", "/"},
        {"http://host/a", std::nullopt},
        {"file:relative", std::nullopt},
        {"/a/b", std::nullopt},
        {"relative/path", std::nullopt},
        {"file://otherhost/a", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"file:///a b", std::nullopt},
        {"file:///a?query", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<fs::path> path = pathFromFileURL(QString::fromUtf8(c.text));
        // ASSERT stops the test before a missing path would be dereferenced when presence differs
        // from what the case expects.
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->native(), *c.path);
        }
    }
}

// Every test gets its own fixture folder; the home Trash is only a path here, so moveToTrash has
// to create its folders when they are absent.
class TrashTest : public testing::Test {
protected:
    test::FixtureDir fixture;
    // Declared after fixture, so it is initialised from an already constructed fixture.
    fs::path trash = fixture / "data" / "Trash";
};

TEST_F(TrashTest, MovesIntoFilesAfterWritingItsInfo)
{
    // The name holds a space and a byte that is not valid text, so the Path line must carry both
    // as escapes.
    const fs::path item = fixture / "docs" / "a b\xFF.txt";
    writeText(item, "contents");

    const Trash::Outcome outcome = Trash::moveToTrash(item, trash);
    ASSERT_TRUE(outcome.ok) << "error " << outcome.error;
    EXPECT_EQ(outcome.location, trash / "files" / "a b\xFF.txt");
    EXPECT_FALSE(existsHere(item));
    EXPECT_EQ(readBytes(outcome.location), "contents");

    const std::string info = readBytes(infoOf(outcome.location));
    // rfind at position 0 is a starts-with test: the file must open with the group header,
    // followed at once by the Path line.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    EXPECT_NE(info.find("Path=" + fileURLText(item).mid(7).toStdString() + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("%20"), std::string::npos);
    EXPECT_NE(info.find("%FF"), std::string::npos);
    const std::size_t date = info.find("DeletionDate=");
    ASSERT_NE(date, std::string::npos);
    // 13 is the length of DeletionDate= and 19 the length of a stamp in the form
    // YYYY-MM-DDThh:mm:ss.
    const std::string stamp = info.substr(date + 13, 19);
    // Local time, YYYY-MM-DDThh:mm:ss, and nothing after it on the line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"))
                    .match(QString::fromStdString(info.substr(date + 13)))
                    .hasMatch())
        << info;
    // Beyond its shape, the stamp must parse as a real time, so out-of-range fields such as a
    // thirteenth month fail.
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(stamp), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).isValid())
        << stamp;
    EXPECT_TRUE(Trash::holds(outcome.location, item));

    // The files folder must be private to the user, with permission bits exactly 0700.
    struct stat st {};
    ASSERT_EQ(::stat((trash / "files").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Three items of one name from different folders must get three distinct entries; putting them
// back in the order 2, 0, 1 shows that each entry's info names its own original and not the latest
// one.
TEST_F(TrashTest, CollidingNamesNeverReplaceAndEachComesBackToItsOwnPlace)
{
    std::vector<fs::path> originals;
    std::vector<fs::path> trashed;
    for (const char* folder : {"one", "two", "three"}) {
        const fs::path item = fixture / folder / "same.txt";
        writeText(item, folder);
        const Trash::Outcome outcome = Trash::moveToTrash(item, trash);
        ASSERT_TRUE(outcome.ok) << "error " << outcome.error;
        originals.push_back(item);
        trashed.push_back(outcome.location);
    }
    EXPECT_NE(trashed[0], trashed[1]);
    EXPECT_NE(trashed[1], trashed[2]);
    EXPECT_NE(trashed[0], trashed[2]);
    EXPECT_EQ(readBytes(trashed[0]), "one");
    EXPECT_EQ(readBytes(trashed[1]), "two");
    EXPECT_EQ(readBytes(trashed[2]), "three");

    // Put back in another order than they went in.
    for (int i : {2, 0, 1}) {
        const Trash::Outcome outcome = Trash::putBack(trashed[std::size_t(i)], originals[std::size_t(i)], trash);
        ASSERT_TRUE(outcome.ok) << "error " << outcome.error;
        // A successful putBack also removes the entry's info file.
        EXPECT_FALSE(existsHere(infoOf(trashed[std::size_t(i)])));
    }
    EXPECT_EQ(readBytes(originals[0]), "one");
    EXPECT_EQ(readBytes(originals[1]), "two");
    EXPECT_EQ(readBytes(originals[2]), "three");
}

// An entry in files without info still takes up its name: the new item must pick another one, the
// stray keeps its contents, and no info is written under the stray's name.
TEST_F(TrashTest, AStrayEntryWithoutInfoKeepsItsName)
{
    writeText(trash / "files" / "x", "stray");
    fs::create_directories(trash / "info");
    const fs::path item = fixture / "x";
    writeText(item, "mine");

    const Trash::Outcome outcome = Trash::moveToTrash(item, trash);
    ASSERT_TRUE(outcome.ok);
    EXPECT_NE(outcome.location, trash / "files" / "x");
    EXPECT_EQ(readBytes(trash / "files" / "x"), "stray");
    EXPECT_FALSE(existsHere(trash / "info" / "x.trashinfo"));
}

// Both a link to a real file and a dangling link must move as links, and the target's contents
// stay where they were.
TEST_F(TrashTest, MovesALinkItselfNeverItsTarget)
{
    const fs::path target = fixture / "target.txt";
    writeText(target, "target");
    const fs::path link = fixture / "link";
    fs::create_symlink(target, link);
    const fs::path dangling = fixture / "dangling";
    fs::create_symlink(fixture / "nothing-here", dangling);

    for (const fs::path& item : {link, dangling}) {
        const Trash::Outcome outcome = Trash::moveToTrash(item, trash);
        ASSERT_TRUE(outcome.ok) << "error " << outcome.error;
        // symlink_status looks at the entry itself, so this holds only if the link, and not a copy
        // of its target, was moved.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(outcome.location)));
        EXPECT_FALSE(existsHere(item));
    }
    EXPECT_EQ(readBytes(target), "target");
}

// Three refused moves: a Trash that cannot be created, a missing item, and a folder that contains
// the Trash; each must report an error and leave the source where it was.
TEST_F(TrashTest, AMoveThatCannotBeDoneLeavesTheSourceAndNoInfo)
{
    const fs::path item = fixture / "keep.txt";
    writeText(item, "keep");

    // The home Trash cannot be made: a file stands where its folder should be.
    writeText(fixture / "blocked", "file");
    const Trash::Outcome blocked = Trash::moveToTrash(item, fixture / "blocked" / "Trash");
    EXPECT_FALSE(blocked.ok);
    EXPECT_NE(blocked.error, 0);
    EXPECT_EQ(readBytes(item), "keep");

    // A missing item.
    const Trash::Outcome missing = Trash::moveToTrash(fixture / "missing", trash);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error, 0);

    // A folder that holds the Trash itself cannot go into it.
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    // fixture/data holds data/Trash, so moving it would put the Trash inside itself; the empty
    // info folder shows that the refused move left no info behind.
    const Trash::Outcome holder = Trash::moveToTrash(fixture / "data", trash);
    EXPECT_FALSE(holder.ok);
    EXPECT_TRUE(fs::is_directory(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
}

// The original place is filled again after the move, so putBack must refuse rather than overwrite;
// gone stays false because the entry and its info are still there and still linked.
TEST_F(TrashTest, PutBackNeverReplacesAndKeepsTheEntry)
{
    const fs::path item = fixture / "f.txt";
    writeText(item, "old");
    const Trash::Outcome moved = Trash::moveToTrash(item, trash);
    ASSERT_TRUE(moved.ok);
    writeText(item, "new");

    const Trash::Outcome back = Trash::putBack(moved.location, item, trash);
    EXPECT_FALSE(back.ok);
    EXPECT_FALSE(back.gone);
    EXPECT_NE(back.error, 0);
    EXPECT_EQ(readBytes(item), "new");
    EXPECT_EQ(readBytes(moved.location), "old");
    EXPECT_TRUE(Trash::holds(moved.location, item));
}

// After deleteForGood frees the name, the second item takes the same location; putting the first
// original back must see through the info that the entry now belongs to another file, report gone,
// and restore nothing.
TEST_F(TrashTest, ANameReusedAfterEmptyingNeverBringsBackAnotherFile)
{
    const fs::path first = fixture / "a" / "x";
    const fs::path second = fixture / "b" / "x";
    writeText(first, "first");
    writeText(second, "second");

    const Trash::Outcome firstMove = Trash::moveToTrash(first, trash);
    ASSERT_TRUE(firstMove.ok);
    ASSERT_TRUE(Trash::deleteForGood(firstMove.location).ok); // the Trash is emptied
    const Trash::Outcome secondMove = Trash::moveToTrash(second, trash);
    ASSERT_TRUE(secondMove.ok);
    ASSERT_EQ(secondMove.location, firstMove.location); // same name again

    EXPECT_FALSE(Trash::holds(firstMove.location, first));
    const Trash::Outcome back = Trash::putBack(firstMove.location, first, trash);
    EXPECT_FALSE(back.ok);
    EXPECT_TRUE(back.gone);
    EXPECT_FALSE(existsHere(first));
    EXPECT_EQ(readBytes(secondMove.location), "second");
    EXPECT_TRUE(Trash::holds(secondMove.location, second));
}

// holds needs a regular info file that names the original: once the info is removed, putBack
// reports gone and leaves the entry in place.
TEST_F(TrashTest, WithoutItsInfoAnEntryIsNoLongerHeld)
{
    const fs::path item = fixture / "f";
    writeText(item, "f");
    const Trash::Outcome moved = Trash::moveToTrash(item, trash);
    ASSERT_TRUE(moved.ok);
    fs::remove(infoOf(moved.location));
    EXPECT_FALSE(Trash::holds(moved.location, item));
    EXPECT_TRUE(Trash::putBack(moved.location, item, trash).gone);
    EXPECT_TRUE(existsHere(moved.location));

    // Neither a FIFO nor a link in the info's place counts, and neither blocks.
    const fs::path info = infoOf(moved.location);
    // A FIFO blocks a reader until some writer opens it, so holds must return false here rather
    // than hang.
    ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0);
    EXPECT_FALSE(Trash::holds(moved.location, item));
    fs::remove(info);
    const fs::path genuine = fixture / "genuine.trashinfo";
    // The link points at a well-formed info that names the item, so a false result shows the link
    // itself is refused, whatever its contents.
    writeText(genuine, "[Trash Info]\nPath=" + item.string() + "\nDeletionDate=2026-01-01T00:00:00\n");
    fs::create_symlink(genuine, info);
    EXPECT_FALSE(Trash::holds(moved.location, item));
}

// Deleting a folder for good must remove the links inside it without touching what they point to,
// and must remove the entry's info as well.
TEST_F(TrashTest, DeletingForGoodFollowsNoLinkAndRemovesTheInfo)
{
    const fs::path outside = fixture / "outside" / "precious.txt";
    writeText(outside, "precious");
    const fs::path folder = fixture / "folder";
    writeText(folder / "sub" / "file", "x");
    fs::create_symlink(outside, folder / "sub" / "file-link");
    fs::create_directory_symlink(outside.parent_path(), folder / "dir-link");

    const Trash::Outcome moved = Trash::moveToTrash(folder, trash);
    ASSERT_TRUE(moved.ok);
    const Trash::Outcome deleted = Trash::deleteForGood(moved.location);
    ASSERT_TRUE(deleted.ok) << "error " << deleted.error;
    EXPECT_FALSE(existsHere(moved.location));
    EXPECT_FALSE(existsHere(infoOf(moved.location)));
    EXPECT_EQ(readBytes(outside), "precious");

    // A file that merely sits where a .trashinfo would, in a folder that is
    // no Trash, is not one and stays.
    const fs::path lookalike = fixture / "Trash";
    writeText(lookalike / "files" / "plain", "plain");
    writeText(lookalike / "info" / "plain.trashinfo", "my own notes");
    // The plain file sits in a files folder outside any real Trash; deleting it succeeds, yet its
    // neighbouring info-named file is left alone.
    ASSERT_TRUE(Trash::deleteForGood(lookalike / "files" / "plain").ok);
    EXPECT_EQ(readBytes(lookalike / "info" / "plain.trashinfo"), "my own notes");

    const Trash::Outcome missing = Trash::deleteForGood(fixture / "missing");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error, 0);
}

// isInTrash accepts the home Trash itself, anything below it once .. is resolved lexically, and
// entries under a volume's .Trash-<id> or .Trash/<id> folders; folders above the Trash and names
// that merely contain Trash are refused.
TEST_F(TrashTest, KnowsWhatLiesInATrash)
{
    const struct {
        fs::path path;
        bool inTrash;
    } cases[] = {
        {trash, true},
        {trash / "files" / "a", true},
        {trash / "files" / "a" / ".." / "b", true},
        {fixture / "vol" / ".Trash-1000" / "files" / "a", true},
        {fixture / "vol" / ".Trash" / "0" / "files" / "a", true},
        {fixture / "data", false},
        {fixture / "data" / "Trashy", false},
        {fixture / "docs" / "Trash notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(Trash::isInTrash(c.path, trash), c.inTrash);
    }
}

// A volume's shared ".Trash" made by another user is theirs to rearrange:
// they could put a folder of their own in place of this user's at any
// moment. A move uses it only when root or this user owns it; otherwise the
// item goes to "$top/.Trash-$uid", and comes back from wherever it went.
TEST_F(TrashTest, AMoveUsesASharedTrashOnlyWhenRootOrTheUserOwnsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* name;
        uid_t sharedOwner;
        std::string landsIn; // relative to the volume's top
    };
    const Case cases[] = {
        {"shared folder of root", 0, ".Trash/" + uid + "/files"},
        {"shared folder of another user", 65534, ".Trash-" + uid + "/files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FixtureDir base;
        const fs::path top = base / "volume";
        fs::create_directories(top);
        // A tmpfs mount makes top a file system of its own, so the item lies on a different device
        // from the fixture's home Trash.
        const test::ScopedMount mount = test::ScopedMount::tmpfs(top);
        if (!mount.made())
            GTEST_SKIP() << "no tmpfs to stand for a volume: " << mount.error();
        fs::create_directories(top / ".Trash" / uid / "files");
        fs::create_directories(top / ".Trash" / uid / "info");
        // Only the owner of .Trash differs between the cases; it is world-writable with the sticky
        // bit set, and the per-user folder below it is private.
        ASSERT_EQ(::chmod((top / ".Trash" / uid).c_str(), 0700), 0);
        ASSERT_EQ(::chown((top / ".Trash").c_str(), c.sharedOwner, c.sharedOwner), 0);
        ASSERT_EQ(::chmod((top / ".Trash").c_str(), 01777), 0);
        const fs::path item = top / "docs" / "report.txt";
        writeText(item, "mine");

        // trash is still the fixture's home Trash, yet the item must land on its own volume, in
        // the folder that the case names.
        const Trash::Outcome moved = Trash::moveToTrash(item, trash);
        ASSERT_TRUE(moved.ok) << "error " << moved.error;
        EXPECT_EQ(moved.location, top / c.landsIn / "report.txt");
        EXPECT_EQ(readBytes(moved.location), "mine");
        const Trash::Outcome back = Trash::putBack(moved.location, item, trash);
        EXPECT_TRUE(back.ok) << "error " << back.error;
        EXPECT_EQ(readBytes(item), "mine");
        EXPECT_FALSE(existsHere(infoOf(moved.location)));
    }
}

// An item on another file system goes to that volume's Trash, or the move
// fails and the item stays. /dev/shm is a separate tmpfs on Linux.
TEST_F(TrashTest, CrossDeviceMoveLandsInTheVolumeTrashOrLeavesTheSource)
{
    const fs::path shm("/dev/shm");
    struct stat shmStat {};
    struct stat fixtureStat {};
    if (::stat(shm.c_str(), &shmStat) != 0 || ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/shm";
    ASSERT_EQ(::stat(fixture.path().c_str(), &fixtureStat), 0);
    if (shmStat.st_dev == fixtureStat.st_dev)
        GTEST_SKIP() << "/dev/shm is on the fixture's file system";

    const std::string uid = std::to_string(::geteuid());
    const fs::path ownTrash = shm / (".Trash-" + uid);
    // Remembered so that cleanup removes .Trash-<uid> only when this test created it.
    const bool hadOwnTrash = existsHere(ownTrash);
    // A random folder name keeps repeated runs, and other users of /dev/shm, out of each other's
    // way.
    const fs::path folder = shm / ("dravelyn-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    const fs::path item = folder / "cross.txt";
    writeText(item, "cross");

    const Trash::Outcome moved = Trash::moveToTrash(item, trash);
    if (moved.ok) {
        EXPECT_FALSE(existsHere(item));
        // Either the per-user .Trash-<uid> or the shared .Trash/<uid> may be chosen, depending on
        // what the volume already has.
        const bool inVolumeTrash = moved.location.parent_path() == ownTrash / "files"
            || moved.location.parent_path() == shm / ".Trash" / uid / "files";
        EXPECT_TRUE(inVolumeTrash) << moved.location;
        EXPECT_EQ(readBytes(moved.location), "cross");
        EXPECT_TRUE(Trash::holds(moved.location, item));
        // A volume's Trash names the item relative to the volume's top folder.
        const std::string info = readBytes(infoOf(moved.location));
        // lexically_relative strips /dev/shm, so Path reads dravelyn-test-<id>/cross.txt with no
        // leading slash.
        EXPECT_NE(info.find("\nPath=" + folder.lexically_relative(shm).native() + "/cross.txt\n"), std::string::npos)
            << info;
        const Trash::Outcome back = Trash::putBack(moved.location, item, trash);
        EXPECT_TRUE(back.ok) << "error " << back.error;
        EXPECT_EQ(readBytes(item), "cross");
        EXPECT_FALSE(existsHere(infoOf(moved.location)));
    } else {
        EXPECT_NE(moved.error, 0);
        EXPECT_EQ(readBytes(item), "cross");
    }
    // Whichever branch ran, the home Trash must stay untouched.
    EXPECT_FALSE(existsHere(trash / "files" / "cross.txt"));

    // The error_code overloads keep cleanup from throwing when a folder has already gone.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!hadOwnTrash)
        fs::remove_all(ownTrash, ec);
}

// originalNamedBy reads Path only within the [Trash Info] group, accepts LF or CRLF line ends and
// any order of keys, unescapes the value and resolves . and ..; a relative Path is joined to the
// volume top given, and an empty, badly escaped or NUL-bearing Path gives nothing.
TEST(TrashInfo, NamesTheOriginalOfItsOwnGroupOnly)
{
    const struct {
        const char* text;
        std::optional<std::string> original;
    } cases[] = {
        {"[Trash Info]\nPath=/home/u/a%20b.txt\nDeletionDate=2026-01-01T10:00:00\n", "/home/u/a b.txt"},
        {"[Trash Info]\r\nDeletionDate=2026-01-01T10:00:00\r\nPath=/a/../b/./c\r\n", "/b/c"},
        {"[Trash Info]\nPath=photos/x.jpg\n", "/media/usb/photos/x.jpg"},
        {"[Other]\nPath=/evil\n[Trash Info]\nPath=/good\n", "/good"},
        {"Path=/before/any/group\n", std::nullopt},
        {"[Trash Info]\nPath=/a%zz\n", std::nullopt},
        {"[Trash Info]\nPath=/a%00b\n", std::nullopt},
        {"[Trash Info]\nPath=\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<fs::path> original = Trash::originalNamedBy(c.text, "/media/usb");
        ASSERT_EQ(original.has_value(), c.original.has_value());
        if (original) {
            EXPECT_EQ(original->native(), *c.original);
        }
    }
}
