#pragma once
// How large a volume is and how much of it the user may still fill.

#include <QtGlobal>

#include <filesystem>
#include <optional>

namespace dravelyn {

struct VolumeCapacity {
    qint64 total = 0; // f_blocks * f_frsize
    qint64 available = 0; // f_bavail * f_frsize: what an unprivileged user may still write
};

// statvfs of the volume holding `path`; absent when it cannot be read.
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path);

} // namespace dravelyn
