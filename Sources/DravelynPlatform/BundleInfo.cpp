/*
 * Reads CFBundleIdentifier through a chain of steps: from the bundle path to Contents/Info.plist,
 * to bytes read up to maxPlistBytes, to a parsed property list, to one string value. A failure at
 * any step gives an empty result, which is passed straight up. An AppImage is recognised by its
 * extension alone.
 */
#include "DravelynPlatform/BundleInfo.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PropertyList.h"
#include "DravelynPlatform/SmallFile.h"

#include <plist/plist.h>

namespace dravelyn::BundleInfo {

std::filesystem::path infoPlistPath(const std::filesystem::path& bundle)
{
    return bundle / "Contents" / "Info.plist";
}

std::optional<QString> bundleIdentifier(const std::filesystem::path& bundle)
{
    return bundleIdentifierInPlist(infoPlistPath(bundle));
}

std::optional<QString> bundleIdentifierInPlist(const std::filesystem::path& plistFile)
{
    // Reading is bounded by maxPlistBytes, so a huge file is never loaded whole.
    const std::optional<std::string> data = readSmallFile(plistFile, maxPlistBytes);
    if (!data)
        return std::nullopt;
    return bundleIdentifierInData(*data);
}

std::optional<QString> bundleIdentifierInData(std::string_view bytes)
{
    const std::optional<PropertyList::Parsed> parsed = PropertyList::parse(bytes);
    if (!parsed)
        return std::nullopt;
    std::optional<QString> identifier =
        PropertyList::stringValue(PropertyList::dictItem(parsed->root.get(), "CFBundleIdentifier"));
    // A present but empty identifier counts the same as a missing one.
    if (!identifier || identifier->isEmpty())
        return std::nullopt;
    return identifier;
}

bool isAppImage(const std::filesystem::path& file)
{
    return lowercasedExtension(file) == QLatin1String("appimage");
}

} // namespace dravelyn::BundleInfo
