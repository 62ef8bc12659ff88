// Listing, walking and measuring trees: names, links, options, and the
// parallel measurement against the sequential walk.

#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/TaskGroup.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::allocated;

namespace {

// A tree with enough folders for the work to spread: width^depth folders,
// each with a few files of different sizes, plus hidden entries, a package
// and links that must not be followed.
void makeWideTree(const fs::path& root, int width, int depth, int& counter)
{
    fs::create_directories(root);
    // Each folder gets three files, f0 to f2, sized (counter * 977) % 9000 + 1, so sizes run from
    // 1 to 9000 and are never zero: counter 0 gives 1 byte, 1 gives 978, 10 gives 9770 % 9000 + 1
    // = 771. The counter is passed by reference through the recursion, so it keeps climbing across
    // the whole tree and the sizes vary from folder to folder.
    for (int f = 0; f < 3; ++f)
        test::writeFile(root / ("f" + std::to_string(f)), std::size_t((counter++ * 977) % 9000 + 1));
    // Folders at depth 0 hold only files. With width 4 and depth 3 the tree has 1 + 4 + 16 + 64 =
    // 85 folders and 255 files.
    if (depth == 0)
        return;
    for (int i = 0; i < width; ++i)
        makeWideTree(root / ("d" + std::to_string(i)), width, depth - 1, counter);
}

} // namespace

// These cases expect a leading dot to make a name hidden, and a package suffix to count only when
// it ends the name, whatever its case. ".Hidden.app" is both, "archive.app.zip" and a bare "app"
// are neither, and "" is neither.
TEST(FileNames, HiddenAndPackageAreDecidedByName)
{
    struct Case {
        const char* name;
        bool hidden;
        bool package;
    } cases[] = {
        {".git", true, false},       {"visible", false, false},   {"Safari.app", false, true},
        {"Thing.APP", false, true},  {"Kit.framework", false, true}, {"notes.rtfd", false, true},
        {".Hidden.app", true, true}, {"app", false, false},       {"archive.app.zip", false, false},
        {"trailing.", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isHiddenName(c.name), c.hidden) << c.name;
        EXPECT_EQ(isPackageName(c.name), c.package) << c.name;
    }
}

TEST(ListDirectory, ReportsKindsWithoutFollowingLinks)
{
    test::FixtureDir dir;
    test::writeFile(dir / "file", 10);
    test::writeFile(dir / ".hidden", 10);
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "folderLink");
    fs::create_symlink(dir / "file", dir / "fileLink");

    const DirectoryListing all = listDirectory(dir.path(), {true, true});
    EXPECT_EQ(all.error, 0);
    std::set<std::pair<std::string, FileKind>> seen;
    for (const DirectoryEntry& entry : all.entries) {
        seen.insert({entry.name, entry.kind});
        // Facts come only with regular files; folders and links never get them, even when facts
        // are asked for.
        EXPECT_EQ(entry.facts.has_value(), entry.kind == FileKind::regular) << entry.name;
    }
    const std::set<std::pair<std::string, FileKind>> expected = {
        {"file", FileKind::regular},          {".hidden", FileKind::regular},
        {"folder", FileKind::directory},      {"folderLink", FileKind::symlink},
        {"fileLink", FileKind::symlink},
    };
    EXPECT_EQ(seen, expected);

    const DirectoryListing visible = listDirectory(dir.path(), {false, false});
    for (const DirectoryEntry& entry : visible.entries) {
        EXPECT_NE(entry.name, ".hidden");
        EXPECT_FALSE(entry.facts.has_value());
    }
    // Four entries remain: file, folder, folderLink and fileLink, since .hidden is dropped.
    EXPECT_EQ(visible.entries.size(), 4u);

    // A link to a folder is not listed through.
    EXPECT_NE(listDirectory(dir / "folderLink").error, 0);
    // A missing folder reports ENOENT, and the listing does not count it as refused.
    EXPECT_EQ(listDirectory(dir / "missing").error, ENOENT);
    EXPECT_FALSE(listDirectory(dir / "missing").isRefused());
}

TEST(ListDirectory, AFolderLargerThanOneReadIsListedWholeInTheSystemsOrder)
{
    // Long names make the folder's records span many reads; the listing
    // holds every entry once, in the order the system's own directory
    // stream gives them, whichever listing is used.
    test::FixtureDir dir;
    // Each name is 180 copies of one letter plus the index, which keeps all 2500 distinct. Names
    // are about 181 to 184 bytes long, and the index taken modulo 3 gives files of 0, 1 or 2
    // bytes.
    for (int i = 0; i < 2500; ++i)
        test::writeFile(dir / (std::string(180, char('a' + i % 26)) + std::to_string(i)), std::size_t(i % 3));
    fs::create_directory(dir / "sub");
    std::vector<std::string> expected;
    // The expected order comes from std::filesystem's directory iterator, so both listings must
    // keep the stream's order rather than sort.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        expected.push_back(entry.path().filename().string());

    const DirectoryListing fresh = listDirectory(dir.path(), {true, true});
    // This overload fills the caller's ReusableListing in place; names are then read by index
    // instead of from an entries vector.
    ReusableListing reused;
    listDirectory(dir.path(), {true, true}, reused);
    std::vector<std::string> freshNames, reusedNames;
    for (const DirectoryEntry& entry : fresh.entries)
        freshNames.push_back(entry.name);
    for (std::size_t i = 0; i < reused.size(); ++i)
        reusedNames.push_back(std::string(reused.name(i)));
    EXPECT_EQ(fresh.error, 0);
    EXPECT_EQ(freshNames, expected);
    EXPECT_EQ(reusedNames, expected);
}

TEST(ListDirectory, TheFolderIdentityIsReadWhenAskedOrNeeded)
{
    test::FixtureDir dir;
    fs::create_directory(dir / "folder");
    // Zero-initialised so the test can read st_dev and st_ino after stat succeeds.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "folder").c_str(), &st), 0);
    // device + 1 is only needed to differ from the folder's device, so a listing restricted to it
    // fails with EXDEV.
    const std::uint64_t device = st.st_dev, inode = st.st_ino, elsewhere = device + 1;

    struct Case {
        ListingOptions options;
        int error;
        bool identity;
    } cases[] = {
        {{true, false}, 0, true}, // asked by default
        {{true, false, std::nullopt, false}, 0, false},
        // Staying on one device needs the identity, asked or not.
        {{true, false, device, false}, 0, true},
        {{true, false, elsewhere, false}, EXDEV, true},
    };
    // The third option restricts the listing to one device, and the fourth says whether the
    // folder's identity is read. Passing a device forces the read even when the fourth option is
    // false.
    for (const Case& c : cases) {
        ReusableListing listing;
        listDirectory(dir / "folder", c.options, listing);
        EXPECT_EQ(listing.error, c.error);
        // When the identity is not read, device and inode stay 0.
        EXPECT_EQ(listing.device, c.identity ? device : 0u);
        EXPECT_EQ(listing.inode, c.identity ? inode : 0u);
    }

    // The same folder mounted again on the same device: a walk that stays
    // on one file system still stops there, and one that crosses lists it.
    test::writeFile(dir / "folder" / "file", 10);
    fs::create_directory(dir / "mirror");
    // A bind mount usually needs privileges, so the rest of the test is skipped when the mount
    // cannot be made.
    const test::ScopedMount mirror = test::ScopedMount::bind(dir / "folder", dir / "mirror");
    if (!mirror.made())
        GTEST_SKIP() << mirror.error();
    ReusableListing listing;
    // Restricted to the folder's own device, the listing still stops at the mirror with EXDEV.
    listDirectory(dir / "mirror", {true, false, device, false}, listing);
    EXPECT_EQ(listing.error, EXDEV);
    // The same ReusableListing is refilled. Without a device restriction it lists through the
    // mount and holds exactly the folder's one file.
    listDirectory(dir / "mirror", {true, false, std::nullopt, false}, listing);
    EXPECT_EQ(listing.error, 0);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing.name(0), "file");
}

namespace {

// What a listing says about entry i, facts included, to compare listings.
using ListedEntry = std::tuple<std::string, FileKind, bool, qint64, qint64, std::uint64_t, std::uint64_t>;

// Flattens a listing into tuples so the two listing types compare with ==. An entry without facts
// gets default facts plus a false flag, so "no facts" never equals "facts that are all zero".
std::vector<ListedEntry> entriesOf(const DirectoryListing& listing)
{
    std::vector<ListedEntry> entries;
    for (const DirectoryEntry& entry : listing.entries) {
        const FileFacts facts = entry.facts.value_or(FileFacts{});
        entries.emplace_back(entry.name, entry.kind, entry.facts.has_value(), facts.allocatedSize,
                             facts.logicalSize, facts.inode, facts.linkCount);
    }
    return entries;
}

// facts(i) returns a pointer that is null when the entry has none; the pointer is compared to
// nullptr to fill the same flag.
std::vector<ListedEntry> entriesOf(const ReusableListing& listing)
{
    std::vector<ListedEntry> entries;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const FileFacts facts = listing.facts(i) ? *listing.facts(i) : FileFacts{};
        entries.emplace_back(std::string(listing.name(i)), listing.kind(i), listing.facts(i) != nullptr,
                             facts.allocatedSize, facts.logicalSize, facts.inode, facts.linkCount);
        // The name can be handed to *at calls as it is.
        EXPECT_EQ(listing.name(i).data()[listing.name(i).size()], '\0');
    }
    return entries;
}

} // namespace

TEST(ReusableListing, ReusedStorageListsEveryFolderAsAFreshListingDoes)
{
    // One listing goes over folders of many sizes in turn, long names after
    // short ones and back, a refused-looking miss and an empty folder: each
    // time it holds exactly what a fresh listing of that folder holds.
    test::FixtureDir dir;
    // There are 300 names whose letter runs go from 1 to 200 characters and wrap, so long and
    // short names alternate. Sizes are i * 37 % 9000, which includes 0 for i = 0.
    for (int i = 0; i < 300; ++i)
        test::writeFile(dir / "big" / (std::string(std::size_t(1 + i % 200), char('a' + i % 26)) + std::to_string(i)),
                        std::size_t(i * 37 % 9000));
    test::writeFile(dir / "small" / "only", 5000);
    test::writeFile(dir / "small" / ".hidden", 10);
    fs::create_directory(dir / "small" / "sub");
    fs::create_symlink(dir / "small" / "only", dir / "small" / "link");
    fs::create_directory(dir / "empty");

    struct Step {
        fs::path folder;
        ListingOptions options;
    } steps[] = {
        {dir / "big", {true, true}},     {dir / "small", {true, true}},   {dir / "missing", {true, true}},
        {dir / "big", {false, false}},   {dir / "empty", {true, true}},   {dir / "small", {false, true}},
        {dir / "big", {true, true}},     {dir / "small" / "link", {true, true}},
    };
    // One listing is reused across every step. Entries, error or identity left over from a larger
    // folder must not show through in the next one, including after the missing folder and the
    // link to a file.
    ReusableListing listing;
    for (const Step& step : steps) {
        listDirectory(step.folder, step.options, listing);
        const DirectoryListing fresh = listDirectory(step.folder, step.options);
        EXPECT_EQ(listing.error, fresh.error) << step.folder;
        EXPECT_EQ(listing.device, fresh.device) << step.folder;
        EXPECT_EQ(listing.inode, fresh.inode) << step.folder;
        EXPECT_EQ(entriesOf(listing), entriesOf(fresh)) << step.folder;
    }
}

TEST(ReusableListing, EachThreadLendsItsOwnAndANestedListingGetsAnother)
{
    test::FixtureDir dir;
    test::writeFile(dir / "folder" / "file", 10);
    ReusableListing* lent = nullptr;
    {
        // A ThreadListing lends the calling thread a ReusableListing, reached through * and ->,
        // while it lives.
        ThreadListing outer;
        lent = &*outer;
        listDirectory(dir / "folder", {}, *outer);
        // While the outer one is still lent, a nested ThreadListing must get a different object.
        ThreadListing inner;
        EXPECT_NE(&*inner, lent);
        listDirectory(dir.path(), {}, *inner);
        // The inner listing leaves the outer one as it was.
        ASSERT_EQ(outer->size(), 1u);
        EXPECT_EQ(outer->name(0), "file");
    }
    {
        // Once both are released, the next ThreadListing on this thread gets back the object the
        // outer one had.
        ThreadListing again;
        EXPECT_EQ(&*again, lent);
    }
    // Another thread has its own.
    ReusableListing* other = nullptr;
    // The lambda runs on a new thread; wait() returns after it finishes, so reading other
    // afterwards is ordered.
    QThread* thread = QThread::create([&] {
        ThreadListing there;
        other = &*there;
    });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_NE(other, lent);

    // Storage grown beyond what is kept by a huge folder is let go.
    const std::size_t huge = ThreadListing::kKeptBytes / 64 + 100;
    // The count is derived from kKeptBytes / 64 plus 100 empty files, enough that the test expects
    // the listing's storage to exceed kKeptBytes.
    for (std::size_t i = 0; i < huge; ++i)
        test::writeFile(dir / "huge" / std::to_string(i), 0);
    {
        ThreadListing listing;
        listDirectory(dir / "huge", {true, true}, *listing);
        EXPECT_EQ(listing->size(), huge);
        EXPECT_GT(listing->heldBytes(), ThreadListing::kKeptBytes);
    }
    ThreadListing after;
    // Because the previous lending grew past kKeptBytes, the next lending on this thread starts
    // with no storage held.
    EXPECT_EQ(after->heldBytes(), 0u);
}

TEST(TaskGroup, RunsNestedTasksAndNeverDeadlocksOnAFullPool)
{
    // A pool of one thread, whose only thread waits on a group of its own:
    // the waiting thread must run the work itself.
    QThreadPool pool;
    // The outer task occupies the pool's only thread, so the spawned tasks can finish only if
    // group.wait() runs them on the waiting thread.
    pool.setMaxThreadCount(1);
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    pool.start([&] {
        TaskGroup group(&pool);
        // Each level above 0 spawns three more calls. Level 5 therefore gives 1 + 3 + 9 + 27 + 81
        // + 243 = 364 calls in total.
        std::function<void(int)> spread = [&](int level) {
            done.fetch_add(1);
            if (level == 0)
                return;
            for (int i = 0; i < 3; ++i)
                group.spawn([&spread, level] { spread(level - 1); });
        };
        group.spawn([&] { spread(5); });
        group.wait();
        finished = true;
    });
    // The 60 s bound turns a deadlock into a test failure instead of a hang.
    ASSERT_TRUE(pool.waitForDone(60000));
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(done.load(), 1 + 3 + 9 + 27 + 81 + 243);
}

TEST(TaskGroup, ChunksCoverEveryIndexOnce)
{
    struct Case {
        std::size_t count;
        std::size_t chunk;
    };
    // With count 5 and chunk 4 the ranges must be [0,4) and [4,5). Count 0 must give no index, and
    // chunk 0 is checked as if it were 1, so 3 by 0 must give three one-index ranges.
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{4, 4}, Case{5, 4}, Case{1000, 7}, Case{1000, 1000},
                         Case{3, 0}}) {
        SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(c.chunk));
        std::vector<std::atomic<int>> seen(c.count);
        std::atomic<bool> tooLong{false};
        {
            TaskGroup group;
            spawnChunks(group, c.count, c.chunk, [&](std::size_t from, std::size_t to) {
                // Flags any range that is empty, longer than the chunk allows, or that runs past
                // count.
                if (to <= from || to - from > std::max<std::size_t>(c.chunk, 1) || to > c.count)
                    tooLong = true;
                // Clamped to count, so a faulty range is reported through tooLong rather than
                // indexing past the vector.
                for (std::size_t i = from; i < to && i < c.count; ++i)
                    seen[i].fetch_add(1);
            });
            group.wait();
        }
        EXPECT_FALSE(tooLong.load());
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(seen[i].load(), 1) << i;
    }
}

TEST(TaskGroup, ChunksSpawnedFromOutsideRunSideBySide)
{
    // Each of the two ranges waits until the other one runs too; run one
    // after the other, they would each give up waiting.
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    // Each of the two one-index ranges raises inside, then spins up to 30 s waiting for the other.
    // metTheOther reaches 2 only if both ran on the two pool threads at the same time.
    std::atomic<int> inside{0};
    std::atomic<int> metTheOther{0};
    TaskGroup group(&pool);
    spawnChunks(group, 2, 1, [&](std::size_t, std::size_t) {
        inside.fetch_add(1);
        QDeadlineTimer giveUp(30000);
        while (inside.load() < 2 && !giveUp.hasExpired())
            QThread::yieldCurrentThread();
        if (inside.load() >= 2)
            metTheOther.fetch_add(1);
    });
    group.wait();
    EXPECT_EQ(metTheOther.load(), 2);
}

TEST(TreeMeasurement, EqualsTheSequentialWalkWhateverThePool)
{
    test::FixtureDir dir;
    int counter = 0;
    const fs::path root = dir / "tree";
    // Width 4 and depth 3 give 85 folders, plus a hidden folder, a package folder and two links.
    makeWideTree(root, 4, 3, counter);
    test::writeFile(root / ".hidden" / "inner", 5000);
    test::writeFile(root / "d1" / "Tool.app" / "Contents" / "binary", 7000);
    // The link loop points at d0; if it were followed, d0's files would be counted twice and the
    // totals would differ.
    fs::create_directory_symlink(root / "d0", root / "d2" / "loop");
    fs::create_symlink(root / "f0", root / "d3" / "fileLink");

    // The four combinations of the two walk options.
    for (const WalkOptions options : {WalkOptions{true, true}, WalkOptions{false, true}, WalkOptions{true, false},
                                      WalkOptions{false, false}}) {
        qint64 sequential = 0;
        qint64 expected = 0;
        walkRegularFiles(
            root, options, {},
            [&](const fs::path& path, const FileFacts& facts) {
                sequential += facts.allocatedSize;
                // allocated() measures each path independently, as a check on the facts the walk
                // reports.
                expected += allocated(path);
            },
            {});
        EXPECT_EQ(sequential, expected);

        QThreadPool onePool;
        onePool.setMaxThreadCount(1);
        EXPECT_EQ(measureTree(root, options, {}).bytes, sequential);
        EXPECT_EQ(measureTree(root, options, {}, &onePool).bytes, sequential);

        // The measurement runs inside the group and its result is read only after wait() returns.
        TaskGroup alone(nullptr, 0);
        TreeMeasurement measurement;
        measurement.start(alone, root, options, {});
        alone.wait();
        EXPECT_EQ(measurement.result().bytes, sequential);
        EXPECT_TRUE(measurement.result().refused.empty());
    }
}

TEST(TreeMeasurement, ThenHandsEachTotalOnceInsideTheGroup)
{
    test::FixtureDir dir;
    int counter = 0;
    const fs::path root = dir / "tree";
    makeWideTree(root, 4, 3, counter);
    test::writeFile(root / ".hidden" / "inner", 5000);
    // Default options, which are also what every case below passes.
    const qint64 expected = measureTree(root, {}, {}).bytes;
    ASSERT_GT(expected, 0);

    struct Case {
        fs::path root;
        bool cancelled;
        qint64 bytes;
    };
    // A plain file and a missing path both total 0. A cancelled measurement totals 0 too, but its
    // callback still runs.
    const Case cases[] = {
        {root, false, expected},
        {root / "d1", false, measureTree(root / "d1", {}, {}).bytes},
        {root / "f0", false, 0},        // not a folder: nothing to list
        {dir / "missing", false, 0},
        {root, true, 0},                // a Stop still answers, at once
    };
    for (const Case& c : cases) {
        for (int helpers : {0, -1}) {
            std::atomic<int> calls{0};
            std::atomic<qint64> bytes{-1};
            // bytes starts at -1, so a case whose callbacks never store a total cannot pass as 0.
            // Three measurements share the group, so calls must reach exactly 3.
            TaskGroup group(nullptr, helpers);
            // Several measurements share one group, as the disk map's do.
            for (int i = 0; i < 3; ++i)
                measureTreeThen(group, c.root, {}, [&] { return c.cancelled; }, [&](qint64 total) {
                    calls.fetch_add(1);
                    bytes.store(total);
                });
            group.wait();
            EXPECT_EQ(calls.load(), 3) << c.root;
            EXPECT_EQ(bytes.load(), c.bytes) << c.root;
        }
    }
}

TEST(TreeMeasurement, StopsAtOnceWhenCancelled)
{
    test::FixtureDir dir;
    int counter = 0;
    makeWideTree(dir / "tree", 3, 2, counter);
    std::atomic<int> asked{0};
    // The query is asked once, before anything is listed, and the total stays 0.
    const TreeSize size = measureTree(dir / "tree", {}, [&] {
        asked.fetch_add(1);
        return true;
    });
    EXPECT_EQ(size.bytes, 0);
    EXPECT_EQ(asked.load(), 1);

    int visits = 0;
    // The sequential walk, cancelled from the start, visits nothing.
    walkRegularFiles(dir / "tree", {}, [] { return true; }, [&](const fs::path&, const FileFacts&) { ++visits; },
                     {});
    EXPECT_EQ(visits, 0);
}

TEST(ParallelWalk, VisitsWhatTheSequentialWalkVisitsInItsOrder)
{
    test::FixtureDir dir;
    int counter = 0;
    const fs::path root = dir / "tree";
    makeWideTree(root, 4, 3, counter);
    test::writeFile(root / ".hidden" / "inner", 5000);
    test::writeFile(root / "d1" / "Tool.app" / "Contents" / "binary", 7000);
    test::writeFile(root / "d2" / ".dot", 10);
    fs::create_directory_symlink(root / "d0", root / "d2" / "loop");
    fs::create_symlink(root / "f0", root / "d3" / "fileLink");
    // The hard link shares f0's inode, so two visited paths carry the same inode and a link count
    // of 2, which checks that these facts are handed out correctly.
    fs::create_hard_link(root / "f0", root / "d1" / "twin");

    for (const WalkOptions options : {WalkOptions{true, true}, WalkOptions{false, false}}) {
        // Every fact counts: the parallel walk keeps them packed until it
        // hands them out.
        using Visit = std::tuple<std::string, FileKind, qint64, qint64, std::optional<qint64>, std::optional<qint64>,
                                 std::uint64_t, std::uint64_t, std::uint64_t>;
        const auto visitOf = [](const fs::path& path, const FileFacts& facts) {
            return Visit{path.string(),       facts.kind,          facts.allocatedSize,
                         facts.logicalSize,   facts.modifiedMSecs, facts.accessedMSecs,
                         facts.device,        facts.inode,         facts.linkCount};
        };
        std::vector<Visit> sequential;
        walkRegularFiles(
            root, options, {},
            [&](const fs::path& path, const FileFacts& facts) { sequential.push_back(visitOf(path, facts)); }, {});
        // More than 60 visits rules out a walk that stopped early or listed only the root.
        ASSERT_GT(sequential.size(), 60u);

        QThreadPool onePool;
        onePool.setMaxThreadCount(1);
        // With the default pool (nullptr) and with a one-thread pool, the visits must match the
        // sequential walk in content and order, whichever thread listed each folder.
        for (QThreadPool* pool : {static_cast<QThreadPool*>(nullptr), &onePool}) {
            std::vector<Visit> parallel;
            walkRegularFilesInParallel(
                root, options, {},
                [&](const fs::path& folder, std::string_view name, const FileFacts& facts) {
                    parallel.push_back(visitOf(folder / name, facts));
                },
                {}, pool);
            EXPECT_EQ(parallel, sequential);
        }
    }
}

TEST(ParallelWalk, StopsWhenCancelled)
{
    test::FixtureDir dir;
    int counter = 0;
    makeWideTree(dir / "tree", 3, 2, counter);
    int visits = 0;
    walkRegularFilesInParallel(
        dir / "tree", {}, [] { return true; },
        [&](const fs::path&, std::string_view, const FileFacts&) { ++visits; }, {});
    EXPECT_EQ(visits, 0);

    // Answering true part-way: nothing more is visited and the query is not
    // asked again.
    std::atomic<int> asked{0};
    // visits is still 0 from the first walk, so the third visit is the one that sets stop.
    std::atomic<bool> stop{false};
    std::atomic<int> askedAfterStop{0};
    walkRegularFilesInParallel(
        dir / "tree", {},
        [&] {
            asked.fetch_add(1);
            if (stop.load())
                askedAfterStop.fetch_add(1);
            return stop.load();
        },
        [&](const fs::path&, std::string_view, const FileFacts&) {
            if (++visits == 3)
                stop = true;
        },
        {});
    EXPECT_EQ(visits, 3);
    // After stop is set, exactly one more query is asked; that query answers true and nothing more
    // is visited.
    EXPECT_EQ(askedAfterStop.load(), 1);
}

TEST(FileTimes, TimesBeyondMillisecondsAreNoTime)
{
    // Worked limits: maxSeconds / 1000 is 9223372036854775 s, or 9223372036854775000 ms. Adding
    // 807 ms reaches exactly the qint64 maximum, while 808 ms would overflow and gives no time.
    // Nanoseconds are cut to whole milliseconds, so 123456789 ns adds 123, and -1 s plus 500000000
    // ns gives -500.
    constexpr std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t seconds;
        long nanoseconds;
        std::optional<qint64> expected;
    } cases[] = {
        {1700000000, 123456789, qint64(1700000000123)},
        {-1, 500000000, qint64(-500)},
        {0, 999999999, qint64(999)},
        {maxSeconds / 1000, 807000000, std::numeric_limits<qint64>::max()},
        {maxSeconds / 1000, 808000000, std::nullopt},
        {maxSeconds / 1000 + 1, 0, std::nullopt},
        // What tmpfs and btrfs accept: it used to wrap to a date in 1969.
        {maxSeconds, 0, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Zero-initialised, then only the two fields under test are set.
        struct timespec time {};
        time.tv_sec = c.seconds;
        time.tv_nsec = c.nanoseconds;
        EXPECT_EQ(millisecondsSinceEpoch(time), c.expected);
    }
}
