// A .trashinfo file's text: the original path it names, and when it says
// its entry was trashed.

#include "FuzzCheck.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* top : {"/", "/media/usb"}) {
        const std::optional<std::filesystem::path> original = Trash::originalNamedBy(text, top);
        if (!original)
            continue;
        FUZZ_CHECK(original->is_absolute());
        FUZZ_CHECK(original->native().find('\0') == std::string::npos);
        FUZZ_CHECK(standardized(*original) == *original);
    }
    if (const std::optional<QDateTime> date = Trash::deletionDateNamedBy(text))
        FUZZ_CHECK(date->isValid() && date->timeSpec() == Qt::UTC);
    return 0;
}
