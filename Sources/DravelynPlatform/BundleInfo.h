#pragma once
// A bundle's identifier, read from its Info.plist (XML or binary) through
// PropertyList, so that a hostile list reads as "no identifier"; and what
// makes a file an AppImage.

#include <QString>

#include <filesystem>
#include <optional>
#include <string_view>

namespace dravelyn::BundleInfo {

// Far above any real Info.plist; keeps a hostile file from filling memory.
inline constexpr std::size_t maxPlistBytes = 4 * 1024 * 1024;

// Where a bundle folder keeps its property list: <bundle>/Contents/Info.plist.
std::filesystem::path infoPlistPath(const std::filesystem::path& bundle);

// The CFBundleIdentifier of the bundle folder, from its Contents/Info.plist.
// Absent when the folder is no bundle, the list cannot be read or parsed, or
// it has no non-empty UTF-8 string under that key.
std::optional<QString> bundleIdentifier(const std::filesystem::path& bundle);

// The CFBundleIdentifier stored in one property-list file, XML or binary;
// absent in the same cases as above.
std::optional<QString> bundleIdentifierInPlist(const std::filesystem::path& plistFile);

// The same for the bytes of a property list.
std::optional<QString> bundleIdentifierInData(std::string_view bytes);

// Whether a file name is that of an AppImage, the one-file form in which a
// Linux user installs an application: "*.AppImage", the extension in any
// letter case. Judged by the name alone.
bool isAppImage(const std::filesystem::path& file);

} // namespace dravelyn::BundleInfo
