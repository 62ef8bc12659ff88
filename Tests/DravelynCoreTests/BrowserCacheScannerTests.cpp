// The browser-cache scanner on small trees made in the test: the size
// threshold, the Chromium profiles, the Linux locations, paths reached twice,
// progress, order, refusals and Stop.

#include "DravelynCore/Scanning/BrowserCacheScanner.h"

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

// The threshold these tests expect the scanner to apply: a folder is expected in the list only
// when its allocated total, measured by treeAllocated, is at least this.
constexpr qint64 kMinSize = 1'000'000;

// Measures a path the way byPath expects item sizes to be measured. A regular file counts itself,
// and a directory counts every regular file beneath it. Anything else, including a link or a
// missing path, gives 0, because symlink_status does not follow links.
qint64 treeAllocated(const fs::path& path)
{
    if (fs::is_regular_file(fs::symlink_status(path)))
        return test::allocated(path);
    qint64 total = 0;
    if (fs::is_directory(fs::symlink_status(path))) {
        // Without follow_directory_symlink, the iterator does not descend into linked folders, and
        // symlink_status keeps links to files out, so links add nothing to the total.
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (fs::is_regular_file(entry.symlink_status()))
                total += test::allocated(entry.path());
        }
    }
    return total;
}

// The allocation unit of the file system the fixtures live on.
qint64 blockSize(const fs::path& folder)
{
    // st starts zeroed, so if stat fails, the EXPECT records the failure and st_blksize stays 0,
    // which falls back to 4096 below.
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    return st.st_blksize > 0 ? qint64(st.st_blksize) : 4096;
}

// A cache folder holding one file, comfortably above the threshold.
void bigCache(const fs::path& folder, std::size_t bytes = 1'200'000)
{
    // Callers pass a larger byte count where the size order matters, as in the sorting test.
    test::writeFile(folder / "data_0", bytes);
}

// Collects every ScanProgress the scanner sends, in call order, so tests can check the count, the
// order and the final report.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        // The lambda captures this, so the Recorder must outlive every scan given its callback;
        // each test keeps it as a local for the whole scan.
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

// Items by path relative to `base` with their detail; each checked for what
// every browser-cache item shares.
std::map<std::string, QString> byPath(const std::vector<CleanableItem>& items, const fs::path& base)
{
    // The map is keyed by the path relative to base, so expected maps can be written with short
    // paths and compared whole with EXPECT_EQ. A whole-map comparison also fails on extra items.
    std::map<std::string, QString> found;
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::browserCache);
        EXPECT_TRUE(item.isSelected);
        EXPECT_FALSE(item.groupID);
        EXPECT_FALSE(item.isGroupKeeper);
        EXPECT_TRUE(item.relatedURLs.empty());
        // The item's size must equal the allocated total measured without following links, so a
        // scanner that followed links or counted logical bytes would fail here.
        EXPECT_EQ(item.size, treeAllocated(item.url)) << item.url;
        // emplace returns false in .second when the key is already present, so a folder reported
        // twice fails the test instead of being merged silently.
        EXPECT_TRUE(found.emplace(item.url.lexically_relative(base).string(), item.detail.value_or("")).second)
            << "listed twice: " << item.url;
    }
    return found;
}

BrowserCacheScanner scannerIn(const fs::path& base)
{
    // The constructor arguments are the Library, cache, config and home roots, in that order. Each
    // is a separate subfolder of base, so a test creates only the roots it exercises.
    return BrowserCacheScanner(base / "Library", base / "cache", base / "config", base / "home");
}

// Expected details go through the same S::detailBrowserCache wrapper, so tests compare against the
// full text rather than the bare label.
QString detail(const char* label)
{
    return S::detailBrowserCache(QString::fromUtf8(label));
}

} // namespace

// Allocated sizes come in whole blocks, so the threshold is tested one block
// on either side of it.
TEST(BrowserCacheScanner, OnlyFoldersOfAtLeastTheMinimumAreListed)
{
    test::FixtureDir dir;
    const qint64 block = blockSize(dir.path());
    // Rounds kMinSize down to whole blocks. With 4096-byte blocks, 1,000,000 / 4096 = 244, and 244
    // × 4096 = 999,424, which is just under the threshold, while above = 1,003,520 is just over
    // it.
    const std::size_t below = std::size_t(kMinSize / block * block);
    const std::size_t above = below + std::size_t(block);
    const fs::path caches = dir / "Library/Caches";
    // Chrome gets exactly below and Edge gets above. Firefox and Vivaldi each reach below only
    // when their hidden file is counted.
    test::writeFile(caches / "Google/Chrome/Default/Cache/data_0", below);
    test::writeFile(caches / "Microsoft Edge/data_0", above);
    // Hidden files count towards the size.
    test::writeFile(caches / "Firefox/Profiles/a/cache2/entries/x", below - std::size_t(block));
    test::writeFile(caches / "Firefox/.hidden", std::size_t(block));
    test::writeFile(caches / "Vivaldi/.lock", std::size_t(block));
    test::writeFile(caches / "Vivaldi/data", below - std::size_t(block));
    // A file where a cache folder belongs, and a link to a big folder.
    test::writeFile(caches / "com.operasoftware.Opera", 3'000'000);
    bigCache(dir / "elsewhere");
    fs::create_directories(caches / "BraveSoftware");
    fs::create_directory_symlink(dir / "elsewhere", caches / "BraveSoftware/Brave-Browser");

    // scan({}) passes an empty progress callback.
    const std::vector<CleanableItem> items = scannerIn(dir.path()).scan({});
    const std::map<std::string, QString> found = byPath(items, caches);

    struct Case {
        const char* path;
        const char* label;
    } cases[] = {
        {"Google/Chrome", "Chrome"},
        {"Microsoft Edge", "Edge"},
        {"Firefox", "Firefox"},
        {"Vivaldi", "Vivaldi"},
    };
    for (const Case& c : cases) {
        const qint64 size = treeAllocated(caches / c.path);
        // The expectation comes from the measured tree rather than from the nominal byte counts,
        // so the outcome follows what the file system actually allocated.
        EXPECT_EQ(found.count(c.path), size >= kMinSize ? 1u : 0u) << c.path << " " << size;
        if (found.count(c.path)) {
            EXPECT_EQ(found.at(c.path), detail(c.label));
        }
    }
    // The fixture really straddles the threshold.
    EXPECT_LT(treeAllocated(caches / "Google/Chrome"), kMinSize);
    // If the block size made both sides land on the same side of kMinSize, these checks fail
    // instead of the threshold test passing without testing anything.
    EXPECT_GE(treeAllocated(caches / "Microsoft Edge"), kMinSize);
    EXPECT_FALSE(found.count("com.operasoftware.Opera"));
    EXPECT_FALSE(found.count("BraveSoftware/Brave-Browser"));
}

// Under a Chromium data folder, each non-hidden subfolder is a profile, and only its named cache
// subfolders are listed, with a "browser · profile" detail. NotACache, the hidden profile and the
// Local State file are not listed.
TEST(BrowserCacheScanner, EveryVisibleFolderOfAChromiumDataFolderIsAProfile)
{
    test::FixtureDir dir;
    const fs::path chrome = dir / "Library/Application Support/Google/Chrome";
    bigCache(chrome / "Default/Cache");
    bigCache(chrome / "Default/Code Cache");
    bigCache(chrome / "Profile 1/GPUCache");
    bigCache(chrome / "Profile 1/Service Worker/CacheStorage");
    bigCache(chrome / "Guest Profile/DawnGraphiteCache");
    bigCache(chrome / "Guest Profile/NotACache");
    bigCache(chrome / ".Hidden Profile/Cache");
    test::writeFile(chrome / "Local State", 2'000'000);
    bigCache(chrome / "Default/ShaderCache");
    bigCache(dir / "Library/Application Support/company.thebrowser.Browser/Default/GrShaderCache");
    bigCache(dir / "Library/Application Support/Microsoft Edge/Profile 3/DawnCache");

    const std::map<std::string, QString> found =
        byPath(scannerIn(dir.path()).scan({}), dir / "Library/Application Support");
    const std::map<std::string, QString> expected = {
        {"Google/Chrome/Default/Cache", detail("Chrome · Default")},
        {"Google/Chrome/Default/Code Cache", detail("Chrome · Default")},
        {"Google/Chrome/Default/ShaderCache", detail("Chrome · Default")},
        {"Google/Chrome/Profile 1/GPUCache", detail("Chrome · Profile 1")},
        {"Google/Chrome/Profile 1/Service Worker/CacheStorage", detail("Chrome · Profile 1")},
        {"Google/Chrome/Guest Profile/DawnGraphiteCache", detail("Chrome · Guest Profile")},
        {"company.thebrowser.Browser/Default/GrShaderCache", detail("Arc · Default")},
        {"Microsoft Edge/Profile 3/DawnCache", detail("Edge · Profile 3")},
    };
    EXPECT_EQ(found, expected);
}

// Under the cache root, a Chromium-family browser's folder is listed whole with the bare browser
// label. Firefox lists each visible profile's cache2, but not its startupCache. Under the config
// root, each profile's cache subfolders are listed. Opera's config folder is itself the profile,
// so GPUCache there carries only "Opera", and opera/Default/Cache is skipped. Unknown browser
// folders are ignored.
TEST(BrowserCacheScanner, LinuxCacheAndConfigurationFolders)
{
    test::FixtureDir dir;
    const fs::path cache = dir / "cache", config = dir / "config";
    bigCache(cache / "google-chrome/Default/Cache");
    bigCache(cache / "chromium/Default/Cache");
    bigCache(cache / "microsoft-edge/Default/Cache");
    bigCache(cache / "BraveSoftware/Brave-Browser/Default/Cache");
    bigCache(cache / "vivaldi/Default/Cache");
    bigCache(cache / "opera/Cache");
    bigCache(cache / "mozilla/firefox/abcd1234.default-release/cache2");
    bigCache(cache / "mozilla/firefox/wxyz9876.work/cache2");
    bigCache(cache / "mozilla/firefox/wxyz9876.work/startupCache"); // not the disk cache
    bigCache(cache / "mozilla/firefox/.hidden/cache2");
    bigCache(config / "google-chrome/Default/GPUCache");
    bigCache(config / "google-chrome/Profile 2/Code Cache");
    bigCache(config / "chromium/Default/Service Worker/CacheStorage");
    bigCache(config / "microsoft-edge/Default/ShaderCache");
    bigCache(config / "BraveSoftware/Brave-Browser/Default/GrShaderCache");
    bigCache(config / "vivaldi/Default/DawnCache");
    bigCache(config / "opera/GPUCache"); // Opera's data folder is its profile
    bigCache(config / "opera/Default/Cache"); // so this is no profile's cache
    bigCache(config / "unknown-browser/Default/Cache");

    const std::map<std::string, QString> found = byPath(scannerIn(dir.path()).scan({}), dir.path());
    const std::map<std::string, QString> expected = {
        {"cache/google-chrome", detail("Chrome")},
        {"cache/chromium", detail("Chromium")},
        {"cache/microsoft-edge", detail("Edge")},
        {"cache/BraveSoftware/Brave-Browser", detail("Brave")},
        {"cache/vivaldi", detail("Vivaldi")},
        {"cache/opera", detail("Opera")},
        {"cache/mozilla/firefox/abcd1234.default-release/cache2", detail("Firefox · abcd1234.default-release")},
        {"cache/mozilla/firefox/wxyz9876.work/cache2", detail("Firefox · wxyz9876.work")},
        {"config/google-chrome/Default/GPUCache", detail("Chrome · Default")},
        {"config/google-chrome/Profile 2/Code Cache", detail("Chrome · Profile 2")},
        {"config/chromium/Default/Service Worker/CacheStorage", detail("Chromium · Default")},
        {"config/microsoft-edge/Default/ShaderCache", detail("Edge · Default")},
        {"config/BraveSoftware/Brave-Browser/Default/GrShaderCache", detail("Brave · Default")},
        {"config/vivaldi/Default/DawnCache", detail("Vivaldi · Default")},
        {"config/opera/GPUCache", detail("Opera")},
    };
    EXPECT_EQ(found, expected);
}

// Snap's common/.cache and Flatpak's cache folder under home are searched like the cache root, but
// only inside the folder named for that browser's own app; GIMP's copy is not listed.
TEST(BrowserCacheScanner, SnapAndFlatpakBrowsers)
{
    test::FixtureDir dir;
    const fs::path home = dir / "home";
    bigCache(home / "snap/firefox/common/.cache/mozilla/firefox/k3j2.default/cache2");
    bigCache(home / "snap/chromium/common/.cache/chromium/Default/Cache");
    bigCache(home / ".var/app/org.mozilla.firefox/cache/mozilla/firefox/q9r8.default-release/cache2");
    bigCache(home / ".var/app/com.google.Chrome/cache/google-chrome/Default/Cache");
    bigCache(home / ".var/app/org.chromium.Chromium/cache/chromium/Default/Cache");
    bigCache(home / ".var/app/com.brave.Browser/cache/BraveSoftware/Brave-Browser/Default/Cache");
    bigCache(home / ".var/app/com.microsoft.Edge/cache/microsoft-edge/Default/Cache");
    bigCache(home / ".var/app/com.vivaldi.Vivaldi/cache/vivaldi/Default/Cache");
    bigCache(home / ".var/app/com.opera.Opera/cache/opera/Cache");
    // Another program's caches in its Flatpak folder are not a browser's.
    bigCache(home / ".var/app/org.gimp.GIMP/cache/google-chrome/Default/Cache");

    const std::map<std::string, QString> found = byPath(scannerIn(dir.path()).scan({}), home);
    const std::map<std::string, QString> expected = {
        {"snap/firefox/common/.cache/mozilla/firefox/k3j2.default/cache2", detail("Firefox · k3j2.default")},
        {"snap/chromium/common/.cache/chromium", detail("Chromium")},
        {".var/app/org.mozilla.firefox/cache/mozilla/firefox/q9r8.default-release/cache2",
         detail("Firefox · q9r8.default-release")},
        {".var/app/com.google.Chrome/cache/google-chrome", detail("Chrome")},
        {".var/app/org.chromium.Chromium/cache/chromium", detail("Chromium")},
        {".var/app/com.brave.Browser/cache/BraveSoftware/Brave-Browser", detail("Brave")},
        {".var/app/com.microsoft.Edge/cache/microsoft-edge", detail("Edge")},
        {".var/app/com.vivaldi.Vivaldi/cache/vivaldi", detail("Vivaldi")},
        {".var/app/com.opera.Opera/cache/opera", detail("Opera")},
    };
    EXPECT_EQ(found, expected);
}

// A sandboxed browser's cache folder that is also the user's cache folder (a
// link, or the same folder named twice) gives each cache once.
TEST(BrowserCacheScanner, OneFolderUnderTwoNamesIsListedOnce)
{
    test::FixtureDir dir;
    const fs::path home = dir / "home";
    bigCache(dir / "cache/mozilla/firefox/p1.default/cache2");
    fs::create_directories(home / "snap/firefox/common");
    // The snap cache folder is a link to the cache root, so the same cache2 is reachable by two
    // paths. Only the cache-root spelling is expected.
    fs::create_symlink(dir / "cache", home / "snap/firefox/common/.cache");

    const std::vector<CleanableItem> items = scannerIn(dir.path()).scan({});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, dir / "cache/mozilla/firefox/p1.default/cache2");
}

// When the cache or configuration folder is the Library's own, a browser
// folder named the same in both tables is reached twice and listed once.
TEST(BrowserCacheScanner, APathReachedTwiceIsListedOnce)
{
    test::FixtureDir dir;
    const fs::path lib = dir / "Library";
    bigCache(lib / "Caches/BraveSoftware/Brave-Browser/Default/Cache");
    bigCache(lib / "Application Support/BraveSoftware/Brave-Browser/Default/GPUCache");
    bigCache(lib / "Application Support/BraveSoftware/Brave-Browser/Profile 1/Cache");

    const std::vector<CleanableItem> items =
        BrowserCacheScanner(lib, lib / "Caches/", lib / "Application Support/.", dir / "home").scan({});
    const std::map<std::string, QString> found = byPath(items, lib);
    const std::map<std::string, QString> expected = {
        {"Caches/BraveSoftware/Brave-Browser", detail("Brave")},
        {"Application Support/BraveSoftware/Brave-Browser/Default/GPUCache", detail("Brave · Default")},
        {"Application Support/BraveSoftware/Brave-Browser/Profile 1/Cache", detail("Brave · Profile 1")},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(items.size(), expected.size());
}

TEST(BrowserCacheScanner, ReportsEachListedFolderAndSortsBySizeOnly)
{
    test::FixtureDir dir;
    const fs::path lib = dir / "Library";
    // Discovery order, which the progress reports follow, differs from size order: Safari's 1.1 MB
    // cache is reported first but sorts last.
    bigCache(lib / "Caches/com.apple.Safari", 1'100'000); // found first, smaller
    test::writeFile(lib / "Caches/Microsoft Edge/small", 1000); // below the minimum: no report
    bigCache(lib / "Containers/com.apple.Safari/Data/Library/Caches/WebKit", 1'300'000);
    bigCache(lib / "Application Support/Google/Chrome/Default/Cache", 2'500'000);
    bigCache(dir / "cache/google-chrome", 1'700'000);

    Recorder recorder;
    const std::vector<CleanableItem> items = scannerIn(dir.path()).scan(recorder.callback());
    // The result is sorted by size, largest first: 2.5 MB, 1.7 MB, 1.3 MB, 1.1 MB.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].url, lib / "Application Support/Google/Chrome/Default/Cache");
    EXPECT_EQ(items[1].url, dir / "cache/google-chrome");
    EXPECT_EQ(items[2].url, lib / "Containers/com.apple.Safari/Data/Library/Caches/WebKit");
    EXPECT_EQ(items[3].url, lib / "Caches/com.apple.Safari");

    struct Expected {
        const char* label;
        const char* name;
    } expected[] = {
        {"Safari", "com.apple.Safari"},
        {"Safari", "WebKit"},
        {"Chrome · Default", "Cache"},
        {"Chrome", "google-chrome"},
    };
    // One report comes before each listed folder, plus a final done report. The Edge folder under
    // the minimum gets none.
    ASSERT_EQ(recorder.reports.size(), std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ScanProgress& report = recorder.reports[i];
        EXPECT_EQ(report.phase, S::scanCheckingLabel(QString::fromUtf8(expected[i].label))) << i;
        EXPECT_EQ(report.currentPath, QString::fromUtf8(expected[i].name)) << i;
        // Each report comes before its folder is added, so report i shows i items found;
        // bytesFound stays 0 until the end.
        EXPECT_EQ(report.itemsFound, qint64(i));
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_FALSE(report.fractionCompleted);
        EXPECT_EQ(report.blockedFolders, 0);
    }
    const ScanProgress& last = recorder.reports.back();
    qint64 total = 0;
    for (const CleanableItem& item : items)
        total += item.size;
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 4);
    EXPECT_EQ(last.bytesFound, total);
    EXPECT_EQ(last.fractionCompleted, 1.0);
}

TEST(BrowserCacheScanner, NoBrowserNoReportButDone)
{
    test::FixtureDir dir;
    fs::create_directories(dir / "Library/Caches");
    Recorder recorder;
    // Even with nothing found, the scan sends exactly one report: done, with the fraction complete
    // at 1.0.
    EXPECT_TRUE(scannerIn(dir.path()).scan(recorder.callback()).empty());
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[0].fractionCompleted, 1.0);
}

TEST(BrowserCacheScanner, StopEndsTheScanWithoutAResult)
{
    test::FixtureDir dir;
    bigCache(dir / "Library/Caches/Google/Chrome");
    bigCache(dir / "Library/Caches/Vivaldi");
    bigCache(dir / "cache/chromium");
    // The stop predicate turns true once stopAfter reports have arrived. For 0 there must be no
    // report at all, so Stop is consulted before each report and ends the scan with a cancelled
    // ScanError rather than a result.
    for (std::size_t stopAfter : {0u, 1u, 2u}) {
        Recorder recorder;
        try {
            scannerIn(dir.path()).scan(recorder.callback(), [&] { return recorder.reports.size() >= stopAfter; });
            ADD_FAILURE() << "no error " << stopAfter;
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_EQ(recorder.reports.size(), stopAfter);
    }
}

// Refusals are met by an unprivileged child process.
TEST(BrowserCacheScanner, ARefusedChromiumDataFolderIsRecordedAndAddsNothing)
{
    test::FixtureDir dir;
    bigCache(dir / "one/Library/Application Support/Google/Chrome/Default/Cache");
    bigCache(dir / "one/config/vivaldi/Default/Cache");
    bigCache(dir / "two/Library/Application Support/Microsoft Edge/Default/Cache");
    bigCache(dir / "two/Library/Caches/Vivaldi");
    // Permissions are reset first so that only the three folders set to 0 refuse access, and the
    // fixture root stays enterable for the child process.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "one/Library/Application Support/Google/Chrome").c_str(), 0);
    ::chmod((dir / "one/config/vivaldi").c_str(), 0);
    ::chmod((dir / "two/Library/Application Support/Microsoft Edge").c_str(), 0);

    // The scanners get paths relative to dir, and the expected output repeats those relative paths
    // exactly.
    const std::string out = test::runUnprivileged(dir.path(), [] {
        std::ostringstream lines;
        try {
            BrowserCacheScanner(fs::path("one/Library"), fs::path("one/cache"), fs::path("one/config")).scan({});
            lines << "no error\n";
        } catch (const ScanError& error) {
            lines << "denied " << error.deniedURL().string() << "\n";
        }
        Recorder recorder;
        const std::vector<CleanableItem> items =
            BrowserCacheScanner(fs::path("two/Library"), fs::path("two/cache"), fs::path("two/config"))
                .scan(recorder.callback());
        for (const CleanableItem& item : items)
            lines << "item " << item.url.string() << "\n";
        // A true bool streams as 1, so "final 1 1" means the last report's phase is fdaTitle and
        // one folder was blocked.
        lines << "final " << (recorder.reports.back().phase == S::fdaTitle()) << " "
              << recorder.reports.back().blockedFolders << "\n";
        return lines.str();
    });
    // In one, the refused Chrome folder ends the scan with an error naming that folder. In two,
    // the refused Edge folder is counted as blocked, and the readable Vivaldi cache is still
    // listed.
    EXPECT_EQ(out, "denied one/Library/Application Support/Google/Chrome\n"
                   "item two/Library/Caches/Vivaldi\n"
                   "final 1 1\n");
}
