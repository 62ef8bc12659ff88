#pragma once
// The uninstaller's scanner: every application at the top level of the
// application folders that the protection guard allows, offered with its
// leftovers (entries of eight folders of the user's Library that belong to it
// by name) as related paths. Nothing is preselected; items come back in name
// order.
//
// Also home of the two steps the unused-apps scanner shares: finding the
// installed applications and handing out the leftovers. Everything blocks on
// the file system: call it on a worker thread. No state between scans.

#include "DravelynCore/Scanning/AppMatching.h"
#include "DravelynCore/Scanning/Scanner.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class AppUninstaller final : public Scanner {
public:
    // An absent searchDirectories means defaultSearchDirectories() as they
    // exist now; an absent leftoverRoots means defaultLeftoverRoots(). Given
    // lists are used as they are.
    explicit AppUninstaller(std::optional<std::vector<std::filesystem::path>> searchDirectories = std::nullopt,
                            std::optional<std::vector<std::filesystem::path>> leftoverRoots = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::uninstaller; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    const std::vector<std::filesystem::path>& searchDirectories() const { return m_searchDirectories; }
    const std::vector<std::filesystem::path>& leftoverRoots() const { return m_leftoverRoots; }

    // "/Applications" and the home folder's "Applications", in this order,
    // each only when something exists there at the moment of the call.
    static std::vector<std::filesystem::path> defaultSearchDirectories();

    // The user's Library folders "Application Support", "Caches",
    // "Preferences", "Containers", "Logs", "Saved Application State",
    // "HTTPStorages" and "WebKit", in this order.
    static std::vector<std::filesystem::path> defaultLeftoverRoots();

    // One application found at the top level of a search folder.
    struct InstalledApp {
        std::filesystem::path url;
        AppMatching::AppIdentity identity;
    };

    // The entries named "*.app" (extension compared with case) directly in
    // the folders, folder after folder in listing order, hidden ones and
    // protected applications left out. Refused folders are recorded.
    static std::vector<InstalledApp> installedApps(const std::vector<std::filesystem::path>& searchDirectories,
                                                   AccessDenials* denials);

    // The direct, non-hidden entries of the roots, handed to their owners:
    // one list per application, in the order of `apps`, each in candidate
    // order (root after root, listing order). Entries with no owner are
    // dropped; refused roots are recorded.
    static std::vector<std::vector<std::filesystem::path>> assignLeftovers(
        const std::vector<std::filesystem::path>& roots, const std::vector<AppMatching::AppIdentity>& apps,
        AccessDenials* denials);

private:
    std::vector<std::filesystem::path> m_searchDirectories;
    std::vector<std::filesystem::path> m_leftoverRoots;
};

} // namespace dravelyn
