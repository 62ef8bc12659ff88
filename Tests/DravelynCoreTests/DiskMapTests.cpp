// The disk-usage tree: limits, hidden entries, links, cancellation, and a
// large tree against a plain sequential reference; the volume figures.

#include "DravelynCore/DiskMap.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::allocated;

namespace {

// Bytes in one mebibyte.
constexpr qint64 kMiB = 1048576;

// Every regular file below a folder, hidden ones included, links not followed.
qint64 wholeSize(const fs::path& folder)
{
    qint64 total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            total += allocated(entry.path());
    return total;
}

// A real folder is measured by its whole tree; anything else, including a link, by its own
// allocation.
qint64 wholeSizeOrFile(const fs::path& path)
{
    return fs::is_directory(fs::symlink_status(path)) ? wholeSize(path) : allocated(path);
}

// The tree as a plain sequential walk would build it.
struct Expected {
    fs::path url;
    qint64 size = 0;
    bool isDirectory = false;
    std::vector<Expected> children;
};

// A non-folder becomes a leaf with its own allocation. A folder at maxDepth becomes a leaf sized
// by wholeSize, hidden entries included. Every other folder adds up all its listed children, but
// keeps only those of at least minNodeSize. For example, with a 100000 minimum a 60000-byte child
// adds to its parent's size yet is not kept.
Expected reference(const fs::path& url, int depth, int maxDepth, qint64 minNodeSize)
{
    Expected node{url, 0, fs::is_directory(fs::symlink_status(url)), {}};
    if (!node.isDirectory) {
        node.size = allocated(url);
        return node;
    }
    if (depth >= maxDepth) {
        node.size = wholeSize(url);
        return node;
    }
    for (const DirectoryEntry& entry : listDirectory(url, {false, false}).entries) {
        Expected child = reference(url / entry.name, depth + 1, maxDepth, minNodeSize);
        node.size += child.size;
        if (child.size >= minNodeSize)
            node.children.push_back(std::move(child));
    }
    // Kept children go largest first; stable_sort keeps equal sizes in listing order, as the
    // analyzer must.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const Expected& a, const Expected& b) { return a.size > b.size; });
    return node;
}

// ASSERT returns from this call when the child counts differ, so mismatched children are not
// compared pairwise.
void expectSame(const DiskNode& node, const Expected& expected)
{
    EXPECT_EQ(node.url, expected.url);
    EXPECT_EQ(node.size, expected.size) << expected.url;
    EXPECT_EQ(node.isDirectory, expected.isDirectory) << expected.url;
    ASSERT_EQ(node.children.size(), expected.children.size()) << expected.url;
    for (std::size_t i = 0; i < node.children.size(); ++i)
        expectSame(*node.children[i], expected.children[i]);
}

} // namespace

TEST(DiskMapAnalyzer, AFileIsASingleLeaf)
{
    test::FixtureDir dir;
    test::writeFile(dir / "file.bin", 70000);
    // Analyzing a file gives a single leaf named after the file.
    const DiskNodePtr node = DiskMapAnalyzer(4, 0).analyze(dir / "file.bin", {});
    EXPECT_EQ(node->size, allocated(dir / "file.bin"));
    EXPECT_FALSE(node->isDirectory);
    EXPECT_TRUE(node->children.empty());
    EXPECT_EQ(node->name, QStringLiteral("file.bin"));
}

TEST(DiskMapAnalyzer, DepthZeroMeasuresEverythingHiddenIncluded)
{
    test::FixtureDir dir;
    test::writeFile(dir / "root" / "a", 5000);
    test::writeFile(dir / "root" / ".hidden" / "b", 9000);
    test::writeFile(dir / "root" / "Some.app" / "c", 3000);
    // At depth 0 the root is not opened, so its size covers everything below it, the hidden folder
    // and Some.app included.
    const DiskNodePtr node = DiskMapAnalyzer(0, 0).analyze(dir / "root", {});
    EXPECT_TRUE(node->isDirectory);
    EXPECT_TRUE(node->children.empty());
    EXPECT_EQ(node->size, wholeSize(dir / "root"));
}

TEST(DiskMapAnalyzer, SmallChildrenAreDroppedButCountedLargeOnesKeepListingOrder)
{
    test::FixtureDir dir;
    const fs::path root = dir / "root";
    test::writeFile(root / "first", 6 * 1000 * 1000);
    test::writeFile(root / "small", 4 * 1000 * 1000);
    test::writeFile(root / "second", 6 * 1000 * 1000);
    // Once the root is opened, the hidden folder is left out of the size altogether, unlike at
    // depth 0.
    test::writeFile(root / ".hiddenDir" / "big", 7 * 1000 * 1000);
    ASSERT_EQ(allocated(root / "first"), allocated(root / "second"));

    // The minimum is 5 MiB (5242880 bytes). small, at 4000000 bytes, is dropped but still counted,
    // while first and second at 6000000 bytes are kept.
    const DiskNodePtr node = DiskMapAnalyzer(4, 5 * kMiB).analyze(root, {});
    EXPECT_EQ(node->size, allocated(root / "first") + allocated(root / "small") + allocated(root / "second"));
    ASSERT_EQ(node->children.size(), 2u);
    // Equal sizes keep the order in which the folder lists them.
    std::vector<fs::path> listed;
    for (const DirectoryEntry& entry : listDirectory(root, {false, false}).entries)
        if (entry.name != "small")
            listed.push_back(root / entry.name);
    EXPECT_EQ(node->children[0]->url, listed[0]);
    EXPECT_EQ(node->children[1]->url, listed[1]);
    // Each kept node has its own id.
    EXPECT_NE(node->children[0]->id, node->children[1]->id);
}

TEST(DiskMapAnalyzer, KeepsExactlyTheChildrenOfAtLeastTheMinimum)
{
    test::FixtureDir dir;
    const fs::path root = dir / "root";
    test::writeFile(root / "atMinimum", 300000);
    test::writeFile(root / "below", 200000);
    test::writeFile(root / "folderAtMinimum" / "inner", 300000);
    test::writeFile(root / "folderBelow" / "inner", 200000);
    test::writeFile(root / "folderBelow" / "deeper" / "more", 4000);
    const qint64 minimum = allocated(root / "atMinimum");
    ASSERT_GT(minimum, allocated(root / "below"));

    struct Case {
        qint64 minNodeSize;
        std::vector<std::string> kept; // names, in order
    };
    const qint64 belowSize = allocated(root / "folderBelow" / "inner") + allocated(root / "folderBelow" / "deeper" / "more");
    // The minimum itself keeps both entries that equal it; one byte more keeps none. belowSize
    // also admits folderBelow, yet still excludes the smaller file below.
    const Case cases[] = {
        {minimum, {"atMinimum", "folderAtMinimum"}},
        {minimum + 1, {}},
        {belowSize, {"atMinimum", "folderAtMinimum", "folderBelow"}},
    };
    for (const Case& c : cases) {
        const DiskNodePtr node = DiskMapAnalyzer(4, c.minNodeSize).analyze(root, {});
        // Dropped children still count, so the root's size is the whole tree in every case.
        EXPECT_EQ(node->size, wholeSize(root)) << c.minNodeSize;
        std::vector<std::string> names;
        for (const DiskNodePtr& child : node->children)
            names.push_back(child->url.filename().string());
        // Equal sizes keep the listing order.
        std::vector<std::string> expected;
        for (const DirectoryEntry& entry : listDirectory(root, {false, false}).entries)
            if (std::find(c.kept.begin(), c.kept.end(), entry.name) != c.kept.end())
                expected.push_back(entry.name);
        std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
            return wholeSizeOrFile(root / a) > wholeSizeOrFile(root / b);
        });
        EXPECT_EQ(names, expected) << c.minNodeSize;
    }
}

TEST(DiskMapAnalyzer, FoldersOfEqualSizeKeepTheirListingOrderHoweverTheyFinish)
{
    test::FixtureDir dir;
    const fs::path root = dir / "root";
    // Same sizes, different amounts of work: the parallel walk finishes them
    // in another order than the listing's.
    for (int i = 0; i < 24; ++i) {
        const fs::path folder = root / ("f" + std::to_string(i));
        test::writeFile(folder / "data", 40000);
        // Each folder holds 0, 6, 12 or 18 empty subfolders. These add no file bytes but change
        // how long the walk takes, while every folder's size stays equal.
        for (int j = 0; j < (i % 4) * 6; ++j)
            fs::create_directories(folder / ("empty" + std::to_string(j)) / "inner");
    }
    std::vector<fs::path> listed;
    for (const DirectoryEntry& entry : listDirectory(root, {false, false}).entries)
        listed.push_back(root / entry.name);
    // Five runs, because a timing-dependent order might slip through a single run.
    for (int run = 0; run < 5; ++run) {
        const DiskNodePtr node = DiskMapAnalyzer(3, 0).analyze(root, {});
        ASSERT_EQ(node->children.size(), listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(node->children[i]->url, listed[i]) << i;
    }
}

TEST(DiskMapAnalyzer, LinksAreLeavesOfTheirOwnSize)
{
    test::FixtureDir dir;
    test::writeFile(dir / "elsewhere" / "huge", 800000);
    test::writeFile(dir / "root" / "file", 1000);
    fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "link");
    const DiskNodePtr node = DiskMapAnalyzer(4, 0).analyze(dir / "root", {});
    // The link adds only its own allocation, not the 800000 bytes it points at.
    EXPECT_EQ(node->size, allocated(dir / "root" / "file") + allocated(dir / "root" / "link"));
    for (const DiskNodePtr& child : node->children) {
        EXPECT_FALSE(child->isDirectory);
        EXPECT_TRUE(child->children.empty());
    }
}

TEST(DiskMapAnalyzer, CancelledFromTheStartGivesAnEmptyRoot)
{
    test::FixtureDir dir;
    test::writeFile(dir / "root" / "sub" / "file", 100000);
    // A stop that is true from the start gives a root folder with no children and size 0.
    const DiskNodePtr node = DiskMapAnalyzer(4, 0).analyze(dir / "root", {}, [] { return true; });
    EXPECT_TRUE(node->isDirectory);
    EXPECT_TRUE(node->children.empty());
    EXPECT_EQ(node->size, 0);
}

TEST(DiskMapAnalyzer, ReportsOnceAtTheStart)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Projects" / "file", 100);
    std::vector<ScanProgress> reports;
    // Only one report, sent at the start and naming the folder.
    DiskMapAnalyzer(4, 0).analyze(dir / "Projects", [&](const ScanProgress& p) { reports.push_back(p); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, S::diskMapMeasuring(QStringLiteral("Projects")));
    EXPECT_EQ(reports[0].currentPath, pathToText(dir / "Projects"));
    EXPECT_FALSE(reports[0].fractionCompleted);
    EXPECT_EQ(reports[0].itemsFound, 0);
}

TEST(DiskMapAnalyzer, LargeTreeEqualsASequentialBuild)
{
    test::FixtureDir dir;
    const fs::path root = dir / "root";
    int n = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 3; ++c)
                for (int d = 0; d < 3; ++d) {
                    const fs::path folder = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b))
                                          / ("c" + std::to_string(c)) / ("d" + std::to_string(d));
                    // Sizes spread by multiplying n by primes modulo a range, plus 1 so no file is
                    // empty. For example, n = 1 gives 7919 % 60000 + 1 = 7920 for deep and 104729
                    // % 90000 + 1 = 14730 for file.
                    test::writeFile(folder / "x" / "deep", std::size_t((n * 7919) % 60000 + 1));
                    test::writeFile(folder / "file", std::size_t((n++ * 104729) % 90000 + 1));
                }
    test::writeFile(root / "a1" / ".cache" / "skipped", 50000);
    test::writeFile(root / "a2" / "b1" / "c0" / "d0" / ".deepHidden", 50000);
    // The reference walk and the analyzer must both treat this link as a leaf rather than entering
    // a0 again.
    fs::create_directory_symlink(root / "a0", root / "a3" / "loop");

    // Three pairs of depth limit and minimum size, each checked against the sequential reference.
    for (const auto& [maxDepth, minNodeSize] : {std::pair{4, qint64(100000)}, std::pair{2, qint64(0)},
                                                std::pair{6, qint64(30000)}}) {
        const DiskNodePtr node = DiskMapAnalyzer(maxDepth, minNodeSize).analyze(root, {});
        expectSame(*node, reference(root, 0, maxDepth, minNodeSize));
    }
}

// The root goes to `finished` once, complete, before analyze returns it:
// a folder, a file, and a walk stopped from the start.
TEST(DiskMapAnalyzer, HandsTheFinishedRootOverOnceBeforeReturningIt)
{
    test::FixtureDir dir;
    const fs::path root = dir / "root";
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 3; ++b)
            test::writeFile(root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / "file",
                            std::size_t(20000 * (a + 1) + b));
    struct Case {
        const char* name;
        fs::path url;
        bool cancelled;
    } cases[] = {
        {"folder", root, false},
        {"file", root / "a1" / "b2" / "file", false},
        {"stopped", root, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<DiskNodePtr> handed;
        // The finished callback may run on another thread, so it appends under the mutex.
        const DiskNodePtr node = DiskMapAnalyzer(2, 0).analyze(
            c.url, {}, [&] { return c.cancelled; },
            [&](const DiskNodePtr& finished) {
                const std::lock_guard<std::mutex> held(lock);
                handed.push_back(finished);
            });
        // The callback runs exactly once and is handed the very pointer that analyze returns.
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0], node);
        if (!c.cancelled)
            expectSame(*node, reference(c.url, 0, 2, 0));
    }
}

TEST(DiskUsage, UsedNeverBelowZeroAndFractionOfNothingIsZero)
{
    struct Case {
        qint64 total;
        qint64 available;
        qint64 used;
        double fraction;
    } cases[] = {
        {1000, 250, 750, 0.75},
        {0, 0, 0, 0.0},
        {0, 500, 0, 0.0},
        {100, 300, 0, 0.0},
        {-5, 0, 0, 0.0},
    };
    // Used is total minus available but never below zero, and the fraction is 0 when the total is
    // not positive. For example, 100 total with 300 available gives 0 used and 0.0, and 1000 with
    // 250 gives 750 and 0.75.
    for (const Case& c : cases) {
        const DiskUsage usage{c.total, c.available};
        EXPECT_EQ(usage.used(), c.used) << c.total << " " << c.available;
        EXPECT_DOUBLE_EQ(usage.usedFraction(), c.fraction) << c.total << " " << c.available;
    }
}

TEST(DiskUsage, OfAVolumeAndOfAMissingPath)
{
    test::FixtureDir dir;
    // An existing folder gives its volume's figures; a missing path gives zeros.
    const DiskUsage usage = DiskMapAnalyzer::usage(dir.path());
    EXPECT_GT(usage.total, 0);
    EXPECT_LE(usage.available, usage.total);
    const DiskUsage none = DiskMapAnalyzer::usage(dir / "missing");
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.available, 0);
}
