// A user-dirs.dirs file's text: the desktop's folder it names for each kind.

#include "FuzzCheck.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UserFolders.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path home = "/home/ana";
    // The same text is parsed once for every kind, with the fixed home folder passed to each
    // lookup.
    for (UserFolders::Kind kind : UserFolders::allKinds()) {
        const std::optional<std::filesystem::path> folder = UserFolders::entryIn(text, kind, home);
        // A kind the text names no usable folder for gives no result, and is not checked.
        if (!folder)
            continue;
        FUZZ_CHECK(folder->is_absolute());
        FUZZ_CHECK(folder->native().find('\0') == std::string::npos);
        // The folder must already be standardized, so standardizing it again changes nothing.
        FUZZ_CHECK(standardized(*folder) == *folder);
    }
    return 0;
}
