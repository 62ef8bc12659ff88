#include "DravelynPlatform/FileDates.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace dravelyn::FileDates {

namespace {
QDateTime fromStatx(const struct statx_timestamp& time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + qint64(time.tv_nsec / 1000000), Qt::UTC);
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
