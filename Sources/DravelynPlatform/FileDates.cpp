#include "DravelynPlatform/FileDates.h"

#include "DravelynPlatform/FileWalk.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace dravelyn::FileDates {

namespace {
// A time the date type cannot hold (tmpfs and btrfs keep seconds up to the
// 64-bit limit) is no date, rather than one that wrapped around.
std::optional<QDateTime> fromStatx(const struct statx_timestamp& time)
{
    struct timespec spec {};
    spec.tv_sec = time.tv_sec;
    spec.tv_nsec = long(time.tv_nsec);
    return fileDate(millisecondsSinceEpoch(spec));
}
} // namespace

std::optional<QDateTime> installDate(const std::filesystem::path& path)
{
    struct statx facts {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MTIME | STATX_BTIME, &facts) != 0)
        return std::nullopt;
    if (facts.stx_mask & STATX_MTIME)
        return fromStatx(facts.stx_mtime);
    if (facts.stx_mask & STATX_BTIME)
        return fromStatx(facts.stx_btime);
    return std::nullopt;
}

} // namespace dravelyn::FileDates
