// The similar-images scanner on small trees: grouping by first matching seed
// and its numbering (with hashes chosen by the test), keepers, the size and
// name tests, progress pacing, cancellation and the default folders.

#include "DravelynCore/Scanning/SimilarImagesScanner.h"

#include "DravelynCore/Scanning/PerceptualHash.h"
#include "DravelynCore/Strings.h"

#include "ImageFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Tests SimilarImagesScanner, which walks its root folders for pictures of at least a minimum
// allocated size and hashes each one through an ImageHasher. It groups files whose hash is within
// a Hamming-distance threshold of a group's seed. Most tests inject HashTable, so hashes are
// chosen by file name instead of decoded, and the table records which files the scanner asked
// about. referenceGroups computes the plain sequential grouping that parallel hashing must
// reproduce. Every scanner here gets kMinimum as its minimum size, so a default 20,000-byte
// picture qualifies and a 100-byte file does not.
constexpr qint64 kMinimum = 10'240;

// Hashes by file name; names missing from the table give no hash. Records
// every file it was asked about. Names in `slow` take a while, so that later
// files finish first.
struct HashTable {
    // Keyed by file name only, so equal names in different folders share a hash.
    std::map<std::string, quint64> hashes;
    std::set<std::string> slow;
    // Guards asked, because the hasher may be called from several threads at once. hashes and slow
    // are only read during a scan.
    std::mutex lock;
    std::set<std::string> asked;

    SimilarImagesScanner::ImageHasher hasher()
    {
        // The lambda captures this, so the table must outlive every scan that uses it.
        return [this](const fs::path& url) -> std::optional<quint64> {
            // The sleep happens before the lock, so a slow file delays only its own call and lets
            // later files finish first.
            if (slow.count(url.filename().string()))
                QThread::msleep(3);
            std::lock_guard<std::mutex> held(lock);
            asked.insert(url.filename().string());
            const auto found = hashes.find(url.filename().string());
            if (found == hashes.end())
                return std::nullopt;
            return found->second;
        };
    }
};

struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

// A picture file of `bytes` bytes (contents do not matter to a table hasher).
void picture(const fs::path& path, std::size_t bytes = 20'000)
{
    test::writeFile(path, bytes);
}

std::vector<std::string> names(const std::vector<CleanableItem>& items)
{
    std::vector<std::string> out;
    for (const CleanableItem& item : items)
        out.push_back(item.url.filename().string());
    return out;
}

// The grouping as the plain sequential algorithm gives it: seeds in order,
// first match wins; groups of two or more, members largest first (stable).
std::vector<std::vector<std::string>> referenceGroups(const std::vector<std::pair<std::string, qint64>>& found,
                                                      const std::map<std::string, quint64>& hashes, int threshold)
{
    // groups[g] belongs to seeds[g]; a seed is the hash of the group's first member and never
    // changes.
    std::vector<std::vector<std::pair<std::string, qint64>>> groups;
    std::vector<quint64> seeds;
    for (const auto& file : found) {
        const auto hash = hashes.find(file.first);
        // A file with no hash neither seeds a group nor joins one.
        if (hash == hashes.end())
            continue;
        bool joined = false;
        // The first seed within the threshold wins, even if a later seed is closer. With a = 0 and
        // b = 0xFF, c = 0xFFFF is 16 bits from a, so it starts its own group even though it is
        // only 8 bits from b.
        for (std::size_t g = 0; g < seeds.size() && !joined; ++g) {
            if (PerceptualHash::hammingDistance(seeds[g], hash->second) <= threshold) {
                groups[g].push_back(file);
                joined = true;
            }
        }
        if (!joined) {
            seeds.push_back(hash->second);
            groups.push_back({file});
        }
    }
    std::vector<std::vector<std::string>> out;
    for (auto& group : groups) {
        // Single-member groups are dropped from the output but still counted while matching.
        if (group.size() < 2)
            continue;
        // stable_sort keeps walk order among equal sizes, so ties follow the order found.
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<std::string> members;
        for (const auto& file : group)
            members.push_back(file.first);
        out.push_back(members);
    }
    return out;
}

} // namespace

// Two byte-identical copies, decoded and hashed for real.
TEST(SimilarImagesScanner, IdenticalCopiesFormOneGroupWithTheFirstFoundAsKeeper)
{
    test::FixtureDir home;
    const QImage photo = test::greyImage(400, 300, [](int x, int y) { return (x * 7 + y * 3) % 256; });
    ASSERT_TRUE(test::writeImage(home / "Pictures" / "beach.png", photo));
    fs::create_directories(home / "Downloads");
    fs::copy_file(home / "Pictures" / "beach.png", home / "Downloads" / "beach copy.png");
    ASSERT_TRUE(test::writeImage(home / "Pictures" / "other.png", test::greyImage(400, 300, [](int x, int) {
                                     return x * 255 / 399;
                                 })));
    // The copy must reach the minimum, or neither file would be examined.
    ASSERT_GE(test::allocated(home / "Pictures" / "beach.png"), kMinimum);

    // Uses the real hasher (no table), so both copies are decoded and hashed for real.
    const SimilarImagesScanner scanner({{home / "Pictures", home / "Downloads"}}, 10, kMinimum);
    Recorder recorder;
    const std::vector<CleanableItem> items = scanner.scan(recorder.callback());
    // Only the two copies are expected: other.png's gradient is not expected to come within 10
    // bits of the seed.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, home / "Pictures" / "beach.png");
    EXPECT_EQ(items[1].url, home / "Downloads" / "beach copy.png");
    EXPECT_EQ(items[0].detail, S::detailLargestOfGroup());
    EXPECT_EQ(items[1].detail, S::detailSimilarTo(QStringLiteral("beach.png")));
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.groupID, QStringLiteral("img-0"));
        EXPECT_FALSE(item.isSelected);
        EXPECT_EQ(item.category, ScanCategory::similarImage);
        EXPECT_EQ(item.size, test::allocated(item.url));
        EXPECT_TRUE(item.relatedURLs.empty());
    }
    EXPECT_TRUE(items[0].isGroupKeeper);
    EXPECT_FALSE(items[1].isGroupKeeper);

    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports.back().phase, S::scanDone());
    EXPECT_EQ(recorder.reports.back().itemsFound, 2);
    // The final report counts the grouped items but carries 0 bytes.
    EXPECT_EQ(recorder.reports.back().bytesFound, 0);
    EXPECT_EQ(recorder.reports.back().fractionCompleted, 1.0);
}

// Seeds only, first made group wins, groups never merge; numbering counts
// every group made, single ones included.
TEST(SimilarImagesScanner, GroupingFollowsTheFirstMatchingSeedAndNumbersEveryGroup)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, quint64>> files; // in walk order
        std::vector<std::vector<std::string>> groups;
        std::vector<std::string> groupIDs;
    };
    const quint64 a = 0;
    const quint64 b = 0xFF;             // 8 bits from a
    const quint64 c = 0xFFFF;           // 8 bits from b, 16 from a
    const quint64 at10 = 0x3FF;         // 10 bits from a
    const quint64 at11 = 0x7FF;         // 11 bits from a
    const quint64 far = 0xFFFF'FFFF'0000'0000;
    // In the "single first group" case, "lonely" takes number 0 and is dropped, so the a-b group
    // reads img-1.
    const Case cases[] = {
        {"a chain is not transitive", {{"a", a}, {"b", b}, {"c", c}}, {{"a", "b"}}, {"img-0"}},
        {"exactly the threshold joins", {{"a", a}, {"x", at10}}, {{"a", "x"}}, {"img-0"}},
        {"one bit more starts a group", {{"a", a}, {"x", at11}}, {}, {}},
        {"a single first group still takes number 0",
         {{"lonely", far}, {"a", a}, {"b", b}},
         {{"a", "b"}},
         {"img-1"}},
        {"the first made group wins over a closer later seed",
         // y is 11 from a; x is 10 from a and 1 from y, but a's group was made first.
         {{"a", a}, {"y", at11}, {"x", at10}},
         {{"a", "x"}},
         {"img-0"}},
        {"groups are never merged",
         {{"a", a}, {"f", far}, {"b", b}, {"g", far ^ 1}},
         {{"a", "b"}, {"f", "g"}},
         {"img-0", "img-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FixtureDir dir;
        HashTable table;
        // One folder per file keeps the walk order the table's order.
        std::vector<fs::path> roots;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            roots.push_back(dir / std::to_string(i));
            picture(roots.back() / (c.files[i].first + ".jpg"));
            table.hashes[c.files[i].first + ".jpg"] = c.files[i].second;
        }
        // Threshold 10, so a hash 10 bits away joins and one 11 bits away does not.
        const SimilarImagesScanner scanner(roots, 10, kMinimum, table.hasher());
        const std::vector<CleanableItem> items = scanner.scan({});
        std::vector<std::string> expected;
        std::vector<QString> expectedIDs;
        for (std::size_t g = 0; g < c.groups.size(); ++g)
            for (const std::string& name : c.groups[g]) {
                expected.push_back(name + ".jpg");
                expectedIDs.push_back(QString::fromStdString(c.groupIDs[g]));
            }
        EXPECT_EQ(names(items), expected);
        // Bounded by both sizes so that a wrong item count fails the name check above, not an
        // out-of-range read.
        for (std::size_t i = 0; i < items.size() && i < expectedIDs.size(); ++i)
            EXPECT_EQ(items[i].groupID, expectedIDs[i]);
    }
}

// The largest member stays, whatever the order of finding; equal sizes
// keep the order found; every other member names the keeper.
TEST(SimilarImagesScanner, TheLargestMemberIsTheKeeperAndMembersRunLargestFirst)
{
    test::FixtureDir dir;
    HashTable table;
    picture(dir / "1" / "small.jpg", 20'000);
    picture(dir / "2" / "same1.jpg", 60'000);
    picture(dir / "3" / "large.jpg", 200'000);
    picture(dir / "4" / "same2.jpg", 60'000);
    for (const char* name : {"small.jpg", "same1.jpg", "large.jpg", "same2.jpg"})
        table.hashes[name] = 0xABCDEF;
    // Found in the order small, same1, large, same2; expected large, then the two 60,000-byte
    // files in found order, then small.
    const SimilarImagesScanner scanner({{dir / "1", dir / "2", dir / "3", dir / "4"}}, 10, kMinimum, table.hasher());
    const std::vector<CleanableItem> items = scanner.scan({});
    EXPECT_EQ(names(items), (std::vector<std::string>{"large.jpg", "same1.jpg", "same2.jpg", "small.jpg"}));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0].isGroupKeeper);
    EXPECT_EQ(items[0].detail, S::detailLargestOfGroup());
    for (std::size_t i = 1; i < items.size(); ++i) {
        EXPECT_FALSE(items[i].isGroupKeeper);
        EXPECT_EQ(items[i].detail, S::detailSimilarTo(QStringLiteral("large.jpg")));
    }
}

// The size test reads the allocated size; hidden files, links and package
// contents are never examined; other names are never opened.
TEST(SimilarImagesScanner, OnlyLargeEnoughVisiblePicturesOutsidePackagesAreExamined)
{
    test::FixtureDir dir;
    HashTable table;
    const fs::path root = dir / "Pictures";
    picture(root / "big.jpg", 30'000);
    picture(root / "tiny.png", 100);
    picture(root / "document.pdf", 30'000);
    picture(root / ".hidden.jpg", 30'000);
    picture(root / ".cache" / "inside.jpg", 30'000);
    picture(root / "Photos Library.photoslibrary" / "originals" / "in package.jpg", 30'000);
    picture(root / "album" / "nested.JPG", 30'000);
    fs::create_symlink(root / "big.jpg", root / "link.jpg");
    // 100 bytes of content in a file that occupies at least the minimum.
    {
        test::writeFile(root / "preallocated.heic", 100);
        const int fd = ::open((root / "preallocated.heic").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Reserves kMinimum bytes while the content stays 100 bytes, so the allocated size meets
        // the minimum and the logical size does not.
        ASSERT_EQ(::posix_fallocate(fd, 0, kMinimum), 0);
        ::close(fd);
    }
    ASSERT_GE(test::allocated(root / "preallocated.heic"), kMinimum);

    const SimilarImagesScanner scanner({{root}}, 10, kMinimum, table.hasher());
    scanner.scan({});
    // Expected outcome: nested.JPG shows that subfolders are walked and extension case is ignored.
    // tiny.png, the PDF, the hidden file, the hidden folder's content, the package content and the
    // symlink are never asked about.
    EXPECT_EQ(table.asked, (std::set<std::string>{"big.jpg", "nested.JPG", "preallocated.heic"}));

    // Just under the minimum, as allocated: never examined.
    HashTable exact;
    const qint64 size = test::allocated(root / "big.jpg");
    // A minimum one byte above big.jpg's allocated size excludes the copy in album; a minimum
    // equal to it includes the copy, so the bound is inclusive.
    SimilarImagesScanner(std::vector<fs::path>{root / "album"}, 10, size + 1, exact.hasher()).scan({});
    EXPECT_TRUE(exact.asked.empty());
    SimilarImagesScanner(std::vector<fs::path>{root / "album"}, 10, size, exact.hasher()).scan({});
    EXPECT_EQ(exact.asked, (std::set<std::string>{"nested.JPG"}));
}

// Reports fall at every 50th candidate, before its hash, and count what was
// hashed before it, failures left out; nothing is reported while grouping.
TEST(SimilarImagesScanner, ProgressComesEveryFiftyCandidatesWithExactCounts)
{
    test::FixtureDir dir;
    HashTable table;
    const fs::path root = dir / "Pictures";
    std::vector<std::string> order;
    for (int i = 0; i < 130; ++i) {
        const std::string name = "p" + std::to_string(1000 + i) + ".png";
        picture(root / name);
        // i = 0, 3, ..., 129 give 44 files without a hash; the other 86 are hashable.
        if (i % 3 != 0) // every third one cannot be decoded
            table.hashes[name] = quint64(i) << 20;
        if (i % 5 == 0)
            table.slow.insert(name);
    }
    // The walk's order is the folder's listing order; learn it.
    FileSystemUtils::enumerateRegularFiles(root, false, false, nullptr, {},
                                           [&](const FileInfo& info) { order.push_back(info.url.filename()); });
    ASSERT_EQ(order.size(), 130u);

    Recorder recorder;
    SimilarImagesScanner(std::vector<fs::path>{root}, 10, kMinimum, table.hasher()).scan(recorder.callback());
    // With 130 candidates, reports fall at the 50th and 100th candidates, then the done report
    // comes; a 150th never arrives.
    ASSERT_EQ(recorder.reports.size(), 3u);
    for (int k = 0; k < 2; ++k) {
        // Zero-based indices 49 and 99, the 50th and 100th candidates in walk order.
        const std::size_t index = std::size_t(50 * (k + 1) - 1);
        qint64 hashedBefore = 0;
        // The expected count covers only candidates before the reported one that have a hash. Slow
        // files may still be hashing, so the count must not depend on finish order.
        for (std::size_t i = 0; i < index; ++i)
            hashedBefore += table.hashes.count(order[i]);
        const ScanProgress& report = recorder.reports[std::size_t(k)];
        EXPECT_EQ(report.phase, S::scanAnalyzingImages());
        EXPECT_EQ(report.itemsFound, hashedBefore);
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_EQ(report.currentPath, pathToText(root / order[index]));
        EXPECT_FALSE(report.fractionCompleted);
        EXPECT_EQ(report.blockedFolders, 0);
    }
    EXPECT_EQ(recorder.reports.back().phase, S::scanDone());

    // 49 candidates: only the final report.
    test::FixtureDir few;
    // 49 candidates never reach the 50th, so only the done report appears.
    for (int i = 0; i < 49; ++i)
        picture(few / ("q" + std::to_string(i) + ".jpg"));
    Recorder quiet;
    SimilarImagesScanner(std::vector<fs::path>{few.path()}, 10, kMinimum, table.hasher()).scan(quiet.callback());
    ASSERT_EQ(quiet.reports.size(), 1u);
    EXPECT_EQ(quiet.reports[0].phase, S::scanDone());
}

// Hashing side by side must give exactly the groups of the plain
// sequential algorithm, whatever order the hashes finish in.
TEST(SimilarImagesScanner, ParallelHashingGivesTheSequentialGroups)
{
    test::FixtureDir dir;
    HashTable table;
    // A fixed seed gives the same tree and hashes on every run.
    QRandomGenerator random(20240305);
    std::vector<std::pair<std::string, qint64>> found;
    const quint64 bases[] = {0, 0xFFFF'0000'FFFF'0000, 0x0F0F'0F0F'0F0F'0F0F, 0xAAAA'AAAA'5555'5555};
    std::vector<fs::path> roots;
    for (int folder = 0; folder < 4; ++folder)
        roots.push_back(dir / ("f" + std::to_string(folder)));
    for (int i = 0; i < 400; ++i) {
        const std::string name = "img" + std::to_string(i) + ".jpg";
        const fs::path path = roots[std::size_t(i % 4)] / name;
        // Logical sizes from 12,000 to 32,480 bytes in 4,096-byte steps, all above the minimum.
        // Repeated sizes exercise the stable order among ties.
        picture(path, 12'000 + std::size_t(random.bounded(6)) * 4096);
        if (random.bounded(8) == 0)
            table.slow.insert(name);
        if (random.bounded(10) == 0)
            continue; // undecodable
        // Each hash is one of four bases with 0 to 13 random bit flips; a bit can be flipped
        // twice, which cancels out.
        quint64 hash = bases[random.bounded(4)];
        for (int flips = int(random.bounded(14)); flips > 0; --flips)
            hash ^= quint64(1) << random.bounded(64);
        table.hashes[name] = hash;
    }
    // found is built root by root in listing order, the walk order that the sequential reference
    // needs.
    for (const fs::path& root : roots)
        FileSystemUtils::enumerateRegularFiles(root, false, false, nullptr, {}, [&](const FileInfo& info) {
            found.emplace_back(info.url.filename().string(), info.size);
        });

    const std::vector<CleanableItem> items =
        SimilarImagesScanner(roots, 10, kMinimum, table.hasher()).scan({});
    std::vector<std::string> expected;
    for (const auto& group : referenceGroups(found, table.hashes, 10))
        expected.insert(expected.end(), group.begin(), group.end());
    EXPECT_EQ(names(items), expected);
    // Guards against a trivial pass where both sides are empty.
    EXPECT_GT(items.size(), 100u);
}

TEST(SimilarImagesScanner, NoSimilarPairGivesAnEmptyResultThatReadsDone)
{
    test::FixtureDir dir;
    HashTable table;
    picture(dir / "a.jpg");
    picture(dir / "b.jpg");
    // 0 and all ones are 64 bits apart, so no group forms. The missing root causes no error.
    table.hashes = {{"a.jpg", 0}, {"b.jpg", ~quint64(0)}};
    Recorder recorder;
    EXPECT_TRUE(SimilarImagesScanner(std::vector<fs::path>{dir.path(), dir / "missing"}, 10, kMinimum,
                                     table.hasher())
                    .scan(recorder.callback())
                    .empty());
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[0].itemsFound, 0);
}

TEST(SimilarImagesScanner, CancellationEndsTheScanWithoutAFinalReport)
{
    test::FixtureDir dir;
    HashTable table;
    for (int i = 0; i < 120; ++i) {
        picture(dir / ("c" + std::to_string(i) + ".jpg"));
        table.hashes["c" + std::to_string(i) + ".jpg"] = 0;
    }
    struct Case {
        const char* what;
        int answerTrueFrom; // the n-th question and later answer true
    };
    // The "late" case expects cancellation at question 200, so a scan of these 120 files must ask
    // the query at least 200 times. No case may reach the done report.
    for (const Case& c : {Case{"from the start", 1}, Case{"while hashing", 60}, Case{"late", 200}}) {
        SCOPED_TRACE(c.what);
        // Atomic so the count stays exact if the query is asked from several threads.
        std::atomic<int> asked = 0;
        Recorder recorder;
        const SimilarImagesScanner scanner(std::vector<fs::path>{dir.path()}, 10, kMinimum, table.hasher());
        try {
            scanner.scan(recorder.callback(), [&] { return ++asked >= c.answerTrueFrom; });
            ADD_FAILURE() << "not cancelled";
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        for (const ScanProgress& report : recorder.reports)
            EXPECT_NE(report.phase, S::scanDone());
    }
}

TEST(SimilarImagesScanner, DefaultFoldersArePicturesDownloadsDesktopDocumentsThatExist)
{
    test::FixtureDir home;
    for (const char* name : {"Pictures", "Imágenes", "Desktop", "Documents", "Descargas"})
        fs::create_directories(home / name);
    const auto locate = [&](UserFolders::Kind kind) -> std::optional<fs::path> {
        switch (kind) {
        case UserFolders::Kind::pictures: return home / "Imágenes";
        case UserFolders::Kind::downloads: return home / "Descargas";
        // A located folder equal to home itself is not used, so home Desktop appears but home
        // itself does not.
        case UserFolders::Kind::desktop: return home.path(); // disabled
        case UserFolders::Kind::documents: return home / "Documentos"; // missing
        default: return std::nullopt;
        }
    };
    // Per kind, the home folder comes before the located one, and folders that do not exist are
    // dropped: home Downloads and Documentos are missing.
    EXPECT_EQ(SimilarImagesScanner::defaultRoots(home.path(), locate),
              (std::vector<fs::path>{home / "Pictures", home / "Imágenes", home / "Descargas", home / "Desktop",
                                     home / "Documents"}));

    // The accessors return the constructor's threshold and minimum unchanged.
    const SimilarImagesScanner scanner(std::nullopt, 10, kMinimum);
    EXPECT_EQ(scanner.kind(), ModuleKind::similarImages);
    EXPECT_EQ(scanner.threshold(), 10);
    EXPECT_EQ(scanner.minimumSize(), kMinimum);
}
