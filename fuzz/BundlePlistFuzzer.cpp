// A bundle's Info.plist (or a launch agent, a device backup's Info.plist):
// the hardened property-list reader, the identifier read from it, and the
// typed look-ups of the scanners.

#include "FuzzCheck.h"

#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/PlistDictionary.h"
#include "DravelynPlatform/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)BundleInfo::bundleIdentifierInData(bytes);
    if (const std::optional<PlistDictionary> dictionary = PlistDictionary::parse(bytes)) {
        (void)dictionary->string("Label");
        (void)dictionary->boolean("RunAtLoad");
        (void)dictionary->date("Last Backup Date");
        (void)dictionary->strings("ProgramArguments");
    }

    const std::optional<PropertyList::Parsed> parsed = PropertyList::parse(bytes);
    if (!parsed)
        return 0;
    FUZZ_CHECK(PropertyList::isWithinLimits(parsed->root.get()));
    const PlistPtr copy(plist_copy(parsed->root.get()));
    FUZZ_CHECK(PropertyList::sameValue(copy.get(), parsed->root.get()));
    // What is written must read back the same, or not be written at all.
    for (const PropertyList::Format format : {PropertyList::Format::binary, PropertyList::Format::xml}) {
        if (const std::optional<std::string> written = PropertyList::serialize(parsed->root.get(), format)) {
            const std::optional<PropertyList::Parsed> back = PropertyList::parse(*written);
            FUZZ_CHECK(back && PropertyList::sameValue(back->root.get(), parsed->root.get()));
        }
    }
    return 0;
}
