#pragma once
// Reading a small file (a property list, a /proc table) whole, and
// replacing one in a single step.

#include <QByteArray>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace dravelyn {

// Whether a symbolic link at the path itself is followed or refused.
enum class FinalLink { follow, refuse };

// The whole content of the regular file at `path`, or nothing when it cannot
// be opened, is not a regular file, a read fails, or it holds more than
// `maxBytes` bytes. Never blocks on a FIFO or a device. Works for /proc files,
// whose reported size is 0.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         FinalLink finalLink = FinalLink::follow);

// The same for the entry `name` of an open folder.
std::optional<std::string> readSmallFileAt(int folderFd, const std::string& name, std::size_t maxBytes,
                                           FinalLink finalLink = FinalLink::follow);

// Replaces the file at `path` with `bytes`: written in full beside it, then
// renamed into place, so a reader sees the old or the new file, never a part.
// False (and the old file untouched) when that could not be done.
bool writeFileAtomically(const std::filesystem::path& path, const QByteArray& bytes);

} // namespace dravelyn
