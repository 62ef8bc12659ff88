/*
 * Decides whether an application bundle must be left alone. It is protected when its identifier
 * lies under the system vendor's root and it has no store receipt, when its path (as written or
 * with links resolved) starts with a system prefix, or when FileFlags marks it immutable. The
 * checks run in that order, and the first that holds decides.
 */
#include "DravelynCore/Scanning/SystemAppGuard.h"

#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/FileFlags.h"
#include "DravelynPlatform/PathText.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace dravelyn::SystemAppGuard {

namespace {
constexpr std::array<std::string_view, 6> systemPrefixes{
    "/system/", "/usr/", "/bin/", "/sbin/", "/private/var/", "/library/apple/",
};

// The prefixes are ASCII, so lower-casing the path's bytes as ASCII decides
// the test without decoding the name.
bool hasSystemPrefix(const std::filesystem::path& path)
{
    // Example: "/USR/Local/App" becomes "/usr/local/app" and matches "/usr/". Non-ASCII bytes are
    // left unchanged.
    std::string text = path.native();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    for (std::string_view prefix : systemPrefixes) {
        if (std::string_view(text).starts_with(prefix))
            return true;
    }
    return false;
}

bool isAppleIdentifier(const QString& bundleID)
{
    const QString lower = bundleID.toLower();
    // The dot is required, so an identifier whose last part merely starts with the same letters as
    // the root does not match.
    return lower == QLatin1String("com.apple") || lower.startsWith(QLatin1String("com.apple."));
}

bool hasStoreReceipt(const std::filesystem::path& app)
{
    std::error_code error;
    // An error while checking counts as no receipt.
    return std::filesystem::exists(app / "Contents" / "_MASReceipt", error);
}

// The path with every symbolic link in it resolved; the part that does not
// exist is kept as written.
std::filesystem::path resolvingSymlinks(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    // If resolving fails, the path comes back unresolved, so the second prefix test repeats the
    // first.
    if (error)
        return path;
    return standardized(resolved);
}
} // namespace

bool isProtectedApp(const std::filesystem::path& url)
{
    return isProtectedApp(url, BundleInfo::bundleIdentifier(url));
}

bool isProtectedApp(const std::filesystem::path& url, const std::optional<QString>& bundleID)
{
    // A store receipt exempts the bundle from this test only; it still faces the path and flag
    // tests.
    if (bundleID && isAppleIdentifier(*bundleID) && !hasStoreReceipt(url))
        return true;
    const std::filesystem::path plain = standardized(url);
    if (hasSystemPrefix(plain))
        return true;
    // This catches a link outside the system trees that leads into one.
    if (hasSystemPrefix(resolvingSymlinks(plain)))
        return true;
    return isSIPRestricted(url);
}

bool isSIPRestricted(const std::filesystem::path& url)
{
    return FileFlags::isImmutable(url);
}

} // namespace dravelyn::SystemAppGuard
