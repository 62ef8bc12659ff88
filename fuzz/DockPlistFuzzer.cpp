// The Dock's preference file, rewritten without the tiles of removed or
// missing applications.

#include "FuzzCheck.h"

#include "DockCleaner.h"

#include <plist/plist.h>

#include <cstdint>
#include <string_view>

using namespace dravelyn;

namespace {
class NoRestart : public DockRestarter {
public:
    void restartDock() override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PreferenceDomain dock(QStringLiteral("com.apple.dock"), fuzz::scratchFolder());
    fuzz::writeBytes(dock.fileLocation(), bytes);
    NoRestart restarter;

    const int dropped = DockCleaner::removeEntries({QStringLiteral("/Applications/Gone.app")}, dock, restarter);
    FUZZ_CHECK(dropped >= 0);
    if (dropped == 0)
        return 0;
    // Whatever was written reads back as a list of tiles.
    const PlistPtr tiles = dock.copyValue(QStringLiteral("persistent-apps"));
    FUZZ_CHECK(!tiles || plist_get_node_type(tiles.get()) == PLIST_ARRAY);
    return 0;
}
