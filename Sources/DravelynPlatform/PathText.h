#pragma once
// The one place where a file location becomes text and back.
//
// Locations are byte-exact std::filesystem::path values; text is QString.
// Convert only to show or store a path, never to find a file again.

#include <QString>

#include <filesystem>

namespace dravelyn {

// The path as text to show: its bytes decoded as the system's file-name
// encoding (UTF-8 here); bytes that are not valid become replacement marks.
QString pathToText(const std::filesystem::path& path);

// A text typed or stored as a path, encoded back to bytes.
std::filesystem::path textToPath(const QString& text);

// Lexically standardized: "." and ".." resolved, no trailing separator
// (except for the root itself).
std::filesystem::path standardized(const std::filesystem::path& path);

} // namespace dravelyn
