#include "DravelynCore/Scanning/AppUninstaller.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/SystemAppGuard.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/LocalizedCompare.h"
#include "DravelynPlatform/PathText.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace dravelyn {

AppUninstaller::AppUninstaller(std::optional<std::vector<fs::path>> searchDirectories,
                               std::optional<std::vector<fs::path>> leftoverRoots)
    : m_searchDirectories(searchDirectories ? std::move(*searchDirectories) : defaultSearchDirectories()),
      m_leftoverRoots(leftoverRoots ? std::move(*leftoverRoots) : defaultLeftoverRoots())
{
}

std::vector<fs::path> AppUninstaller::defaultSearchDirectories()
{
    std::vector<fs::path> folders;
    for (const fs::path& folder : {fs::path("/Applications"), FileSystemUtils::home() / "Applications"}) {
        if (FileSystemUtils::exists(folder))
            folders.push_back(folder);
    }
    return folders;
}

std::vector<fs::path> AppUninstaller::defaultLeftoverRoots()
{
    return {
        FileSystemUtils::homeLibrary("Application Support"),
        FileSystemUtils::homeLibrary("Caches"),
        FileSystemUtils::homeLibrary("Preferences"),
        FileSystemUtils::homeLibrary("Containers"),
        FileSystemUtils::homeLibrary("Logs"),
        FileSystemUtils::homeLibrary("Saved Application State"),
        FileSystemUtils::homeLibrary("HTTPStorages"),
        FileSystemUtils::homeLibrary("WebKit"),
    };
}

std::vector<AppUninstaller::InstalledApp> AppUninstaller::installedApps(const std::vector<fs::path>& searchDirectories,
                                                                        AccessDenials* denials)
{
    std::vector<InstalledApp> apps;
    for (const fs::path& folder : searchDirectories) {
        for (const fs::path& entry : FileSystemUtils::children(folder, false, denials)) {
            if (entry.extension() != ".app")
                continue;
            std::optional<QString> bundleID = BundleInfo::bundleIdentifier(entry);
            if (SystemAppGuard::isProtectedApp(entry, bundleID))
                continue;
            AppMatching::AppIdentity identity{pathToText(entry.stem()), std::move(bundleID)};
            apps.push_back(InstalledApp{entry, std::move(identity)});
        }
    }
    return apps;
}

std::vector<std::vector<fs::path>> AppUninstaller::assignLeftovers(const std::vector<fs::path>& roots,
                                                                   const std::vector<AppMatching::AppIdentity>& apps,
                                                                   AccessDenials* denials)
{
    std::vector<fs::path> entries;
    for (const fs::path& root : roots) {
        std::vector<fs::path> listed = FileSystemUtils::children(root, false, denials);
        entries.insert(entries.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    }
    std::vector<QString> names;
    names.reserve(entries.size());
    for (const fs::path& entry : entries)
        names.push_back(pathToText(entry.filename()));

    const std::vector<std::optional<std::size_t>> owners = AppMatching::assignOwners(names, apps);
    std::vector<std::vector<fs::path>> leftovers(apps.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (owners[i])
            leftovers[*owners[i]].push_back(entries[i]);
    }
    return leftovers;
}

std::vector<CleanableItem> AppUninstaller::scan(const ProgressCallback& progress,
                                                const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    const std::vector<InstalledApp> apps = installedApps(m_searchDirectories, &denials);
    std::vector<AppMatching::AppIdentity> identities;
    identities.reserve(apps.size());
    for (const InstalledApp& app : apps)
        identities.push_back(app.identity);
    const std::vector<std::vector<fs::path>> leftovers = assignLeftovers(m_leftoverRoots, identities, &denials);

    std::vector<CleanableItem> items;
    const std::size_t count = apps.size();
    for (std::size_t i = 0; i < count; ++i) {
        throwIfCancelled(isCancelled);
        const fs::path& url = apps[i].url;
        if (progress) {
            ScanProgress report;
            report.phase = S::scanScanningApps();
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(url.filename());
            report.fractionCompleted = double(i) / double(std::max<std::size_t>(count, 1));
            progress(report);
        }
        const qint64 bundleBytes = FileSystemUtils::size(url, &denials, isCancelled);
        qint64 leftoverBytes = 0;
        for (const fs::path& leftover : leftovers[i])
            leftoverBytes += FileSystemUtils::size(leftover, &denials, isCancelled);
        const QString detail = leftovers[i].empty()
                                   ? S::detailNoRelatedFiles()
                                   : S::detailIncludesRelated(qint64(leftovers[i].size()),
                                                              ByteFormatter::string(leftoverBytes));
        items.emplace_back(QUuid::createUuid(), url, bundleBytes + leftoverBytes, ScanCategory::application, false,
                           detail, std::nullopt, false, leftovers[i]);
    }

    items = finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{0, false});
    std::stable_sort(items.begin(), items.end(), [](const CleanableItem& a, const CleanableItem& b) {
        return LocalizedCompare::caseInsensitive(a.name(), b.name()) < 0;
    });
    return items;
}

} // namespace dravelyn
