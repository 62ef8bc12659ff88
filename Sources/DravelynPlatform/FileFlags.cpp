/*
 * Reads the immutable attribute with one statx call; the bit counts only where stx_attributes_mask
 * shows that the file system reports it.
 */
#include "DravelynPlatform/FileFlags.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace dravelyn::FileFlags {

bool isImmutable(const std::filesystem::path& path)
{
    struct statx facts {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &facts) != 0)
        return false;
    return (facts.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0
        && (facts.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
}

} // namespace dravelyn::FileFlags
