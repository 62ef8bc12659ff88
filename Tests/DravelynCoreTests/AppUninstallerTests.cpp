// The uninstaller: which applications are offered, what leftovers they take,
// how they are measured and in which order they come back.

#include "DravelynCore/Scanning/AppUninstaller.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

std::vector<QString> names(const std::vector<CleanableItem>& items)
{
    std::vector<QString> result;
    for (const CleanableItem& item : items)
        result.push_back(item.name());
    return result;
}

const CleanableItem* find(const std::vector<CleanableItem>& items, const fs::path& url)
{
    for (const CleanableItem& item : items) {
        if (item.url == url)
            return &item;
    }
    return nullptr;
}

} // namespace

TEST(AppUninstaller, DiscoveryOffersTopLevelUnprotectedApplicationsOnly)
{
    test::FixtureDir dir;
    const fs::path apps = dir / "Applications";
    test::makeApp(apps, "Editor.app", "com.maker.editor");
    test::makeApp(apps, "NoPlist.app", std::nullopt);
    test::makeApp(apps / "Utilities", "Nested.app", "com.maker.nested");
    test::makeApp(apps, ".Hidden.app", "com.maker.hidden");
    test::makeApp(apps, "Shout.APP", "com.maker.shout");
    test::makeApp(apps, "Builtin.app", "com.apple.builtin"); // the vendor's own, no receipt
    const fs::path store = test::makeApp(apps, "Pages.app", "com.apple.pages");
    test::writeFile(store / "Contents" / "_MASReceipt" / "receipt", 10);
    test::writeText(apps / "readme.txt", "not an application");

    const AppUninstaller scanner({{apps, dir / "Missing"}}, {{}});
    Recorder recorder;
    const std::vector<CleanableItem> items = scanner.scan(recorder.callback());
    EXPECT_EQ(names(items), (std::vector<QString>{"Editor.app", "NoPlist.app", "Pages.app"}));
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::application);
        EXPECT_FALSE(item.isSelected);
        EXPECT_EQ(item.detail, S::detailNoRelatedFiles());
        EXPECT_TRUE(item.relatedURLs.empty());
        EXPECT_EQ(item.size, test::treeAllocated(item.url));
    }

    // One report per application, with the file name and the share done,
    // then the final one without a byte total.
    ASSERT_EQ(recorder.reports.size(), 4u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanScanningApps());
    EXPECT_EQ(recorder.reports[0].fractionCompleted, 0.0);
    EXPECT_EQ(recorder.reports[1].itemsFound, 1);
    EXPECT_NEAR(*recorder.reports[2].fractionCompleted, 2.0 / 3.0, 1e-9);
    EXPECT_TRUE(recorder.reports[1].currentPath->endsWith(".app"));
    EXPECT_FALSE(recorder.reports[1].currentPath->contains('/'));
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 3);
    EXPECT_EQ(last.bytesFound, 0);
    EXPECT_EQ(last.fractionCompleted, 1.0);
    EXPECT_EQ(last.blockedFolders, 0);
}

TEST(AppUninstaller, LeftoversAreMeasuredAndDescribed)
{
    test::FixtureDir dir;
    const fs::path apps = dir / "Applications";
    const fs::path library = dir / "Library";
    const fs::path editor = test::makeApp(apps, "Editor.app", "com.maker.editor", 50000);
    const fs::path tool = test::makeApp(apps, "Tool.app", std::nullopt, 200000);
    test::makeApp(apps, "Builtin.app", "com.apple.builtin");

    test::writeFile(library / "Application Support" / "Editor" / "data.db", 12000);
    test::writeFile(library / "Preferences" / "com.maker.editor.plist", 400);
    test::writeFile(library / "Caches" / "com.maker.editor" / "cache.bin", 30000);
    test::writeFile(library / "Caches" / ".com.maker.editor.hidden", 100);
    // A leftover of a protected application goes to nobody and is not shown.
    test::writeFile(library / "Caches" / "com.apple.builtin" / "x", 100);
    test::writeFile(library / "Caches" / "Google" / "x", 100);

    const std::vector<fs::path> roots = {library / "Application Support", library / "Caches", library / "Preferences",
                                         library / "Missing"};
    const AppUninstaller scanner({{apps}}, roots);
    const std::vector<CleanableItem> items = scanner.scan({});
    ASSERT_EQ(names(items), (std::vector<QString>{"Editor.app", "Tool.app"}));

    const CleanableItem* withLeftovers = find(items, editor);
    ASSERT_TRUE(withLeftovers);
    // Root after root, in the order of the roots.
    EXPECT_EQ(withLeftovers->relatedURLs,
              (std::vector<fs::path>{library / "Application Support" / "Editor",
                                     library / "Caches" / "com.maker.editor",
                                     library / "Preferences" / "com.maker.editor.plist"}));
    const qint64 leftoverBytes = test::treeAllocated(library / "Application Support" / "Editor")
                                 + test::treeAllocated(library / "Caches" / "com.maker.editor")
                                 + test::allocated(library / "Preferences" / "com.maker.editor.plist");
    EXPECT_EQ(withLeftovers->size, test::treeAllocated(editor) + leftoverBytes);
    EXPECT_EQ(withLeftovers->detail, S::detailIncludesRelated(3, ByteFormatter::string(leftoverBytes)));

    const CleanableItem* alone = find(items, tool);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->size, test::treeAllocated(tool));
    EXPECT_EQ(alone->detail, S::detailNoRelatedFiles());
}

TEST(AppUninstaller, TheSameApplicationInBothFoldersTakesNoLeftovers)
{
    test::FixtureDir dir;
    test::makeApp(dir / "System", "Editor.app", "com.maker.editor");
    test::makeApp(dir / "User", "Editor.app", "com.maker.editor");
    test::writeFile(dir / "Library" / "Caches" / "com.maker.editor" / "x", 1000);

    const std::vector<CleanableItem> items =
        AppUninstaller({{dir / "System", dir / "User"}}, {{dir / "Library" / "Caches"}}).scan({});
    ASSERT_EQ(items.size(), 2u);
    for (const CleanableItem& item : items) {
        EXPECT_TRUE(item.relatedURLs.empty());
        EXPECT_EQ(item.detail, S::detailNoRelatedFiles());
    }
}

TEST(AppUninstaller, ItemsComeBackInNameOrderWhateverTheirSize)
{
    test::FixtureDir dir;
    test::makeApp(dir / "A", "beta.app", std::nullopt, 500000);
    test::makeApp(dir / "A", "Alpha.app", std::nullopt, 1000);
    test::makeApp(dir / "A", "gamma.app", std::nullopt, 90000);
    // Names equal but for letter case keep the order they were found in.
    test::makeApp(dir / "A", "EDITOR.app", std::nullopt, 1000);
    test::makeApp(dir / "B", "editor.app", std::nullopt, 900000);

    EXPECT_EQ(names(AppUninstaller({{dir / "A", dir / "B"}}, {{}}).scan({})),
              (std::vector<QString>{"Alpha.app", "beta.app", "EDITOR.app", "editor.app", "gamma.app"}));
    const std::vector<QString> swapped = names(AppUninstaller({{dir / "B", dir / "A"}}, {{}}).scan({}));
    EXPECT_EQ(swapped[2], "editor.app");
    EXPECT_EQ(swapped[3], "EDITOR.app");
}

TEST(AppUninstaller, NothingToSearchGivesAnEmptyListAndCancellationThrows)
{
    test::FixtureDir dir;
    Recorder recorder;
    EXPECT_TRUE(AppUninstaller({{dir / "Missing"}}, {{}}).scan(recorder.callback()).empty());
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[0].blockedFolders, 0);

    test::makeApp(dir / "Apps", "Editor.app", std::nullopt);
    Recorder cancelled;
    try {
        AppUninstaller({{dir / "Apps"}}, {{}}).scan(cancelled.callback(), [] { return true; });
        ADD_FAILURE() << "no error";
    } catch (const ScanError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    EXPECT_TRUE(cancelled.reports.empty());
}

TEST(AppUninstaller, ARefusedSearchFolderWithNothingFoundIsAccessDenied)
{
    test::FixtureDir dir;
    test::makeApp(dir / "Locked", "Editor.app", std::nullopt);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "Locked").c_str(), 0);

    const std::string out = test::runUnprivileged(dir.path(), [] {
        try {
            AppUninstaller({{"Locked"}}, {{}}).scan({});
            return std::string("no error");
        } catch (const ScanError& error) {
            return error.isAccessDenied() ? "denied " + error.deniedURL().string() : std::string("cancelled");
        }
    });
    EXPECT_EQ(out, "denied Locked");
}

TEST(AppUninstaller, LeftoverAssignmentListsRootsInOrderAndSkipsHiddenEntries)
{
    test::FixtureDir dir;
    test::writeFile(dir / "One" / "com.maker.editor.plist", 10);
    test::writeFile(dir / "One" / ".com.maker.editor.lock", 10);
    test::writeFile(dir / "Two" / "Editor" / "file", 10);
    test::writeFile(dir / "Two" / "Tool" / "file", 10);
    test::writeFile(dir / "Two" / "Unowned" / "file", 10);

    const std::vector<AppMatching::AppIdentity> apps = {{"Editor", QStringLiteral("com.maker.editor")},
                                                        {"Tool", std::nullopt},
                                                        {"Idle", std::nullopt}};
    const auto leftovers = AppUninstaller::assignLeftovers({dir / "One", dir / "Missing", dir / "Two"}, apps, nullptr);
    ASSERT_EQ(leftovers.size(), 3u);
    EXPECT_EQ(leftovers[0], (std::vector<fs::path>{dir / "One" / "com.maker.editor.plist", dir / "Two" / "Editor"}));
    EXPECT_EQ(leftovers[1], std::vector<fs::path>{dir / "Two" / "Tool"});
    EXPECT_TRUE(leftovers[2].empty());
    EXPECT_TRUE(AppUninstaller::assignLeftovers({dir / "One"}, {}, nullptr).empty());
}

TEST(AppUninstaller, DefaultFoldersArePickedWhenTheScannerIsMade)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    const AppUninstaller before;
    fs::create_directories(dir / "Applications");
    const AppUninstaller after;

    const auto ends = [&](const std::vector<fs::path>& folders) {
        return std::find(folders.begin(), folders.end(), dir / "Applications") != folders.end();
    };
    EXPECT_FALSE(ends(before.searchDirectories()));
    EXPECT_TRUE(ends(after.searchDirectories()));
    EXPECT_EQ(after.leftoverRoots(),
              (std::vector<fs::path>{dir / "Library" / "Application Support", dir / "Library" / "Caches",
                                     dir / "Library" / "Preferences", dir / "Library" / "Containers",
                                     dir / "Library" / "Logs", dir / "Library" / "Saved Application State",
                                     dir / "Library" / "HTTPStorages", dir / "Library" / "WebKit"}));
}
