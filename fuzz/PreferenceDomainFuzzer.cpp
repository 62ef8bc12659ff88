// Another program's preference file: reading a key (the Dock's tiles, the
// screen-capture folder), and setting one while every other key stays as it
// was.

#include "FuzzCheck.h"

#include "DravelynCore/Scanning/ScreenshotsScanner.h"
#include "DravelynPlatform/PreferenceDomain.h"

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PreferenceDomain domain(QStringLiteral("com.example.fuzz"), fuzz::scratchFolder());
    fuzz::writeBytes(domain.fileLocation(), bytes);

    const std::optional<PropertyList::Parsed> before = PropertyList::parse(bytes);
    (void)domain.copyValue(QStringLiteral("persistent-apps"));

    const std::filesystem::path home = fuzz::scratchFolder() / "home";
    const std::filesystem::path preferences = home / "Library" / "Preferences";
    std::filesystem::create_directories(preferences);
    fuzz::writeBytes(preferences / "com.apple.screencapture.plist", bytes);
    if (const std::optional<std::filesystem::path> folder = ScreenshotsScanner::captureFolder(home))
        FUZZ_CHECK(folder->is_absolute());
    if (!domain.setValue(QStringLiteral("fuzz-key"), PlistPtr(plist_new_string("set"))))
        return 0;

    // Written: the new file reads back, with the new key, and every other key
    // of a readable old dictionary as it was.
    const std::optional<PropertyList::Parsed> after =
        PropertyList::readFile(domain.fileLocation(), PreferenceDomain::maxFileBytes);
    FUZZ_CHECK(after);
    FUZZ_CHECK(PropertyList::stringValue(PropertyList::dictItem(after->root.get(), "fuzz-key")) == QStringLiteral("set"));
    FUZZ_CHECK(before && plist_get_node_type(before->root.get()) == PLIST_DICT);
    plist_dict_set_item(before->root.get(), "fuzz-key", plist_new_string("set"));
    FUZZ_CHECK(PropertyList::sameValue(before->root.get(), after->root.get()));
    return 0;
}
