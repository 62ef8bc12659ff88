#include "DravelynPlatform/BundleInfo.h"

#include "DravelynPlatform/SmallFile.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace dravelyn::BundleInfo {

namespace {
// Far above any real Info.plist; keeps a hostile file from filling memory.
constexpr std::size_t maxPlistBytes = 4 * 1024 * 1024;

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;
} // namespace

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
    const std::optional<std::string> data = readSmallFile(plistFile, maxPlistBytes);
    if (!data || data->empty())
        return std::nullopt;

    plist_t parsed = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;

    const plist_t node = plist_dict_get_item(root.get(), "CFBundleIdentifier");
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;

    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value)
        return std::nullopt;
    QString identifier = QString::fromUtf8(value);
    std::free(value);
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

} // namespace dravelyn::BundleInfo
