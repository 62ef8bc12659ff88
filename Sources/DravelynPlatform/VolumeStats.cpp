/*
 * Reads a volume's size and the room left to unprivileged users with statvfs, retrying on EINTR;
 * an empty path fails as ENOENT.
 */
#include "DravelynPlatform/VolumeStats.h"

#include <cerrno>

#include <sys/statvfs.h>

namespace dravelyn {

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path)
{
    struct statvfs info;
    int result;
    do {
        result = path.empty() ? (errno = ENOENT, -1) : ::statvfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    // A zero f_frsize falls back to f_bsize.
    const qint64 unit = info.f_frsize ? qint64(info.f_frsize) : qint64(info.f_bsize);
    return VolumeCapacity{qint64(info.f_blocks) * unit, qint64(info.f_bavail) * unit};
}

} // namespace dravelyn
