/*
 * Finds applications last used before a cutoff and reports each one with its leftovers. It lists
 * installed applications the way the uninstaller does and matches leftovers against all of them in
 * one call. It then keeps only those whose last-used date from the usage index is valid and
 * earlier than the cutoff. Each kept application becomes one item whose size is its own plus that
 * of every leftover, with the leftovers attached as related paths. Access denials gathered while
 * listing, matching and sizing go to finishScan together with the items.
 */
#include "DravelynCore/Scanning/UnusedAppsScanner.h"

#include "DravelynCore/Scanning/AppUninstaller.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/PathText.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace dravelyn {

// Each absent argument is replaced by its default here, once, so every later scan uses the same
// folders, index and data folder.
UnusedAppsScanner::UnusedAppsScanner(int unusedAfterDays, std::optional<std::vector<fs::path>> searchDirectories,
                                     std::shared_ptr<const AppUsageIndex> usageIndex,
                                     std::optional<fs::path> desktopData)
    : m_unusedAfterDays(unusedAfterDays),
      m_searchDirectories(searchDirectories ? std::move(*searchDirectories)
                                            : AppUninstaller::defaultSearchDirectories()),
      m_usageIndex(usageIndex ? std::move(usageIndex) : AppUsageIndex::system()),
      m_desktopData(desktopData ? std::move(*desktopData) : BaseFolders::dataHome())
{
}

std::vector<CleanableItem> UnusedAppsScanner::scan(const ProgressCallback& progress,
                                                   const CancellationQuery& isCancelled) const
{
    // Days of 86,400 seconds, no calendar arithmetic.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-qint64(m_unusedAfterDays) * 86400);
    AccessDenials denials;
    // The loop reads leftovers[i] for apps[i], so relatedPaths is relied on to return one list per
    // application, in the same order.
    const std::vector<AppUninstaller::InstalledApp> apps =
        AppUninstaller::installedApps(m_searchDirectories, &denials, m_desktopData);
    // Every application takes part, those in use too: a leftover that goes to
    // one in use, or to nobody, is not shown.
    const std::vector<std::vector<fs::path>> leftovers =
        AppUninstaller::relatedPaths(AppUninstaller::defaultLeftoverRoots(), apps, &denials,
                                     SystemPrograms::defaultPlaces());

    std::vector<CleanableItem> items;
    const std::size_t count = apps.size();
    for (std::size_t i = 0; i < count; ++i) {
        throwIfCancelled(isCancelled);
        const fs::path& url = apps[i].url;
        if (progress) {
            ScanProgress report;
            report.phase = S::scanCheckingApps();
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(url.filename());
            // Because i stays below count, the fraction runs 0, 1/3, 2/3 for three applications
            // and never reaches 1 here.
            report.fractionCompleted = double(i) / double(std::max<std::size_t>(count, 1));
            progress(report);
        }
        const std::optional<QDateTime> lastUsed = m_usageIndex->lastUsedDate(url);
        // An application is skipped when it has no date, an invalid one, or one not strictly
        // earlier than the cutoff. With 30 days, the cutoff is now minus 2,592,000 seconds, and a
        // date exactly on it is skipped.
        if (!lastUsed || !lastUsed->isValid() || !(*lastUsed < cutoff))
            continue;

        // Denials met while sizing the application or its leftovers are added to those from
        // listing, and the total only counts what could be read.
        qint64 bytes = FileSystemUtils::size(url, &denials, isCancelled);
        for (const fs::path& leftover : leftovers[i])
            bytes += FileSystemUtils::size(leftover, &denials, isCancelled);
        QString detail = S::detailNotOpenedSince(DateText::abbreviatedDate(*lastUsed));
        if (!leftovers[i].empty())
            detail += S::detailAlsoIncludesRelated(qint64(leftovers[i].size()));
        items.emplace_back(QUuid::createUuid(), url, bytes, ScanCategory::application, false, detail, std::nullopt,
                           false, leftovers[i]);
    }
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn
