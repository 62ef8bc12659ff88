// The file-system services: what a walk visits under each option, sizes,
// listings, the refusal collector and content fingerprints.

#include "DravelynCore/Scanning/FileSystemUtils.h"

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileDates.h"
#include "DravelynPlatform/FileDigest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::allocated;

namespace {

// Walks with no denial collector and no cancel check, and returns each visited file's path
// relative to root. Along the way it checks that the reported size is the allocated byte count,
// not the logical length, and that both dates are present and valid.
std::set<std::string> visitedNames(const fs::path& root, bool packages, bool hidden)
{
    std::set<std::string> names;
    FileSystemUtils::enumerateRegularFiles(root, packages, hidden, nullptr, {}, [&](const FileInfo& info) {
        EXPECT_EQ(info.size, allocated(info.url));
        EXPECT_TRUE(info.modified && info.modified->isValid());
        EXPECT_TRUE(info.accessed && info.accessed->isValid());
        // lexically_relative turns root/sub/inner into "sub/inner", the form the expected sets
        // use.
        names.insert(info.url.lexically_relative(root).string());
    });
    return names;
}

} // namespace

// The packages flag lets the walk enter bundles such as Tool.app, and the hidden flag lets it see
// dot names and enter dot folders. Kit.framework sits inside .hiddenDir, so its file needs both
// flags. Neither link appears in any case: the folder link is not entered and the file link is not
// reported.
TEST(FileSystemUtils, EnumerationOptionMatrixNeverFollowsLinks)
{
    test::FixtureDir dir;
    const fs::path root = dir / "root";
    test::writeFile(root / "plain", 10);
    test::writeFile(root / ".dotfile", 10);
    test::writeFile(root / "sub" / "inner", 10);
    test::writeFile(root / ".hiddenDir" / "inner", 10);
    test::writeFile(root / "Tool.app" / "Contents" / "binary", 10);
    test::writeFile(root / ".hiddenDir" / "Kit.framework" / "lib", 10);
    test::writeFile(dir / "outside" / "target", 10);
    fs::create_directory_symlink(dir / "outside", root / "linkToFolder");
    fs::create_symlink(dir / "outside" / "target", root / "linkToFile");

    struct Case {
        bool packages;
        bool hidden;
        std::set<std::string> expected;
    } cases[] = {
        {true, true, {"plain", ".dotfile", "sub/inner", ".hiddenDir/inner", "Tool.app/Contents/binary",
                      ".hiddenDir/Kit.framework/lib"}},
        {true, false, {"plain", "sub/inner", "Tool.app/Contents/binary"}},
        {false, true, {"plain", ".dotfile", "sub/inner", ".hiddenDir/inner"}},
        {false, false, {"plain", "sub/inner"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visitedNames(root, c.packages, c.hidden), c.expected) << c.packages << c.hidden;
}

TEST(FileSystemUtils, SizesCountAllocatedBytesOfRegularFilesOnly)
{
    test::FixtureDir dir;
    const fs::path folder = dir / "folder";
    test::writeFile(folder / "visible", 1000);
    test::writeFile(folder / ".hidden", 2000);
    test::writeFile(dir / "big" / "a", 300000);
    test::writeFile(dir / "big" / "Nested.app" / "b", 200000);
    fs::create_directory_symlink(dir / "big", folder / "linkToBig");

    AccessDenials denials;
    // The folder's size is visible plus .hidden only. The link to big adds nothing, although big
    // holds about 500000 bytes.
    EXPECT_EQ(FileSystemUtils::size(folder, &denials),
              allocated(folder / "visible") + allocated(folder / ".hidden"));
    // Sizing a link directly gives the link's own allocated size, not its target's.
    EXPECT_EQ(FileSystemUtils::size(folder / "linkToBig"), allocated(folder / "linkToBig"));
    // Nested.app is counted, so size descends into packages regardless of any option.
    EXPECT_EQ(FileSystemUtils::size(dir / "big"),
              allocated(dir / "big" / "a") + allocated(dir / "big" / "Nested.app" / "b"));
    EXPECT_EQ(FileSystemUtils::size(folder / "visible"), allocated(folder / "visible"));
    // A missing path sizes to 0 and records no denial: absence is not a refusal.
    EXPECT_EQ(FileSystemUtils::size(dir / "missing", &denials), 0);
    EXPECT_TRUE(denials.isEmpty());

    // children skips hidden names when asked, but lists links as ordinary entries. With hidden
    // shown, the count is visible, .hidden and linkToBig.
    const std::vector<fs::path> visible = FileSystemUtils::children(folder, false);
    const std::set<fs::path> visibleSet(visible.begin(), visible.end());
    EXPECT_EQ(visibleSet, (std::set<fs::path>{folder / "visible", folder / "linkToBig"}));
    EXPECT_EQ(FileSystemUtils::children(folder, true).size(), 3u);
    EXPECT_TRUE(FileSystemUtils::children(dir / "missing", true, &denials).empty());
    EXPECT_TRUE(denials.isEmpty());
}

// childFolders returns only real directories: files and links to folders are left out.
TEST(FileSystemUtils, ChildFoldersAreFoldersThemselvesNeverLinksToThem)
{
    test::FixtureDir dir;
    const fs::path folder = dir / "folder";
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / ".hiddenSub");
    test::writeFile(folder / "file", 10);
    test::writeFile(dir / "elsewhere" / "inner", 10);
    fs::create_directory_symlink(dir / "elsewhere", folder / "linkToFolder");

    struct Case {
        bool hidden;
        std::set<fs::path> expected;
    } cases[] = {
        {false, {folder / "sub"}},
        {true, {folder / "sub", folder / ".hiddenSub"}},
    };
    for (const Case& c : cases) {
        const std::vector<fs::path> found = FileSystemUtils::childFolders(folder, c.hidden);
        EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), c.expected) << c.hidden;
    }
    AccessDenials denials;
    EXPECT_TRUE(FileSystemUtils::childFolders(dir / "missing", true, &denials).empty());
    // Passing a link to a folder as the parent yields nothing, because the listing does not go
    // through links.
    EXPECT_TRUE(FileSystemUtils::childFolders(folder / "linkToFolder", true, &denials).empty());
    EXPECT_TRUE(denials.isEmpty());

    struct Item {
        fs::path url;
        bool isDirectory;
    } items[] = {
        {folder / "sub", true},         {folder / ".hiddenSub", true}, {folder / "file", false},
        {folder / "linkToFolder", false}, {dir / "missing", false},
    };
    // isDirectory is false for a link even when its target is a folder, and false for a missing
    // path.
    for (const Item& item : items)
        EXPECT_EQ(FileSystemUtils::isDirectory(item.url), item.isDirectory) << item.url;
}

// A cancel check that returns true stops every walk before its first visit. Empty and missing
// roots also give no visits and no denials.
TEST(FileSystemUtils, EmptyMissingAndCancelledWalks)
{
    test::FixtureDir dir;
    fs::create_directory(dir / "empty");
    test::writeFile(dir / "full" / "file", 5000);

    AccessDenials denials;
    int visits = 0;
    const auto count = [&](const FileInfo&) { ++visits; };
    FileSystemUtils::enumerateRegularFiles(dir / "empty", true, true, &denials, {}, count);
    FileSystemUtils::enumerateRegularFiles(dir / "missing", true, true, &denials, {}, count);
    FileSystemUtils::enumerateRegularFiles(dir / "full", true, true, &denials, [] { return true; }, count);
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(denials.isEmpty());
    // Under cancellation, size gives 0 even though full holds a 5000-byte file.
    EXPECT_EQ(FileSystemUtils::size(dir / "full", &denials, [] { return true; }), 0);
    EXPECT_FALSE(FileSystemUtils::isPermissionDenied(dir / "empty"));
    EXPECT_FALSE(FileSystemUtils::isPermissionDenied(dir / "missing"));
}

TEST(FileSystemUtils, ExistenceAndHome)
{
    test::FixtureDir dir;
    test::writeFile(dir / "file", 1);
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_symlink(dir / "file", dir / "linkToFile");
    EXPECT_TRUE(FileSystemUtils::exists(dir / "file"));
    EXPECT_TRUE(FileSystemUtils::exists(dir.path()));
    // A link counts by its target, as the file manager's existence check does.
    EXPECT_TRUE(FileSystemUtils::exists(dir / "linkToFile"));
    EXPECT_FALSE(FileSystemUtils::exists(dir / "dangling"));
    EXPECT_FALSE(FileSystemUtils::exists(dir / "gone"));

    const fs::path home = FileSystemUtils::home();
    EXPECT_EQ(home, fs::path(QDir::homePath().toStdString()));
    EXPECT_EQ(FileSystemUtils::homeLibrary(), home / "Library");
    // homeLibrary joins its components under home/Library and takes std::string or QString. A
    // non-ASCII QString ends up as the UTF-8 bytes of the same name.
    EXPECT_EQ(FileSystemUtils::homeLibrary("Caches", std::string("com.example")),
              home / "Library" / "Caches" / "com.example");
    EXPECT_EQ(FileSystemUtils::homeLibrary(QStringLiteral("Application Support"), QStringLiteral("Año")),
              home / "Library" / "Application Support" / "A\xc3\xb1o");
}

// Duplicates are dropped, first-seen order is kept and paths compare case-sensitively. finalPhase
// switches from the scan-done text to the access title once anything is recorded.
TEST(AccessDenials, RecordsEachPathOnceInOrder)
{
    AccessDenials denials;
    EXPECT_TRUE(denials.isEmpty());
    EXPECT_FALSE(denials.first());
    EXPECT_EQ(denials.finalPhase(), S::scanDone());
    denials.record("/a/b");
    denials.record("/a/b");
    denials.record("/a");
    denials.record("/A"); // letter case counts
    EXPECT_EQ(denials.all(), (std::vector<fs::path>{"/a/b", "/a", "/A"}));
    EXPECT_EQ(denials.first(), fs::path("/a/b"));
    EXPECT_EQ(denials.finalPhase(), S::fdaTitle());
}

// throwIfNothingFound throws only when at least one refusal was recorded and the item count is 0.
// The ScanError carries the first refused path.
TEST(AccessDenials, ThrowIfNothingFound)
{
    struct Case {
        std::vector<fs::path> refused;
        qint64 items;
        bool throws;
    } cases[] = {
        {{}, 0, false},
        {{"/first", "/second"}, 0, true},
        {{"/first"}, 1, false},
        {{}, 1, false},
    };
    for (const Case& c : cases) {
        AccessDenials denials;
        for (const fs::path& folder : c.refused)
            denials.record(folder);
        if (!c.throws) {
            EXPECT_NO_THROW(denials.throwIfNothingFound(c.items));
            continue;
        }
        try {
            denials.throwIfNothingFound(c.items);
            // Marks the case failed if the call returned normally when it should have thrown.
            ADD_FAILURE() << "no error";
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isAccessDenied());
            EXPECT_EQ(error.deniedURL(), c.refused.front());
        }
    }
}

// isPermissionError is true only for EACCES and EPERM, whether built from std::errc or from the
// system category. A read-only file system, a missing path and an empty code are false.
TEST(AccessDenials, PermissionErrors)
{
    struct Case {
        std::error_code error;
        bool refusal;
    } cases[] = {
        {std::make_error_code(std::errc::permission_denied), true},
        {std::make_error_code(std::errc::operation_not_permitted), true},
        {std::error_code(EACCES, std::system_category()), true},
        {std::error_code(EPERM, std::system_category()), true},
        {std::make_error_code(std::errc::read_only_file_system), false},
        {std::make_error_code(std::errc::no_such_file_or_directory), false},
        {std::error_code(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessDenials::isPermissionError(c.error), c.refusal) << c.error.message();
}

// quickFingerprint hashes only the first N bytes, and fullHash the whole file read in chunks of
// the given size. Both return lowercase hex SHA-256, and the empty file's digest is the standard
// SHA-256 of empty input.
TEST(FileSystemUtils, FingerprintsAreLowerCaseHexOfSha256)
{
    test::FixtureDir dir;
    const fs::path empty = dir / "empty";
    test::writeFile(empty, 0);
    const QString emptyDigest = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FileSystemUtils::quickFingerprint(empty, 8192), emptyDigest);
    EXPECT_EQ(FileSystemUtils::fullHash(empty, 1048576), emptyDigest);
    // A cancel check returning true gives no value, even for an empty file with nothing to read.
    EXPECT_FALSE(FileSystemUtils::fullHash(empty, 1048576, [] { return true; }));

    const fs::path data = dir / "data";
    test::writeFile(data, 20000, 'Q');
    const QByteArray content(20000, 'Q');
    // With 20000 bytes and an 8192 limit, the quick fingerprint must equal the hash of just the
    // first 8192 bytes.
    EXPECT_EQ(FileSystemUtils::quickFingerprint(data, 8192), QString::fromLatin1(sha256(content.left(8192)).toHex()));
    // A 4096-byte chunk leaves a 3616-byte tail after four full chunks, and the result must still
    // match the digest of all 20000 bytes.
    EXPECT_EQ(FileSystemUtils::fullHash(data, 4096), QString::fromLatin1(sha256(content).toHex()));
    EXPECT_EQ(FileSystemUtils::fullHash(data, 4096)->size(), 64);

    // A read error gives no fingerprint rather than the digest of fewer bytes.
    EXPECT_FALSE(FileSystemUtils::quickFingerprint("/proc/self/mem", 8192));
    EXPECT_FALSE(FileSystemUtils::fullHash("/proc/self/mem", 4096));
    EXPECT_FALSE(FileSystemUtils::quickFingerprint(dir / "missing", 8192));
}

TEST(FileSystemUtils, AFileTimeNoDateCanHoldIsNoDate)
{
    test::FixtureDir dir;
    const fs::path root = dir / "tmpfs";
    fs::create_directories(root);
    // ext4 clamps such times; tmpfs keeps every second of them.
    const test::ScopedMount mount = test::ScopedMount::tmpfs(root);
    if (!mount.made())
        GTEST_SKIP() << mount.error();

    const fs::path future = root / "future";
    const fs::path normal = root / "normal";
    test::writeFile(future, 100);
    test::writeFile(normal, 100);
    struct timespec times[2] {};
    // One second below the largest time_t is a second count no date value can hold, so the walk
    // must report no date for it.
    times[0].tv_sec = std::numeric_limits<time_t>::max() - 1; // access
    times[1].tv_sec = std::numeric_limits<time_t>::max() - 1; // modification
    // ASSERT stops here if the file system refuses the time, since the checks below depend on it.
    ASSERT_EQ(::utimensat(AT_FDCWD, future.c_str(), times, 0), 0);

    std::map<std::string, FileInfo> seen;
    FileSystemUtils::enumerateRegularFiles(root, true, true, nullptr, {},
                                           [&](const FileInfo& info) { seen.emplace(info.url.filename(), info); });
    ASSERT_EQ(seen.size(), 2u);
    // The file is still reported, but with both dates empty rather than a wrong date.
    EXPECT_FALSE(seen.at("future").modified);
    EXPECT_FALSE(seen.at("future").accessed);
    ASSERT_TRUE(seen.at("normal").modified);
    EXPECT_GT(seen.at("normal").modified->date().year(), 2000);

    // The date the module screens sort by, too.
    EXPECT_FALSE(FileDates::installDate(future));
    ASSERT_TRUE(FileDates::installDate(normal));
    EXPECT_EQ(FileDates::installDate(normal), seen.at("normal").modified);
}
