// The kernel's tables of one process: /proc/PID/stat, status, environ,
// cgroup and maps, and the targets of its fd and cwd links. The same bytes are
// handed to each reader.

#include "FuzzCheck.h"

#include "DravelynPlatform/ProcessList.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ProcessList::parseStat(text);
    (void)ProcessList::parseRealUid(text);
    if (const std::optional<std::string> value = ProcessList::environmentValue(text, "GIO_LAUNCHED_DESKTOP_FILE"))
        FUZZ_CHECK(value->find('\0') == std::string::npos);
    (void)ProcessList::scopeAppID(text);
    for (const std::filesystem::path& file : ProcessList::mappedFiles(text))
        FUZZ_CHECK(file.is_absolute());
    if (const std::optional<std::filesystem::path> path = ProcessList::linkedPath(text))
        FUZZ_CHECK(path->is_absolute() && path->native().size() <= text.size());
    return 0;
}
