// /etc/subuid and /etc/subgid: the ranges of subordinate ids they give a
// user, read from the file as the permissions repair reads them.

#include "FuzzCheck.h"

#include "DravelynPlatform/SubordinateIds.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, uid] : {std::pair<std::string_view, uid_t>{"ana", 1000}, {"", 0}, {"0", 4294967295u}}) {
        const std::vector<SubordinateIds::Range> ranges = SubordinateIds::parse(text, name, uid);
        SubordinateIds::Ranges held{ranges, ranges};
        FUZZ_CHECK(!held.holdsUid(0) && !held.holdsGid(0));
        for (const SubordinateIds::Range& range : ranges) {
            FUZZ_CHECK(range.count >= 1);
            FUZZ_CHECK(std::uint64_t(range.first) + range.count <= (std::uint64_t(1) << 32));
            FUZZ_CHECK(range.contains(range.first));
            FUZZ_CHECK(range.contains(std::uint32_t(range.first + range.count - 1)));
            if (range.first > 0)
                FUZZ_CHECK(!range.contains(range.first - 1));
        }
    }
    // The same text read from a file gives the same ranges.
    const std::filesystem::path file = fuzz::scratchFolder() / "subuid";
    fuzz::writeBytes(file, text);
    const std::vector<SubordinateIds::Range> read = SubordinateIds::read(file, "ana", 1000);
    if (size <= SubordinateIds::maxFileBytes)
        FUZZ_CHECK(read == SubordinateIds::parse(text, "ana", 1000));
    else
        FUZZ_CHECK(read.empty());
    return 0;
}
