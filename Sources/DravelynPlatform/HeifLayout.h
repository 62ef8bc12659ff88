#pragma once
// What a HEIF file declares about its images, read from its boxes before
// anything is decoded, so that a picture whose decoding would take more
// memory than it admits to is refused.
//
// libheif sizes an image by its `ispe` property, but its HEVC decoder
// allocates the frame the coded stream asks for, and a grid or overlay the
// size its own data gives: a file that says 64 × 64 may decode 8192 × 8192.
// Here every HEVC-coded item's coded size (from the sequence parameter set
// of its `hvcC`) must fit its declared size (either way round: some
// writers record it as shown), give or take the coding block's padding,
// and every size (declared, coded, grid and overlay
// canvas) must stay within a pixel cap. AV1-coded items carry their coded
// size only in their stream and are held to their declared size alone.
//
// Reads the open descriptor with pread at explicit offsets: the file's
// top-level box headers (at most maxTopLevelBoxes), its `meta` box whole (at
// most maxMetaBytes) and the few bytes of each grid's or overlay's
// description. Of an item's location only its first extent is kept, and
// item and extent counts are bounded by the bytes of the `iloc` box that
// must hold them. Any box, count, field size or offset that does not add up
// makes the answer "no". Stateless; any thread.

#include <QtGlobal>

#include <cstddef>
#include <string_view>

namespace dravelyn::HeifLayout {

inline constexpr std::size_t maxTopLevelBoxes = 1024;
inline constexpr std::size_t maxMetaBytes = 4 * 1024 * 1024;

// Whether the HEIF file open at `fd` declares images that decode within
// `maxPixels` pixels each, and whose coded sizes match what they declare.
bool fitsWithin(int fd, qint64 maxPixels);

// The coded size of an HEVC decoder configuration record (an `hvcC` box's
// contents), from its sequence parameter set; false when there is none or
// it cannot be read.
bool hevcCodedSize(std::string_view record, quint32& width, quint32& height);

} // namespace dravelyn::HeifLayout
