/*
 * Checks MemoryInfo::read against meminfo tables written to files, against a folder and against
 * the running kernel's own table. Each table case gives the expected total and available figures
 * in bytes, or nullopt where a figure is missing or unreadable, and the derived used figure, which
 * is zero unless both are known and available does not exceed total.
 */
#include "DravelynPlatform/MemoryInfo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {
struct MeminfoCase {
    const char* name;
    std::optional<std::string> table; // nullopt: no file at all
    // A kB figure is multiplied by 1024 and a figure with no unit is taken as bytes; another unit,
    // a negative, a non-number or a product past 64 bits leaves the figure unset.
    std::optional<quint64> total;
    std::optional<quint64> available;
    quint64 used;
};
} // namespace

TEST(MemoryInfo, ParsesTheKernelTable)
{
    constexpr quint64 KiB = 1024;
    // In "normal", 16310812 kB total and 8000000 kB available give used (16310812 − 8000000) ×
    // 1024 = 8310812 × 1024 bytes.
    const std::vector<MeminfoCase> cases = {
        {"normal",
         "MemTotal:       16310812 kB\nMemFree:         1234567 kB\nMemAvailable:    8000000 kB\n"
         "Buffers:          100000 kB\nCached:          3000000 kB\nHugePages_Total:       0\n",
         16310812 * KiB, 8000000 * KiB, (16310812 - 8000000) * KiB},
        {"figures in another order, no final line break",
         "MemAvailable: 1 kB\nMemFree: 5 kB\nMemTotal: 3 kB", 3 * KiB, 1 * KiB, 2 * KiB},
        {"missing MemAvailable", "MemTotal: 16310812 kB\nMemFree: 1234567 kB\nCached: 3000000 kB\n",
         16310812 * KiB, std::nullopt, 0},
        {"missing MemTotal", "MemFree: 1 kB\nMemAvailable: 8000000 kB\n", std::nullopt, 8000000 * KiB, 0},
        {"available above total", "MemTotal: 100 kB\nMemAvailable: 200 kB\n", 100 * KiB, 200 * KiB, 0},
        {"similar names are not the figures", "MemTotalX: 9 kB\nXMemAvailable: 9 kB\nMemTotal: 10 kB\n",
         10 * KiB, std::nullopt, 0},
        {"a count without a unit", "MemTotal: 4096\nMemAvailable: 1024\n", 4096, 1024, 3072},
        {"unknown unit", "MemTotal: 10 MB\nMemAvailable: 1 kB\n", std::nullopt, 1 * KiB, 0},
        {"not a number", "MemTotal: lots kB\nMemAvailable: 1 kB\n", std::nullopt, 1 * KiB, 0},
        {"negative", "MemTotal: -10 kB\nMemAvailable: 1 kB\n", std::nullopt, 1 * KiB, 0},
        {"overflows 64 bits in bytes", "MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n",
         std::nullopt, 1 * KiB, 0},
        {"empty", "", std::nullopt, std::nullopt, 0},
        {"unreadable (missing file)", std::nullopt, std::nullopt, std::nullopt, 0},
    };

    test::FixtureDir dir;
    int index = 0;
    for (const MeminfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so the missing-file case cannot read a table left by an
        // earlier case.
        const fs::path source = dir / ("meminfo" + std::to_string(index++));
        // With no table nothing is written, so read meets a file that does not exist; the stream
        // closes at the end of this block, so the table is flushed before read opens it.
        if (c.table) {
            std::ofstream out(source, std::ios::binary);
            out << *c.table;
        }
        const MemoryInfo info = MemoryInfo::read(source);
        EXPECT_EQ(info.total, c.total);
        EXPECT_EQ(info.available, c.available);
        EXPECT_EQ(info.used(), c.used);
    }
}

TEST(MemoryInfo, AFolderIsUnreadable)
{
    test::FixtureDir dir;
    // A directory path gives no total, and used falls back to zero.
    const MemoryInfo info = MemoryInfo::read(dir.path());
    EXPECT_FALSE(info.total);
    EXPECT_EQ(info.used(), 0u);
}

TEST(MemoryInfo, ReadsTheRunningKernel)
{
    // Live figures vary from run to run, so only their presence and the bound that used never
    // exceeds total are checked.
    const MemoryInfo info = MemoryInfo::read();
    ASSERT_TRUE(info.total);
    ASSERT_TRUE(info.available);
    EXPECT_GT(*info.total, 0u);
    EXPECT_LE(info.used(), *info.total);
}
