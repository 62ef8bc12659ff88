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

// Whether `path` is `folder` or lies below it, component by component, both
// taken standardized ("/a/bc" is not inside "/a/b"). Links are not resolved.
bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace dravelyn

namespace dravelyn {

// The name's extension as the scanners judge it: the text after the last "."
// of the last component, lower-cased; empty when the name has no ".".
// "Photo.JPG" gives "jpg", "a.tar.gz" gives "gz", "notes" gives "".
QString lowercasedExtension(const std::filesystem::path& path);

// The last component without its extension and the "." before it:
// "Screenshot 1.png" gives "Screenshot 1".
QString nameWithoutExtension(const std::filesystem::path& path);

} // namespace dravelyn
