// The uninstaller: which applications are offered, what leftovers they take,
// how they are measured and in which order they come back.

#include "DravelynCore/Scanning/AppUninstaller.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Collects every progress report a scan sends, in the order sent, so a test can check how many
// came and what each held. The callback captures `this`, so the Recorder must outlive any scan
// that is handed its callback.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

// Keeps the order scan returned, so comparing against an expected list checks the sort order as
// well as the membership.
std::vector<QString> names(const std::vector<CleanableItem>& items)
{
    std::vector<QString> result;
    for (const CleanableItem& item : items)
        result.push_back(item.name());
    return result;
}

// Matches on exact path equality and returns a pointer into `items`, which stays valid only while
// that vector is alive and unchanged. It returns nullptr when no item has the path, which is why
// callers ASSERT_TRUE before dereferencing.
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
    // Pages.app differs from Builtin.app only by this receipt file: both carry a com.apple
    // identifier, and only Pages.app is expected among the items.
    test::writeFile(store / "Contents" / "_MASReceipt" / "receipt", 10);
    test::writeText(apps / "readme.txt", "not an application");

    // The second search folder does not exist; the expected items and the final report's zero
    // blockedFolders show that it is passed over without an error.
    const AppUninstaller scanner({{apps, dir / "Missing"}}, {{}});
    Recorder recorder;
    const std::vector<CleanableItem> items = scanner.scan(recorder.callback());
    // Editor, NoPlist, Pages: the three offered bundles come back sorted by name.
    EXPECT_EQ(names(items), (std::vector<QString>{"Editor.app", "NoPlist.app", "Pages.app"}));
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::application);
        EXPECT_FALSE(item.isSelected);
        // With no leftovers found, each item carries the no-related-files detail and an empty
        // related list, and its size is the bundle's allocated bytes alone.
        EXPECT_EQ(item.detail, S::detailNoRelatedFiles());
        EXPECT_TRUE(item.relatedURLs.empty());
        EXPECT_EQ(item.size, test::treeAllocated(item.url));
    }

    // One report per application, with the file name and the share done,
    // then the final one without a byte total.
    ASSERT_EQ(recorder.reports.size(), 4u);
    // The first application's report comes before any is measured, so its fraction is 0. With
    // three applications, report i carries i/3; for example, the third report carries 2/3, as
    // checked two lines down.
    EXPECT_EQ(recorder.reports[0].phase, S::scanScanningApps());
    EXPECT_EQ(recorder.reports[0].fractionCompleted, 0.0);
    EXPECT_EQ(recorder.reports[1].itemsFound, 1);
    EXPECT_NEAR(*recorder.reports[2].fractionCompleted, 2.0 / 3.0, 1e-9);
    // currentPath holds only the bundle's file name, never a full path, so it has no slash.
    EXPECT_TRUE(recorder.reports[1].currentPath->endsWith(".app"));
    EXPECT_FALSE(recorder.reports[1].currentPath->contains('/'));
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 3);
    // The final report counts the items but leaves bytesFound at zero.
    EXPECT_EQ(last.bytesFound, 0);
    EXPECT_EQ(last.fractionCompleted, 1.0);
    EXPECT_EQ(last.blockedFolders, 0);
}

TEST(AppUninstaller, LeftoversAreMeasuredAndDescribed)
{
    test::FixtureDir dir;
    const fs::path apps = dir / "Applications";
    const fs::path library = dir / "Library";
    // A 50000-byte executable makes the bundle's share of the size easy to tell apart from the
    // leftovers' share.
    const fs::path editor = test::makeApp(apps, "Editor.app", "com.maker.editor", 50000);
    const fs::path tool = test::makeApp(apps, "Tool.app", std::nullopt, 200000);
    test::makeApp(apps, "Builtin.app", "com.apple.builtin");

    test::writeFile(library / "Application Support" / "Editor" / "data.db", 12000);
    test::writeFile(library / "Preferences" / "com.maker.editor.plist", 400);
    test::writeFile(library / "Caches" / "com.maker.editor" / "cache.bin", 30000);
    // A leading dot marks a hidden entry, which is expected to be skipped even though its name
    // starts with the identifier.
    test::writeFile(library / "Caches" / ".com.maker.editor.hidden", 100);
    // A leftover of a protected application goes to nobody and is not shown.
    test::writeFile(library / "Caches" / "com.apple.builtin" / "x", 100);
    // "Google" is a shared vendor folder, so it goes to no application and is never listed.
    test::writeFile(library / "Caches" / "Google" / "x", 100);

    // The related URLs follow this order of roots, not the order in which files were written. The
    // missing root at the end is skipped.
    const std::vector<fs::path> roots = {library / "Application Support", library / "Caches", library / "Preferences",
                                         library / "Missing"};
    const AppUninstaller scanner({{apps}}, roots);
    // An empty callback is accepted; the scan then runs without reporting.
    const std::vector<CleanableItem> items = scanner.scan({});
    ASSERT_EQ(names(items), (std::vector<QString>{"Editor.app", "Tool.app"}));

    const CleanableItem* withLeftovers = find(items, editor);
    ASSERT_TRUE(withLeftovers);
    // Root after root, in the order of the roots.
    EXPECT_EQ(withLeftovers->relatedURLs,
              (std::vector<fs::path>{library / "Application Support" / "Editor",
                                     library / "Caches" / "com.maker.editor",
                                     library / "Preferences" / "com.maker.editor.plist"}));
    // The leftover total is the allocated bytes of the two folder trees plus the one preferences
    // file.
    const qint64 leftoverBytes = test::treeAllocated(library / "Application Support" / "Editor")
                                 + test::treeAllocated(library / "Caches" / "com.maker.editor")
                                 + test::allocated(library / "Preferences" / "com.maker.editor.plist");
    // An item's size adds its bundle's bytes to its leftovers' bytes.
    EXPECT_EQ(withLeftovers->size, test::treeAllocated(editor) + leftoverBytes);
    // The detail names three leftovers and formats only the leftover bytes, not the bundle's.
    EXPECT_EQ(withLeftovers->detail, S::detailIncludesRelated(3, ByteFormatter::string(leftoverBytes)));

    const CleanableItem* alone = find(items, tool);
    ASSERT_TRUE(alone);
    // Tool has no identifier and no folder of its name, so its size is its bundle alone.
    EXPECT_EQ(alone->size, test::treeAllocated(tool));
    EXPECT_EQ(alone->detail, S::detailNoRelatedFiles());
}

// Two copies with the same name and identifier tie on every leftover, and a tie gives the leftover
// to nobody. So the cache stays with neither copy, while both copies are still offered.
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

// The sort ignores letter case and is stable. Sizes of 1000 to 900000 bytes show that size plays
// no part.
TEST(AppUninstaller, ItemsComeBackInNameOrderWhateverTheirSize)
{
    test::FixtureDir dir;
    test::makeApp(dir / "A", "beta.app", std::nullopt, 500000);
    test::makeApp(dir / "A", "Alpha.app", std::nullopt, 1000);
    test::makeApp(dir / "A", "gamma.app", std::nullopt, 90000);
    // Names equal but for letter case keep the order they were found in.
    test::makeApp(dir / "A", "EDITOR.app", std::nullopt, 1000);
    test::makeApp(dir / "B", "editor.app", std::nullopt, 900000);

    // EXPECT_EQ: "EDITOR.app" in A comes before "editor.app" in B only because A is searched
    // first.
    EXPECT_EQ(names(AppUninstaller({{dir / "A", dir / "B"}}, {{}}).scan({})),
              (std::vector<QString>{"Alpha.app", "beta.app", "EDITOR.app", "editor.app", "gamma.app"}));
    // Swapping the search folders swaps the two names that differ only by case, while the rest
    // keep their places.
    const std::vector<QString> swapped = names(AppUninstaller({{dir / "B", dir / "A"}}, {{}}).scan({}));
    EXPECT_EQ(swapped[2], "editor.app");
    EXPECT_EQ(swapped[3], "EDITOR.app");
}

// A search folder that does not exist gives no items and a single Done report, and it does not
// count as a blocked folder.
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
        // The cancellation check answers true from the start. The scan throws a cancelled
        // ScanError before sending any report, as checked below.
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

    // The outcome is returned as a string: "denied" plus the refused path, or "cancelled", or "no
    // error".
    const std::string out = test::runUnprivileged(dir.path(), [] {
        try {
            AppUninstaller({{"Locked"}}, {{}}).scan({});
            return std::string("no error");
        } catch (const ScanError& error) {
            return error.isAccessDenied() ? "denied " + error.deniedURL().string() : std::string("cancelled");
        }
    });
    // The search folder was given as the relative "Locked", and the error names it exactly as
    // given.
    EXPECT_EQ(out, "denied Locked");
}

// assignLeftovers returns one list per application, in the order the applications are given.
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
    // Editor's list holds a file from the first root, then a folder from the third; the missing
    // root in between is skipped. The hidden .lock file goes to nobody, "Unowned" goes to nobody,
    // and Idle gets an empty list.
    const auto leftovers = AppUninstaller::assignLeftovers({dir / "One", dir / "Missing", dir / "Two"}, apps, nullptr);
    ASSERT_EQ(leftovers.size(), 3u);
    EXPECT_EQ(leftovers[0], (std::vector<fs::path>{dir / "One" / "com.maker.editor.plist", dir / "Two" / "Editor"}));
    EXPECT_EQ(leftovers[1], std::vector<fs::path>{dir / "Two" / "Tool"});
    EXPECT_TRUE(leftovers[2].empty());
    // With no applications the result is empty, whatever the roots hold.
    EXPECT_TRUE(AppUninstaller::assignLeftovers({dir / "One"}, {}, nullptr).empty());
}

TEST(AppUninstaller, DefaultFoldersArePickedWhenTheScannerIsMade)
{
    test::FixtureDir dir;
    // HOME is restored when `home` goes out of scope, after both scanners are made.
    const test::ScopedHome home(dir.path());
    // This scanner is made before ~/Applications exists. The checks below show that defaults are
    // chosen from the folders that exist at construction.
    const AppUninstaller before;
    fs::create_directories(dir / "Applications");
    const AppUninstaller after;

    // Despite its name, this checks whether the list contains ~/Applications anywhere.
    const auto ends = [&](const std::vector<fs::path>& folders) {
        return std::find(folders.begin(), folders.end(), dir / "Applications") != folders.end();
    };
    EXPECT_FALSE(ends(before.searchDirectories()));
    EXPECT_TRUE(ends(after.searchDirectories()));
    // The first eight leftover roots are these Library folders under the home, in this order.
    EXPECT_EQ(std::vector<fs::path>(after.leftoverRoots().begin(), after.leftoverRoots().begin() + 8),
              (std::vector<fs::path>{dir / "Library" / "Application Support", dir / "Library" / "Caches",
                                     dir / "Library" / "Preferences", dir / "Library" / "Containers",
                                     dir / "Library" / "Logs", dir / "Library" / "Saved Application State",
                                     dir / "Library" / "HTTPStorages", dir / "Library" / "WebKit"}));
}

TEST(AppUninstaller, AnAppImagesNameLeavesOutItsVersionAndArchitecture)
{
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"Obsidian-1.5.3-x86_64.AppImage", "Obsidian"},
        {"balenaEtcher-1.18.11-x64.AppImage", "balenaEtcher"},
        {"nvim.appimage", "nvim"},
        {"Ultimaker-Cura-5.7.0-linux-X64.AppImage", "Ultimaker-Cura"},
        {"LM_Studio-0.2.14.AppImage", "LM_Studio"},
        {"FreeCAD_0.21.2-2023-12-17-conda-Linux-x86_64-py310.AppImage", "FreeCAD"},
        {"appimagetool-x86_64.AppImage", "appimagetool"},
        {"Kdenlive-v24.02.1.APPIMAGE", "Kdenlive"},
        {"My App 1.0.AppImage", "My App"},
        {"Session-Desktop-linux-x86_64-1.11.5.AppImage", "Session-Desktop"},
        {"7zip-23.AppImage", "7zip"},
        {"2048.AppImage", "2048"},
        {"vlc-video.AppImage", "vlc-video"},
    };
    // Each case expects the extension (".AppImage", ".appimage" or ".APPIMAGE") to be dropped
    // along with any version and architecture tail. For example, "Kdenlive-v24.02.1.APPIMAGE"
    // gives "Kdenlive", and "FreeCAD_0.21.2-…" gives "FreeCAD". Names such as "2048" and "7zip"
    // keep their leading digits, and "vlc-video" keeps its hyphen.
    for (const auto& c : cases)
        EXPECT_EQ(AppUninstaller::appImageName(c.file), QString::fromUtf8(c.name)) << c.file;
}

namespace {

// A Linux home with AppImages in the three places, their leftovers in the
// desktop's base folders and an integrator's desktop entries and icons.
struct AppImageHome {
    // Members are set up in declaration order, so `dir` must come first: `home` is built from it,
    // and every other path is built from `home`.
    test::FixtureDir dir;
    fs::path home = dir / "home";
    fs::path config = home / ".config";
    fs::path data = home / ".local" / "share";
    fs::path cache = home / ".cache";
    fs::path state = home / ".local" / "state";
    fs::path applications = home / "Applications";
    fs::path bin = home / ".local" / "bin";
    fs::path downloads = home / "Downloads";
    // The three AppImages sit in the three search places: ~/Applications, ~/.local/bin and
    // ~/Downloads.
    fs::path obsidian = applications / "Obsidian-1.5.3-x86_64.AppImage";
    fs::path nvim = bin / "nvim.appimage";
    fs::path etcher = downloads / "balenaEtcher-1.18.11-x64.AppImage";
    // The integrator's desktop entries sit in the data folder's applications subfolder, which is
    // also the data folder passed to the scanner.
    fs::path entries = data / "applications";
    fs::path hicolor = data / "icons" / "hicolor";

    AppImageHome()
    {
        test::writeFile(obsidian, 90'000);
        test::writeFile(nvim, 10'000);
        test::writeFile(etcher, 50'000);
        // Not applications: a hidden AppImage, a folder and a link so named,
        // other files.
        test::writeFile(downloads / ".Hidden-1.0.AppImage", 1000);
        // A folder and a symbolic link whose names end in .AppImage are expected to be left out of
        // the offered items; only regular files count.
        test::writeFile(applications / "Folder.AppImage" / "inside", 1000);
        fs::create_symlink(etcher, applications / "Linked.AppImage");
        test::writeFile(bin / "script", 100);
        test::writeFile(downloads / "notes.txt", 100);

        // Leftovers by name in the four base folders; the desktop's own
        // folders go to nobody.
        test::writeFile(config / "obsidian" / "obsidian.json", 4000);
        test::writeFile(cache / "obsidian" / "Cache" / "data_0", 8000);
        test::writeFile(state / "nvim" / "shada" / "main.shada", 2000);
        test::writeFile(config / "nvim" / "init.lua", 1000);
        // autostart and Trash are the desktop's own folders, so they match no application even
        // though they sit in the base folders.
        test::writeFile(config / "autostart" / "x.desktop", 100);
        test::writeFile(data / "Trash" / "files" / "x", 100);

        // The integrator's entries for Obsidian: its id names the bundle
        // identifier; the icons only they name go with it.
        const std::string path = obsidian.string();
        // The entry's file name carries md.obsidian.Obsidian, which later shows up as Obsidian's
        // bundle identifier. Its Icon names the two hicolor files that are expected to go with it.
        test::writeText(entries / "appimagekit_0cb7a1-md.obsidian.Obsidian.desktop",
                        "[Desktop Entry]\nType=Application\nName=Obsidian\nExec=\"" + path
                            + "\" %U\nIcon=appimagekit_0cb7a1_obsidian\n");
        // Here the AppImage is reached through "env" with arguments. The icon is an absolute path
        // into keyrings, which is not among the expected leftovers.
        test::writeText(entries / "obsidian-url.desktop", "[Desktop Entry]\nType=Application\nExec=env A=1 " + path
                                                             + " --url %u\nIcon=" + (data / "keyrings" / "x.png").string()
                                                             + "\n");
        // Only TryExec names the AppImage, yet the entry is still taken. Its icon "shared-icon" is
        // also used by other.desktop, so the icon stays.
        test::writeText(entries / "obsidian-try.desktop",
                        "[Desktop Entry]\nType=Application\nTryExec=" + path + "\nExec=obsidian\nIcon=shared-icon\n");
        // An icon reached through a linked folder inside icons/ is not taken.
        test::writeFile(home / "Documents" / "photo.png", 1000);
        fs::create_directories(data / "icons");
        // The icons folder holds a link to ~/Documents; the photo reached through it is not among
        // the expected leftovers.
        fs::create_symlink(home / "Documents", data / "icons" / "linked");
        test::writeText(entries / "obsidian-linked.desktop", "[Desktop Entry]\nType=Application\nExec=" + path
                                                                + "\nIcon=" + (data / "icons" / "linked" / "photo.png").string()
                                                                + "\n");
        // This entry points at another program, and it exists only to share the icon name.
        test::writeText(entries / "other.desktop",
                        "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\nIcon=shared-icon\n");
        test::writeFile(hicolor / "256x256" / "apps" / "appimagekit_0cb7a1_obsidian.png", 3000);
        test::writeFile(hicolor / "scalable" / "apps" / "appimagekit_0cb7a1_obsidian.svg", 1000);
        test::writeFile(hicolor / "48x48" / "apps" / "shared-icon.png", 1000);
        test::writeFile(data / "keyrings" / "x.png", 1000);
        // A leftover named by Obsidian's bundle identifier.
        test::writeFile(config / "md.obsidian.Obsidian.conf", 100);
    }

    std::vector<fs::path> searchFolders() const { return {applications, bin, downloads}; }
    // These are the four base folders searched for leftovers by name, in this order.
    std::vector<fs::path> baseFolders() const { return {config, data, cache, state}; }
};

// Turns the list into a set so the comparison ignores order. Callers check the list's size too,
// since the set would hide duplicates.
std::set<fs::path> asSet(const std::vector<fs::path>& paths)
{
    return std::set<fs::path>(paths.begin(), paths.end());
}

} // namespace

TEST(AppUninstaller, AppImagesAreOfferedWithTheirLeftoversDesktopEntriesAndIcons)
{
    AppImageHome fixture;
    // The empty Places list no installed programs, so nothing here is held back for an installed
    // program of the same name.
    const std::vector<CleanableItem> items =
        AppUninstaller(fixture.searchFolders(), fixture.baseFolders(), fixture.data, SystemPrograms::Places{})
            .scan({});
    // The names come back sorted without regard to letter case: balenaEtcher, nvim, Obsidian.
    EXPECT_EQ(names(items), (std::vector<QString>{"balenaEtcher-1.18.11-x64.AppImage", "nvim.appimage",
                                                  "Obsidian-1.5.3-x86_64.AppImage"}));

    const CleanableItem* obsidian = find(items, fixture.obsidian);
    ASSERT_TRUE(obsidian);
    // Nine leftovers in all: two folders by name, one file by identifier, four desktop entries and
    // the two icons named only by Obsidian's entries.
    const std::vector<fs::path> expected = {
        fixture.config / "obsidian",
        fixture.config / "md.obsidian.Obsidian.conf",
        fixture.cache / "obsidian",
        fixture.entries / "appimagekit_0cb7a1-md.obsidian.Obsidian.desktop",
        fixture.entries / "obsidian-url.desktop",
        fixture.entries / "obsidian-try.desktop",
        fixture.entries / "obsidian-linked.desktop",
        fixture.hicolor / "256x256" / "apps" / "appimagekit_0cb7a1_obsidian.png",
        fixture.hicolor / "scalable" / "apps" / "appimagekit_0cb7a1_obsidian.svg",
    };
    EXPECT_EQ(asSet(obsidian->relatedURLs), asSet(expected));
    // Equal sets plus equal sizes mean no path was listed twice.
    EXPECT_EQ(obsidian->relatedURLs.size(), expected.size());
    qint64 leftoverBytes = 0;
    for (const fs::path& path : expected)
        leftoverBytes += test::treeAllocated(path);
    // The AppImage is a single file, so its allocated bytes plus the nine leftovers make its size.
    EXPECT_EQ(obsidian->size, test::allocated(fixture.obsidian) + leftoverBytes);
    EXPECT_EQ(obsidian->detail,
              S::detailIncludesRelated(qint64(expected.size()), ByteFormatter::string(leftoverBytes)));
    EXPECT_FALSE(obsidian->isSelected);

    const CleanableItem* nvim = find(items, fixture.nvim);
    ASSERT_TRUE(nvim);
    // nvim has no desktop entry; it takes its config and state folders by name alone.
    EXPECT_EQ(asSet(nvim->relatedURLs), (std::set<fs::path>{fixture.config / "nvim", fixture.state / "nvim"}));
    const CleanableItem* etcher = find(items, fixture.etcher);
    ASSERT_TRUE(etcher);
    // No base folder holds a folder named balenaEtcher, so Etcher's AppImage has no leftovers.
    EXPECT_TRUE(etcher->relatedURLs.empty());
    EXPECT_EQ(etcher->detail, S::detailNoRelatedFiles());

    // The identity the leftovers were matched with.
    const auto apps = AppUninstaller::installedApps(fixture.searchFolders(), nullptr, fixture.data);
    ASSERT_EQ(apps.size(), 3u);
    for (const AppUninstaller::InstalledApp& app : apps) {
        if (app.url == fixture.obsidian) {
            // The name comes from appImageName, and the identifier comes from the integrator's
            // entry named after the AppImage.
            EXPECT_EQ(app.identity, (AppMatching::AppIdentity{"Obsidian", QStringLiteral("md.obsidian.Obsidian")}));
        } else if (app.url == fixture.nvim) {
            EXPECT_EQ(app.identity, (AppMatching::AppIdentity{"nvim", std::nullopt}));
        }
    }
}

// An AppImage downloaded to try beside the same program installed from
// packages, Flatpak or Snap: the folders of that name hold the installed
// program's data, which go to neither copy.
TEST(AppUninstaller, AnAppImageLeavesTheDataOfAnInstalledProgramOfItsNameAlone)
{
    // The fixture's own three AppImages are still present, and the six written below join them.
    AppImageHome fixture;
    const fs::path system = fixture.dir / "system";
    // A packaged suite known by its entries only, a Flatpak export (a link,
    // known by its id), a program in a system program folder, one in the
    // Snap folder; Inkscape is installed nowhere.
    test::writeText(system / "share" / "applications" / "libreoffice-writer.desktop",
                    "[Desktop Entry]\nType=Application\nName=LibreOffice Writer\nExec=libreoffice --writer %U\n");
    test::writeText(system / "share" / "applications" / "gimp.desktop",
                    "[Desktop Entry]\nType=Application\nName=GNU Image Manipulation Program\nExec=gimp-2.10 %U\n");
    test::writeText(system / "flatpak" / "app" / "org.kde.krita.desktop", "[Desktop Entry]\nType=Application\n");
    fs::create_directories(system / "flatpak" / "exports" / "share" / "applications");
    fs::create_symlink(system / "flatpak" / "app" / "org.kde.krita.desktop",
                       system / "flatpak" / "exports" / "share" / "applications" / "org.kde.krita.desktop");
    test::writeFile(system / "sbin" / "privoxy", 100);
    test::writeFile(system / "snap" / "bin" / "sync-tool", 100);

    const std::vector<std::string> appImages = {
        "LibreOffice-7.6.4-x86_64.AppImage", "GIMP-2.10.36-x86_64.AppImage", "Krita-5.2.2-x86_64.appimage",
        "Privoxy-3.0.AppImage",              "Sync Tool-1.0.AppImage",       "Inkscape-1.3.2-x86_64.AppImage",
    };
    for (const std::string& file : appImages)
        test::writeFile(fixture.applications / file, 1000);
    // Each new AppImage gets a settings folder under its program's name, so any claim on that
    // folder would show up in its related URLs.
    for (const fs::path& folder : {fixture.config / "libreoffice", fixture.config / "GIMP", fixture.data / "krita",
                                   fixture.config / "privoxy", fixture.config / "sync tool",
                                   fixture.config / "inkscape"})
        test::writeFile(folder / "settings", 100);

    SystemPrograms::Places places;
    {
        // XDG_DATA_DIRS is set only inside this block; defaultPlaces reads it on the call, so its
        // first applications folder is the test's share folder.
        const test::ScopedEnvironment dataDirs("XDG_DATA_DIRS", (system / "share").string());
        places = SystemPrograms::defaultPlaces();
    }
    ASSERT_FALSE(places.applications.empty());
    EXPECT_EQ(places.applications.front(), system / "share" / "applications");
    // Of the other places, the machine's own are left out here.
    places.applications = {places.applications.front(), system / "flatpak" / "exports" / "share" / "applications"};
    places.programs = {system / "sbin", system / "snap" / "bin"};

    const std::vector<CleanableItem> items =
        AppUninstaller(fixture.searchFolders(), fixture.baseFolders(), fixture.data, places).scan({});
    const struct {
        const char* file;
        std::set<fs::path> related;
    } cases[] = {
        {"LibreOffice-7.6.4-x86_64.AppImage", {}},
        {"GIMP-2.10.36-x86_64.AppImage", {}},
        {"Krita-5.2.2-x86_64.appimage", {}},
        {"Privoxy-3.0.AppImage", {}},
        {"Sync Tool-1.0.AppImage", {}},
        {"Inkscape-1.3.2-x86_64.AppImage", {fixture.config / "inkscape"}},
    };
    // SCOPED_TRACE tags any failure below with the file being checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CleanableItem* item = find(items, fixture.applications / c.file);
        ASSERT_TRUE(item);
        EXPECT_EQ(asSet(item->relatedURLs), c.related);
    }
    // An AppImage no installed program shares a name with keeps its own, and
    // a leftover named by its identifier goes with it whatever is installed.
    test::writeText(system / "share" / "applications" / "obsidian.desktop",
                    "[Desktop Entry]\nType=Application\nName=Obsidian\nExec=obsidian\n");
    const std::vector<CleanableItem> again =
        AppUninstaller(fixture.searchFolders(), fixture.baseFolders(), fixture.data, places).scan({});
    const CleanableItem* obsidian = find(again, fixture.obsidian);
    ASSERT_TRUE(obsidian);
    const std::set<fs::path> related = asSet(obsidian->relatedURLs);
    // The folders Obsidian held by its name now belong to the installed program's data and go to
    // neither copy.
    EXPECT_FALSE(related.contains(fixture.config / "obsidian"));
    EXPECT_FALSE(related.contains(fixture.cache / "obsidian"));
    // Leftovers named by the identifier, and the desktop entries that point at the AppImage, stay
    // with it.
    EXPECT_TRUE(related.contains(fixture.config / "md.obsidian.Obsidian.conf"));
    EXPECT_TRUE(related.contains(fixture.entries / "obsidian-url.desktop"));
    const CleanableItem* nvim = find(again, fixture.nvim);
    ASSERT_TRUE(nvim);
    EXPECT_EQ(asSet(nvim->relatedURLs), (std::set<fs::path>{fixture.config / "nvim", fixture.state / "nvim"}));
}

TEST(AppUninstaller, DefaultFoldersAddTheLinuxPlaces)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    // Both folders are created before the call because, as shown for ~/Applications, default
    // search folders are chosen among those that exist.
    fs::create_directories(dir / ".local" / "bin");
    fs::create_directories(dir / "Downloads");
    const std::vector<fs::path> folders = AppUninstaller::defaultSearchDirectories();
    for (const fs::path& expected : {dir / ".local" / "bin", dir / "Downloads"})
        EXPECT_NE(std::find(folders.begin(), folders.end(), expected), folders.end()) << expected;

    // A base folder set to the home folder is no place of leftovers.
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir.path().string()));
    const std::vector<fs::path> roots = AppUninstaller::defaultLeftoverRoots();
    qputenv("XDG_STATE_HOME", old);
    // After the eight Library roots come the config, data and cache homes. The state home is left
    // out because it was set to the home folder itself.
    EXPECT_EQ(std::vector<fs::path>(roots.begin() + 8, roots.end()),
              (std::vector<fs::path>{BaseFolders::configHome(), BaseFolders::dataHome(), BaseFolders::cacheHome()}));
}
