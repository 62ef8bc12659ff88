// The duplicate scanner on small trees made in the test: which files form a
// set and which one is kept, the boundaries of the minimum size and of the
// 4 KiB head, heads whose hashes collide, hard links, what is never compared, the progress it reports,
// and where it stops when cancelled. A larger random tree is checked against
// a plain one-file-at-a-time comparison.

#include "DravelynCore/Scanning/DuplicateScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/PathText.h"

#include "TestSupport.h"
#include "DravelynPlatform/WorkPools.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
    std::vector<ScanProgress> withPhase(const QString& phase) const
    {
        std::vector<ScanProgress> found;
        for (const ScanProgress& report : reports) {
            if (report.phase == phase)
                found.push_back(report);
        }
        return found;
    }
};

void writeBytes(const fs::path& path, const std::string& bytes)
{
    test::writeText(path, bytes);
}

// Bytes that differ from file to file: a seed makes them.
std::string patterned(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(generator());
    return bytes;
}

QDateTime year(int y)
{
    return QDateTime(QDate(y, 6, 1), QTime(12, 0), Qt::UTC);
}

void setModified(const fs::path& path, const QDateTime& modified)
{
    test::setFileTimes(path, modified, modified);
}

QString hexDigest(const std::string& bytes)
{
    return QString::fromLatin1(sha256(QByteArray::fromStdString(bytes)).toHex());
}

std::vector<CleanableItem> scan(const std::vector<fs::path>& roots, qint64 minimumSize, Recorder* recorder = nullptr,
                                const CancellationQuery& isCancelled = {})
{
    const DuplicateScanner scanner(roots, minimumSize);
    const Scanner& asScanner = scanner;
    return asScanner.scan(recorder ? recorder->callback() : ProgressCallback(), isCancelled);
}

// The sets found: for each group, its paths with the keeper first.
std::vector<std::vector<fs::path>> groupsOf(const std::vector<CleanableItem>& items)
{
    std::vector<std::vector<fs::path>> groups;
    std::map<std::pair<QString, qint64>, std::size_t> index;
    for (const CleanableItem& item : items) {
        const auto key = std::make_pair(item.groupID.value_or(QString()), item.size);
        auto [found, isNew] = index.try_emplace(key, groups.size());
        if (isNew)
            groups.emplace_back();
        groups[found->second].push_back(item.url);
    }
    return groups;
}

} // namespace

TEST(DuplicateScanner, OneSetKeepsTheOldestAndSelectsTheRest)
{
    test::FixtureDir home;
    const std::string contents = patterned(5000, 1);
    const fs::path older = home / "Documents" / "report.pdf";
    const fs::path newer = home / "Downloads" / "report (1).pdf";
    writeBytes(older, contents);
    writeBytes(newer, contents);
    setModified(older, year(2020));
    setModified(newer, year(2023));
    writeBytes(home / "Downloads" / "other.pdf", patterned(5000, 2));

    Recorder recorder;
    const std::vector<CleanableItem> items =
        scan({home / "Downloads", home / "Documents"}, 1024, &recorder);
    ASSERT_EQ(items.size(), 2u);
    const CleanableItem& keeper = items[0];
    const CleanableItem& copy = items[1];
    EXPECT_EQ(keeper.url, older);
    EXPECT_TRUE(keeper.isGroupKeeper);
    EXPECT_FALSE(keeper.isSelected);
    EXPECT_EQ(keeper.detail, S::detailOriginalKept());
    EXPECT_EQ(copy.url, newer);
    EXPECT_FALSE(copy.isGroupKeeper);
    EXPECT_TRUE(copy.isSelected);
    EXPECT_EQ(copy.detail, S::detailDuplicateOf(QStringLiteral("report.pdf")));
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::duplicate);
        EXPECT_EQ(item.groupID, hexDigest(contents));
        EXPECT_EQ(item.size, test::allocated(item.url));
        EXPECT_TRUE(item.relatedURLs.empty());
    }
    EXPECT_NE(keeper.id, copy.id);

    ASSERT_FALSE(recorder.reports.empty());
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::scanDone());
    EXPECT_EQ(last.itemsFound, 2);
    EXPECT_EQ(last.bytesFound, test::allocated(newer)); // the selected copy only
    EXPECT_EQ(last.fractionCompleted, 1.0);
    EXPECT_FALSE(last.currentPath);
    EXPECT_EQ(last.blockedFolders, 0);
}

TEST(DuplicateScanner, TheKeeperIsTheOldestThenTheFirstVisited)
{
    // Each copy lies in a root of its own, so the visiting order is the
    // order of the roots.
    // The items come oldest first, files of equal dates in visiting order.
    struct Case {
        const char* name;
        std::vector<int> years;
        std::vector<std::size_t> order;
    } cases[] = {
        {"older second", {2023, 2020}, {1, 0}},
        {"older first", {2020, 2023}, {0, 1}},
        {"equal dates", {2021, 2021}, {0, 1}},
        {"equal oldest", {2022, 2019, 2019}, {1, 2, 0}},
        {"one second apart", {2020, 2020, 2020}, {2, 0, 1}},
    };
    for (const Case& c : cases) {
        test::FixtureDir dir;
        const std::string contents = patterned(3000, 7);
        std::vector<fs::path> roots;
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < c.years.size(); ++i) {
            roots.push_back(dir / ("root" + std::to_string(i)));
            files.push_back(roots.back() / "copy.bin");
            writeBytes(files.back(), contents);
            QDateTime modified = year(c.years[i]);
            if (std::string(c.name) == "one second apart" && i == 2)
                modified = modified.addSecs(-1);
            setModified(files.back(), modified);
        }
        const std::vector<CleanableItem> items = scan(roots, 1024);
        ASSERT_EQ(items.size(), files.size()) << c.name;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].url, files[c.order[i]]) << c.name << " " << i;
            EXPECT_EQ(items[i].isGroupKeeper, i == 0) << c.name;
            EXPECT_EQ(items[i].isSelected, i != 0) << c.name;
            const QString detail = i == 0 ? S::detailOriginalKept() : S::detailDuplicateOf(QStringLiteral("copy.bin"));
            EXPECT_EQ(items[i].detail, detail) << c.name;
        }
    }
}

TEST(DuplicateScanner, HardLinksCountAsOneFile)
{
    test::FixtureDir dir;
    const std::string contents = patterned(4000, 3);

    // Three paths, two of them links to one file: the second link is
    // dropped, the two files remain a set.
    writeBytes(dir / "a" / "first", contents);
    fs::create_directories(dir / "b");
    fs::create_hard_link(dir / "a" / "first", dir / "b" / "link");
    writeBytes(dir / "c" / "copy", contents);
    setModified(dir / "a" / "first", year(2021));
    setModified(dir / "c" / "copy", year(2022));
    const std::vector<CleanableItem> items = scan({dir / "a", dir / "b", dir / "c"}, 1024);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].url, dir / "a" / "first");
    EXPECT_EQ(items[1].url, dir / "c" / "copy");

    // Two links to one file and nothing else: no set.
    test::FixtureDir alone;
    writeBytes(alone / "a" / "file", contents);
    fs::create_directories(alone / "b");
    fs::create_hard_link(alone / "a" / "file", alone / "b" / "again");
    EXPECT_TRUE(scan({alone / "a", alone / "b"}, 1024).empty());
}

TEST(DuplicateScanner, AFileWithSeveralNamesIsReadOnceThroughItsFirstName)
{
    // Files with several names (hard links), of 3,000 bytes (the head is the
    // whole file) and of 20,000 (read whole after the head), mixed with
    // copies, look-alikes and a hidden name: the sets hold the first name
    // visited of each file, keeper first; a file is read once whatever its
    // number of names, and names of one file alone are not read at all.
    struct Entry {
        int contents; // entries with the same number hold the same bytes...
        bool changedEnd = false; // ...but for the last byte
        int linkTo = -1; // another name of that entry
        bool hidden = false;
    };
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<Entry> entries; // each in a searched folder of its own, searched in this order
        std::vector<std::vector<int>> sets; // entries, keeper first
        int headsRead;
    } cases[] = {
        {"two names of a small file", 3000, {{1}, {1, false, 0}}, {}, 0},
        {"two names of a large file", 20000, {{1}, {1, false, 0}}, {}, 0},
        {"two names and a look-alike", 20000, {{1}, {1, false, 0}, {1, true}}, {}, 2},
        {"three names of a small file and a copy", 3000, {{1}, {1, false, 0}, {1}, {1, false, 0}}, {{0, 2}}, 2},
        {"three names of a large file and a copy", 20000, {{1}, {1, false, 0}, {1}, {1, false, 0}}, {{0, 2}}, 2},
        {"two files of two names each", 20000, {{1}, {1, false, 0}, {1}, {1, false, 2}}, {{0, 2}}, 2},
        {"ten names of a file and a copy", 20000,
         {{1}, {1, false, 0}, {1, false, 0}, {1, false, 0}, {1, false, 0}, {1, false, 0}, {1, false, 0},
          {1, false, 0}, {1, false, 0}, {1, false, 0}, {1}},
         {{0, 10}},
         2},
        {"nine copies, three with a second name", 20000,
         {{1}, {1}, {1, false, 1}, {1}, {1}, {1, false, 4}, {1}, {1}, {1}, {1, false, 8}, {1}, {1}},
         {{0, 1, 3, 4, 6, 7, 8, 10, 11}},
         9},
        {"a hidden name and a copy", 3000, {{1}, {1, false, 0, true}, {1}}, {{0, 2}}, 2},
        {"a small file of two names among others of its length", 3000, {{1}, {2}, {1, false, 0}, {3}, {2}},
         {{1, 4}},
         4},
    };
    for (const Case& c : cases) {
        test::FixtureDir dir;
        std::vector<fs::path> roots;
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& entry = c.entries[i];
            roots.push_back(dir / ("r" + std::to_string(i)));
            files.push_back(roots.back() / (entry.hidden ? ".file" : "file"));
            fs::create_directories(roots.back());
            if (entry.linkTo >= 0) {
                fs::create_hard_link(files[std::size_t(entry.linkTo)], files.back());
                continue;
            }
            std::string contents = patterned(c.size, unsigned(entry.contents));
            if (entry.changedEnd)
                contents.back() = char(contents.back() ^ 1);
            writeBytes(files.back(), contents);
            setModified(files.back(), year(2000 + int(i))); // the first entry of a set is the oldest
        }
        std::atomic<int> heads{0};
        const DuplicateScanner scanner(roots, 1024, [&heads](std::string_view head) {
            ++heads;
            return fastHash128(head);
        });
        const Scanner& asScanner = scanner;
        std::vector<std::vector<fs::path>> expected;
        for (const std::vector<int>& set : c.sets) {
            expected.emplace_back();
            for (int entry : set)
                expected.back().push_back(files[std::size_t(entry)]);
        }
        EXPECT_EQ(groupsOf(asScanner.scan({}, {})), expected) << c.name;
        EXPECT_EQ(heads.load(), c.headsRead) << c.name;
    }
}

TEST(DuplicateScanner, HeadBoundary)
{
    // Two files of one length: the same bytes, or one byte changed at the
    // given place. Lengths and places around the 4 KiB head, where the head
    // hash stops and where the head alone stands for the whole file, and
    // around 8 KiB.
    static_assert(DuplicateScanner::headBytes == 4096);
    struct Case {
        std::size_t length;
        std::optional<std::size_t> changedAt;
        bool aSet;
    } cases[] = {
        {4095, std::nullopt, true},  {4095, 4094, false},         {4096, std::nullopt, true}, {4096, 4095, false},
        {4096, 0, false},            {4097, std::nullopt, true},  {4097, 4096, false},        {4097, 4095, false},
        {8191, std::nullopt, true},  {8191, 8190, false},         {8192, 8191, false},        {8193, 8192, false},
        {8193, 4096, false},         {20000, std::nullopt, true}, {20000, 4096, false},       {20000, 19999, false},
        {1048577, 1048576, false},   {1048577, std::nullopt, true},
    };
    for (const Case& c : cases) {
        test::FixtureDir dir;
        const std::string contents = patterned(c.length, unsigned(c.length));
        std::string other = contents;
        if (c.changedAt)
            other[*c.changedAt] = char(other[*c.changedAt] ^ 0x5a);
        writeBytes(dir / "one" / "file", contents);
        writeBytes(dir / "two" / "file", other);
        const std::vector<CleanableItem> items = scan({dir / "one", dir / "two"}, 1024);
        EXPECT_EQ(items.size(), c.aSet ? 2u : 0u) << c.length << " changed at " << c.changedAt.value_or(-1);
        if (c.aSet && items.size() == 2) {
            EXPECT_EQ(items[0].groupID, hexDigest(contents)) << c.length;
            EXPECT_EQ(items[1].groupID, hexDigest(contents)) << c.length;
        }
    }
}

TEST(DuplicateScanner, HeadsWhoseHashesCollideAreStillSplitByTheirContents)
{
    // Files of one length that differ within the head, after it, or not at
    // all, and files shorter than the head. With a head hash that gives every
    // head the same value, the sets are still exactly the files with the
    // same bytes; with one that never repeats, no set is found, since the
    // hash is what lets files go on to be compared whole.
    test::FixtureDir dir;
    const std::string big = patterned(30000, 5);
    std::string differsInHead = big;
    differsInHead[100] = char(differsInHead[100] ^ 1);
    std::string differsAfterHead = big;
    differsAfterHead[20000] = char(differsAfterHead[20000] ^ 1);
    const std::string tiny = patterned(3000, 6);
    std::string otherTiny = tiny;
    otherTiny[2999] = char(otherTiny[2999] ^ 1);
    const std::pair<const char*, const std::string*> files[] = {
        {"a/big", &big},       {"b/big", &big},       {"c/head", &differsInHead}, {"d/after", &differsAfterHead},
        {"e/tiny", &tiny},     {"f/tiny", &tiny},     {"g/tiny", &otherTiny},
    };
    std::vector<fs::path> roots;
    for (const auto& [name, contents] : files) {
        writeBytes(dir / name, *contents);
        roots.push_back((dir / name).parent_path());
    }
    const std::set<std::vector<fs::path>> expected = {
        {dir / "a/big", dir / "b/big"},
        {dir / "e/tiny", dir / "f/tiny"},
    };
    const auto setsOf = [](const std::vector<CleanableItem>& items) {
        const std::vector<std::vector<fs::path>> groups = groupsOf(items);
        return std::set<std::vector<fs::path>>(groups.begin(), groups.end());
    };

    const std::vector<CleanableItem> ordinary = scan(roots, 1024);
    EXPECT_EQ(setsOf(ordinary), expected);

    std::atomic<int> hashed{0};
    const DuplicateScanner colliding(roots, 1024, [&](std::string_view) {
        ++hashed;
        return Hash128{};
    });
    const std::vector<CleanableItem> collided = static_cast<const Scanner&>(colliding).scan(ProgressCallback(), {});
    EXPECT_EQ(hashed.load(), 7);
    EXPECT_EQ(setsOf(collided), expected);
    ASSERT_EQ(collided.size(), ordinary.size());
    for (std::size_t i = 0; i < collided.size(); ++i) {
        EXPECT_EQ(collided[i].url, ordinary[i].url);
        EXPECT_EQ(collided[i].groupID, ordinary[i].groupID);
    }
    for (const CleanableItem& item : collided)
        EXPECT_EQ(item.groupID, hexDigest(item.url.filename() == "big" ? big : tiny)) << item.url;

    std::atomic<unsigned> next{0};
    const DuplicateScanner neverEqual(roots, 1024, [&](std::string_view) {
        Hash128 hash{};
        const unsigned value = next++;
        std::memcpy(hash.data(), &value, sizeof value);
        return hash;
    });
    EXPECT_TRUE(static_cast<const Scanner&>(neverEqual).scan(ProgressCallback(), {}).empty());
}

TEST(DuplicateScanner, SeveralCopiesOfSeveralContentsInOneBucket)
{
    // Files of one length and head whose ends differ: each content forms its
    // own set, and a file matching no other is left alone.
    test::FixtureDir dir;
    const std::string base = patterned(30000, 11);
    std::map<char, std::vector<fs::path>> byEnd;
    const std::string ends = "AABBBCAD"; // C and D are alone
    for (std::size_t i = 0; i < ends.size(); ++i) {
        std::string contents = base;
        contents.back() = ends[i];
        const fs::path file = dir / ("root" + std::to_string(i)) / "f";
        writeBytes(file, contents);
        byEnd[ends[i]].push_back(file);
    }
    std::vector<fs::path> roots;
    for (std::size_t i = 0; i < ends.size(); ++i)
        roots.push_back(dir / ("root" + std::to_string(i)));
    const std::vector<std::vector<fs::path>> groups = groupsOf(scan(roots, 1024));
    const std::set<std::vector<fs::path>> found(groups.begin(), groups.end());
    EXPECT_EQ(found, (std::set<std::vector<fs::path>>{byEnd['A'], byEnd['B']}));

    // More copies than are read side by side: the same answer.
    test::FixtureDir many;
    std::vector<fs::path> manyRoots;
    std::vector<fs::path> expectedA, expectedB;
    for (int i = 0; i < 20; ++i) {
        std::string contents = base;
        contents.back() = i % 3 == 2 ? char('a' + i) : (i % 3 == 0 ? 'A' : 'B');
        manyRoots.push_back(many / ("root" + std::to_string(i)));
        writeBytes(manyRoots.back() / "f", contents);
        if (i % 3 == 0)
            expectedA.push_back(manyRoots.back() / "f");
        else if (i % 3 == 1)
            expectedB.push_back(manyRoots.back() / "f");
    }
    const std::vector<std::vector<fs::path>> manyGroups = groupsOf(scan(manyRoots, 1024));
    EXPECT_EQ(std::set<std::vector<fs::path>>(manyGroups.begin(), manyGroups.end()),
              (std::set<std::vector<fs::path>>{expectedA, expectedB}));
}

TEST(DuplicateScanner, EqualContentsOfDifferentAllocationAreNeverCompared)
{
    // Four copies; two of them occupy more blocks (allocated beyond their
    // end). Buckets are by allocated size: two sets with the same digest.
    test::FixtureDir dir;
    const std::string contents = patterned(5000, 5);
    std::vector<fs::path> roots;
    for (int i = 0; i < 4; ++i) {
        roots.push_back(dir / ("root" + std::to_string(i)));
        const fs::path file = roots.back() / "copy";
        writeBytes(file, contents);
        setModified(file, year(2020));
        if (i >= 2) {
            const int fd = ::open(file.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 65536), 0);
            ::close(fd);
            setModified(file, year(2020));
        }
    }
    ASSERT_NE(test::allocated(roots[0] / "copy"), test::allocated(roots[2] / "copy"));
    const std::vector<CleanableItem> items = scan(roots, 1024);
    ASSERT_EQ(items.size(), 4u);
    // Largest first: the set of the larger allocation comes first.
    EXPECT_EQ(items[0].url, roots[2] / "copy");
    EXPECT_EQ(items[1].url, roots[3] / "copy");
    EXPECT_EQ(items[2].url, roots[0] / "copy");
    EXPECT_EQ(items[3].url, roots[1] / "copy");
    EXPECT_TRUE(items[0].isGroupKeeper);
    EXPECT_TRUE(items[2].isGroupKeeper);
    for (const CleanableItem& item : items)
        EXPECT_EQ(item.groupID, hexDigest(contents));
    EXPECT_EQ(items[0].size, test::allocated(roots[2] / "copy"));
    EXPECT_EQ(items[2].size, test::allocated(roots[0] / "copy"));
}

TEST(DuplicateScanner, TheMinimumAppliesToTheAllocatedSize)
{
    test::FixtureDir dir;
    // A 10-byte file takes a whole block; an empty one takes none.
    writeBytes(dir / "a" / "tiny", "0123456789");
    writeBytes(dir / "b" / "tiny", "0123456789");
    writeBytes(dir / "a" / "empty", "");
    writeBytes(dir / "b" / "empty", "");
    const qint64 block = test::allocated(dir / "a" / "tiny");
    ASSERT_GT(block, 0);
    ASSERT_EQ(test::allocated(dir / "a" / "empty"), 0);

    struct Case {
        qint64 minimum;
        std::size_t items;
    } cases[] = {{1024, 2}, {block - 1, 2}, {block, 2}, {block + 1, 0}, {0, 4}};
    for (const Case& c : cases) {
        const std::vector<CleanableItem> items = scan({dir / "a", dir / "b"}, c.minimum);
        EXPECT_EQ(items.size(), c.items) << c.minimum;
    }
}

TEST(DuplicateScanner, HiddenFilesAndPackageContentsAreNeverCompared)
{
    test::FixtureDir dir;
    const std::string contents = patterned(6000, 9);
    writeBytes(dir / "root" / "visible", contents);
    writeBytes(dir / "root" / ".hidden", contents);
    writeBytes(dir / "root" / ".cache" / "inside", contents);
    writeBytes(dir / "root" / "Tool.app" / "Contents" / "Resources" / "data", contents);
    writeBytes(dir / "root" / "Library.photoslibrary" / "original", contents);
    EXPECT_TRUE(scan({dir / "root"}, 1024).empty());

    writeBytes(dir / "root" / "folder" / "visible copy", contents);
    const std::vector<CleanableItem> items = scan({dir / "root"}, 1024);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::set<fs::path>({items[0].url, items[1].url}),
              std::set<fs::path>({dir / "root" / "visible", dir / "root" / "folder" / "visible copy"}));
}

TEST(DuplicateScanner, AFileThatCannotBeReadIsLeftOut)
{
    // The first root holds 500 files to index, among them one copy of a
    // pair; by the 500th indexing report the copy is gone, so it cannot be
    // opened when compared: nothing is reported, no folder counts as refused.
    test::FixtureDir dir;
    const std::string contents = patterned(5000, 13);
    writeBytes(dir / "first" / "victim", contents);
    for (int i = 0; i < 499; ++i)
        writeBytes(dir / "first" / ("filler" + std::to_string(i)), std::string(std::size_t(100 + i), 'f'));
    writeBytes(dir / "second" / "survivor", contents);

    Recorder recorder;
    const DuplicateScanner scanner({{dir / "first", dir / "second"}}, 1024);
    const std::vector<CleanableItem> items = scanner.scan([&](const ScanProgress& report) {
        recorder.reports.push_back(report);
        if (report.phase == S::scanIndexingFiles() && report.itemsFound == 500)
            fs::remove(dir / "first" / "victim");
    });
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(recorder.withPhase(S::scanIndexingFiles()).size(), 1u);
    EXPECT_EQ(recorder.reports.back().phase, S::scanDone());
    EXPECT_EQ(recorder.reports.back().blockedFolders, 0);
}

TEST(DuplicateScanner, IndexingReportsEvery500FilesAtOrAboveTheMinimum)
{
    test::FixtureDir dir;
    std::set<QString> paths;
    for (int i = 0; i < 1499; ++i) {
        const fs::path file = dir / "root" / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i));
        writeBytes(file, std::to_string(i)); // one block each
        paths.insert(pathToText(file));
    }
    for (int i = 0; i < 300; ++i)
        writeBytes(dir / "root" / ("empty" + std::to_string(i)), ""); // below the minimum

    Recorder recorder;
    const std::vector<CleanableItem> items = scan({dir / "root"}, 1024, &recorder);
    EXPECT_TRUE(items.empty());
    const std::vector<ScanProgress> indexing = recorder.withPhase(S::scanIndexingFiles());
    ASSERT_EQ(indexing.size(), 2u);
    EXPECT_EQ(indexing[0].itemsFound, 500);
    EXPECT_EQ(indexing[1].itemsFound, 1000);
    for (const ScanProgress& report : indexing) {
        EXPECT_EQ(report.bytesFound, 0);
        ASSERT_TRUE(report.currentPath);
        EXPECT_TRUE(paths.count(*report.currentPath)) << report.currentPath->toStdString();
        EXPECT_FALSE(report.fractionCompleted);
        EXPECT_EQ(report.blockedFolders, 0);
    }
    // Every file took one block: one bucket, compared once.
    const std::vector<ScanProgress> comparing = recorder.withPhase(S::scanComparingContents());
    ASSERT_EQ(comparing.size(), 1u);
    EXPECT_EQ(comparing[0].fractionCompleted, 1.0);
}

TEST(DuplicateScanner, ComparingReportsEachBucketWithTheItemsMadeBeforeIt)
{
    // Three sizes, each with a pair of copies, met in the order of the
    // roots; a fourth size has a single file and is not compared.
    test::FixtureDir dir;
    const std::size_t sizes[] = {5000, 13000, 21000};
    std::vector<fs::path> roots;
    for (std::size_t i = 0; i < 3; ++i) {
        roots.push_back(dir / ("root" + std::to_string(i)));
        const std::string contents = patterned(sizes[i], unsigned(i));
        writeBytes(roots.back() / "one", contents);
        writeBytes(roots.back() / "two", contents);
    }
    roots.push_back(dir / "single");
    writeBytes(roots.back() / "alone", patterned(40000, 99));

    Recorder recorder;
    const std::vector<CleanableItem> items = scan(roots, 1024, &recorder);
    ASSERT_EQ(items.size(), 6u);
    const std::vector<ScanProgress> comparing = recorder.withPhase(S::scanComparingContents());
    ASSERT_EQ(comparing.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(*comparing[i].fractionCompleted, double(i + 1) / 3.0);
        EXPECT_EQ(comparing[i].itemsFound, qint64(2 * i));
        EXPECT_EQ(comparing[i].bytesFound, 0);
        EXPECT_FALSE(comparing[i].currentPath);
    }
    // Largest first, each set keeper first.
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_GE(items[i - 1].size, items[i].size);
    EXPECT_EQ(recorder.reports.back().itemsFound, 6);
    qint64 selected = 0;
    for (const CleanableItem& item : items) {
        if (item.isSelected)
            selected += item.size;
    }
    EXPECT_EQ(recorder.reports.back().bytesFound, selected);
}

TEST(DuplicateScanner, NoRootsMeansNothingFound)
{
    Recorder recorder;
    EXPECT_TRUE(scan({}, 1024, &recorder).empty());
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[0].itemsFound, 0);
    EXPECT_EQ(recorder.reports[0].bytesFound, 0);
}

TEST(DuplicateScanner, DefaultRootsFollowTheDesktopsFolders)
{
    using Kind = UserFolders::Kind;
    test::FixtureDir home;
    for (const char* name : {"Downloads", "Descargas", "Documents", "Pictures", "Music"})
        fs::create_directories(home / name);
    // A localised Downloads, a Documents that is the home one, a disabled
    // Pictures (the home folder itself) and a Music that does not exist.
    const UserFolders::Locator locate = [&](Kind kind) -> std::optional<fs::path> {
        switch (kind) {
        case Kind::downloads: return home / "Descargas";
        case Kind::documents: return home / "Documents";
        case Kind::pictures: return home.path();
        case Kind::music: return home / "Música";
        default: return std::nullopt;
        }
    };
    EXPECT_EQ(DuplicateScanner::defaultRoots(home.path(), locate),
              (std::vector<fs::path>{home / "Downloads", home / "Descargas", home / "Documents", home / "Pictures",
                                     home / "Music"}));
}

TEST(DuplicateScanner, CancelledFromTheStart)
{
    test::FixtureDir dir;
    writeBytes(dir / "a" / "f", patterned(3000, 1));
    writeBytes(dir / "b" / "f", patterned(3000, 1));
    Recorder recorder;
    try {
        scan({dir / "a", dir / "b"}, 1024, &recorder, [] { return true; });
        ADD_FAILURE() << "no error";
    } catch (const ScanError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(DuplicateScanner, StopIsSeenBetweenTheHeadsOfALargeBucket)
{
    // Many files of one length with different heads: no whole digest is
    // ever needed, so only the checks before each head digest can see a
    // Stop that comes once the bucket is being compared.
    test::FixtureDir dir;
    for (int i = 0; i < 64; ++i)
        writeBytes(dir / "root" / ("f" + std::to_string(i)), patterned(3000, unsigned(1000 + i)));

    for (int answerTrueAt : {1, 2, 40}) {
        std::atomic<bool> comparing{false};
        std::atomic<int> askedSince{0};
        Recorder recorder;
        const CancellationQuery query = [&] {
            if (!comparing.load())
                return false;
            return ++askedSince >= answerTrueAt;
        };
        const DuplicateScanner scanner({{dir / "root"}}, 1024);
        try {
            scanner.scan(
                [&](const ScanProgress& report) {
                    recorder.reports.push_back(report);
                    if (report.phase == S::scanComparingContents())
                        comparing = true;
                },
                query);
            ADD_FAILURE() << "not cancelled at question " << answerTrueAt;
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        // No final report, and the stop came before the heads were gone
        // through.
        EXPECT_NE(recorder.reports.back().phase, S::scanDone());
        EXPECT_EQ(askedSince.load(), answerTrueAt);
    }
}

TEST(DuplicateScanner, StopWhileReadingWholeFiles)
{
    // Files of one length that agree for a long way and differ at the end:
    // they are read whole, and reading them is most of the scan's questions.
    // A Stop half-way ends the scan at once, with no items and no final
    // report.
    test::FixtureDir dir;
    std::vector<fs::path> roots;
    for (int i = 0; i < 6; ++i) {
        roots.push_back(dir / ("root" + std::to_string(i)));
        std::string contents = patterned(3 * 1048576, 77);
        contents.back() = char(i);
        writeBytes(roots.back() / "large", contents);
    }
    std::atomic<int> asked{0};
    EXPECT_TRUE(scan(roots, 1024, nullptr, [&] {
                    ++asked;
                    return false;
                }).empty());
    const int half = asked.load() / 2;
    ASSERT_GT(half, 30);

    asked = 0;
    Recorder recorder;
    try {
        scan(roots, 1024, &recorder, [&] { return ++asked >= half; });
        ADD_FAILURE() << "no error";
    } catch (const ScanError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    EXPECT_LE(asked.load(), half + 2);
    for (const ScanProgress& report : recorder.reports)
        EXPECT_NE(report.phase, S::scanDone());
}

TEST(DuplicateScanner, RunsOnAPoolOfOneThread)
{
    // The scan waits for digests computed on the pool while it occupies a
    // pool thread itself: with a single thread it must do the work alone.
    test::FixtureDir dir;
    for (int i = 0; i < 40; ++i) {
        const std::string contents = patterned(std::size_t(2000 + 700 * (i % 10)), unsigned(i % 10));
        writeBytes(dir / ("root" + std::to_string(i % 4)) / ("f" + std::to_string(i)), contents);
    }
    std::vector<fs::path> roots;
    for (int i = 0; i < 4; ++i)
        roots.push_back(dir / ("root" + std::to_string(i)));
    const std::vector<CleanableItem> expected = scan(roots, 1024);
    ASSERT_EQ(expected.size(), 40u);

    QThreadPool* pool = &computePool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    const auto scanner = std::make_shared<DuplicateScanner>(roots, 1024);
    ScanOutcome outcome = runScan(scanner, {}, {}).result();
    pool->setMaxThreadCount(threads);
    ASSERT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(outcome));
    const auto& items = std::get<std::vector<CleanableItem>>(outcome);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].url, expected[i].url);
        EXPECT_EQ(items[i].isGroupKeeper, expected[i].isGroupKeeper);
    }
}

TEST(DuplicateScanner, AgreesWithAOneFileAtATimeComparison)
{
    // A random tree: copies in groups of 2 to 5 (some as hard links), files
    // that share a length and a head but not their ends, files of one length
    // with other heads, sizes on both sides of 4 and 8 KiB, dates with ties.
    test::FixtureDir dir;
    std::mt19937 generator(2024);
    auto below = [&](unsigned n) { return unsigned(generator() % n); };
    std::vector<fs::path> roots = {dir / "r0", dir / "r1", dir / "r2"};
    std::vector<fs::path> folders;
    for (const fs::path& root : roots) {
        for (int i = 0; i < 4; ++i) {
            folders.push_back(root / ("d" + std::to_string(i)));
            fs::create_directories(folders.back());
        }
    }
    int made = 0;
    auto place = [&](const std::string& contents) {
        const fs::path file = folders[below(unsigned(folders.size()))] / ("f" + std::to_string(made++));
        writeBytes(file, contents);
        setModified(file, year(2015 + int(below(3))));
        return file;
    };
    const std::size_t lengths[] = {1500, 4096, 8191, 8192, 8193, 9000, 70000, 300000};
    for (int unit = 0; unit < 120; ++unit) {
        const std::size_t length = lengths[below(8)];
        const std::string contents = patterned(length, unsigned(unit));
        switch (below(4)) {
        case 0: { // copies
            const unsigned copies = 2 + below(4);
            for (unsigned c = 0; c < copies; ++c)
                place(contents);
            break;
        }
        case 1: { // same head, different end
            std::string other = contents;
            other.back() = char(other.back() ^ 1);
            place(contents);
            place(other);
            break;
        }
        case 2: { // a copy and a hard link
            const fs::path file = place(contents);
            place(contents);
            fs::create_hard_link(file, folders[below(unsigned(folders.size()))] / ("link" + std::to_string(made++)));
            break;
        }
        default:
            place(contents);
        }
    }

    // The plain comparison: bucket by allocated size in visiting order,
    // group by the whole contents, drop second links, keep the oldest.
    std::vector<FileInfo> visited;
    for (const fs::path& root : roots)
        FileSystemUtils::enumerateRegularFiles(root, false, false, nullptr, {},
                                               [&](const FileInfo& info) { visited.push_back(info); });
    std::map<qint64, std::vector<FileInfo>> buckets;
    for (const FileInfo& info : visited) {
        if (info.size >= 1024)
            buckets[info.size].push_back(info);
    }
    // In the list, larger sets come first; within one size, the files that
    // agree in length and head (the first 4 KiB) go together in the order of
    // their first file, and the sets of one head in the order of theirs.
    const auto inOrderOfFirst = [](const std::vector<FileInfo>& files, const auto& keyOf) {
        std::vector<std::pair<std::string, std::vector<FileInfo>>> parts;
        for (const FileInfo& info : files) {
            const std::string key = keyOf(info);
            auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& part) { return part.first == key; });
            if (same == parts.end())
                parts.push_back({key, {info}});
            else
                same->second.push_back(info);
        }
        return parts;
    };
    std::set<std::vector<fs::path>> expected;
    std::vector<std::vector<fs::path>> expectedInOrder;
    for (auto bucket = buckets.rbegin(); bucket != buckets.rend(); ++bucket) {
        std::vector<std::pair<std::string, std::vector<FileInfo>>> byContents;
        const auto headOf = [](const FileInfo& info) {
            const std::string contents = test::readBytes(info.url);
            return std::to_string(contents.size()) + ":"
                + contents.substr(0, std::size_t(DuplicateScanner::headBytes));
        };
        for (const auto& [head, sameHead] : inOrderOfFirst(bucket->second, headOf)) {
            for (auto& part : inOrderOfFirst(sameHead, [](const FileInfo& info) { return test::readBytes(info.url); }))
                byContents.push_back(std::move(part));
        }
        for (auto& [contents, group] : byContents) {
            std::vector<FileInfo> kept;
            std::set<std::pair<dev_t, ino_t>> seen;
            for (const FileInfo& info : group) {
                struct stat st;
                ASSERT_EQ(::lstat(info.url.c_str(), &st), 0);
                if (seen.emplace(st.st_dev, st.st_ino).second)
                    kept.push_back(info);
            }
            if (kept.size() < 2)
                continue;
            std::stable_sort(kept.begin(), kept.end(),
                             [](const FileInfo& a, const FileInfo& b) { return *a.modified < *b.modified; });
            std::vector<fs::path> paths;
            for (const FileInfo& info : kept)
                paths.push_back(info.url);
            expected.insert(paths);
            expectedInOrder.push_back(paths);
        }
    }
    ASSERT_GT(expected.size(), 20u);

    const std::vector<std::vector<fs::path>> groups = groupsOf(scan(roots, 1024));
    EXPECT_EQ(std::set<std::vector<fs::path>>(groups.begin(), groups.end()), expected);
    EXPECT_EQ(groups, expectedInOrder);
}
