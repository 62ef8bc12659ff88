/*
 * Checks LiveCacheCheck::belongsToRunningApp, which decides whether a cleanable item is used by
 * something running. Each test builds items with itemAt or a local helper and passes either a
 * plain set of running ids or a RunningPrograms snapshot, whose fields are snapRoot, filesRun,
 * pathsInUse, identities and complete. The verdict is compared with a table row, and SCOPED_TRACE
 * or a streamed label names any failing row. The tables cover name matching on the last path
 * component, Linux cache folders, Snap layouts, incomplete snapshots, folders holding open paths,
 * category filtering, bundle identifiers and AppImages.
 */
#include "DravelynCore/LiveCacheCheck.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Only the path and category vary between rows. The id is fresh, the third argument is zero, the
// fifth is true, both optionals are empty and the trailing list is empty, so no case depends on
// them.
CleanableItem itemAt(const fs::path& url, ScanCategory category)
{
    return CleanableItem(QUuid::createUuid(), url, 0, category, true, std::nullopt, std::nullopt, false, {});
}

// One row of a name table: a label for the trace, the item's category and path, the running ids
// and the expected verdict.
struct NameCase {
    const char* name;
    ScanCategory category;
    fs::path url;
    QSet<QString> running;
    bool expected;
};

} // namespace

// The rows expect a match when the path's last component, with letter case folded, equals a
// running id or begins with it followed by a dot. For example "com.example.editor.agent" matches
// "com.example.editor", but "com.example.apple" does not match "com.example.app", because the next
// character is 'l' and not a separator. Running ids are compared exactly as given, so
// "COM.EXAMPLE.APP" matches nothing lower case. An empty id matches nothing, even beside a real
// one.
TEST(LiveCacheCheck, MatchesNamesOfCachesLogsAndLeftovers)
{
    const QSet<QString> editor{QStringLiteral("com.example.editor")};
    const QSet<QString> app{QStringLiteral("com.example.app")};
    const std::vector<NameCase> cases = {
        {"exact name", ScanCategory::userCache, "/h/Library/Caches/com.example.editor", editor, true},
        {"name beginning with a running id", ScanCategory::userCache, "/h/Library/Caches/com.example.editor.agent",
         editor, true},
        {"name in capitals", ScanCategory::systemCache, "/Library/Caches/COM.EXAMPLE.EDITOR", editor, true},
        {"a longer word is another name", ScanCategory::appLeftovers, "/h/Library/Containers/com.example.apple", app,
         false},
        {"saved state", ScanCategory::derivedData, "/h/x/com.example.app.savedState", app, true},
        {"logs by name", ScanCategory::logs, "/h/Library/Logs/com.example.app", app, true},
        {"trailing separator", ScanCategory::userCache, "/h/Library/Caches/com.example.app/", app, true},
        {"a product name is no identifier", ScanCategory::logs, "/h/Library/Logs/Editor", editor, false},
        {"the id inside the name, not at its start", ScanCategory::userCache, "/h/Library/Caches/x.com.example.app",
         app, false},
        {"only the last component counts", ScanCategory::userCache, "/h/com.example.app/Caches/other", app, false},
        {"nothing running", ScanCategory::userCache, "/h/Library/Caches/com.example.app", {}, false},
        {"an empty running id matches nothing", ScanCategory::userCache, "/h/Library/Caches/anything",
         {QString()}, false},
        {"an empty running id beside a real one", ScanCategory::userCache, "/h/Library/Caches/com.example.app.x",
         {QString(), QStringLiteral("com.example.app")}, true},
        {"running ids are taken as given (lower case)", ScanCategory::userCache, "/h/Library/Caches/com.example.app",
         {QStringLiteral("COM.EXAMPLE.APP")}, false},
    };
    // SCOPED_TRACE puts the row's label into any failure message raised inside this iteration.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt(c.url, c.category), c.running), c.expected);
    }
}

// Linux cache folders are rarely named after the running program: the
// well-known ones are known by their owners, a Flatpak application's own
// folder by its id, and a running name claims only names it begins as a whole
// word.
TEST(LiveCacheCheck, LinuxCacheFoldersAndTheirPrograms)
{
    // Turns a list of C strings into the QSet the rows hold, so each row can name its running
    // programs in one call.
    const auto running = [](std::initializer_list<const char*> ids) {
        QSet<QString> set;
        for (const char* id : ids)
            set.insert(QString::fromUtf8(id));
        return set;
    };
    // Three rules appear here. A well-known cache folder is claimed by the programs listed as its
    // owners, even when neither name begins the other. A Flatpak folder under ~/.var/app/ID/cache
    // is claimed by ID with case ignored ("org.example.Viewer" against "org.example.viewer"). A
    // plain running name claims a folder only as a whole word followed by a separator, so "go"
    // claims "go-build" but not "gobject-introspection".
    const std::vector<NameCase> cases = {
        {"firefox-esr uses mozilla", ScanCategory::userCache, "/h/.cache/mozilla", running({"firefox-esr"}), true},
        {"the Flatpak id uses mozilla", ScanCategory::userCache, "/h/.cache/mozilla", running({"org.mozilla.firefox"}),
         true},
        {"chrome uses google-chrome", ScanCategory::userCache, "/h/.cache/google-chrome", running({"chrome"}), true},
        {"brave uses BraveSoftware", ScanCategory::userCache, "/h/.cache/BraveSoftware", running({"brave"}), true},
        {"evolution's data server uses evolution", ScanCategory::userCache, "/h/.cache/evolution",
         running({"evolution-source-registry"}), true},
        {"another program does not use mozilla", ScanCategory::userCache, "/h/.cache/mozilla", running({"chrome"}),
         false},
        {"a Flatpak application's own cache", ScanCategory::userCache,
         "/h/.var/app/org.example.Viewer/cache/fontconfig", running({"org.example.viewer"}), true},
        {"another Flatpak application's cache", ScanCategory::userCache,
         "/h/.var/app/org.example.Other/cache/fontconfig", running({"org.example.viewer"}), false},
        {"go does not claim gobject-introspection", ScanCategory::userCache, "/h/.cache/gobject-introspection",
         running({"go"}), false},
        {"go claims go-build", ScanCategory::userCache, "/h/.cache/go-build", running({"go"}), true},
        {"code claims code.cache", ScanCategory::userCache, "/h/.cache/code.cache", running({"code"}), true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt(c.url, c.category), c.running), c.expected);
    }
}

// A Snap keeps each revision's caches in ~/snap/NAME/REVISION/.cache and
// those its revisions share in ~/snap/NAME/common/.cache: they are in use
// while a program of that Snap (run or mapped below the Snaps' root) runs.
TEST(LiveCacheCheck, ARunningSnapsCachesAreInUse)
{
    // Snaps are taken as mounted below snapRoot, so only files run from below /mnt/snaps name a
    // running Snap. The path under /snap and the one under /usr/bin make none run.
    RunningPrograms running;
    running.snapRoot = "/mnt/snaps";
    running.filesRun = {"/mnt/snaps/core22/1380/usr/lib/libc.so.6", "/mnt/snaps/spotify/80/usr/share/spotify/spotify",
                        "/mnt/snaps/vlc-plugins/3/lib/x.so", "/snap/firefox/5000/usr/lib/firefox/firefox",
                        "/usr/bin/vlc"};
    // filesRun is sorted before any check reads it.
    std::sort(running.filesRun.begin(), running.filesRun.end());
    struct Case {
        const char* url;
        bool inUse;
    };
    // The rows expect an item to be in use when its path is ~/snap/NAME/X/.cache or lies anywhere
    // below it, where X is any revision or "common", and NAME runs. A .config folder does not
    // count, and neither does a .cache directly under NAME. "core" is not claimed by "core22", a
    // longer running name. A path using ".." is not treated as inside a Snap.
    for (const Case& c : std::vector<Case>{
             {"/h/snap/spotify/80/.cache/spotify", true},
             {"/h/snap/spotify/79/.cache/spotify", true}, // another revision's: the Snap runs
             {"/h/snap/spotify/common/.cache/fontconfig", true},
             {"/h/snap/spotify/common/.cache", true},
             {"/h/snap/spotify/x1/.cache/deeper/still", true},
             {"/h/snap/spotify/common/.config/x", false}, // not a cache folder of the Snap
             {"/h/snap/spotify/.cache/x", false},
             {"/h/snap/vlc/3/.cache/vlc-cache", false}, // vlc-plugins runs, and /usr/bin/vlc: not the Snap vlc
             {"/h/snap/firefox/common/.cache/mozilla", false}, // below another root than the Snaps'
             {"/h/snap/core/common/.cache/x", false},          // core22 is not core
             {"/h/snap/../snap/x/.cache/y", false},
             {"/h/.cache/spotify-like", false},
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt(c.url, ScanCategory::userCache), running), c.inUse);
    }
}

// Where the snapshot could not read a process, what it uses is unknown: no
// item the check judges is taken for unused.
TEST(LiveCacheCheck, WhatAnIncompleteSnapshotCannotJudgeIsInUse)
{
    // An incomplete snapshot counts as not empty even with every list empty. Every judged category
    // then reports in use, and every other category reports not in use.
    RunningPrograms running;
    running.complete = false;
    EXPECT_FALSE(running.isEmpty());
    for (ScanCategory category : allCases<ScanCategory>()) {
        SCOPED_TRACE(int(category));
        // The judged set is the five name categories plus application.
        const bool judged = category == ScanCategory::systemCache || category == ScanCategory::userCache
                            || category == ScanCategory::logs || category == ScanCategory::appLeftovers
                            || category == ScanCategory::derivedData || category == ScanCategory::application;
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt("/h/.cache/anything", category), running), judged);
    }
    // Once complete, a snapshot with no entries is empty, and nothing it judges is in use.
    running.complete = true;
    EXPECT_TRUE(running.isEmpty());
    EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(itemAt("/h/.cache/anything", ScanCategory::userCache), running));
}

TEST(LiveCacheCheck, FoldersHoldingWhatProcessesUse)
{
    // A folder is in use when it equals or contains a path in pathsInUse, compared by whole
    // components. "/h/.cache/work-dir" does not contain "work-dir-2/x", and a path below a used
    // file is not in use. "/h/.cache" is in use because it holds all three paths.
    RunningPrograms running;
    running.pathsInUse = {"/h/.cache/blob-store/sub/data", "/h/.cache/scratch", "/h/.cache/work-dir-2/x"};
    std::sort(running.pathsInUse.begin(), running.pathsInUse.end());
    const std::vector<std::pair<fs::path, bool>> cases = {
        {"/h/.cache/blob-store", true},  // a file below it
        {"/h/.cache/scratch", true},     // itself
        {"/h/.cache/scratch/", true},    // spelled with a separator
        {"/h/.cache/work-dir", false},   // only a longer name is in use
        {"/h/.cache/blob", false},       // the same
        {"/h/.cache/blob-store/sub/data/deeper", false},
        {"/h/.cache", true},
        {"/h/.local", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt(url, ScanCategory::userCache), running), expected) << url;
        // Only the categories of caches are judged so.
        EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(itemAt(url, ScanCategory::largeFile), running)) << url;
    }
}

TEST(LiveCacheCheck, OtherCategoriesNeverBelong)
{
    // "/h/com.example.app" names a running id exactly, so it matches in any of the five name
    // categories and in no other.
    const QSet<QString> running{QStringLiteral("com.example.app")};
    const std::vector<ScanCategory> nameCategories = {ScanCategory::systemCache, ScanCategory::userCache,
                                                      ScanCategory::logs, ScanCategory::appLeftovers,
                                                      ScanCategory::derivedData};
    for (ScanCategory category : allCases<ScanCategory>()) {
        const bool byName = std::find(nameCategories.begin(), nameCategories.end(), category) != nameCategories.end();
        // Applications are read through their Info.plist rather than the folder name, so the path
        // alone cannot predict their verdict.
        if (category == ScanCategory::application)
            continue; // judged by the bundle's identifier, below
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt("/h/com.example.app", category), running), byName)
            << rawValue(category).toStdString();
    }
}

TEST(LiveCacheCheck, ApplicationsMatchByBundleIdentifier)
{
    test::FixtureDir dir;
    // Writes a minimal XML Info.plist holding only CFBundleIdentifier into FOLDER/Contents and
    // returns the bundle folder.
    const auto makeApp = [&](const char* folder, const char* identifier) {
        const fs::path app = dir / folder;
        fs::create_directories(app / "Contents");
        std::ofstream out(app / "Contents" / "Info.plist", std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>" << identifier << "</string></dict></plist>\n";
        return app;
    };
    const QSet<QString> running{QStringLiteral("com.example.editor")};

    // The identifier is matched with case ignored ("Com.Example.Editor" matches). Unlike path
    // names, an identifier that merely begins with a running id (".helper" appended) does not
    // match. A bundle without an Info.plist is not in use.
    const std::vector<std::pair<fs::path, bool>> cases = {
        {makeApp("Editor.app", "Com.Example.Editor"), true},
        // The folder's name plays no part for applications.
        {makeApp("com.example.editor.app", "com.example.other"), false},
        {makeApp("Helper.app", "com.example.editor.helper"), false},
        {dir / "NoBundle.app", false},
    };
    // Created after the table because the table only needs its path. It must exist as a bundle
    // folder lacking Info.plist.
    fs::create_directories(dir / "NoBundle.app");
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(itemAt(url, ScanCategory::application), running), expected)
            << url;
    }
}

// An AppImage is the program file itself: it runs when a process runs or
// maps it, or was started from one of its desktop entries. No Info.plist is
// looked for inside it.
TEST(LiveCacheCheck, AppImagesRunByTheirFileOrTheirDesktopEntry)
{
    // Builds an unselected application item whose last argument lists its related paths, here
    // desktop entries.
    const auto appImage = [](const fs::path& url, std::vector<fs::path> related = {}) {
        return CleanableItem(QUuid::createUuid(), url, 0, ScanCategory::application, false, std::nullopt,
                             std::nullopt, false, std::move(related));
    };
    // Two AppImages appear in filesRun, and Open.AppImage only in pathsInUse. The identities hold
    // a lower-case desktop-entry name and "open.appimage".
    RunningPrograms running;
    running.filesRun = {"/h/Applications/Mapped-2.0.AppImage", "/h/Applications/Tool-1.0-x86_64.AppImage"};
    running.pathsInUse = {"/h/Applications/Open.AppImage"};
    running.identities = {QStringLiteral("appimagekit_0a1b-launched"), QStringLiteral("open.appimage")};
    const fs::path entries = "/h/.local/share/applications";

    struct Case {
        const char* name;
        CleanableItem item;
        bool expected;
    };
    // An entry counts only when it lies in the applications folder, ends in .desktop and its
    // lower-cased stem is a running identity. Being only held open does not count, even though
    // "open.appimage" is also an identity. The "./" spelling still matches the file that runs.
    const std::vector<Case> cases = {
        {"run", appImage("/h/Applications/Tool-1.0-x86_64.AppImage"), true},
        {"run, spelled another way", appImage("/h/Applications/./Tool-1.0-x86_64.AppImage"), true},
        {"mapped", appImage("/h/Applications/Mapped-2.0.AppImage"), true},
        {"started from its entry",
         appImage("/h/Applications/Launched.AppImage", {entries / "appimagekit_0A1B-Launched.desktop"}), true},
        {"an entry's name elsewhere is no entry",
         appImage("/h/Applications/Launched.AppImage", {"/h/.config/appimagekit_0a1b-launched.desktop"}), false},
        {"a leftover named like a running program",
         appImage("/h/Applications/Launched.AppImage", {"/h/.config/appimagekit_0a1b-launched"}), false},
        // Held open is not run: a copy or a checksum in progress.
        {"only open", appImage("/h/Applications/Open.AppImage"), false},
        {"idle", appImage("/h/Applications/Idle.AppImage", {entries / "idle.desktop"}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveCacheCheck::belongsToRunningApp(c.item, running), c.expected) << c.name;
}
