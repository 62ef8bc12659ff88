// A picture file from the user's folders, as the similar-images scan and the
// result thumbnails read it: decoded at a reduced size with its recorded
// orientation (QImageReader, or libheif for HEIF content), then hashed.

#include "FuzzCheck.h"

#include "DravelynCore/Scanning/PerceptualHash.h"
#include "DravelynPlatform/ImageThumbnail.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // No extension: the content alone decides how the file is decoded.
    const std::filesystem::path file = fuzz::scratchFolder() / "picture";
    fuzz::writeBytes(file, bytes);

    // Smaller limits than the program's keep each run quick; the checks are
    // the same.
    ImageThumbnail::Limits limits;
    limits.allocationMiB = 64;
    limits.maxPixels = qint64(2048) * 2048;
    constexpr int maxSide = PerceptualHash::thumbnailMaxPixelSize;
    if (const std::optional<QImage> picture = ImageThumbnail::load(file, maxSide, limits)) {
        FUZZ_CHECK(!picture->isNull());
        FUZZ_CHECK(std::max(picture->width(), picture->height()) <= maxSide);
        FUZZ_CHECK(PerceptualHash::dHash(*picture).has_value());
    }
    return 0;
}
