// File URLs as the history file stores them, and percent-encoding.

#include "FuzzCheck.h"

#include "DravelynPlatform/FileURL.h"

#include <QString>

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Any bytes decode, encode and decode again to the same bytes.
    if (const std::optional<std::string> decoded = percentDecode(bytes)) {
        const std::optional<std::string> again = percentDecode(percentEncodePath(*decoded));
        FUZZ_CHECK(again && *again == *decoded);
    }

    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (const std::optional<std::filesystem::path> path = pathFromFileURL(text)) {
        FUZZ_CHECK(path->is_absolute());
        FUZZ_CHECK(path->native().find('\0') == std::string::npos);
        const std::optional<std::filesystem::path> again = pathFromFileURL(fileURLText(*path));
        FUZZ_CHECK(again && *again == *path);
    }
    return 0;
}
