#pragma once
// A picture file decoded at a reduced size: the first image of the file, with
// the orientation the file records applied, its longer side at most a given
// number of pixels (never enlarged). The similar-images hash and the result
// rows' thumbnails use it.
//
// HEIF files (HEIC, AVIF, … recognised by their content) are decoded with
// libheif, everything else with QImageReader, which decodes JPEG at 1/2 to
// 1/8 of its size directly. Decoding is bounded, so that a huge or hostile
// file cannot exhaust memory: a picture's declared size is read first and a
// picture above the pixel cap (or of no declared size) is refused before any
// decoding — a decoder's own buffers grow with the declared size, whatever
// size is asked for (a progressive JPEG keeps every coefficient of the whole
// picture); a HEIF file's coded, grid and overlay sizes must match and fit
// what it declares (see HeifLayout); and QImageReader works under an
// allocation limit. Only regular files are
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
    // Largest picture, in pixels (width × height), that is decoded: more
    // than any camera takes.
    qint64 maxPixels = 100'000'000;
};

// The picture reduced so that its longer side is at most maxPixelSize
// (smaller pictures keep their size), orientation applied. Absent when the
// file cannot be read or decoded, or breaks a limit.
std::optional<QImage> load(const std::filesystem::path& path, int maxPixelSize, const Limits& limits = {});

} // namespace dravelyn::ImageThumbnail
