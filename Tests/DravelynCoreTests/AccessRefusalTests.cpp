// Refused folders, met for real: the walk runs in a child process that drops
// to the unprivileged user (the tests may run as root, who reads everything).

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/FileWalk.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Lines "key value" gathered per key, in order.
std::map<std::string, std::vector<std::string>> parse(const std::string& text)
{
    // Each line is split at its first space, with the text before it as the key; a line with no
    // space gives an empty value. Repeated keys append in order, so the "sequential" lines keep
    // the walk order.
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        lines[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return lines;
}

// Makes the root and every entry readable (folders 0755, files 0644). It must run before any
// folder is locked, because recursive_directory_iterator throws when it meets a directory it
// cannot open.
void openUp(const fs::path& root)
{
    ::chmod(root.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

} // namespace

TEST(AccessRefusal, RefusedFoldersAreRecordedOnceInWalkOrderBySequentialAndParallelWalks)
{
    test::FixtureDir dir;
    const fs::path tree = dir / "tree";
    // 6 × 6 × 3 = 108 files, with sizes 1000 × (i + j + k + 1), from 1000 to 14000 bytes.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 3; ++k)
                test::writeFile(tree / ("p" + std::to_string(i)) / ("q" + std::to_string(j)) / ("f" + std::to_string(k)),
                                std::size_t(1000 * (i + j + k + 1)));
    // Five folders are locked at three depths, two of them siblings under p2/q3. Each holds a file
    // one level down, so a walk that got inside would count more bytes.
    const std::vector<std::string> locked = {"tree/p0/locked", "tree/p2/q3/locked", "tree/p2/q3/also",
                                             "tree/p5/locked", "tree/locked"};
    for (const std::string& folder : locked)
        test::writeFile(dir / folder / "inside" / "secret", 4000);
    // lockedRoot is itself refused, to test a walk whose starting folder cannot be read.
    test::writeFile(dir / "lockedRoot" / "secret", 100);
    openUp(dir.path());
    // Mode 0 takes every permission away from the unprivileged child, although a root parent could
    // still read the folder.
    for (const std::string& folder : locked)
        ::chmod((dir / folder).c_str(), 0);
    ::chmod((dir / "lockedRoot").c_str(), 0);

    // What an unprivileged reader can measure, from lstat.
    qint64 expectedBytes = 0;
    // The expected total counts allocated bytes (st_blocks × 512) of regular files outside the
    // locked folders, which is what each measured size is compared with.
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::path("tree") / it->path().lexically_relative(tree);
        // Recursion into locked folders is cut off by hand, because this process may be root and
        // could read them.
        if (std::find(locked.begin(), locked.end(), relative) != locked.end()) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        // lstat does not follow symlinks, so each entry is counted as itself.
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        if (S_ISREG(st.st_mode))
            expectedBytes += qint64(st.st_blocks) * 512;
    }

    // The lambda runs in the child as the unprivileged user, from dir, and its printed lines come
    // back as text to parse.
    const auto lines = parse(test::runUnprivileged(dir.path(), [] {
        std::ostringstream out;
        AccessDenials sequential;
        qint64 visited = 0;
        // Two passes share one AccessDenials, so a folder refused twice must still be recorded
        // only once; visited is halved to give one pass's total.
        for (int pass = 0; pass < 2; ++pass)
            FileSystemUtils::enumerateRegularFiles("tree", true, true, &sequential, {},
                                                   [&](const FileInfo& info) { visited += info.size; });
        out << "visited " << visited / 2 << "\n";
        for (const fs::path& folder : sequential.all())
            out << "sequential " << folder.string() << "\n";

        AccessDenials parallel;
        // size is called twice with the same denials for the same check; only the first result is
        // printed.
        out << "size " << FileSystemUtils::size("tree", &parallel) << "\n";
        FileSystemUtils::size("tree", &parallel);
        for (const fs::path& folder : parallel.all())
            out << "parallel " << folder.string() << "\n";

        // This walk reports refused folders only through its callback, and it runs once.
        walkRegularFilesInParallel(
            "tree", {}, {}, [](const fs::path&, std::string_view, const FileFacts&) {},
            [&](const fs::path& folder) { out << "parallelWalk " << folder.string() << "\n"; });

        QThreadPool pool; // threads of the child's own
        pool.setMaxThreadCount(4);
        // measureTree returns both the bytes and its own list of refused folders, here using the
        // child's four-thread pool.
        const TreeSize own = measureTree("tree", {}, {}, &pool);
        out << "poolSize " << own.bytes << "\n";
        for (const fs::path& folder : own.refused)
            out << "pool " << folder.string() << "\n";

        AccessDenials root;
        int rootVisits = 0;
        // Two enumerations, then children and size, all record into one AccessDenials, yet exactly
        // one "root lockedRoot" line and zero visits are expected.
        for (int pass = 0; pass < 2; ++pass)
            FileSystemUtils::enumerateRegularFiles("lockedRoot", true, true, &root, {},
                                                   [&](const FileInfo&) { ++rootVisits; });
        out << "rootVisits " << rootVisits << "\n";
        FileSystemUtils::children("lockedRoot", true, &root);
        FileSystemUtils::size("lockedRoot", &root);
        for (const fs::path& folder : root.all())
            out << "root " << folder.string() << "\n";
        // The bool prints as 1 or 0.
        out << "denied " << FileSystemUtils::isPermissionDenied("lockedRoot") << "\n";
        try {
            // With nothing found, this is expected to throw a ScanError whose deniedURL names the
            // refused root.
            root.throwIfNothingFound(0);
        } catch (const ScanError& error) {
            out << "thrown " << error.deniedURL().string() << "\n";
        }
        return out.str();
    }));

    ASSERT_TRUE(lines.count("sequential"));
    const std::vector<std::string>& order = lines.at("sequential");
    // Set equality plus equal size means each locked folder appears exactly once; the other three
    // lists must then match this order line for line.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              std::set<std::string>(locked.begin(), locked.end()));
    EXPECT_EQ(order.size(), locked.size());
    EXPECT_EQ(lines.at("parallel"), order);
    EXPECT_EQ(lines.at("pool"), order);
    EXPECT_EQ(lines.at("parallelWalk"), order);

    // Every measured size must agree with the parent's lstat total.
    EXPECT_EQ(lines.at("visited"), std::vector<std::string>{std::to_string(expectedBytes)});
    EXPECT_EQ(lines.at("size"), std::vector<std::string>{std::to_string(expectedBytes)});
    EXPECT_EQ(lines.at("poolSize"), std::vector<std::string>{std::to_string(expectedBytes)});

    EXPECT_EQ(lines.at("rootVisits"), std::vector<std::string>{"0"});
    EXPECT_EQ(lines.at("root"), std::vector<std::string>{"lockedRoot"});
    EXPECT_EQ(lines.at("denied"), std::vector<std::string>{"1"});
    EXPECT_EQ(lines.at("thrown"), std::vector<std::string>{"lockedRoot"});
}
