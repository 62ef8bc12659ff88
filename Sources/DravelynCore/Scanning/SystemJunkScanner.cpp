#include "DravelynCore/Scanning/SystemJunkScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/DeveloperJunkScanner.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UserFolders.h"

#include <QUuid>

#include <algorithm>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace dravelyn {

SystemJunkScanner::SystemJunkScanner(bool includePrivileged, std::optional<fs::path> library,
                                     std::optional<fs::path> cacheHome, std::optional<fs::path> flatpakApps,
                                     std::optional<fs::path> snapApps)
    : m_includePrivileged(includePrivileged),
      m_library(library ? std::move(*library) : FileSystemUtils::homeLibrary()),
      m_cacheHome(cacheHome ? std::move(*cacheHome) : BaseFolders::cacheHome()),
      m_flatpakApps(flatpakApps ? std::move(*flatpakApps) : FileSystemUtils::home() / ".var" / "app"),
      m_snapApps(snapApps ? std::move(*snapApps) : FileSystemUtils::home() / "snap")
{
}

// For every visible entry of `root`, in listing order, entry/inside when
// something is there.
static void addContainerSources(std::vector<fs::path>& into, const fs::path& root, const fs::path& inside,
                                AccessDenials* denials)
{
    for (const fs::path& entry : FileSystemUtils::children(root, false, denials)) {
        fs::path caches = entry / inside;
        if (FileSystemUtils::exists(caches))
            into.push_back(std::move(caches));
    }
}

std::vector<SystemJunkScanner::Source> SystemJunkScanner::makeSources(AccessDenials* denials) const
{
    std::vector<Source> sources = {
        {m_library / "Caches", ScanCategory::userCache, true},
        {m_library / "Logs", ScanCategory::logs, true},
        {m_library / "Logs" / "DiagnosticReports", ScanCategory::logs, true},
        {m_library / "Application Support" / "CrashReporter", ScanCategory::logs, false},
        {m_library / "Saved Application State", ScanCategory::tempFiles, true},
        {m_library / "Developer" / "Xcode" / "DerivedData", ScanCategory::derivedData, true},
        {m_library / "Developer" / "Xcode" / "iOS DeviceSupport", ScanCategory::derivedData, true},
        {m_library / "Caches" / "com.apple.dt.Xcode", ScanCategory::derivedData, false},
    };

    std::vector<fs::path> containers;
    addContainerSources(containers, m_library / "Containers", fs::path("Data") / "Library" / "Caches", denials);
    for (fs::path& caches : containers)
        sources.push_back({std::move(caches), ScanCategory::userCache, true});

    if (m_includePrivileged) {
        sources.push_back({"/Library/Caches", ScanCategory::systemCache, true});
        sources.push_back({"/Library/Logs", ScanCategory::logs, true});
    }

    // The desktop's counterparts come after the sources above, with the same
    // rules: the user's cache folder, and each Flatpak and Snap
    // application's caches. The cache folder only when it holds no folder of
    // the user's own (a mistaken $XDG_CACHE_HOME of ~/.local would offer
    // ~/.local/share), and where it really is when it is a link to another
    // disk.
    if (UserFolders::isUsableCacheFolder(m_cacheHome, FileSystemUtils::home()))
        if (const std::optional<fs::path> cache = FileSystemUtils::resolvedRoot(m_cacheHome, denials))
            sources.push_back({*cache, ScanCategory::userCache, true, DeveloperJunkScanner::goBuildCache});
    std::vector<fs::path> appCaches;
    if (const std::optional<fs::path> apps = FileSystemUtils::resolvedRoot(m_flatpakApps, denials))
        addContainerSources(appCaches, *apps, "cache", denials);
    // A Snap application keeps the caches shared by its revisions in
    // "common", and each revision's own in that revision's folder ("current"
    // is a link to one of them, and links are not folders here).
    for (const fs::path& app : FileSystemUtils::childFolders(m_snapApps, false, denials)) {
        if (FileSystemUtils::exists(app / "common" / ".cache"))
            appCaches.push_back(app / "common" / ".cache");
        for (const fs::path& revision : FileSystemUtils::childFolders(app, false, denials))
            if (revision.filename() != "common" && FileSystemUtils::exists(revision / ".cache"))
                appCaches.push_back(revision / ".cache");
    }
    for (fs::path& caches : appCaches)
        sources.push_back({std::move(caches), ScanCategory::userCache, true});
    return sources;
}

std::vector<CleanableItem> SystemJunkScanner::scan(const ProgressCallback& progress,
                                                   const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    std::vector<CleanableItem> items;
    qint64 bytes = 0;
    std::set<std::string> taken;

    const std::vector<Source> sources = makeSources(&denials);
    const std::size_t n = sources.size();

    std::vector<std::string> sourceKeys(n);
    for (std::size_t i = 0; i < n; ++i)
        sourceKeys[i] = standardized(sources[i].url).native();

    for (std::size_t i = 0; i < n; ++i) {
        const Source& source = sources[i];
        throwIfCancelled(isCancelled);
        if (!FileSystemUtils::exists(source.url))
            continue;

        if (progress) {
            ScanProgress report;
            report.phase = S::scanCheckingLabel(displayName(source.category));
            report.itemsFound = qint64(items.size());
            report.bytesFound = bytes;
            report.currentPath = pathToText(source.url);
            report.fractionCompleted = double(i) / double(n);
            report.blockedFolders = 0;
            progress(report);
        }

        std::vector<fs::path> candidates;
        if (source.perChild)
            candidates = FileSystemUtils::children(source.url, false, &denials);
        else
            candidates.push_back(source.url);

        for (const fs::path& candidate : candidates) {
            throwIfCancelled(isCancelled);
            const std::string key = standardized(candidate).native();
            // An entry that a later source lists entry by entry ("Logs" holds
            // "Logs/DiagnosticReports") is left to that source, so that its
            // contents are not counted twice. A later whole-folder source
            // needs no such rule: it repeats the path exactly.
            if (source.perChild) {
                bool listedLater = false;
                for (std::size_t j = i + 1; j < n && !listedLater; ++j)
                    listedLater = sources[j].perChild && sourceKeys[j] == key;
                if (listedLater)
                    continue;
            }
            if (source.leaveOut && candidate.filename() == source.leaveOut)
                continue;
            if (!taken.insert(key).second)
                continue;
            const qint64 size = FileSystemUtils::size(candidate, &denials, isCancelled);
            if (size < 1)
                continue;
            items.emplace_back(QUuid::createUuid(), candidate, size, source.category, true,
                               ByteFormatter::string(size), std::nullopt, false, std::vector<fs::path>{});
            bytes += size;
        }
    }

    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn
