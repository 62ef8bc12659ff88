#pragma once
// A bundle's identifier, read from its Info.plist (XML or binary).

#include <QString>

#include <filesystem>
#include <optional>

namespace dravelyn::BundleInfo {

// Where a bundle folder keeps its property list: <bundle>/Contents/Info.plist.
std::filesystem::path infoPlistPath(const std::filesystem::path& bundle);

// The CFBundleIdentifier of the bundle folder, from its Contents/Info.plist.
// Absent when the folder is no bundle, the list cannot be read or parsed, or
// it has no non-empty string under that key.
std::optional<QString> bundleIdentifier(const std::filesystem::path& bundle);

// The CFBundleIdentifier stored in one property-list file, XML or binary;
// absent in the same cases as above.
std::optional<QString> bundleIdentifierInPlist(const std::filesystem::path& plistFile);

} // namespace dravelyn::BundleInfo
