// The developer-junk scanner on small home folders made in the test: the
// tools' caches, the project walk with its depth limit and hidden folders,
// the default project folders, paths reached twice, progress, refusals and
// Stop.

#include "DravelynCore/Scanning/DeveloperJunkScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Sums the allocated size of every regular file below a folder, without following links. Anything
// that is not a real folder (a file, a link or a missing path) gives 0. byPath holds each item's
// size to this figure, so a listed size counts regular files only.
qint64 treeAllocated(const fs::path& path)
{
    qint64 total = 0;
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (fs::is_regular_file(entry.symlink_status()))
                total += test::allocated(entry.path());
        }
    }
    return total;
}

// Keeps each progress report in the order the scanner sends it, so tests can pick reports by
// position and count them. The callback captures this, so the Recorder must outlive the scan that
// uses it.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

// The parts of a listed item that the tests compare, filed by relative path in byPath.
struct Found {
    ScanCategory category;
    bool isSelected;
    QString detail;
};

// Maps each item's path, relative to base, to its category, selection and detail; a missing detail
// is stored as empty. Along the way it checks that each size equals treeAllocated of the item's
// URL and that no item carries a group, a keeper flag or related URLs. The emplace check fails if
// two items share a path.
std::map<std::string, Found> byPath(const std::vector<CleanableItem>& items, const fs::path& base)
{
    std::map<std::string, Found> found;
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.size, treeAllocated(item.url)) << item.url;
        EXPECT_FALSE(item.groupID);
        EXPECT_FALSE(item.isGroupKeeper);
        EXPECT_TRUE(item.relatedURLs.empty());
        EXPECT_TRUE(found
                        .emplace(item.url.lexically_relative(base).string(),
                                 Found{item.category, item.isSelected, item.detail.value_or("")})
                        .second)
            << "listed twice: " << item.url;
    }
    return found;
}

// The relative paths alone, sorted, for comparing with an expected set.
std::set<std::string> paths(const std::map<std::string, Found>& found)
{
    std::set<std::string> result;
    for (const auto& entry : found)
        result.insert(entry.first);
    return result;
}

// A scanner that looks only below `home`; no desktop documents folder.
DeveloperJunkScanner scannerIn(const fs::path& home, std::optional<std::vector<fs::path>> roots, int maxDepth = 6)
{
    // The fourth and fifth arguments put the cache and data folders at home/.cache and
    // home/.local/share, which is where the Linux entries in the tool-cache table live. maxDepth
    // defaults to 6.
    return DeveloperJunkScanner(home, std::move(roots), maxDepth, home / ".cache", home / ".local/share",
                                [](UserFolders::Kind) { return std::nullopt; });
}

// The detail expected for a tool cache: label, middle dot, then the formatted allocation of the
// folder. For example, "pip" and a folder allocating 8192 bytes give "pip · " followed by
// ByteFormatter's text for 8192.
QString cacheDetail(const QString& label, const fs::path& folder)
{
    return label + QStringLiteral(" · ") + ByteFormatter::string(treeAllocated(folder));
}

} // namespace

TEST(DeveloperJunkScanner, ToolCachesInTheirMacAndLinuxPlaces)
{
    test::FixtureDir home;
    struct Case {
        const char* path;
        QString label;
    } cases[] = {
        {"Library/Caches/Homebrew", "Homebrew"},
        {".npm/_cacache", "npm"},
        {"Library/Caches/Yarn", "yarn"},
        {"Library/Caches/pip", "pip"},
        {"Library/pnpm/store", "pnpm"},
        {".gradle/caches", "Gradle"},
        {".m2/repository", "Maven"},
        {"Library/Caches/CocoaPods", "CocoaPods"},
        {"Library/Caches/org.carthage.CarthageKit", "Carthage"},
        {"Library/Developer/CoreSimulator/Caches", S::detailSimulatorCaches()},
        {"Library/Caches/org.swift.swiftpm", "SwiftPM"},
        {"go/pkg/mod/cache", "Go modules"},
        {".cache/Homebrew", "Homebrew"},
        {".cache/yarn", "yarn"},
        {".cache/pip", "pip"},
        {".local/share/pnpm/store", "pnpm"},
        {".cache/org.swift.swiftpm", "SwiftPM"},
        {".cache/go-build", "Go build"},
        {".cargo/registry/cache", "Cargo"},
        {".cargo/registry/src", "Cargo"},
        {".cargo/git/db", "Cargo"},
        {".nuget/packages", "NuGet"},
        {".conda/pkgs", "conda"},
        {".bun/install/cache", "Bun"},
    };
    // Each case's blob is 4096 bytes larger than the one before (8096, 12192, ...), so the caches
    // differ in size and the largest-first check at the end has no ties.
    std::size_t bytes = 4000;
    for (const Case& c : cases)
        test::writeFile(home / c.path / "blob", bytes += 4096);
    // These three files sit near caches but outside them; since the item count must equal the
    // table's length, listing any of them would fail the test.
    test::writeFile(home / ".cargo/bin/cargo", 9000); // the tool itself, not its cache
    test::writeFile(home / ".conda/envs/py/lib", 9000); // an environment, not the package cache
    test::writeFile(home / ".npm/other", 9000); // beside the cache, not in it

    Recorder recorder;
    // With an empty list of project roots there is no project walk, so every item must come from
    // the tool-cache table.
    const std::vector<CleanableItem> items = scannerIn(home.path(), std::vector<fs::path>{}).scan(recorder.callback());
    const std::map<std::string, Found> found = byPath(items, home.path());
    ASSERT_EQ(found.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(found.count(c.path)) << c.path;
        const Found& item = found.at(c.path);
        EXPECT_EQ(item.category, ScanCategory::developerCache);
        EXPECT_TRUE(item.isSelected);
        EXPECT_EQ(item.detail, cacheDetail(c.label, home / c.path));

        // Reports line up with the table by index: one per cache, in table order. Each report is
        // sent before its own cache is counted, so case i reports i items found, 0 bytes and no
        // fraction.
        const ScanProgress& report = recorder.reports.at(i);
        EXPECT_EQ(report.phase, S::scanToolCaches(c.label)) << c.path;
        EXPECT_EQ(report.currentPath, pathToText(home / c.path));
        EXPECT_EQ(report.itemsFound, qint64(i));
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_FALSE(report.fractionCompleted);
    }
    // Items come back largest first.
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_GE(items[i - 1].size, items[i].size);
}

// A tool cache that is empty is reported but adds nothing; one that the
// cache folder reaches a second time is neither reported nor listed again.
TEST(DeveloperJunkScanner, EmptyAndRepeatedToolCaches)
{
    test::FixtureDir home;
    fs::create_directories(home / "Library/Caches/Homebrew");
    test::writeFile(home / "Library/Caches/pip/blob", 5000);
    Recorder recorder;
    // Here the cache folder is home/Library/Caches/, with a trailing slash, so Homebrew and pip
    // are each reached twice: at their fixed place and again below the cache folder. Only the
    // first reach is reported, which gives two cache reports plus one more. The empty Homebrew
    // folder is reported but yields no item.
    const std::vector<CleanableItem> items =
        DeveloperJunkScanner(home.path(), std::vector<fs::path>{}, 6, home / "Library/Caches/", home / ".local/share")
            .scan(recorder.callback());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, home / "Library/Caches/pip");
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanToolCaches("Homebrew"));
    EXPECT_EQ(recorder.reports[1].phase, S::scanToolCaches("pip"));
}

TEST(DeveloperJunkScanner, TheProjectWalk)
{
    test::FixtureDir home;
    const fs::path projects = home / "Projects";
    // Only the first build folder on a path counts. Nested build folders, hidden folders, a
    // differently cased name and anything deeper than the depth limit of 6 must not appear among
    // the items.
    const char* files[] = {
        "shop/node_modules/left-pad/index.js",
        "shop/node_modules/left-pad/node_modules/inner/index.js", // inside a build folder
        "shop/.build/debug/shop.o",
        "shop/.next/cache/x",
        "shop/.git/node_modules/x", // hidden folder: never entered
        "shop/Node_Modules/x", // letter case differs
        "shop/ios/Pods/Alamofire/a.swift",
        "shop/ios/DerivedData/Build/x.o",
        "blog/.nuxt/dist/x",
        "node_modules/top/index.js", // at the top of the project folder
        "a/b/c/d/e/f/Pods/seven-levels-down",
        "a/b/c/d/e/f/g/Pods/eight-levels-down",
    };
    for (const char* file : files)
        test::writeFile(projects / file, 5000);
    // A plain file named like a build folder is not listed.
    test::writeFile(projects / "notes/node_modules", 5000); // a file, not a folder
    test::writeFile(home / "elsewhere/node_modules/x", 5000);
    fs::create_directories(projects / "linked");
    fs::create_directory_symlink(home / "elsewhere", projects / "linked/project"); // never followed
    // A link named node_modules, even one pointing at a real node_modules, is not listed either.
    fs::create_directory_symlink(home / "elsewhere/node_modules", projects / "linked/node_modules");
    fs::create_directories(projects / "empty/node_modules"); // 0 bytes: not listed

    Recorder recorder;
    const std::vector<CleanableItem> items =
        scannerIn(home.path(), std::vector<fs::path>{projects}).scan(recorder.callback());
    const std::map<std::string, Found> found = byPath(items, projects);
    // A detail is the build folder's parent name, a middle dot, then its own name. A build folder
    // directly in the root uses the root's name, "Projects".
    const std::map<std::string, QString> expected = {
        {"shop/node_modules", "shop · node_modules"},
        {"shop/.build", "shop · .build"},
        {"shop/.next", "shop · .next"},
        {"shop/ios/Pods", "ios · Pods"},
        {"shop/ios/DerivedData", "ios · DerivedData"},
        {"blog/.nuxt", "blog · .nuxt"},
        {"node_modules", "Projects · node_modules"},
        {"a/b/c/d/e/f/Pods", "f · Pods"},
    };
    // The listed paths must equal the expected keys exactly, so every decoy above has to be
    // absent.
    EXPECT_EQ(paths(found), [&] {
        std::set<std::string> keys;
        for (const auto& entry : expected)
            keys.insert(entry.first);
        return keys;
    }());
    // Missing paths are skipped here because at() would throw; the set comparison above already
    // reports them.
    for (const auto& [path, detail] : expected) {
        if (!found.count(path))
            continue;
        // Build folders are filed as build artifacts and start unselected, unlike tool caches.
        EXPECT_EQ(found.at(path).category, ScanCategory::buildArtifacts) << path;
        EXPECT_FALSE(found.at(path).isSelected) << path;
        EXPECT_EQ(found.at(path).detail, detail) << path;
    }

    // One report per build folder found, the empty one included.
    std::set<QString> reported;
    for (const ScanProgress& report : recorder.reports) {
        if (report.phase != S::scanLookingForProjects())
            continue;
        EXPECT_EQ(report.itemsFound, 0);
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_FALSE(report.fractionCompleted);
        reported.insert(report.currentPath.value_or(""));
    }
    // The eight listed folders plus the empty one make nine distinct paths. Using a set means a
    // folder reported twice still counts once.
    EXPECT_EQ(reported.size(), expected.size() + 1);
    EXPECT_TRUE(reported.count(pathToText(projects / "empty/node_modules")));
}

// A folder at the depth limit is still listed, so build folders are found one
// level further down.
TEST(DeveloperJunkScanner, DepthLimit)
{
    test::FixtureDir home;
    const fs::path root = home / "src";
    test::writeFile(root / "node_modules/x", 5000); // in a folder at depth 0
    test::writeFile(root / "p/node_modules/x", 5000); // depth 1
    test::writeFile(root / "p/q/node_modules/x", 5000); // depth 2
    struct Case {
        int maxDepth;
        std::set<std::string> expected;
    } cases[] = {
        {-1, {}},
        {0, {"node_modules"}},
        {1, {"node_modules", "p/node_modules"}},
        {2, {"node_modules", "p/node_modules", "p/q/node_modules"}},
    };
    // Trace for maxDepth 1: src is depth 0 and p is depth 1, so both are listed and p/node_modules
    // is found. p/q is depth 2 and is never listed, so p/q/node_modules is missed. With -1 even
    // src/node_modules is missed.
    for (const Case& c : cases) {
        const std::vector<CleanableItem> items =
            scannerIn(home.path(), std::vector<fs::path>{root}, c.maxDepth).scan({});
        EXPECT_EQ(paths(byPath(items, root)), c.expected) << c.maxDepth;
    }
}

TEST(DeveloperJunkScanner, OnlyToolCachesCountTowardsTheBytesFound)
{
    test::FixtureDir home;
    test::writeFile(home / ".gradle/caches/blob", 200000);
    test::writeFile(home / "work/site/node_modules/blob", 500000);
    Recorder recorder;
    const std::vector<CleanableItem> items =
        scannerIn(home.path(), std::vector<fs::path>{home / "work"}).scan(recorder.callback());
    // Largest first: the 500000-byte node_modules comes before the 200000-byte Gradle cache.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, home / "work/site/node_modules");
    EXPECT_EQ(items[1].url, home / ".gradle/caches");
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 2);
    // The final report is the done phase with fraction 1.0 and both items counted. Its bytes,
    // however, cover only the Gradle cache, even though node_modules is listed.
    EXPECT_EQ(last.bytesFound, treeAllocated(home / ".gradle/caches"));
    EXPECT_EQ(last.fractionCompleted, 1.0);
}

// Project folders that overlap find the same build folder twice; it is listed once.
TEST(DeveloperJunkScanner, ABuildFolderBelowTwoProjectFoldersIsListedOnce)
{
    test::FixtureDir home;
    test::writeFile(home / "repos/shop/node_modules/x", 5000);
    const std::vector<CleanableItem> items =
        scannerIn(home.path(), std::vector<fs::path>{home / "repos", home / "repos/shop", home / "repos/./shop/"})
            .scan({});
    EXPECT_EQ(paths(byPath(items, home.path())), std::set<std::string>{"repos/shop/node_modules"});
}

TEST(DeveloperJunkScanner, LinuxProjectFoldersAreWalkedToo)
{
    test::FixtureDir home;
    // Every one of these names is walked by default when the home folder has them.
    const char* folders[] = {"projects", "dev", "git", "workspace", "IdeaProjects"};
    for (const char* name : folders)
        test::writeFile(home / name / "app" / "node_modules" / "x", 5000);
    const auto none = [](UserFolders::Kind) -> std::optional<fs::path> { return std::nullopt; };
    const std::vector<fs::path> roots = DeveloperJunkScanner::defaultProjectRoots(home.path(), none);
    std::vector<fs::path> expected;
    for (const char* name : folders)
        expected.push_back(home / name);
    // On a file system that ignores case, "projects" is "Projects" and is
    // found once under that name.
    if (roots.size() == expected.size() - 1)
        expected.erase(expected.begin());
    EXPECT_EQ(roots, expected);

    std::set<std::string> walked;
    for (const char* name : folders)
        walked.insert(std::string(name) + "/app/node_modules");
    // With no roots given, the scanner walks the default project folders.
    const DeveloperJunkScanner scanner(home.path(), std::nullopt, 6, home / ".cache", home / ".local/share", none);
    EXPECT_EQ(paths(byPath(scanner.scan({}), home.path())), walked);
}

TEST(DeveloperJunkScanner, DefaultProjectFolders)
{
    test::FixtureDir home;
    // "Other" is not a default name and must not appear among the roots.
    for (const char* name : {"Developer", "code", "Sites", "Documents", "Documentos", "Other"})
        fs::create_directories(home / name);
    // code and the link Code are one folder, and it appears once, as Code.
    fs::create_directory_symlink(home / "code", home / "Code"); // one folder under two names
    test::writeFile(home / "work", 10); // a file is no project folder to walk, yet exists
    const auto locate = [&](UserFolders::Kind kind) -> std::optional<fs::path> {
        if (kind == UserFolders::Kind::documents)
            return home / "Documentos";
        return std::nullopt;
    };
    // The order is fixed: Developer, Code, Sites, work, Documents, then the documents folder that
    // locate returns.
    const std::vector<fs::path> expected = {home / "Developer", home / "Code",      home / "Sites",
                                            home / "work",      home / "Documents", home / "Documentos"};
    EXPECT_EQ(DeveloperJunkScanner::defaultProjectRoots(home.path(), locate), expected);

    const DeveloperJunkScanner scanner(home.path(), std::nullopt, 6, home / ".cache", home / ".local/share", locate);
    // The roots are chosen when the scanner is built, which is why a Projects folder made later is
    // not walked.
    EXPECT_EQ(scanner.projectRoots(), expected);
    EXPECT_EQ(scanner.home(), home.path());
    EXPECT_EQ(scanner.maxDepth(), 6);
    EXPECT_EQ(scanner.kind(), ModuleKind::developerJunk);

    // A project folder made after the scanner is not searched.
    test::writeFile(home / "Projects/shop/node_modules/x", 5000);
    test::writeFile(home / "Documentos/app/node_modules/x", 5000);
    // Only Documentos holds a build folder; the other roots exist but are empty.
    EXPECT_EQ(paths(byPath(scanner.scan({}), home.path())), std::set<std::string>{"Documentos/app/node_modules"});
}

TEST(DeveloperJunkScanner, StopDuringTheWalk)
{
    test::FixtureDir home;
    test::writeFile(home / ".npm/_cacache/blob", 5000);
    test::writeFile(home / "src/a/node_modules/x", 5000);
    test::writeFile(home / "src/b/node_modules/x", 5000);
    // Stop once this many reports have arrived: before anything, after the
    // tool cache, after the first build folder (still inside the walk).
    for (std::size_t stopAfter : {0u, 1u, 2u}) {
        Recorder recorder;
        try {
            scannerIn(home.path(), std::vector<fs::path>{home / "src"})
                .scan(recorder.callback(), [&] { return recorder.reports.size() >= stopAfter; });
            // Reached only if scan returned without throwing.
            ADD_FAILURE() << "no error " << stopAfter;
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_EQ(recorder.reports.size(), stopAfter);
    }
}

// Refusals are met by an unprivileged child process.
TEST(DeveloperJunkScanner, RefusedProjectFolders)
{
    test::FixtureDir dir;
    test::writeFile(dir / "one/src/locked/app/node_modules/x", 5000);
    test::writeFile(dir / "two/src/locked/app/node_modules/x", 5000);
    test::writeFile(dir / "two/src/open/node_modules/x", 5000);
    // Ordinary permissions everywhere first, so that only the two locked folders below are
    // refused.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "one/src/locked").c_str(), 0);
    ::chmod((dir / "two/src/locked").c_str(), 0);

    // The lambda runs in an unprivileged child inside dir, which is why every path below is
    // relative.
    const std::string out = test::runUnprivileged(dir.path(), [] {
        std::ostringstream lines;
        try {
            // The only build folder in "one" lies behind the refused folder, and this scan throws
            // a ScanError that names the refused path.
            scannerIn("one", std::vector<fs::path>{"one/src"}).scan({});
            lines << "no error\n";
        } catch (const ScanError& error) {
            lines << "denied " << error.deniedURL().string() << "\n";
        }
        Recorder recorder;
        // "two" hits the same kind of refusal beside a readable build folder. Its scan returns the
        // readable item, and the last report is the fdaTitle phase with one blocked folder.
        for (const CleanableItem& item : scannerIn("two", std::vector<fs::path>{"two/src"}).scan(recorder.callback()))
            lines << "item " << item.url.string() << "\n";
        lines << "final " << (recorder.reports.back().phase == S::fdaTitle()) << " "
              << recorder.reports.back().blockedFolders << "\n";
        return lines.str();
    });
    EXPECT_EQ(out, "denied one/src/locked\n"
                   "item two/src/open/node_modules\n"
                   "final 1 1\n");
}
