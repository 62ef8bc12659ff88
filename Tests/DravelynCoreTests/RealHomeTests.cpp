// The scanners and the cleaner on homes set up the ways Linux homes are:
// one user folder inside another, user folders linked to another disk,
// mirrors and other mounts below a searched folder, odd XDG values, and the
// home's own structure offered as an item.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Scanning/DeveloperJunkScanner.h"
#include "DravelynCore/Scanning/DownloadsJunkScanner.h"
#include "DravelynCore/Scanning/DuplicateScanner.h"
#include "DravelynCore/Scanning/LargeFilesScanner.h"
#include "DravelynCore/Scanning/ScreenshotsScanner.h"
#include "DravelynCore/Scanning/SimilarImagesScanner.h"
#include "DravelynCore/Scanning/SystemJunkScanner.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using Kind = UserFolders::Kind;

namespace {

// A fixed clock at noon UTC. Every scanner below that needs the time gets this lambda, so ages are
// measured from it and not from when the test runs.
QDateTime now() { return QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC); }

// Builds a locator from a table. A kind missing from the table gives nullopt, which reads as an
// unset XDG value. The table is captured by value, so the lambda keeps its own copy after the
// argument is gone.
UserFolders::Locator fakeXdg(std::map<Kind, fs::path> table)
{
    return [table](Kind kind) -> std::optional<fs::path> {
        const auto found = table.find(kind);
        return found == table.end() ? std::nullopt : std::optional<fs::path>(found->second);
    };
}

// Every file of the Large and Old Files module is old here.
std::vector<CleanableItem> largeAndOld(std::vector<fs::path> roots)
{
    // The size threshold is 2^40 bytes (1,099,511,627,776), far beyond any test file here. Only
    // the age rule can list anything, judged against the fixed clock, and the files below are
    // dated three years back.
    return LargeFilesScanner(std::move(roots), qint64(1) << 40, 1.0, false, std::nullopt, [] { return now(); })
        .scan({});
}

// Every picture hashes alike: any two pictures form a group.
std::vector<CleanableItem> similar(std::vector<fs::path> roots)
{
    // Every picture gets the same hash, 7, so any two pictures are at distance 0 and form a group.
    // An empty result therefore shows that no picture was met twice.
    return SimilarImagesScanner(std::move(roots), 0, 0, [](const fs::path&) { return std::optional<quint64>(7); })
        .scan({});
}

// A duplicate scan of the given roots, run with empty scan options.
std::vector<CleanableItem> duplicates(std::vector<fs::path> roots)
{
    return DuplicateScanner(std::move(roots), 1).scan({});
}

// A multiset and not a set, so a file reported twice appears twice and fails the comparisons. The
// order the scanner reports in is ignored.
std::multiset<fs::path> urls(const std::vector<CleanableItem>& items)
{
    std::multiset<fs::path> found;
    for (const CleanableItem& item : items)
        found.insert(item.url);
    return found;
}

// Scanners report resolved paths, so expectations go through fs::canonical, which follows links
// and drops dot segments. This overload throws if the path does not exist.
fs::path real(const fs::path& path) { return fs::canonical(path); }

// Creates the parents of `at`, then a directory symlink there. create_directory_symlink throws if
// `at` already exists.
void link(const fs::path& target, const fs::path& at)
{
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
}

} // namespace

// --- One user folder inside another ---------------------------------------

// XDG_PICTURES_DIR=$HOME/Documentos/Fotos: the pictures folder is searched
// through the documents folder only, so each file is seen once.
TEST(NestedUserFolders, EachFileIsListedOnceAndNoPictureIsGroupedWithItself)
{
    test::FixtureDir home;
    test::writeFile(home / "Documentos/Fotos/playa.jpg", 5000);
    test::writeFile(home / "Documentos/carta.txt", 5000);
    // Both files get times three years before the fixed clock, so the age rule lists them.
    test::setFileTimes(home / "Documentos/Fotos/playa.jpg", now().addYears(-3), now().addYears(-3));
    test::setFileTimes(home / "Documentos/carta.txt", now().addYears(-3), now().addYears(-3));
    // The pictures folder lies inside the documents folder, as in
    // XDG_PICTURES_DIR=$HOME/Documentos/Fotos.
    const auto locate = fakeXdg({{Kind::documents, home / "Documentos"}, {Kind::pictures, home / "Documentos/Fotos"}});

    // The nested pictures root is dropped, leaving only its parent.
    const std::vector<fs::path> large = LargeFilesScanner::userContentRoots(home.path(), locate);
    EXPECT_EQ(large, std::vector<fs::path>{home / "Documentos"});
    // Each file once: a second visit through Fotos would add a second entry to the multiset.
    EXPECT_EQ(urls(largeAndOld(large)),
              (std::multiset<fs::path>{real(home / "Documentos/Fotos/playa.jpg"), real(home / "Documentos/carta.txt")}));

    // Given both roots outright, or reaching one folder twice through a bind
    // mount, the scanners still see each file once.
    struct Case {
        const char* name;
        std::vector<fs::path> roots;
    };
    // The roots are spelled differently in each case: nested in either order, the same folder with
    // a trailing "/.", and the similar-picture defaults for this locator.
    const Case cases[] = {
        {"pictures first", {home / "Documentos/Fotos", home / "Documentos"}},
        {"documents first", {home / "Documentos", home / "Documentos/Fotos"}},
        {"the same folder twice", {home / "Documentos", home / "Documentos/."}},
        {"the defaults", SimilarImagesScanner::defaultRoots(home.path(), locate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(largeAndOld(c.roots).size(), 2u);
        // Only one picture exists, so with the constant hash a group could only pair it with
        // itself.
        EXPECT_TRUE(similar(c.roots).empty());
    }
}

TEST(NestedUserFolders, ABindMountOfASearchedFolderShowsNothingTwice)
{
    test::FixtureDir home;
    test::writeFile(home / "Pictures/playa.jpg", 5000);
    test::setFileTimes(home / "Pictures/playa.jpg", now().addYears(-3), now().addYears(-3));
    fs::create_directories(home / "Documents/Mirror");
    // The bind mount makes Pictures visible a second time below Documents. The test is skipped
    // when the mount cannot be made.
    const test::ScopedMount mount = test::ScopedMount::bind(home / "Pictures", home / "Documents/Mirror");
    if (!mount.made())
        GTEST_SKIP() << mount.error();
    const std::vector<fs::path> roots{home / "Documents", home / "Pictures"};
    // One file reachable by two paths is listed once.
    EXPECT_EQ(largeAndOld(roots).size(), 1u);
    EXPECT_TRUE(similar(roots).empty());
    // Seen twice, the one picture would match itself by hash and by contents.
    EXPECT_TRUE(duplicates(roots).empty());
}

TEST(NestedUserFolders, AFileWithTwoNamesIsListedOnce)
{
    test::FixtureDir home;
    test::writeFile(home / "Documents/informe.pdf", 5000);
    fs::create_directories(home / "Downloads");
    // A hard link gives one file two names. The times set next apply to both names, since they are
    // one file.
    fs::create_hard_link(home / "Documents/informe.pdf", home / "Downloads/informe.pdf");
    test::setFileTimes(home / "Documents/informe.pdf", now().addYears(-3), now().addYears(-3));
    // The scan finds one file under both roots and lists it once.
    EXPECT_EQ(largeAndOld({home / "Documents", home / "Downloads"}).size(), 1u);
}

// --- Other file systems below a searched folder ----------------------------

// A mirror (bindfs, a FUSE file system) shows the same files under another
// device number: here a tmpfs holding a copy stands in for it. The duplicate
// and similar-picture walks stay on the root's own file system; a root that
// is itself another file system is searched.
TEST(MountsBelowARoot, DuplicateAndSimilarPictureWalksStayOnTheRootsFileSystem)
{
    test::FixtureDir home;
    // Both copies are filled with 'p', so their contents are equal byte for byte.
    test::writeFile(home / "Documents/playa.jpg", 5000, 'p');
    fs::create_directories(home / "Documents/Mirror");
    // A tmpfs mounted at Mirror has its own device number. The copy written onto it plays the part
    // of the mirrored file.
    const test::ScopedMount mirror = test::ScopedMount::tmpfs(home / "Documents/Mirror");
    if (!mirror.made())
        GTEST_SKIP() << mirror.error();
    test::writeFile(home / "Documents/Mirror/playa.jpg", 5000, 'p');
    for (const char* name : {"Documents/playa.jpg", "Documents/Mirror/playa.jpg"})
        test::setFileTimes(home / name, now().addYears(-3), now().addYears(-3));

    // A walk rooted at Documents does not enter the mount, so the two equal files are never
    // paired.
    EXPECT_TRUE(duplicates({home / "Documents"}).empty());
    EXPECT_TRUE(similar({home / "Documents"}).empty());
    // Other scanners keep walking into mounts.
    EXPECT_EQ(largeAndOld({home / "Documents"}).size(), 2u);

    // A second equal file on the mount itself.
    test::writeFile(home / "Documents/Mirror/copia.jpg", 5000, 'p');
    // Rooted at the mount, the walk does search it: both files there are found as duplicates.
    const std::vector<CleanableItem> onTheMount = duplicates({home / "Documents/Mirror"});
    EXPECT_EQ(urls(onTheMount), (std::multiset<fs::path>{real(home / "Documents/Mirror/playa.jpg"),
                                                          real(home / "Documents/Mirror/copia.jpg")}));
    // With the constant hash, both pictures on the mount form one group.
    EXPECT_EQ(similar({home / "Documents/Mirror"}).size(), 2u);
}

// --- The keeper of a set of duplicates -------------------------------------

class KeeperTest : public testing::Test {
protected:
    // Fails early if the cleaner treats the fixture as protected. Every case below expects moves
    // to depend on the keeper alone.
    void SetUp() override { ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path(); }

    // Builds a duplicate item for `copy` whose detail names the keeper's file name. keeperURL is
    // what the cleaner checks before it moves the copy.
    CleanableItem copyOf(const fs::path& copy, const fs::path& keeper, qint64 size)
    {
        CleanableItem item(QUuid::createUuid(), copy, size, ScanCategory::duplicate, true,
                           S::detailDuplicateOf(pathToText(keeper.filename())), QStringLiteral("g"), false, {});
        item.keeperURL = keeper;
        return item;
    }

    // Starts the clean and blocks on result() until it finishes.
    CleanResult clean(std::vector<CleanableItem> items) { return cleaner.clean(std::move(items), {}).result(); }

    test::FixtureDir fixture;
    // The trash lies inside the fixture, so moved files stay there; one test checks
    // data/Trash/files afterwards.
    Cleaner cleaner{fixture / "data" / "Trash"};
};

TEST_F(KeeperTest, TheScannerNamesEachCopysKeeper)
{
    // Two files with equal contents in different roots.
    test::writeFile(fixture / "a/uno.bin", 5000, 'k');
    test::writeFile(fixture / "b/dos.bin", 5000, 'k');
    // uno.bin gets times two years back. It is expected first and without a keeper, while the
    // second item names uno.bin's path as its keeper.
    test::setFileTimes(fixture / "a/uno.bin", now().addYears(-2), now().addYears(-2));
    const std::vector<CleanableItem> items = duplicates({fixture / "a", fixture / "b"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].keeperURL);
    ASSERT_TRUE(items[1].keeperURL);
    EXPECT_EQ(*items[1].keeperURL, items[0].url);
}

TEST_F(KeeperTest, ACopyMovesOnlyWhileItsKeeperIsThereAsFound)
{
    test::writeFile(fixture / "keeper.bin", 5000, 'k');
    // The keeper's allocated size as found. The "changed its size" case rewrites the keeper at
    // 50000 bytes so it no longer matches.
    const qint64 size = test::allocated(fixture / "keeper.bin");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool moves;
    };
    const Case cases[] = {
        {"the keeper is there", [] {}, true},
        {"the keeper is gone", [&] { fs::remove(fixture / "keeper.bin"); }, false},
        {"the keeper changed its size", [&] { test::writeFile(fixture / "keeper.bin", 50000, 'k'); }, false},
        {"the keeper is a link now", [&] {
             fs::remove(fixture / "keeper.bin");
             // The keeper name now points at the copy through a symlink.
             fs::create_symlink(fixture / "copy.bin", fixture / "keeper.bin");
         }, false},
        {"the keeper is the copy itself", [&] {
             fs::remove(fixture / "keeper.bin");
             // The keeper name is a hard link to the copy, so both names are one file.
             fs::create_hard_link(fixture / "copy.bin", fixture / "keeper.bin");
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh keeper and copy, because the previous case may have moved
        // the copy or replaced the keeper. fs::remove of a missing path returns false without
        // throwing.
        fs::remove(fixture / "keeper.bin");
        test::writeFile(fixture / "keeper.bin", 5000, 'k');
        test::writeFile(fixture / "copy.bin", 5000, 'k');
        // The case's change is made after the reset and before the clean, so it differs from the
        // state recorded in the item.
        c.arrange();
        const CleanResult result = clean({copyOf(fixture / "copy.bin", fixture / "keeper.bin", size)});
        // The copy stays in place exactly when the keeper check refuses the move.
        EXPECT_EQ(test::existsHere(fixture / "copy.bin"), !c.moves);
        EXPECT_EQ(result.removedItems, c.moves ? 1 : 0);
        if (!c.moves) {
            ASSERT_EQ(result.failures.size(), 1u);
            // Every refusal gives the same keeper-gone reason.
            EXPECT_EQ(result.failures[0].reason, S::cleanKeeperGone());
            // A refused copy leaves nothing to restore.
            EXPECT_TRUE(result.restorable.empty());
        }
    }
}

// The keeper is reached through the copy (as through a mirror of it): the
// move takes the keeper along, so the copy is put back at once.
TEST_F(KeeperTest, ACopyThatTookItsKeeperAlongIsPutBackAtOnce)
{
    test::writeFile(fixture / "Album/foto.jpg", 5000, 'k');
    const fs::path keeper = fixture / "Album/foto.jpg";
    // The "copy" is the Album folder that holds its own keeper. Moving it would take the keeper
    // into the trash.
    const CleanResult result = clean({copyOf(fixture / "Album", keeper, test::allocated(keeper))});
    // After the clean the keeper is back at its path with its full 5000 bytes.
    EXPECT_EQ(test::readBytes(keeper), std::string(5000, 'k'));
    EXPECT_EQ(result.removedItems, 0);
    EXPECT_EQ(result.reclaimedBytes, 0);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].url, fixture / "Album");
    EXPECT_EQ(result.failures[0].reason, S::cleanKeeperGone());
    EXPECT_TRUE(result.restorable.empty());
    // The trash's files folder is empty after the clean, because the folder was put back.
    // fs::is_empty throws if the folder is missing, so this also requires that it exists.
    EXPECT_TRUE(fs::is_empty(fixture / "data/Trash/files"));
}

// --- User folders linked to another disk -----------------------------------

// ~/Downloads, ~/Videos, ~/.cache, a project folder: links the user's set-up
// names are followed once, links met below them never.
TEST(LinkedUserFolders, AreSearchedWhereTheyReallyAre)
{
    test::FixtureDir home;
    const fs::path disk = home / "disk";
    test::writeFile(disk / "dl/setup.iso", 5000);
    // A file in a subfolder of Downloads. It is not among the expected Downloads items.
    test::writeFile(disk / "dl/otra/visto.iso", 5000);
    link(disk / "dl", home / "h/Downloads");
    test::writeFile(disk / "video/peli.mkv", 5000, 'v');
    test::writeFile(disk / "video/copia.mkv", 5000, 'v');
    test::setFileTimes(disk / "video/peli.mkv", now().addYears(-3), now().addYears(-3));
    test::setFileTimes(disk / "video/copia.mkv", now().addYears(-3), now().addYears(-3));
    // Below the root, a link leads elsewhere: never followed.
    test::writeFile(disk / "elsewhere/secreto.mkv", 5000, 'v');
    // atajo lies below the Videos root and points outside it. secreto.mkv, filled with the same
    // 'v' bytes, must show up in no scan.
    link(disk / "elsewhere", disk / "video/atajo");
    link(disk / "video", home / "h/Videos");
    test::writeFile(disk / "pics/Screenshot 1.png", 5000);
    link(disk / "pics", home / "h/Pictures");
    test::writeFile(disk / "cache/some-app/blob", 5000);
    link(disk / "cache", home / "h/.cache");
    test::writeFile(disk / "code/web/node_modules/x/index.js", 5000);
    link(disk / "code", home / "h/code");

    // Downloads scanner with a 30-day limit and the fixed clock.
    const std::vector<CleanableItem> downloads =
        DownloadsJunkScanner(30, home / "h/Downloads", [] { return now(); }).scan({});
    EXPECT_EQ(urls(downloads), std::multiset<fs::path>{real(disk / "dl/setup.iso")});

    EXPECT_EQ(urls(largeAndOld({home / "h/Videos"})),
              (std::multiset<fs::path>{real(disk / "video/peli.mkv"), real(disk / "video/copia.mkv")}));
    // Two duplicates only: secreto.mkv would make three if the atajo link were followed.
    EXPECT_EQ(duplicates({home / "h/Videos"}).size(), 2u);

    const std::vector<CleanableItem> shots = ScreenshotsScanner(std::vector<fs::path>{home / "h/Pictures"}).scan({});
    EXPECT_EQ(urls(shots), std::multiset<fs::path>{real(disk / "pics/Screenshot 1.png")});

    // The cache root is a link; the item is reported at the folder's real place on the disk.
    const std::vector<CleanableItem> junk =
        SystemJunkScanner(false, home / "h/Library", home / "h/.cache", home / "h/.var/app").scan({});
    EXPECT_EQ(urls(junk), std::multiset<fs::path>{real(disk / "cache/some-app")});

    // Developer scan from the home, with the linked code folder as root and depth 3. node_modules
    // is found through the link and reported by its real path.
    const std::vector<CleanableItem> builds =
        DeveloperJunkScanner(home / "h", std::vector<fs::path>{home / "h/code"}, 3, home / "h/.cache",
                             home / "h/.local/share")
            .scan({});
    EXPECT_EQ(urls(builds), std::multiset<fs::path>{real(disk / "code/web/node_modules")});
}

TEST(LinkedUserFolders, ALinkToTheHomeFolderAboveItOrASystemTreeIsSkipped)
{
    // Uses the real home folder. The file written there is removed at the end of the test.
    const fs::path home = FileSystemUtils::home();
    test::FixtureDir fixture;
    test::writeFile(home / "visible-for-roots.iso", 5000);
    // mkdtemp replaces the X characters in place, and the result is a folder outside both the
    // fixture and the home.
    char pattern[] = "/tmp/dravelyn-roots-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path system(pattern);
    test::writeFile(system / "file.iso", 5000);
    link(home, fixture / "ToHome");
    link(home.parent_path(), fixture / "AboveHome");
    link(system, fixture / "ToSystem");

    for (const char* name : {"ToHome", "AboveHome", "ToSystem"}) {
        SCOPED_TRACE(name);
        // None of the three links resolves to a root. The Downloads scanner given such a link
        // lists nothing.
        EXPECT_FALSE(FileSystemUtils::resolvedRoot(fixture / name));
        EXPECT_TRUE(DownloadsJunkScanner(30, fixture / name, [] { return now(); }).scan({}).empty());
    }
    // The file put in the real home and the one in the /tmp folder are reached only through these
    // links, and neither is listed.
    EXPECT_TRUE(largeAndOld({fixture / "ToHome", fixture / "ToSystem"}).empty());
    fs::remove(home / "visible-for-roots.iso");
    fs::remove_all(system);
}

// --- A cache folder set to a parent of the user's data -----------------------

TEST(CacheFolder, IsUsedOnlyWhenItHoldsNoneOfTheUsersOwnFolders)
{
    test::FixtureDir home;
    const test::ScopedEnvironment homeVariable("HOME", home.path().string());
    // Unsets XDG_DATA_HOME, so the data folder is ~/.local/share, as the cases below expect.
    const test::ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    // A relative value counts as unset: ~/.config is where user-dirs.dirs is.
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
    // Only the documents folder is set, to a folder outside the usual names: home/disk/docs.
    test::writeText(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (home / "disk/docs").string() + "\"\n");
    test::writeFile(home / ".local/share/app/data.db", 5000);
    test::writeFile(home / ".local/bin/tool", 5000);
    test::writeFile(home / "disk/docs/tesis.odt", 5000);
    test::writeFile(home / "disk/thumbs/t.png", 5000);
    test::writeFile(home / ".cache/app/blob", 5000);

    struct Case {
        const char* name;
        fs::path cache;
        bool used;
    };
    // A cache folder is used only when it holds none of the home, the data folder or the documents
    // folder. A sibling of the documents folder on the same disk is still used.
    const Case cases[] = {
        {"the usual cache folder", home / ".cache", true},
        {"~/.local, the data folder's parent", home / ".local", false},
        {"the data folder itself", home / ".local/share", false},
        {"the home folder", home.path(), false},
        {"above the home folder", home.path().parent_path(), false},
        {"a disk holding the documents folder", home / "disk", false},
        {"inside the disk, beside the documents", home / "disk/thumbs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CleanableItem> items =
            SystemJunkScanner(false, home / "Library", c.cache, home / ".var/app").scan({});
        // "Used" means the scan listed at least one item.
        EXPECT_EQ(!items.empty(), c.used);
        for (const CleanableItem& item : items)
            EXPECT_TRUE(isSameOrInside(item.url, real(c.cache))) << item.url;
    }
}

// --- The home's own structure ----------------------------------------------

TEST(HomeStructure, IsProtectedItselfAndItsContentsAreNot)
{
    test::FixtureDir home;
    const test::ScopedEnvironment homeVariable("HOME", home.path().string());
    const test::ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    // The cache folder is moved onto the disk, and the cases below treat it as protected like
    // ~/.cache.
    const test::ScopedEnvironment cache("XDG_CACHE_HOME", (home / "disk/cache").string());
    test::writeText(home / ".config/user-dirs.dirs",
                    "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\nXDG_PICTURES_DIR=\"$HOME/Imágenes\"\n"
                    "XDG_TEMPLATES_DIR=\"$HOME/Plantillas\"\nXDG_MUSIC_DIR=\"$HOME/Música\"\n");
    fs::create_directories(home / "disk/music");
    // The music folder is a link into the disk. The link and its target are both protected.
    link(home / "disk/music", home / "Música");

    // Default folder names such as Videos, Templates and Public are protected even though
    // user-dirs.dirs does not set them. So are other spellings: upper case, a trailing slash and a
    // "./" segment.
    const char* protectedPlaces[] = {
        ".config", ".local", ".local/share", ".local/state", ".cache", ".local/share/Trash",
        ".local/share/Trash/files", "Videos", "Templates", "Public", "Descargas", "Imágenes",
        "Plantillas", "Música", "disk/music", "disk/cache", "DOCUMENTS", ".config/", "Videos/./",
    };
    for (const char* place : protectedPlaces)
        EXPECT_TRUE(Cleaner::isProtected(home / place)) << place;
    // Everything inside those folders can be cleaned, and so can the disk folder itself, which is
    // not a user folder.
    const char* cleanable[] = {
        ".config/some-app", ".local/share/some-app", ".cache/thumbnails", "Descargas/setup.iso",
        "Imágenes/foto.jpg", "disk/music/song.ogg", "disk/cache/app", "disk", ".local/share/Trash/files/x",
    };
    for (const char* place : cleanable)
        EXPECT_FALSE(Cleaner::isProtected(home / place)) << place;
}
