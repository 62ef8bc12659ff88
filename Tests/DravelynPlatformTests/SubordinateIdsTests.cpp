// The user's subordinate ids, from /etc/subuid and /etc/subgid as the
// system writes them, damaged lines, and files that must not be read.

#include "DravelynPlatform/SubordinateIds.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using SubordinateIds::Range;

// `parse` keeps the lines whose first field equals the user's name or number exactly. For that
// reason, "anabel" and "10000" do not match "ana" and 1000.
TEST(SubordinateIds, TheUsersLinesByNameOrNumberGiveItsRanges)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<Range> ranges;
    };
    const std::vector<Case> cases = {
        {"by name", "ana:100000:65536\n", {{100000, 65536}}},
        {"by number", "1000:100000:65536\n", {{100000, 65536}}},
        {"several, among other users'", "bob:165536:65536\nana:100000:65536\n1000:300000:10\nanabel:1:2\n",
         {{100000, 65536}, {300000, 10}}},
        {"no newline at the end, a carriage return, blanks", "ana : 100000 : 65536\r\nana:7:8",
         {{100000, 65536}, {7, 8}}},
        {"a comment and an empty line", "# ana:1:2\n\nana:3:4\n", {{3, 4}}},
        {"a count of 0 is no range", "ana:100000:0\n", {}},
        {"past the last id ends there", "ana:4294967290:100\n", {{4294967290u, 6}}},
        {"damaged lines", "ana\nana:1\nana:x:2\nana:1:y\nana:-1:2\nana:1:-2\nana:99999999999:1\n:1:2\n", {}},
        {"another user only", "bob:100000:65536\n10000:1:2\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubordinateIds::parse(c.text, "ana", 1000), c.ranges);
    }
}

// A range starts at its first id and covers `count` ids, so {100000, 65536} holds 100000 to
// 165535. Id 0 is refused even inside {0, 10}.
TEST(SubordinateIds, RangesHoldTheirIdsButNeverTheAdministrators)
{
    SubordinateIds::Ranges ranges;
    ranges.uids = {{100000, 65536}, {0, 10}};
    ranges.gids = {{4294967290u, 6}};
    struct Case {
        std::uint32_t id;
        bool uid;
        bool gid;
    };
    for (const Case& c : std::vector<Case>{
             {100000, true, false},
             {165535, true, false},
             {165536, false, false},
             {99999, false, false},
             {5, true, false},
             {0, false, false},
             {4294967295u, false, true},
             {4294967289u, false, false},
         }) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ranges.holdsUid(c.id), c.uid);
        EXPECT_EQ(ranges.holdsGid(c.id), c.gid);
    }
}

// Outside input: only a regular file of a bounded size is read, and a FIFO
// in its place cannot make the reader wait.
TEST(SubordinateIds, OnlyASmallRegularFileIsRead)
{
    test::FixtureDir dir;
    test::writeText(dir / "subuid", "ana:100000:65536\n");
    test::writeText(dir / "subgid", "ana:200000:10\n");
    // `forUser` reads the uid file and then the gid file, and keeps their ranges apart.
    const SubordinateIds::Ranges both = SubordinateIds::forUser("ana", 1000, {dir / "subuid", dir / "subgid"});
    EXPECT_EQ(both.uids, (std::vector<Range>{{100000, 65536}}));
    EXPECT_EQ(both.gids, (std::vector<Range>{{200000, 10}}));

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    std::string large = "ana:100000:65536\n";
    // The first line is valid, so the refusal comes only from the size being one byte over
    // `maxFileBytes`.
    large.resize(SubordinateIds::maxFileBytes + 1, '#');
    test::writeText(dir / "large", large);
    for (const char* name : {"fifo", "folder", "large", "missing"}) {
        SCOPED_TRACE(name);
        // A FIFO, a directory, an oversized file and a missing path each yield no ranges rather
        // than an error.
        EXPECT_TRUE(SubordinateIds::read(dir / name, "ana", 1000).empty());
    }
}

} // namespace
} // namespace dravelyn
