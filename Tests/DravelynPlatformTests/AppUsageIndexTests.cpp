// The last-used date of an application on Linux: the access time of the
// main executable its Info.plist names, and nothing when that is unsure.

#include "DravelynPlatform/AppUsageIndex.h"

#include "PlistFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

void setAccessTime(const fs::path& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

fs::path makeApp(const fs::path& folder, const char* name, const std::string& executable)
{
    const fs::path app = folder / name;
    test::writePlist(app / "Contents" / "Info.plist",
                     "<key>CFBundleExecutable</key><string>" + executable + "</string>", test::PlistFormat::binary);
    return app;
}

} // namespace

TEST(AppUsageIndex, TheMainExecutablesAccessTimeIsTheLastUse)
{
    test::FixtureDir dir;
    const fs::path app = makeApp(dir.path(), "Editor.app", "editor");
    test::writeFile(app / "Contents" / "MacOS" / "editor", 100);
    // Another file of the bundle does not count.
    test::writeFile(app / "Contents" / "MacOS" / "helper", 100);
    setAccessTime(app / "Contents" / "MacOS" / "editor", 1700000000);
    setAccessTime(app / "Contents" / "MacOS" / "helper", 1710000000);

    const ExecutableAccessIndex index;
    EXPECT_EQ(index.lastUsedDate(app), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(AppUsageIndex::system()->lastUsedDate(app), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
}

TEST(AppUsageIndex, AnAppImagesOwnAccessTimeIsItsLastUse)
{
    test::FixtureDir dir;
    const ExecutableAccessIndex index;
    for (const char* name : {"Obsidian-1.5.3-x86_64.AppImage", "tool.appimage"}) {
        test::writeFile(dir / name, 100);
        setAccessTime(dir / name, 1'600'000'000);
        EXPECT_EQ(index.lastUsedDate(dir / name), QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC)) << name;
    }
    // A link is not followed; a folder so named has no such time.
    fs::create_symlink(dir / "tool.appimage", dir / "Linked.AppImage");
    fs::create_directories(dir / "Folder.AppImage");
    EXPECT_FALSE(index.lastUsedDate(dir / "Linked.AppImage"));
    EXPECT_FALSE(index.lastUsedDate(dir / "Folder.AppImage"));
    EXPECT_FALSE(index.lastUsedDate(dir / "Missing.AppImage"));
}

TEST(AppUsageIndex, UnsureAnswersAreUnknown)
{
    test::FixtureDir dir;
    test::writeFile(dir / "outside", 10);

    // No Info.plist; an executable that is missing; one that is a folder;
    // one that is a link; names that leave Contents/MacOS.
    test::writeFile(dir / "NoPlist.app" / "Contents" / "MacOS" / "NoPlist", 10);
    makeApp(dir.path(), "Missing.app", "gone");
    const fs::path folder = makeApp(dir.path(), "Folder.app", "tool");
    fs::create_directories(folder / "Contents" / "MacOS" / "tool");
    const fs::path link = makeApp(dir.path(), "Link.app", "tool");
    fs::create_directories(link / "Contents" / "MacOS");
    fs::create_symlink(dir / "outside", link / "Contents" / "MacOS" / "tool");
    makeApp(dir.path(), "Up.app", "../../../outside");
    makeApp(dir.path(), "Dots.app", "..");
    makeApp(dir.path(), "Empty.app", "");

    const ExecutableAccessIndex index;
    for (const char* name : {"NoPlist.app", "Missing.app", "Folder.app", "Link.app", "Up.app", "Dots.app",
                             "Empty.app", "Nowhere.app"})
        EXPECT_FALSE(index.lastUsedDate(dir / name)) << name;
}

// tmpfs and btrfs keep access times up to the 64-bit limit. Such a time once
// wrapped to 1969, so the application looked unused for decades.
TEST(AppUsageIndex, AnAccessTimeNoDateCanHoldIsUnknown)
{
    test::FixtureDir dir;
    const fs::path root = dir / "tmpfs";
    fs::create_directories(root);
    const test::ScopedMount mount = test::ScopedMount::tmpfs(root);
    if (!mount.made())
        GTEST_SKIP() << mount.error();
    const fs::path app = makeApp(root, "Future.app", "future");
    test::writeFile(app / "Contents" / "MacOS" / "future", 100);
    setAccessTime(app / "Contents" / "MacOS" / "future", std::numeric_limits<time_t>::max() - 1);

    EXPECT_FALSE(ExecutableAccessIndex().lastUsedDate(app));
}
