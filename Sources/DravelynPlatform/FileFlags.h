#pragma once
// File attributes that protect a file from change.

#include <filesystem>

namespace dravelyn::FileFlags {

// True when the file at `path` itself (a final symbolic link is not followed)
// carries the immutable attribute (chattr +i). False when the attribute is
// clear, not supported by the file system, or the path cannot be examined.
bool isImmutable(const std::filesystem::path& path);

} // namespace dravelyn::FileFlags
