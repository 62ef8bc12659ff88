#pragma once
// Which files count as pictures, and the 64-bit difference hash that the
// similar-images scan compares: pictures that look alike (saved again,
// resized, recompressed, lightly edited) get hashes that differ in few bits.
//
// The picture (its first image, orientation applied) is decoded with its
// longer side at most 64 pixels, turned grey and stretched to 9 × 8 cells by
// our own integer arithmetic, so that the hash does not drift with library
// versions; bit 8r + c is set when cell (r, c) is brighter than its
// right-hand neighbour (row 0 is the top). Hashes are compared within one
// scan and never stored.
//
// Stateless; any number of threads may hash at once. dHash(path) blocks on
// reading and decoding the file: call it from worker threads. A file that
// cannot be read or decoded gives no hash; nothing is logged or thrown.

#include <QImage>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <optional>

namespace dravelyn::PerceptualHash {

// The longer side of the picture that is reduced to 9 × 8.
inline constexpr int thumbnailMaxPixelSize = 64;

// The ten lower-case extensions of picture files: jpg, jpeg, png, heic,
// heif, gif, tiff, tif, bmp, webp.
const QSet<QString>& imageExtensions();

// By the name alone: the lower-cased extension is one of imageExtensions().
bool isImage(const std::filesystem::path& url);

// The hash of the picture file; absent when it cannot be decoded.
std::optional<quint64> dHash(const std::filesystem::path& url);

// The hash of a decoded picture of any size, as dHash(url) computes it from
// the reduced picture (transparent parts count as black). Absent for a null
// image.
std::optional<quint64> dHash(const QImage& picture);

// The number of bits, 0 to 64, in which the two hashes differ.
int hammingDistance(quint64 a, quint64 b);

} // namespace dravelyn::PerceptualHash
