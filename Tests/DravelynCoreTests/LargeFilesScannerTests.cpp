// The large and old files scanner on small trees made in the test, aged
// against a fixed moment: the size and staleness boundaries, the years in
// the detail, what is never looked at, the Trash entries, the progress it
// reports and the refused case.

#include "DravelynCore/Scanning/LargeFilesScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Runs LargeFilesScanner over small trees in a fixture directory, with access and modification
// times set relative to a fixed now(), so age boundaries are exact to the millisecond. The scanner
// helper passes the large threshold, a one-year staleness limit, the Trash location and a clock
// that returns now(). byPath indexes results by path and checks that no item carries group data.
// The tests then check which files become large, old or Trash items, the detail text, the order,
// the progress reports, cancellation and the access error. A year here is 365 days of 86400
// seconds.
constexpr double kYear = 31536000.0;
constexpr qint64 kDay = 86400;

const QDateTime& now()
{
    // A fixed UTC instant makes every age from secondsAgo identical on each run.
    static const QDateTime moment(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    return moment;
}

QDateTime secondsAgo(double seconds)
{
    // Milliseconds are kept, so kYear + 0.001 still lands past the one-year boundary. A negative
    // argument gives a moment after now().
    return now().addMSecs(-qint64(seconds * 1000.0));
}

struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        // The lambda captures this, so the Recorder must outlive the scan that calls it.
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

// A scanner over `roots`, aged against now(), with the Trash at `trash`.
LargeFilesScanner scanner(std::vector<fs::path> roots, qint64 largeThreshold, const fs::path& trash,
                          bool includeTrash = true)
{
    // kYear is the staleness limit. The clock lambda makes the scanner age files against now()
    // instead of the current time.
    return LargeFilesScanner(std::move(roots), largeThreshold, kYear, includeTrash, trash, [] { return now(); });
}

std::map<fs::path, CleanableItem> byPath(const std::vector<CleanableItem>& items)
{
    std::map<fs::path, CleanableItem> found;
    for (const CleanableItem& item : items) {
        EXPECT_FALSE(item.groupID);
        EXPECT_FALSE(item.isGroupKeeper);
        EXPECT_TRUE(item.relatedURLs.empty());
        // If one path were reported twice, emplace keeps the first item.
        found.emplace(item.url, item);
    }
    return found;
}

} // namespace

TEST(LargeFilesScanner, SizeAndLastUseDecide)
{
    test::FixtureDir dir;
    const fs::path root = dir / "Documents";
    // A file of 64 KiB sets the large threshold; the cases sit around it.
    test::allocateFile(root / "probe", 65536);
    // The threshold is the probe's allocated size, not its length, so it matches the allocated
    // sizes that items report.
    const qint64 large = test::allocated(root / "probe");
    fs::remove(root / "probe");

    // Taken together, the cases show the following. Staleness follows the access time alone and
    // must exceed a year strictly. The suffix rounds the age to the nearest year, so 547.5 days
    // gives 2 and one second less gives 1. A file both large and stale stays largeFile and still
    // gets the suffix. A file used in the future is not old.
    struct Case {
        const char* name;
        qint64 bytes;
        double accessedAgo; // seconds before now()
        double modifiedAgo;
        std::optional<ScanCategory> category;
        std::optional<qint64> years; // the stale suffix
    } cases[] = {
        {"large, opened last week", 65536, 7.0 * kDay, 30.0 * kDay, ScanCategory::largeFile, std::nullopt},
        {"large, opened two years ago", 65536, 2 * kYear, 2 * kYear, ScanCategory::largeFile, 2},
        {"large by one block more", 69632, 7.0 * kDay, 7.0 * kDay, ScanCategory::largeFile, std::nullopt},
        {"a block short of large", 61440, 7.0 * kDay, 7.0 * kDay, std::nullopt, std::nullopt},
        {"note opened 400 days ago", 3000, 400.0 * kDay, 400.0 * kDay, ScanCategory::oldFile, 1},
        {"empty, untouched for three years", 0, 3 * kYear, 3 * kYear, ScanCategory::oldFile, 3},
        {"opened exactly a year ago", 3000, kYear, kYear, std::nullopt, std::nullopt},
        {"opened a year and a second ago", 3000, kYear + 1, kYear + 1, ScanCategory::oldFile, 1},
        {"opened a year and a millisecond ago", 3000, kYear + 0.001, kYear + 0.001, ScanCategory::oldFile, 1},
        {"a year and a half ago", 3000, 547.5 * kDay, 547.5 * kDay, ScanCategory::oldFile, 2},
        {"just under a year and a half", 3000, 547.5 * kDay - 1, 547.5 * kDay - 1, ScanCategory::oldFile, 1},
        {"opened recently, changed long ago", 3000, 10.0 * kDay, 3 * kYear, std::nullopt, std::nullopt},
        {"opened long ago, changed recently", 3000, 500.0 * kDay, 10.0 * kDay, ScanCategory::oldFile, 1},
        {"used in the future", 3000, -kYear, -kYear, std::nullopt, std::nullopt},
    };
    std::map<fs::path, const Case*> files;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path file = root / ("case" + std::to_string(n++));
        // Cases at or around the threshold are created with allocateFile, the small ones with
        // writeFile.
        if (c.bytes >= 65536 || c.bytes == 61440 || c.bytes == 69632)
            test::allocateFile(file, c.bytes);
        else
            test::writeFile(file, std::size_t(c.bytes));
        // Times are set after writing, because writing a file changes its modification time.
        test::setFileTimes(file, secondsAgo(c.accessedAgo), secondsAgo(c.modifiedAgo));
        // The pointers refer into cases, which lives until the end of the test.
        files[file] = &c;
    }

    const std::vector<CleanableItem> items = scanner({root}, large, dir / "Trash").scan({});
    const std::map<fs::path, CleanableItem> found = byPath(items);
    for (const auto& [file, c] : files) {
        const auto item = found.find(file);
        // A case without a category must not appear at all.
        if (!c->category) {
            EXPECT_EQ(item, found.end()) << c->name;
            continue;
        }
        ASSERT_NE(item, found.end()) << c->name;
        EXPECT_EQ(item->second.category, *c->category) << c->name;
        EXPECT_EQ(item->second.size, test::allocated(file)) << c->name;
        EXPECT_FALSE(item->second.isSelected) << c->name;
        // The expected detail is the formatted allocated size, then the stale suffix when the case
        // has one.
        QString detail = ByteFormatter::string(test::allocated(file));
        if (c->years)
            detail += S::detailStaleYears(*c->years);
        EXPECT_EQ(item->second.detail, detail) << c->name;
    }
    // Items come sorted by size, largest first.
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_GE(items[i - 1].size, items[i].size);
}

TEST(LargeFilesScanner, TheFactoryThresholdIsInclusive)
{
    test::FixtureDir dir;
    test::allocateFile(dir / "Movies" / "exact.mov", 104857600);
    test::setFileTimes(dir / "Movies" / "exact.mov", secondsAgo(7.0 * kDay), secondsAgo(7.0 * kDay));
    // This guards the premise: with less allocated than requested, the boundary would not be
    // tested.
    ASSERT_GE(test::allocated(dir / "Movies" / "exact.mov"), 104857600);
    // The threshold equals the requested size, so a file exactly at the threshold counts as large.
    const std::vector<CleanableItem> items = scanner({dir / "Movies"}, 104857600, dir / "Trash").scan({});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].category, ScanCategory::largeFile);
    // Used a week ago, so the detail has no stale suffix.
    EXPECT_EQ(items[0].detail, ByteFormatter::string(test::allocated(dir / "Movies" / "exact.mov")));
}

TEST(LargeFilesScanner, HiddenFilesAndPackageContentsAreNeverLookedAt)
{
    test::FixtureDir dir;
    const fs::path root = dir / "Documents";
    // All four are three years old, so only the walk decides. A dot file, anything inside a dot
    // folder and anything inside a .app bundle are skipped.
    for (const char* name : {".hidden", ".folder/inside", "Editor.app/Contents/old", "visible"}) {
        test::writeFile(root / name, 100);
        test::setFileTimes(root / name, secondsAgo(3 * kYear), secondsAgo(3 * kYear));
    }
    // The 1 << 30 threshold keeps these small files from being large, so only age can make them
    // items.
    const std::vector<CleanableItem> items = scanner({root}, 1 << 30, dir / "Trash").scan({});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, root / "visible");
}

TEST(LargeFilesScanner, TrashEntriesAreSelectedAndMeasuredWhole)
{
    test::FixtureDir dir;
    const fs::path trash = dir / "Trash";
    test::writeFile(trash / "files" / "folder" / "a", 300000);
    test::writeFile(trash / "files" / "folder" / "sub" / "b", 5000);
    test::writeFile(trash / "files" / "folder" / ".c", 7000);
    test::writeFile(trash / "files" / "note.txt", 10);
    test::writeFile(trash / "files" / ".hidden", 10);
    test::writeText(trash / "info" / "note.txt.trashinfo", "[Trash Info]\n");
    fs::create_directories(dir / "Documents");

    const fs::path folder = trash / "files" / "folder";
    const qint64 folderBytes =
        test::allocated(folder / "a") + test::allocated(folder / "sub" / "b") + test::allocated(folder / ".c");
    Recorder recorder;
    // Documents is empty, so every item comes from the Trash.
    const std::vector<CleanableItem> items = scanner({dir / "Documents"}, 1 << 30, trash).scan(recorder.callback());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, trash / "files" / "folder");
    EXPECT_EQ(items[0].size, folderBytes);
    EXPECT_EQ(items[1].url, trash / "files" / "note.txt");
    EXPECT_EQ(items[1].size, test::allocated(trash / "files" / "note.txt"));
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::trash);
        EXPECT_TRUE(item.isSelected);
        EXPECT_EQ(item.detail, S::detailInTheTrash());
    }
    ASSERT_EQ(recorder.reports.size(), 1u); // no progress while listing the Trash
    // The single report is the final one: it counts both items but reports no bytes.
    EXPECT_EQ(recorder.reports[0].bytesFound, 0);
    EXPECT_EQ(recorder.reports[0].itemsFound, 2);

    // With includeTrash false, the same Trash adds nothing.
    EXPECT_TRUE(scanner({dir / "Documents"}, 1 << 30, trash, false).scan({}).empty());
    // A Trash that does not exist adds nothing.
    EXPECT_TRUE(scanner({dir / "Documents"}, 1 << 30, dir / "NoTrash").scan({}).empty());
}

TEST(LargeFilesScanner, ReportsEvery500VisitedFilesWithoutBytes)
{
    test::FixtureDir dir;
    const fs::path root = dir / "Pictures";
    // 1200 files spread over five subfolders. i % 3 == 0 marks 400 of them (0, 3, …, 1197) as two
    // years old.
    for (int i = 0; i < 1200; ++i) {
        const fs::path file = root / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i));
        test::writeFile(file, 10);
        const double ago = i % 3 == 0 ? 2 * kYear : 5.0 * kDay; // every third file is old
        test::setFileTimes(file, secondsAgo(ago), secondsAgo(ago));
    }
    Recorder recorder;
    const std::vector<CleanableItem> items = scanner({root}, 1 << 30, dir / "Trash").scan(recorder.callback());
    EXPECT_EQ(items.size(), 400u);
    // There are two reports during the walk, after 500 and 1000 visited files, then the final one;
    // 1200 files never reach a third 500.
    ASSERT_EQ(recorder.reports.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        const ScanProgress& report = recorder.reports[i];
        EXPECT_EQ(report.phase, S::scanAnalyzingDisk());
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_FALSE(report.fractionCompleted);
        ASSERT_TRUE(report.currentPath);
        EXPECT_TRUE(report.currentPath->startsWith(QString::fromStdString(root.string())));
        // itemsFound counts old files found so far, which is never more than the files visited.
        EXPECT_GT(report.itemsFound, 0);
        EXPECT_LE(report.itemsFound, qint64(500 * (i + 1)));
    }
    EXPECT_LE(recorder.reports[0].itemsFound, recorder.reports[1].itemsFound);
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 400);
    EXPECT_EQ(last.bytesFound, 0);
}

TEST(LargeFilesScanner, DefaultRootsFollowTheDesktopsFolders)
{
    using Kind = UserFolders::Kind;
    test::FixtureDir home;
    for (const char* name : {"Desktop", "Documents", "Public", "Vídeos", "Imágenes"})
        fs::create_directories(home / name);
    const UserFolders::Locator locate = [&](Kind kind) -> std::optional<fs::path> {
        switch (kind) {
        case Kind::movies: return home / "Vídeos";
        case Kind::pictures: return home / "Imágenes";
        case Kind::desktop: return home.path(); // disabled
        case Kind::publicShare: return home / "Public";
        default: return std::nullopt;
        }
    };
    // Desktop and Documents come from their fixed names under home. The located movies, pictures
    // and public folders follow in that order. The desktop location that points at home itself
    // adds no root, and kinds located as nullopt add nothing.
    EXPECT_EQ(LargeFilesScanner::userContentRoots(home.path(), locate),
              (std::vector<fs::path>{home / "Desktop", home / "Documents", home / "Vídeos", home / "Imágenes",
                                     home / "Public"}));
}

TEST(LargeFilesScanner, CancellationDropsEverything)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Documents" / "old", 10);
    test::setFileTimes(dir / "Documents" / "old", secondsAgo(2 * kYear), secondsAgo(2 * kYear));
    test::writeFile(dir / "Trash" / "files" / "x", 10);
    // The cancel check turns true at its first, third or fourth call. At each point the scan
    // throws a cancellation and emits no report, not even the final one.
    for (int trueFrom : {1, 3, 4}) {
        int asked = 0;
        Recorder recorder;
        try {
            scanner({dir / "Documents"}, 1 << 30, dir / "Trash").scan(recorder.callback(),
                                                                      [&] { return ++asked >= trueFrom; });
            ADD_FAILURE() << "no error at " << trueFrom;
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_TRUE(recorder.reports.empty());
    }
}

TEST(LargeFilesScanner, RefusedRootsWithAnEmptyTrashAreAnAccessError)
{
    test::FixtureDir dir;
    for (const char* name : {"Documents", "Movies"}) {
        test::writeFile(dir / name / "secret", 100);
        ::chmod((dir / name).c_str(), 0);
    }
    fs::create_directories(dir / "Trash" / "files");
    ::chmod(dir.path().c_str(), 0755);
    const std::string out = test::runUnprivileged(dir.path(), [] {
        std::ostringstream text;
        try {
            // Relative roots and Trash keep deniedURL's text free of the fixture's location.
            scanner({"Documents", "Movies"}, 1 << 30, "Trash").scan({});
            text << "no error";
        } catch (const ScanError& error) {
            text << (error.isAccessDenied() ? "denied " : "other ") << error.deniedURL().string();
        }
        return text.str();
    });
    // Both roots are refused and the Trash is empty, yet only Documents, the first root, is named.
    EXPECT_EQ(out, "denied Documents");
}
