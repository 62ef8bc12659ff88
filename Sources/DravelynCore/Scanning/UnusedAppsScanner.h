#pragma once
// The unused-apps scanner: the applications at the top level of the
// application folders last used longer ago than a number of days, each with
// its leftovers (and, for an AppImage, its desktop entries and icons) as
// related paths, largest first and
// none preselected. An application whose last use is unknown is never
// offered. Applications and leftovers are found as the uninstaller finds
// them; the leftovers always come from the uninstaller's default folders.
//
// The last-used dates come from an AppUsageIndex (the system's by default;
// tests pass a fake). Blocking work for a worker thread; no state between
// scans.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/AppUsageIndex.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace dravelyn {

class UnusedAppsScanner final : public Scanner {
public:
    // An absent searchDirectories means AppUninstaller's default folders as
    // they exist now; a given list is used as it is. A null index means
    // AppUsageIndex::system(). desktopData as for AppUninstaller.
    UnusedAppsScanner(int unusedAfterDays, std::optional<std::vector<std::filesystem::path>> searchDirectories,
                      std::shared_ptr<const AppUsageIndex> usageIndex = nullptr,
                      std::optional<std::filesystem::path> desktopData = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::unusedApps; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    int unusedAfterDays() const { return m_unusedAfterDays; }
    const std::vector<std::filesystem::path>& searchDirectories() const { return m_searchDirectories; }

private:
    int m_unusedAfterDays;
    std::vector<std::filesystem::path> m_searchDirectories;
    std::shared_ptr<const AppUsageIndex> m_usageIndex;
    std::filesystem::path m_desktopData;
};

} // namespace dravelyn
