/*
 * Checks SystemStats: memoryFraction from used and total bytes, snapshot from a meminfo-style
 * table and a disk path, the missing-table case, and the live machine. The table test shows used
 * memory derived as MemTotal minus MemAvailable, in kB times 1024.
 */
#include "DravelynCore/SystemStats.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace dravelyn;

TEST(SystemStats, MemoryFraction)
{
    struct Case {
        quint64 used;
        quint64 total;
        double expected;
    };
    // A zero total gives 0.0 whatever is used, instead of dividing by zero.
    const Case cases[] = {
        {8'589'934'592, 17'179'869'184, 0.5},
        {0, 17'179'869'184, 0.0},
        {17'179'869'184, 17'179'869'184, 1.0},
        {1'000, 0, 0.0},
        {0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SystemStats stats;
        stats.memoryUsed = c.used;
        stats.memoryTotal = c.total;
        EXPECT_DOUBLE_EQ(stats.memoryFraction(), c.expected) << c.used << " / " << c.total;
    }
}

TEST(SystemStats, SnapshotFromTheGivenSources)
{
    test::FixtureDir dir;
    const fs::path table = dir / "meminfo";
    {
        std::ofstream out(table, std::ios::binary);
        out << "MemTotal:       16000000 kB\nMemFree:  1000000 kB\nMemAvailable:    4000000 kB\n";
    }
    // Used is 16000000 minus 4000000, so 12000000 kB; MemFree is ignored, and 12/16 gives the 0.75
    // fraction.
    const SystemStats stats = SystemStats::snapshot(table, dir.path());
    EXPECT_EQ(stats.memoryTotal, 16'000'000ull * 1024);
    EXPECT_EQ(stats.memoryUsed, 12'000'000ull * 1024);
    EXPECT_DOUBLE_EQ(stats.memoryFraction(), 0.75);

    const DiskUsage volume = DiskMapAnalyzer::usage(dir.path());
    EXPECT_GT(stats.disk.total, 0);
    // The disk figures come from the volume holding the given path, as DiskMapAnalyzer reports it.
    EXPECT_EQ(stats.disk.total, volume.total);
}

TEST(SystemStats, UnreadableMemoryTableGivesZeroInUse)
{
    test::FixtureDir dir;
    const SystemStats stats = SystemStats::snapshot(dir / "no-meminfo", dir.path());
    EXPECT_EQ(stats.memoryUsed, 0u);
    // Without the table nothing is in use, so the fraction is 0.
    EXPECT_GT(stats.memoryTotal, 0u); // the installed memory is still known
    EXPECT_DOUBLE_EQ(stats.memoryFraction(), 0.0);
}

TEST(SystemStats, CurrentMachine)
{
    const SystemStats stats = SystemStats::current();
    EXPECT_GT(stats.memoryTotal, 0u);
    EXPECT_LE(stats.memoryUsed, stats.memoryTotal);
}
