#pragma once
// A picture file decoded at a reduced size: the first image of the file, with
// the orientation the file records applied, its longer side at most a given
// number of pixels (never enlarged). The similar-images hash and the result
// rows' thumbnails use it.
//
// HEIF files (HEIC, AVIF, … recognised by their content) are decoded with
// libheif, everything else with QImageReader, which decodes JPEG at 1/2 to
// 1/8 of its size directly. Decoding is bounded, so that a huge or hostile
// file cannot exhaust memory: QImageReader works under an allocation limit
// and libheif refuses images above a pixel limit. Only regular files are
// read (a final symbolic link is not followed, a FIFO cannot block), and
// their access time is left alone where the system allows it.
//
// Blocking; call it from worker threads. Any number of threads may decode at
// once. A file that cannot be read or decoded gives no image; nothing is
// logged or thrown.

#include <QImage>

#include <filesystem>
#include <optional>

namespace dravelyn::ImageThumbnail {

struct Limits {
    // Largest image QImageReader may allocate while decoding, in MiB.
    int allocationMiB = 256;
    // Largest HEIF image, in pixels (width × height), that is decoded.
    qint64 heifPixels = qint64(8192) * 8192;
};

// The picture reduced so that its longer side is at most maxPixelSize
// (smaller pictures keep their size), orientation applied. Absent when the
// file cannot be read or decoded, or breaks a limit.
std::optional<QImage> load(const std::filesystem::path& path, int maxPixelSize, const Limits& limits = {});

} // namespace dravelyn::ImageThumbnail
