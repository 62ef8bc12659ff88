#pragma once
// Decides which applications and paths the program must never touch: the
// platform vendor's own applications (unless they came from the App Store),
// anything under a system location, and files carrying the immutable flag.
// No state; callable from any thread.

#include <QString>

#include <filesystem>
#include <optional>

namespace dravelyn::SystemAppGuard {

// Reads the bundle identifier of `url` (absent when it is no bundle or has
// none) and answers isProtectedApp(url, bundleID).
bool isProtectedApp(const std::filesystem::path& url);

// True when an Apple identifier without an App Store receipt is given, when
// the standardized or the link-resolved path lies under a system prefix, or
// when the path carries the immutable flag.
bool isProtectedApp(const std::filesystem::path& url, const std::optional<QString>& bundleID);

// True when the file itself (a final link not followed) carries the
// immutable flag; false when it does not or cannot be examined.
bool isSIPRestricted(const std::filesystem::path& url);

} // namespace dravelyn::SystemAppGuard
