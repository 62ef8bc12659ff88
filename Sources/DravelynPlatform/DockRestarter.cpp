#include "DravelynPlatform/DockRestarter.h"

namespace dravelyn {

void SystemDockRestarter::restartDock()
{
    // No Dock process runs here; the rewritten list is simply read next time.
}

DockRestarter& systemDockRestarter()
{
    static SystemDockRestarter restarter;
    return restarter;
}

} // namespace dravelyn
