// The old-downloads scanner with the scan's start pinned: the cutoff at and
// around its boundary, the installer and archive table, what is never
// listed, progress, the default folders and a refused Downloads folder.

#include "DravelynCore/Scanning/DownloadsJunkScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Seconds in one day; every case time below is a multiple of it, as an offset from kStart.
constexpr qint64 kDay = 86'400;
// The pinned start of every scan here: 2024-03-05 12:00:00 UTC.
constexpr qint64 kStart = 1709640000;

// The scanner takes "now" from this clock, so its cutoff is measured from kStart rather than the
// wall clock. That keeps boundary cases such as exactly 90 days exact to the second.
DownloadsJunkScanner::Clock pinned()
{
    return [] { return QDateTime::fromSecsSinceEpoch(kStart, Qt::UTC); };
}

// Sets the access and modification times, in seconds relative to kStart.
void setTimes(const fs::path& path, qint64 accessedFromStart, qint64 modifiedFromStart)
{
    // Entry 0 is the access time and entry 1 the modification time, the order utimensat expects.
    // The nanoseconds are zero, so whole-second offsets fall exactly on the boundaries.
    const struct timespec times[2] = {{time_t(kStart + accessedFromStart), 0}, {time_t(kStart + modifiedFromStart), 0}};
    // A failed ASSERT here returns only from this helper, and the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps every progress report in arrival order; the callback captures this, so the Recorder must
// outlive the scan it is passed to.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

// The expected date text is always built from the access time, the same offset used for the case.
QString dateOf(qint64 fromStart)
{
    return DateText::abbreviatedDate(QDateTime::fromSecsSinceEpoch(kStart + fromStart, Qt::UTC));
}

} // namespace

// Each file gets its own times, and its listing and detail are checked against the 90-day cutoff
// and the installer table.
TEST(DownloadsJunkScanner, InstallersAlwaysAndOtherFilesOnlyPastTheCutoff)
{
    struct Case {
        const char* name;
        qint64 accessed; // seconds from the start (negative: before)
        qint64 modified;
        bool listed;
        bool installer;
    };
    // "exactly 90 days" is kept while one second more is listed, so a file counts as stale only
    // when its last use is strictly before start minus 90 days. Where the two times differ, access
    // is the later one and it decides. "UPPER.ZIP" and ".ISO" show the extension is matched
    // without regard to case. "notes.runbook" shows the whole extension must match, not just its
    // ending.
    const Case cases[] = {
        {"yesterday.dmg", -kDay, -kDay, true, true},
        {"opened yesterday.pdf", -kDay, -300 * kDay, false, false},
        {"91 days.pdf", -91 * kDay, -91 * kDay, true, false},
        {"89 days.pdf", -89 * kDay, -200 * kDay, false, false},
        {"exactly 90 days.pdf", -90 * kDay, -90 * kDay, false, false},
        {"a second past 90 days.pdf", -90 * kDay - 1, -90 * kDay - 1, true, false},
        {"old installer.pkg", -400 * kDay, -400 * kDay, true, true},
        {"UPPER.ZIP", 0, 0, true, true},
        {"source.tar.gz", -kDay, -kDay, true, true},
        {"a.tar", -kDay, -kDay, true, true},
        {"a.tgz", -kDay, -kDay, true, true},
        {"a.rar", -kDay, -kDay, true, true},
        {"disc.iso", -kDay, -kDay, true, true},
        {"recent.7z", -kDay, -kDay, false, false},
        {"old.7z", -100 * kDay, -100 * kDay, true, false},
        {"recent.bz2", -kDay, -kDay, false, false},
        // Linux packages, installers and disk images, whatever their age.
        {"code_1.85.1_amd64.deb", -kDay, -kDay, true, true},
        {"zoom.x86_64.rpm", -kDay, -kDay, true, true},
        {"org.gimp.GIMP.flatpakref", -kDay, -kDay, true, true},
        {"bundle.flatpak", -kDay, -kDay, true, true},
        {"tool_1.0_amd64.snap", -kDay, -kDay, true, true},
        {"NVIDIA-Linux-x86_64.run", -kDay, -kDay, true, true},
        {"debian-12.4.0-amd64-netinst.ISO", -kDay, -kDay, true, true},
        {"notes.runbook", -kDay, -kDay, false, false},
        // An AppImage is the application itself: listed only once unused.
        {"Obsidian-1.5.3.AppImage", -kDay, -kDay, false, false},
        {"Krita-5.2.2-x86_64.appimage", -kDay, -400 * kDay, false, false},
        {"Old-Tool-x86_64.AppImage", -91 * kDay, -91 * kDay, true, false},
        // Linux keeps an access time for every file: a recent one wins over
        // an old modification time.
        {"fetched with an old date.pdf", -2 * kDay, -500 * kDay, false, false},
    };
    test::FixtureDir dir;
    const fs::path downloads = dir / "Downloads";
    // The times are set after each write, because writing the file resets its modification time.
    for (const Case& c : cases) {
        test::writeFile(downloads / c.name, 3000);
        setTimes(downloads / c.name, c.accessed, c.modified);
    }
    // A cutoff of 90 days and an empty progress callback.
    const std::vector<CleanableItem> items = DownloadsJunkScanner(90, downloads, pinned()).scan({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Items are found by path, so the check does not depend on the order of the result.
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CleanableItem& item) { return item.url == downloads / c.name; });
        ASSERT_EQ(found != items.end(), c.listed);
        if (!c.listed)
            continue;
        // The detail is the reason label, a middle dot, then the date. "old installer.pkg" is also
        // past the cutoff at 400 days, yet it takes the installer label, so that label wins.
        const QString detail = (c.installer ? S::detailInstallerOrArchive() : S::detailNotOpenedInAWhile())
            + QStringLiteral(" · ") + dateOf(c.accessed);
        EXPECT_EQ(found->detail, detail);
        // The size is the allocated space on disk, not the 3000 bytes written.
        EXPECT_EQ(found->size, test::allocated(downloads / c.name));
        EXPECT_EQ(found->category, ScanCategory::downloads);
        EXPECT_FALSE(found->isSelected);
        EXPECT_FALSE(found->groupID);
    }
}

// With 0 days the cutoff is kStart itself. a.txt, last used one second earlier, is listed; b.txt,
// used exactly at kStart, is not. This is the same strict comparison as at 90 days.
TEST(DownloadsJunkScanner, ZeroDaysMakesEveryFileUsedBeforeTheStartStale)
{
    test::FixtureDir dir;
    test::writeFile(dir / "a.txt", 100);
    test::writeFile(dir / "b.txt", 100);
    setTimes(dir / "a.txt", -1, -1);
    setTimes(dir / "b.txt", 0, 0);
    const std::vector<CleanableItem> items = DownloadsJunkScanner(0, dir.path(), pinned()).scan({});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, dir / "a.txt");
}

// Tool.app and Bundle.pkg are directories despite their names. deep.zip lies one level down,
// .hidden.zip starts with a dot and empty.zip has zero bytes. Only Flat.pkg qualifies.
TEST(DownloadsJunkScanner, FoldersEmptyFilesSubfoldersAndHiddenFilesAreNeverListed)
{
    test::FixtureDir dir;
    const fs::path downloads = dir / "Downloads";
    const qint64 old = -1000 * kDay;
    test::writeFile(downloads / "Tool.app" / "Contents" / "MacOS" / "tool", 5000);
    test::writeFile(downloads / "Bundle.pkg" / "Contents" / "Archive", 5000);
    test::writeFile(downloads / "stuff" / "deep.zip", 5000);
    test::writeFile(downloads / ".hidden.zip", 5000);
    test::writeFile(downloads / "empty.zip", 0);
    test::writeFile(downloads / "Flat.pkg", 5000);
    // The folders get old times too, so age cannot explain their absence. deep.zip keeps its fresh
    // write time, but as a .zip it would be listed at any age, so its absence shows subfolders are
    // not entered.
    for (const char* name : {"Tool.app", "Bundle.pkg", "stuff", ".hidden.zip", "empty.zip", "Flat.pkg"})
        setTimes(downloads / name, old, old);
    const std::vector<CleanableItem> items = DownloadsJunkScanner(90, downloads, pinned()).scan({});
    std::vector<fs::path> urls;
    for (const CleanableItem& item : items)
        urls.push_back(item.url);
    EXPECT_EQ(urls, (std::vector<fs::path>{downloads / "Flat.pkg"}));
}

TEST(DownloadsJunkScanner, ReportsEachItemByNameAndEndsLargestFirst)
{
    test::FixtureDir dir;
    // keep.txt is as large as large.dmg, but as a recent .txt it is not listed and gets no
    // progress report.
    test::writeFile(dir / "small.zip", 2'000);
    test::writeFile(dir / "large.dmg", 80'000);
    test::writeFile(dir / "keep.txt", 80'000);
    test::writeFile(dir / "middle.iso", 20'000);
    for (const char* name : {"small.zip", "large.dmg", "keep.txt", "middle.iso"})
        setTimes(dir / name, -kDay, -kDay);
    Recorder recorder;
    const std::vector<CleanableItem> items = DownloadsJunkScanner(90, dir.path(), pinned()).scan(recorder.callback());
    // The result is ordered by size, largest first (80,000, 20,000, then 2,000 bytes written), not
    // in the order the files were written.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].url, dir / "large.dmg");
    EXPECT_EQ(items[1].url, dir / "middle.iso");
    EXPECT_EQ(items[2].url, dir / "small.zip");

    // Four reports: one per listed item, then Done. Each per-item report carries the count found
    // before that item (0, 1, 2), with bytesFound still 0.
    ASSERT_EQ(recorder.reports.size(), 4u);
    std::set<QString> reportedNames;
    for (std::size_t i = 0; i < 3; ++i) {
        const ScanProgress& report = recorder.reports[i];
        EXPECT_EQ(report.phase, S::scanCheckingDownloads());
        EXPECT_EQ(report.itemsFound, qint64(i));
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_FALSE(report.fractionCompleted);
        ASSERT_TRUE(report.currentPath);
        // The current path is the bare file name, without its folder.
        EXPECT_FALSE(report.currentPath->contains(QLatin1Char('/')));
        reportedNames.insert(*report.currentPath);
    }
    // The names are compared as a set, since the order in which items are reported is not checked.
    EXPECT_EQ(reportedNames, (std::set<QString>{QStringLiteral("small.zip"), QStringLiteral("large.dmg"),
                                                QStringLiteral("middle.iso")}));
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 3);
    // Only the final report totals the bytes: the sum of the three allocated sizes.
    EXPECT_EQ(last.bytesFound, items[0].size + items[1].size + items[2].size);
    EXPECT_EQ(last.fractionCompleted, 1.0);
}

TEST(DownloadsJunkScanner, AMissingFolderGivesNothingWithoutAnyReport)
{
    test::FixtureDir dir;
    Recorder recorder;
    // A missing folder yields an empty result and no report at all, not even Done.
    EXPECT_TRUE(DownloadsJunkScanner(90, dir / "Downloads", pinned()).scan(recorder.callback()).empty());
    EXPECT_TRUE(recorder.reports.empty());

    // Present but holding nothing that qualifies: an empty result that reads Done.
    test::writeFile(dir / "Downloads" / "fresh.txt", 100);
    setTimes(dir / "Downloads" / "fresh.txt", -kDay, -kDay);
    EXPECT_TRUE(DownloadsJunkScanner(90, dir / "Downloads", pinned()).scan(recorder.callback()).empty());
    // The Recorder is reused, so a single report here also confirms that the first scan added
    // none.
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanDone());
}

TEST(DownloadsJunkScanner, CancellationIsAskedBeforeEachEntry)
{
    test::FixtureDir dir;
    for (int i = 0; i < 4; ++i)
        test::writeFile(dir / ("a" + std::to_string(i) + ".zip"), 100);
    // The query answers true from its answerFrom-th call. With 1 the scan stops before any entry;
    // with 3, two entries are reported first.
    for (int answerFrom : {1, 3}) {
        int asked = 0;
        Recorder recorder;
        try {
            DownloadsJunkScanner(90, dir.path(), pinned()).scan(recorder.callback(), [&] {
                return ++asked >= answerFrom;
            });
            // Reached only if the scan returned instead of throwing.
            ADD_FAILURE() << "not cancelled";
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        // The query is not asked again once it has answered true.
        EXPECT_EQ(asked, answerFrom);
        // One report per entry between questions, so stopping at question n leaves n−1 reports.
        EXPECT_EQ(recorder.reports.size(), std::size_t(answerFrom - 1));
    }
}

// The home folder's Downloads and the desktop's download folder, each once;
// a disabled entry (the home folder itself) adds nothing.
TEST(DownloadsJunkScanner, DefaultFoldersAreTheHomeDownloadsAndTheDesktopsOwn)
{
    test::FixtureDir home;
    // The locator ignores the kind asked and always names "Descargas". The home's Downloads comes
    // first, then the desktop's folder.
    const auto localised = [&](UserFolders::Kind) -> std::optional<fs::path> { return home / "Descargas"; };
    EXPECT_EQ(DownloadsJunkScanner::defaultFolders(home.path(), localised),
              (std::vector<fs::path>{home / "Downloads", home / "Descargas"}));
    // A locator that answers with the home folder itself adds no second entry.
    const auto disabled = [&](UserFolders::Kind) -> std::optional<fs::path> { return home.path(); };
    EXPECT_EQ(DownloadsJunkScanner::defaultFolders(home.path(), disabled), (std::vector<fs::path>{home / "Downloads"}));

    // With no folder given the scanner uses the defaults for the real home; an explicit folder at
    // 241 replaces them entirely.
    const DownloadsJunkScanner scanner(90, std::nullopt, pinned());
    EXPECT_EQ(scanner.downloads(), DownloadsJunkScanner::defaultFolders(FileSystemUtils::home()));
    EXPECT_EQ(DownloadsJunkScanner(90, home / "Elsewhere").downloads(), (std::vector<fs::path>{home / "Elsewhere"}));
    EXPECT_EQ(scanner.kind(), ModuleKind::downloadsJunk);
    EXPECT_EQ(scanner.staleAfterDays(), 90);
    // The table is compared exactly: 7z, bz2 and AppImage are absent, which is why those cases
    // above depend on age alone.
    const QSet<QString> installers = {"dmg",        "pkg",     "iso",  "zip",  "gz",  "tar",
                                      "tgz",        "rar",     "deb",  "rpm",  "flatpakref",
                                      "flatpak",    "snap",    "run"};
    EXPECT_EQ(DownloadsJunkScanner::installerExtensions(), installers);
}

// A Downloads folder the user cannot list: recorded, and with nothing found
// the scan fails with that folder. Runs as nobody in a child process, since
// the tests may run as root.
TEST(DownloadsJunkScanner, ARefusedFolderEndsInAccessDenied)
{
    test::FixtureDir dir;
    const fs::path downloads = dir / "Downloads";
    // setup.zip would be listed if the folder could be read, so only the refusal can leave nothing
    // found.
    test::writeFile(downloads / "setup.zip", 1000);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(downloads.c_str(), 0);

    // The child works from inside the fixture, so that the folders above it
    // need not be open to nobody.
    const std::string outcome = test::runUnprivileged(dir.path(), [] {
        try {
            // The path is relative because the child runs inside the fixture, so the denied path
            // reads back as "Downloads".
            DownloadsJunkScanner(90, fs::path("Downloads"), pinned()).scan({});
            return std::string("found something");
        } catch (const ScanError& error) {
            // The outcome is flattened into a string so the parent can compare what happened in
            // the child.
            if (error.isAccessDenied())
                return "refused " + error.deniedURL().string();
            return std::string("cancelled");
        }
    });
    ::chmod(downloads.c_str(), 0755);
    // The parent restores the permissions before this check, so the fixture can still be removed.
    EXPECT_EQ(outcome, "refused Downloads");
}
