#pragma once
// The uninstaller's scanner: every application at the top level of the
// application folders that the protection guard allows, offered with its
// leftovers (entries of eight folders of the user's Library that belong to it
// by name) as related paths. Nothing is preselected; items come back in name
// order.
//
// On Linux an application the user installed for themselves is an AppImage
// (a regular file "*.AppImage", any letter case) at the top of
// ~/Applications, ~/.local/bin or the Downloads folders. Its name is its file
// name without version and architecture; its bundle identifier is the id of
// its desktop entry in the data folder's "applications" when that id is a
// reverse-domain name. Its leftovers also come from the desktop's config,
// data, cache and state folders, and the desktop entries there that start it,
// with the icons only they name, are related paths too. A leftover that goes
// to an AppImage by its name alone stays with no application when a program
// of that name is installed for the system (SystemPrograms): the data is that
// program's as much as the AppImage's.
//
// Also home of the two steps the unused-apps scanner shares: finding the
// installed applications and handing out the leftovers. Everything blocks on
// the file system: call it on a worker thread. No state between scans.

#include "DravelynCore/Scanning/AppMatching.h"
#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynCore/Scanning/SystemPrograms.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class AppUninstaller final : public Scanner {
public:
    // An absent searchDirectories means defaultSearchDirectories() as they
    // exist now; an absent leftoverRoots means defaultLeftoverRoots(); an
    // absent desktopData means the desktop's data folder ($XDG_DATA_HOME),
    // whose applications/ and icons/ hold the AppImages' desktop entries; an
    // absent systemPrograms means SystemPrograms::defaultPlaces(). Given
    // values are used as they are.
    explicit AppUninstaller(std::optional<std::vector<std::filesystem::path>> searchDirectories = std::nullopt,
                            std::optional<std::vector<std::filesystem::path>> leftoverRoots = std::nullopt,
                            std::optional<std::filesystem::path> desktopData = std::nullopt,
                            std::optional<SystemPrograms::Places> systemPrograms = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::uninstaller; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    const std::vector<std::filesystem::path>& searchDirectories() const { return m_searchDirectories; }
    const std::vector<std::filesystem::path>& leftoverRoots() const { return m_leftoverRoots; }

    // "/Applications" and the home folder's "Applications", then the home
    // folder's ".local/bin" and the Downloads folders (the home folder's and
    // the desktop's), in this order, each only when something exists there
    // at the moment of the call.
    static std::vector<std::filesystem::path> defaultSearchDirectories();

    // The user's Library folders "Application Support", "Caches",
    // "Preferences", "Containers", "Logs", "Saved Application State",
    // "HTTPStorages" and "WebKit", in this order, then the desktop's config,
    // data, cache and state folders, each unless it holds the home folder.
    static std::vector<std::filesystem::path> defaultLeftoverRoots();

    // One application found at the top level of a search folder.
    struct InstalledApp {
        std::filesystem::path url;
        AppMatching::AppIdentity identity;
        // For an AppImage: the desktop entries that start it and the icons
        // only they name, which go with it.
        std::vector<std::filesystem::path> desktopFiles;
    };

    // The entries named "*.app" (extension compared with case) and the
    // AppImages directly in the folders, folder after folder in listing
    // order, hidden ones and protected applications left out. Refused
    // folders are recorded. desktopData is where the AppImages' desktop
    // entries and icons are looked for.
    static std::vector<InstalledApp> installedApps(const std::vector<std::filesystem::path>& searchDirectories,
                                                   AccessDenials* denials,
                                                   const std::filesystem::path& desktopData);

    // An AppImage's application name: its file name without the extension
    // and from the first word that is a version or an architecture on
    // ("Obsidian-1.5.3-x86_64.AppImage" gives "Obsidian").
    static QString appImageName(const std::filesystem::path& file);

    // What each application leaves: assignLeftovers() over the roots, less
    // what goes to an AppImage by name while a program of its name is
    // installed in systemPrograms' places, then its desktopFiles.
    static std::vector<std::vector<std::filesystem::path>> relatedPaths(
        const std::vector<std::filesystem::path>& roots, const std::vector<InstalledApp>& apps,
        AccessDenials* denials, const SystemPrograms::Places& systemPrograms);

    // The direct, non-hidden entries of the roots, handed to their owners:
    // one list per application, in the order of `apps`, each in candidate
    // order (root after root, listing order). Entries with no owner are
    // dropped; refused roots are recorded.
    static std::vector<std::vector<std::filesystem::path>> assignLeftovers(
        const std::vector<std::filesystem::path>& roots, const std::vector<AppMatching::AppIdentity>& apps,
        AccessDenials* denials);

    const std::filesystem::path& desktopData() const { return m_desktopData; }
    const SystemPrograms::Places& systemPrograms() const { return m_systemPrograms; }

private:
    std::vector<std::filesystem::path> m_searchDirectories;
    std::vector<std::filesystem::path> m_leftoverRoots;
    std::filesystem::path m_desktopData;
    SystemPrograms::Places m_systemPrograms;
};

} // namespace dravelyn
