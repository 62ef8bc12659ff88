#include "DravelynCore/SystemStats.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/MemoryInfo.h"

#include <unistd.h>

namespace dravelyn {

namespace {
// The installed memory as the kernel counts it; 0 when it cannot say.
quint64 physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return quint64(pages) * quint64(pageSize);
}
} // namespace

double SystemStats::memoryFraction() const
{
    if (memoryTotal == 0)
        return 0;
    return double(memoryUsed) / double(memoryTotal);
}

SystemStats SystemStats::current()
{
    return snapshot(MemoryInfo::defaultSource(), FileSystemUtils::home());
}

SystemStats SystemStats::snapshot(const std::filesystem::path& memorySource, const std::filesystem::path& homeFolder)
{
    const MemoryInfo memory = MemoryInfo::read(memorySource);
    SystemStats stats;
    stats.memoryUsed = memory.used();
    // The used figure is a share of MemTotal, so the total comes from the
    // same table when it has one.
    stats.memoryTotal = memory.total.value_or(physicalMemory());
    stats.disk = DiskMapAnalyzer::usage(homeFolder);
    return stats;
}

} // namespace dravelyn
