// The kernel's /proc/self/mountinfo table.

#include "FuzzCheck.h"

#include "DravelynPlatform/MountTable.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Every entry MountTable::parse returns must have a non-empty mount point; isRealFileSystem is
    // only called, with its answer left unchecked.
    for (const MountEntry& mount : MountTable::parse(text)) {
        FUZZ_CHECK(!mount.mountPoint.empty());
        (void)MountTable::isRealFileSystem(mount.fileSystemType);
    }
    return 0;
}
