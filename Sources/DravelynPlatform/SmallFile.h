#pragma once
// Reading a small file (a property list, a /proc table) whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace dravelyn {

// The whole content of the regular file at `path` (a final symbolic link is
// followed), or nothing when it cannot be opened, is not a regular file, a
// read fails, or it holds more than `maxBytes` bytes. Never blocks on a FIFO
// or a device. Works for /proc files, whose reported size is 0.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace dravelyn
