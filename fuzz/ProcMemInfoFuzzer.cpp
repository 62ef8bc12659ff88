// The kernel's /proc/meminfo table.

#include "FuzzCheck.h"

#include "DravelynPlatform/MemoryInfo.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const MemoryInfo info = MemoryInfo::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const quint64 used = info.used();
    // used() is total minus available only when both were read and available does not exceed
    // total; otherwise, for example total 100 and available 150, it must be 0 rather than wrap.
    if (info.total && info.available && *info.available <= *info.total)
        FUZZ_CHECK(used == *info.total - *info.available);
    else
        FUZZ_CHECK(used == 0);
    return 0;
}
