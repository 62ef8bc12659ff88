#include "DravelynCore/Scanning/DeveloperJunkScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/PathText.h"

#include <QUuid>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// The names of build-output folders, matched exactly.
constexpr std::string_view buildDirNames[] = {"node_modules", ".build", "Pods", "DerivedData", ".next", ".nuxt"};

bool isBuildDirName(const std::string& name)
{
    return std::find(std::begin(buildDirNames), std::end(buildDirNames), name) != std::end(buildDirNames);
}

constexpr const char* defaultProjectNames[] = {
    "Developer", "Projects", "Code", "code", "src", "repos", "Sites", "work",
    // Where projects are usually kept on Linux, and by the JetBrains IDEs.
    "projects", "dev", "git", "workspace", "IdeaProjects"};

} // namespace

std::vector<fs::path> DeveloperJunkScanner::defaultProjectRoots(const fs::path& home,
                                                                const UserFolders::Locator& locate)
{
    std::vector<fs::path> candidates;
    for (const char* name : defaultProjectNames)
        candidates.push_back(home / name);
    std::vector<fs::path> onShares;
    for (fs::path& documents : UserFolders::folders(home, {UserFolders::Kind::documents}, false, locate, &onShares))
        candidates.push_back(std::move(documents));
    candidates.insert(candidates.end(), onShares.begin(), onShares.end());

    // On a file system that ignores letter case "Code" and "code" are one
    // folder; a link may name an earlier folder too. Each is searched once.
    std::vector<fs::path> roots;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (fs::path& candidate : candidates) {
        if (candidate.empty())
            continue;
        // A folder that is, or leads into, a network share is never looked
        // at here: the scan leaves it out and says so.
        if (MountTable::resolveLexically(standardized(candidate)).network) {
            roots.push_back(std::move(candidate));
            continue;
        }
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0)
            continue;
        const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end())
            continue;
        seen.push_back(identity);
        roots.push_back(std::move(candidate));
    }
    return roots;
}

DeveloperJunkScanner::DeveloperJunkScanner(std::optional<fs::path> home,
                                           std::optional<std::vector<fs::path>> projectRoots, int maxDepth,
                                           std::optional<fs::path> cacheHome, std::optional<fs::path> dataHome,
                                           const UserFolders::Locator& locate)
    : m_home(home ? std::move(*home) : FileSystemUtils::home()),
      m_projectRoots(projectRoots ? std::move(*projectRoots) : defaultProjectRoots(m_home, locate)),
      m_maxDepth(maxDepth),
      m_cacheHome(cacheHome ? std::move(*cacheHome) : BaseFolders::cacheHome()),
      m_dataHome(dataHome ? std::move(*dataHome) : BaseFolders::dataHome())
{
}

std::vector<DeveloperJunkScanner::CacheSource> DeveloperJunkScanner::cacheSources(AccessDenials* denials) const
{
    // The cache and data folders where they really are (a link to another
    // disk is followed here, once); a cache folder that holds the user's own
    // folders is not one.
    const std::optional<fs::path> cacheHome = UserFolders::isUsableCacheFolder(m_cacheHome, m_home)
        ? FileSystemUtils::resolvedRoot(m_cacheHome, denials)
        : std::nullopt;
    const std::optional<fs::path> dataHome = FileSystemUtils::resolvedRoot(m_dataHome, denials);
    std::vector<CacheSource> sources = {
        {QStringLiteral("Homebrew"), m_home / "Library/Caches/Homebrew"},
        {QStringLiteral("npm"), m_home / ".npm/_cacache"},
        {QStringLiteral("yarn"), m_home / "Library/Caches/Yarn"},
        {QStringLiteral("pip"), m_home / "Library/Caches/pip"},
        {QStringLiteral("pnpm"), m_home / "Library/pnpm/store"},
        {QStringLiteral("Gradle"), m_home / ".gradle/caches"},
        {QStringLiteral("Maven"), m_home / ".m2/repository"},
        {QStringLiteral("CocoaPods"), m_home / "Library/Caches/CocoaPods"},
        {QStringLiteral("Carthage"), m_home / "Library/Caches/org.carthage.CarthageKit"},
        {S::detailSimulatorCaches(), m_home / "Library/Developer/CoreSimulator/Caches"},
        {QStringLiteral("SwiftPM"), m_home / "Library/Caches/org.swift.swiftpm"},
        {QStringLiteral("Go modules"), m_home / "go/pkg/mod/cache"},
    };
    // Where the same tools keep their caches on Linux. CocoaPods, Carthage
    // and the simulators have no Linux counterpart; npm, Gradle, Maven and Go
    // use the places above.
    if (cacheHome) {
        sources.push_back({QStringLiteral("Homebrew"), *cacheHome / "Homebrew"});
        sources.push_back({QStringLiteral("yarn"), *cacheHome / "yarn"});
        sources.push_back({QStringLiteral("pip"), *cacheHome / "pip"});
    }
    if (dataHome)
        sources.push_back({QStringLiteral("pnpm"), *dataHome / "pnpm/store"});
    if (cacheHome) {
        sources.push_back({QStringLiteral("SwiftPM"), *cacheHome / "org.swift.swiftpm"});
        sources.push_back({QStringLiteral("Go build"), *cacheHome / goBuildCache});
    }
    // Language tools that keep their caches in their own folder of the home
    // rather than in the cache folder.
    const CacheSource ownFolders[] = {
        {QStringLiteral("Cargo"), m_home / ".cargo/registry/cache"},
        {QStringLiteral("Cargo"), m_home / ".cargo/registry/src"},
        {QStringLiteral("Cargo"), m_home / ".cargo/git/db"},
        {QStringLiteral("NuGet"), m_home / ".nuget/packages"},
        {QStringLiteral("conda"), m_home / ".conda/pkgs"},
        {QStringLiteral("Bun"), m_home / ".bun/install/cache"},
    };
    sources.insert(sources.end(), std::begin(ownFolders), std::end(ownFolders));
    return sources;
}

namespace {

struct BuildDirWalk {
    const ProgressCallback& progress;
    AccessDenials& denials;
    const CancellationQuery& isCancelled;
    std::set<std::string>& taken;
    int maxDepth;
    std::vector<fs::path> found;

    void walk(const fs::path& folder, int depth)
    {
        if (isCancelled && isCancelled())
            return;
        if (depth > maxDepth)
            return;
        // Folders only, hidden ones included: a hidden entry is taken by its
        // name alone (".build", ".next", ".nuxt") and never entered.
        for (const fs::path& entry : FileSystemUtils::childFolders(folder, true, &denials)) {
            if (isCancelled && isCancelled())
                return;
            const std::string name = entry.filename().native();
            if (isBuildDirName(name)) {
                if (!taken.insert(standardized(entry).native()).second)
                    continue;
                found.push_back(entry);
                if (progress) {
                    ScanProgress report;
                    report.phase = S::scanLookingForProjects();
                    report.itemsFound = 0;
                    report.bytesFound = 0;
                    report.currentPath = pathToText(entry);
                    report.fractionCompleted = std::nullopt;
                    report.blockedFolders = 0;
                    progress(report);
                }
                continue;
            }
            if (isHiddenName(name))
                continue;
            walk(entry, depth + 1);
        }
    }
};

} // namespace

std::vector<fs::path> DeveloperJunkScanner::findBuildDirs(const ProgressCallback& progress, AccessDenials& denials,
                                                          const CancellationQuery& isCancelled,
                                                          std::set<std::string>& taken) const
{
    BuildDirWalk walk{progress, denials, isCancelled, taken, m_maxDepth, {}};
    // A linked project folder is walked where it really is; one inside
    // another is reached through the outer one.
    for (const fs::path& root : FileSystemUtils::searchRoots(m_projectRoots, &denials))
        walk.walk(root, 0);
    return std::move(walk.found);
}

std::vector<CleanableItem> DeveloperJunkScanner::scan(const ProgressCallback& progress,
                                                      const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    std::vector<CleanableItem> items;
    qint64 selectedBytes = 0;
    // Paths already listed: a tool cache reached through two places, or a
    // build folder below two project folders, is listed once.
    std::set<std::string> taken;

    for (const CacheSource& cache : cacheSources(&denials)) {
        throwIfCancelled(isCancelled);
        if (!taken.insert(standardized(cache.url).native()).second)
            continue;
        if (!FileSystemUtils::exists(cache.url))
            continue;
        if (progress) {
            ScanProgress report;
            report.phase = S::scanToolCaches(cache.label);
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(cache.url);
            report.fractionCompleted = std::nullopt;
            report.blockedFolders = 0;
            progress(report);
        }
        const qint64 size = FileSystemUtils::size(cache.url, &denials, isCancelled);
        if (size < 1)
            continue;
        items.emplace_back(QUuid::createUuid(), cache.url, size, ScanCategory::developerCache, true,
                           cache.label + QStringLiteral(" · ") + ByteFormatter::string(size), std::nullopt, false,
                           std::vector<fs::path>{});
        selectedBytes += size;
    }

    const std::vector<fs::path> buildDirs = findBuildDirs(progress, denials, isCancelled, taken);
    throwIfCancelled(isCancelled);

    for (const fs::path& folder : buildDirs) {
        throwIfCancelled(isCancelled);
        const qint64 size = FileSystemUtils::size(folder, &denials, isCancelled);
        if (size < 1)
            continue;
        const QString project = pathToText(folder.parent_path().filename());
        items.emplace_back(QUuid::createUuid(), folder, size, ScanCategory::buildArtifacts, false,
                           project + QStringLiteral(" · ") + pathToText(folder.filename()), std::nullopt, false,
                           std::vector<fs::path>{});
    }

    // Only the pre-selected tool caches count towards the bytes found.
    return finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{selectedBytes, true});
}

} // namespace dravelyn
