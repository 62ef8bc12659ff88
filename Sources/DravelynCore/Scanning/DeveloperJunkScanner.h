#pragma once
// The scanner of the developer-junk module. It finds the download caches of
// package managers and build tools in fixed places under the home folder
// (pre-selected), and build-output folders such as "node_modules" inside the
// user's project folders (listed, not selected). On this platform the tools'
// caches are also looked for where they keep them on Linux: the user's cache
// folder (Go's build cache included), for pnpm the data folder, and the
// folders of the home that Cargo, NuGet, conda and Bun keep their caches in.
//
// The project walk lists folders only down to a depth limit, never enters a
// hidden folder or a build-output folder and follows no link; build folders
// are measured once, after the walk. A path reached twice is listed once.
// Blocking: run it through runScan; callbacks come on the scanning thread.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/UserFolders.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dravelyn {

class DeveloperJunkScanner : public Scanner {
public:
    // home: absent means the user's home folder. projectRoots: absent means
    // the default project folders that exist now (see defaultProjectRoots).
    // maxDepth: how deep below a project folder folders are still listed.
    // cacheHome, dataHome: absent mean the user's ($XDG_CACHE_HOME, else
    // ~/.cache; $XDG_DATA_HOME, else ~/.local/share). locate finds the
    // desktop's documents folder for the defaults.
    DeveloperJunkScanner(std::optional<std::filesystem::path> home,
                         std::optional<std::vector<std::filesystem::path>> projectRoots, int maxDepth,
                         std::optional<std::filesystem::path> cacheHome = std::nullopt,
                         std::optional<std::filesystem::path> dataHome = std::nullopt,
                         const UserFolders::Locator& locate = UserFolders::xdgLocation);

    // "Developer", "Projects", "Code", "code", "src", "repos", "Sites", "work",
    // "projects", "dev", "git", "workspace" and "IdeaProjects" in `home`,
    // then the desktop's documents folder: those
    // that exist, in that order, each folder once (two names of one folder,
    // or a link to an earlier one, count as one).
    static std::vector<std::filesystem::path> defaultProjectRoots(const std::filesystem::path& home,
                                                                  const UserFolders::Locator& locate);

    // Go's build cache, in the cache folder: a developer tool's cache, which
    // the system-junk scanner leaves to this one.
    static constexpr const char* goBuildCache = "go-build";

    ModuleKind kind() const override { return ModuleKind::developerJunk; }
    const std::vector<std::filesystem::path>& projectRoots() const { return m_projectRoots; }
    int maxDepth() const { return m_maxDepth; }
    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& cacheHome() const { return m_cacheHome; }
    const std::filesystem::path& dataHome() const { return m_dataHome; }

    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    struct CacheSource {
        QString label;
        std::filesystem::path url;
    };

    std::vector<CacheSource> cacheSources(AccessDenials* denials = nullptr) const;
    // The build-output folders below every project folder, in the order
    // found, leaving out paths already in `taken` (and adding theirs).
    std::vector<std::filesystem::path> findBuildDirs(const ProgressCallback& progress, AccessDenials& denials,
                                                     const CancellationQuery& isCancelled,
                                                     std::set<std::string>& taken) const;

    std::filesystem::path m_home;
    std::vector<std::filesystem::path> m_projectRoots;
    int m_maxDepth;
    std::filesystem::path m_cacheHome;
    std::filesystem::path m_dataHome;
};

} // namespace dravelyn
