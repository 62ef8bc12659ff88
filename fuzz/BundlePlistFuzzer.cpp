// A bundle's Info.plist: the hardened property-list reader and the
// identifier read from it.

#include "FuzzCheck.h"

#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)BundleInfo::bundleIdentifierInData(bytes);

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
