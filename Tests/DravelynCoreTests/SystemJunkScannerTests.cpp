// The system-junk scanner on small Library trees made in the test: which
// entries become items, with which category, how the sources follow one
// another in the progress reports, and that nothing is counted twice.

#include "DravelynCore/Scanning/SystemJunkScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Allocated bytes of every regular file at or below `path`, from lstat.
qint64 treeAllocated(const fs::path& path)
{
    // Uses symlink_status, so a link is never counted as its target; a link or anything else that
    // is neither file nor folder counts zero.
    if (fs::is_regular_file(fs::symlink_status(path)))
        return test::allocated(path);
    qint64 total = 0;
    if (fs::is_directory(fs::symlink_status(path))) {
        // recursive_directory_iterator does not follow directory links by default, so a link such
        // as snap/spotify/current is not descended.
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (fs::is_regular_file(entry.symlink_status()))
                total += test::allocated(entry.path());
        }
    }
    // A missing path passes neither test and gives 0.
    return total;
}

// Keeps every progress report in arrival order; the callback captures this, so the Recorder must
// outlive the scan.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

struct Found {
    ScanCategory category;
    qint64 size;
};

// The items by path relative to `base`, each checked for the fields every
// system-junk item shares.
std::map<std::string, Found> byPath(const std::vector<CleanableItem>& items, const fs::path& base)
{
    // Every system-junk item must be selected, show its formatted size as detail, have no group
    // and no related URLs, and carry an id no other item has.
    std::map<std::string, Found> found;
    std::set<QUuid> ids;
    for (const CleanableItem& item : items) {
        EXPECT_TRUE(item.isSelected) << item.url;
        EXPECT_EQ(item.detail, ByteFormatter::string(item.size)) << item.url;
        EXPECT_FALSE(item.groupID);
        EXPECT_FALSE(item.isGroupKeeper);
        EXPECT_TRUE(item.relatedURLs.empty());
        EXPECT_TRUE(ids.insert(item.id).second);
        // A false second from emplace means two items share one relative path.
        EXPECT_TRUE(found.emplace(item.url.lexically_relative(base).string(), Found{item.category, item.size}).second)
            << "listed twice: " << item.url;
    }
    return found;
}

void expectLargestFirst(const std::vector<CleanableItem>& items)
{
    // Starts at index 1, so empty and one-item lists pass trivially.
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_GE(items[i - 1].size, items[i].size);
}

// A scanner that looks only below `base`.
SystemJunkScanner scannerIn(const fs::path& base, bool includePrivileged = false)
{
    // Every source folder is placed under base, so the scan reads only the fixture.
    return SystemJunkScanner(includePrivileged, base / "Library", base / "cache", base / "var-app", base / "snap");
}

} // namespace

// Each source lists its visible, non-empty entries, or one whole folder, with a fixed category;
// hidden names, empty folders and entries outside the cache folders of containers, flatpak-style
// apps and snaps give nothing.
TEST(SystemJunkScanner, EachSourceGivesItsEntriesOrItsFolderWithItsCategory)
{
    test::FixtureDir dir;
    const fs::path lib = dir / "Library";
    test::writeFile(lib / "Caches/com.example.editor/blob", 50000);
    test::writeFile(lib / "Caches/loose.bin", 3000);
    // A hidden entry of Caches is never listed.
    test::writeFile(lib / "Caches/.hidden/blob", 9000);
    // An empty folder has no size and gives no item.
    fs::create_directories(lib / "Caches/emptyFolder");
    test::writeFile(lib / "Caches/com.apple.dt.Xcode/index", 7000);
    test::writeFile(lib / "Logs/editor.log", 2000);
    test::writeFile(lib / "Application Support/CrashReporter/a.plist", 1000);
    test::writeFile(lib / "Application Support/CrashReporter/b.plist", 1000);
    test::writeFile(lib / "Saved Application State/com.example.editor.savedState/window", 4000);
    test::writeFile(lib / "Developer/Xcode/DerivedData/Shop-abc/Build/x.o", 80000);
    test::writeFile(lib / "Developer/Xcode/iOS DeviceSupport/17.0 (21A)/Symbols/lib", 60000);
    test::writeFile(lib / "Containers/com.example.notes/Data/Library/Caches/thumbs/t1", 6000);
    // A container without Data/Library/Caches contributes nothing.
    test::writeFile(lib / "Containers/com.example.plain/Data/Documents/doc", 6000); // no caches folder
    fs::create_directories(lib / "Containers/com.example.empty/Data/Library/Caches"); // caches, empty
    // A hidden container is skipped even though its caches hold data.
    test::writeFile(lib / "Containers/.hidden/Data/Library/Caches/secret/x", 6000);
    test::writeFile(dir / "cache/fontconfig/cache-1", 12000);
    test::writeFile(dir / "cache/.hidden-tool/x", 5000);
    test::writeFile(dir / "cache/thumbnails/normal/a.png", 20000);
    test::writeFile(dir / "var-app/org.example.Viewer/cache/mesa_shader_cache/index", 8000);
    test::writeFile(dir / "var-app/org.example.Viewer/data/keep", 8000);
    // Only the cache folder of an app under var-app is looked at; NoCache has none.
    test::writeFile(dir / "var-app/org.example.NoCache/config/keep", 8000);
    // Go's build cache belongs to the developer module.
    test::writeFile(dir / "cache/go-build/00/abc-d", 30000);
    test::writeFile(dir / "snap/spotify/common/.cache/spotify/Data/x", 9000);
    test::writeFile(dir / "snap/spotify/72/.cache/fontconfig/cache-2", 4000);
    test::writeFile(dir / "snap/spotify/72/.config/keep", 4000);
    // Reaching revision 72 a second time through this link must not list its cache twice; only the
    // 72 path is expected.
    fs::create_directory_symlink("72", dir / "snap/spotify/current"); // the same revision again
    // Outside .cache, so not listed.
    test::writeFile(dir / "snap/spotify/common/keep", 4000);

    Recorder recorder;
    const std::vector<CleanableItem> items = scannerIn(dir.path()).scan(recorder.callback());
    expectLargestFirst(items);
    const std::map<std::string, Found> found = byPath(items, dir.path());

    const std::map<std::string, ScanCategory> expected = {
        {"Library/Caches/com.example.editor", ScanCategory::userCache},
        {"Library/Caches/loose.bin", ScanCategory::userCache},
        // Listed by "Caches", so the Xcode source repeats the path and adds nothing.
        {"Library/Caches/com.apple.dt.Xcode", ScanCategory::userCache},
        {"Library/Logs/editor.log", ScanCategory::logs},
        {"Library/Application Support/CrashReporter", ScanCategory::logs},
        {"Library/Saved Application State/com.example.editor.savedState", ScanCategory::tempFiles},
        {"Library/Developer/Xcode/DerivedData/Shop-abc", ScanCategory::derivedData},
        {"Library/Developer/Xcode/iOS DeviceSupport/17.0 (21A)", ScanCategory::derivedData},
        {"Library/Containers/com.example.notes/Data/Library/Caches/thumbs", ScanCategory::userCache},
        {"cache/fontconfig", ScanCategory::userCache},
        {"cache/thumbnails", ScanCategory::userCache},
        {"var-app/org.example.Viewer/cache/mesa_shader_cache", ScanCategory::userCache},
        {"snap/spotify/common/.cache/spotify", ScanCategory::userCache},
        {"snap/spotify/72/.cache/fontconfig", ScanCategory::userCache},
    };
    // Equal sizes plus every expected path found means the items are exactly these.
    EXPECT_EQ(found.size(), expected.size());
    for (const auto& [path, category] : expected) {
        const auto it = found.find(path);
        ASSERT_NE(it, found.end()) << path;
        EXPECT_EQ(it->second.category, category) << path;
        // An item's size is the allocated bytes of its whole tree.
        EXPECT_EQ(it->second.size, treeAllocated(dir / path)) << path;
    }

    // The last report is the done report, and its totals must match the returned items exactly.
    ASSERT_FALSE(recorder.reports.empty());
    const ScanProgress& last = recorder.reports.back();
    qint64 total = 0;
    for (const CleanableItem& item : items)
        total += item.size;
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, qint64(items.size()));
    EXPECT_EQ(last.bytesFound, total);
    EXPECT_EQ(last.fractionCompleted, 1.0);
    EXPECT_EQ(last.blockedFolders, 0);
}

// Crash reports sit in "Logs/DiagnosticReports", itself an entry of "Logs":
// they are listed one by one and the folder is not listed as a whole as well.
TEST(SystemJunkScanner, CrashReportsAreCountedOnce)
{
    test::FixtureDir dir;
    const fs::path logs = dir / "Library/Logs";
    test::writeFile(logs / "editor.log", 2000);
    test::writeFile(logs / "DiagnosticReports/Editor-2024-01-01.ips", 30000);
    test::writeFile(logs / "DiagnosticReports/Viewer-2024-01-02.ips", 40000);
    test::writeFile(logs / "Editor/session.log", 5000);

    // An empty callback, since no reports are checked here.
    const std::vector<CleanableItem> items = scannerIn(dir.path()).scan({});
    const std::map<std::string, Found> found = byPath(items, logs);
    // Four items: the loose log, the Editor folder and the two reports, not the DiagnosticReports
    // folder.
    EXPECT_EQ(found.size(), 4u);
    for (const char* path : {"editor.log", "Editor", "DiagnosticReports/Editor-2024-01-01.ips",
                             "DiagnosticReports/Viewer-2024-01-02.ips"}) {
        ASSERT_TRUE(found.count(path)) << path;
        EXPECT_EQ(found.at(path).category, ScanCategory::logs);
    }
    EXPECT_FALSE(found.count("DiagnosticReports"));
    qint64 total = 0;
    for (const CleanableItem& item : items)
        total += item.size;
    // Summing to the whole Logs tree proves nothing is missed or counted twice.
    EXPECT_EQ(total, treeAllocated(logs));
}

// The user's cache folder may be the Library's own or lie inside it; any path
// reached through two sources is listed once, and nothing is counted twice.
TEST(SystemJunkScanner, ACacheFolderReachedTwiceIsListedOnce)
{
    // A cache home of Library/Caches/ repeats the Caches source, so linux-cache stays one item;
    // one inside Caches replaces linux-cache by its entries; "cache" is missing and adds nothing.
    struct Case {
        const char* name;
        fs::path cacheHome; // relative to the fixture
        std::set<std::string> expected; // relative to the fixture
    } cases[] = {
        {"the Library's caches", "Library/Caches/",
         {"Library/Caches/com.example.editor", "Library/Caches/linux-cache"}},
        {"inside the Library's caches", "Library/Caches/linux-cache",
         {"Library/Caches/com.example.editor", "Library/Caches/linux-cache/fontconfig",
          "Library/Caches/linux-cache/thumbnails"}},
        {"elsewhere", "cache", {"Library/Caches/com.example.editor", "Library/Caches/linux-cache"}},
    };
    // A fresh fixture per case, so results cannot leak between cases.
    for (const Case& c : cases) {
        test::FixtureDir dir;
        test::writeFile(dir / "Library/Caches/com.example.editor/blob", 50000);
        test::writeFile(dir / "Library/Caches/linux-cache/fontconfig/cache-1", 12000);
        test::writeFile(dir / "Library/Caches/linux-cache/thumbnails/a.png", 20000);
        // The four-argument constructor, without a snap folder.
        const std::vector<CleanableItem> items =
            SystemJunkScanner(false, dir / "Library", dir / c.cacheHome, dir / "var-app").scan({});
        const std::map<std::string, Found> found = byPath(items, dir.path());
        std::set<std::string> paths;
        qint64 total = 0;
        for (const auto& [path, item] : found) {
            paths.insert(path);
            total += item.size;
        }
        EXPECT_EQ(paths, c.expected) << c.name;
        // In every case the items together cover the Caches tree exactly once.
        EXPECT_EQ(total, treeAllocated(dir / "Library/Caches")) << c.name;
    }
}

// A cache folder set to the home folder would offer the user's own folders
// as caches: it is not looked at. (The home folder is the tests' own.)
TEST(SystemJunkScanner, ACacheFolderThatIsTheHomeFolderIsNotASource)
{
    // A folder with a random name is made in the real home, so a scan of home as a cache source
    // would list it.
    const fs::path home = FileSystemUtils::home();
    const fs::path visible = home / ("Visible-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    test::writeFile(visible / "file", 5000);
    test::FixtureDir dir;
    test::writeFile(dir / "Library/Logs/editor.log", 2000);
    // home/sub/.. names home lexically even though sub does not exist, so it must be rejected too.
    for (const fs::path& cacheHome : {home, home / "sub" / ".."}) {
        Recorder recorder;
        const std::vector<CleanableItem> items =
            SystemJunkScanner(false, dir / "Library", cacheHome, dir / "var-app").scan(recorder.callback());
        ASSERT_EQ(items.size(), 1u) << cacheHome;
        EXPECT_EQ(items[0].url, dir / "Library/Logs/editor.log");
        // No report names the home folder, so it is not even announced as a source.
        for (const ScanProgress& report : recorder.reports)
            EXPECT_NE(report.currentPath, pathToText(cacheHome)) << cacheHome;
    }
    fs::remove_all(visible);
}

// Each existing source gets one report before it is read, with fractionCompleted equal to its
// index over the source count; missing sources keep their place but send nothing.
TEST(SystemJunkScanner, OneReportPerExistingSourceWithItsShareOfAllSources)
{
    test::FixtureDir dir;
    const fs::path lib = dir / "Library";
    test::writeFile(lib / "Caches/a/blob", 10000);
    test::writeFile(lib / "Caches/b/blob", 20000);
    test::writeFile(lib / "Logs/DiagnosticReports/crash.ips", 3000);
    test::writeFile(lib / "Developer/Xcode/DerivedData/Shop-abc/x.o", 4000);
    test::writeFile(lib / "Containers/com.example.notes/Data/Library/Caches/t/t1", 6000);
    test::writeFile(dir / "cache/tool/x", 7000);

    struct Case {
        bool includePrivileged;
        // Privileged sources add 2, so 10 without and 12 with them.
        double sources; // 8 fixed, 1 container, 2 privileged, 1 cache folder
    } cases[] = {{false, 10.0}, {true, 12.0}};
    for (const Case& c : cases) {
        Recorder recorder;
        const std::vector<CleanableItem> items = scannerIn(dir.path(), c.includePrivileged).scan(recorder.callback());
        // a, b, crash, Shop-abc, t and tool.
        ASSERT_EQ(items.size(), 6u);

        struct Expected {
            fs::path path;
            ScanCategory category;
            double index;
            qint64 itemsBefore;
            qint64 bytesBefore;
        };
        const qint64 a = treeAllocated(lib / "Caches/a"), b = treeAllocated(lib / "Caches/b");
        const qint64 crash = treeAllocated(lib / "Logs/DiagnosticReports/crash.ips");
        const qint64 derived = treeAllocated(lib / "Developer/Xcode/DerivedData/Shop-abc");
        const qint64 container = treeAllocated(lib / "Containers/com.example.notes/Data/Library/Caches/t");
        const fs::path containerCaches = lib / "Containers/com.example.notes/Data/Library/Caches";
        // Each row gives the totals found before that source; for example DerivedData is source 5
        // of 10, so 0.5, with a, b and crash already found. The cache folder is always the last
        // source.
        const std::vector<Expected> expected = {
            {lib / "Caches", ScanCategory::userCache, 0, 0, 0},
            {lib / "Logs", ScanCategory::logs, 1, 2, a + b},
            {lib / "Logs/DiagnosticReports", ScanCategory::logs, 2, 2, a + b},
            {lib / "Developer/Xcode/DerivedData", ScanCategory::derivedData, 5, 3, a + b + crash},
            {containerCaches, ScanCategory::userCache, 8, 4, a + b + crash + derived},
            {dir / "cache", ScanCategory::userCache, c.sources - 1, 5, a + b + crash + derived + container},
        };
        // One report per existing source, plus the done report.
        ASSERT_EQ(recorder.reports.size(), expected.size() + 1) << c.includePrivileged;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ScanProgress& report = recorder.reports[i];
            EXPECT_EQ(report.phase, S::scanCheckingLabel(displayName(expected[i].category))) << i;
            EXPECT_EQ(report.currentPath, pathToText(expected[i].path)) << i;
            EXPECT_EQ(report.fractionCompleted, expected[i].index / c.sources) << i;
            EXPECT_EQ(report.itemsFound, expected[i].itemsBefore) << i;
            EXPECT_EQ(report.bytesFound, expected[i].bytesBefore) << i;
            EXPECT_EQ(report.blockedFolders, 0);
        }
    }
}

TEST(SystemJunkScanner, AnEmptyLibraryEndsDone)
{
    test::FixtureDir dir;
    fs::create_directories(dir / "Library/Caches/emptyFolder");
    // A zero-byte log gives no item either.
    test::writeFile(dir / "Library/Logs/empty.log", 0);
    Recorder recorder;
    EXPECT_TRUE(scannerIn(dir.path()).scan(recorder.callback()).empty());
    ASSERT_FALSE(recorder.reports.empty());
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 0);
    EXPECT_EQ(last.bytesFound, 0);
    EXPECT_EQ(last.fractionCompleted, 1.0);
}

// The stop check is asked before each report; once it answers true the scan throws a cancelled
// ScanError instead of returning, and no done report is sent.
TEST(SystemJunkScanner, StopEndsTheScanWithoutAResult)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Library/Caches/a/blob", 10000);
    test::writeFile(dir / "Library/Logs/b.log", 10000);
    test::writeFile(dir / "cache/c/blob", 10000);
    // Stop is pressed once this many reports have arrived.
    for (std::size_t stopAfter : {0u, 1u, 2u, 3u}) {
        // With three sources, stopAfter 3 stops just before the done report.
        Recorder recorder;
        try {
            scannerIn(dir.path()).scan(recorder.callback(), [&] { return recorder.reports.size() >= stopAfter; });
            // Reached only if scan returned normally despite the stop.
            ADD_FAILURE() << "no error " << stopAfter;
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        // Exactly stopAfter reports arrived, so the check runs before every report.
        EXPECT_EQ(recorder.reports.size(), stopAfter);
        for (const ScanProgress& report : recorder.reports)
            EXPECT_NE(report.fractionCompleted, 1.0);
    }
}

// Refusals are met by an unprivileged child process.
TEST(SystemJunkScanner, RefusedFolders)
{
    // Paths are set up so one refusal is recovered from and the other ends the scan.
    test::FixtureDir dir;
    const fs::path lib = dir / "Library";
    test::writeFile(lib / "Caches/com.apple.dt.Xcode/index", 7000);
    test::writeFile(lib / "Caches/other/blob", 7000);
    fs::create_directories(lib / "Containers/com.example.notes");
    fs::create_directories(dir / "empty/Library/Containers");
    // Every entry is made readable first, so only the two modes set below refuse access; Caches
    // gets 0311, passable but not listable, and the empty Library's Containers gets 0.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(dir.path().c_str(), 0755);
    // "Caches" can be passed through but not listed.
    ::chmod((lib / "Caches").c_str(), 0311);
    ::chmod((dir / "empty/Library/Containers").c_str(), 0);

    // The scanner is given relative paths, and the expected output shows them resolved from the
    // fixture.
    const std::string out = test::runUnprivileged(dir.path(), [] {
        std::ostringstream lines;
        Recorder recorder;
        const std::vector<CleanableItem> items =
            SystemJunkScanner(false, "Library", "cache", "var-app").scan(recorder.callback());
        for (const CleanableItem& item : items)
            lines << "item " << item.url.string() << " " << rawValue(item.category).toStdString() << "\n";
        const ScanProgress& last = recorder.reports.back();
        // Prints whether the last phase is the full-disk-access title, and the blocked-folder
        // count.
        lines << "final " << (last.phase == S::fdaTitle()) << " " << last.blockedFolders << "\n";
        try {
            // Here the refused Containers folder is the only source that exists, and the scan
            // throws access denied, naming it.
            SystemJunkScanner(false, "empty/Library", "empty/cache", "empty/var-app").scan({});
            lines << "no error\n";
        } catch (const ScanError& error) {
            lines << "denied " << error.isAccessDenied() << " " << error.deniedURL().string() << "\n";
        }
        return lines.str();
    });
    // With the listing of "Caches" refused, the Xcode source finds its folder
    // on its own, as one item for the whole folder.
    EXPECT_EQ(out, "item Library/Caches/com.apple.dt.Xcode derivedData\n"
                   "final 1 1\n"
                   "denied 1 empty/Library/Containers\n");
}
