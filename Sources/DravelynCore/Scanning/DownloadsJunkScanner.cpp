#include "DravelynCore/Scanning/DownloadsJunkScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"

namespace fs = std::filesystem;

namespace dravelyn {

DownloadsJunkScanner::DownloadsJunkScanner(int staleAfterDays, std::optional<fs::path> downloads, Clock now)
    : m_staleAfterDays(staleAfterDays),
      m_downloads(downloads ? std::vector<fs::path>{*downloads} : defaultFolders(FileSystemUtils::home())),
      m_now(std::move(now))
{
}

std::vector<fs::path> DownloadsJunkScanner::defaultFolders(const fs::path& home, const UserFolders::Locator& locate)
{
    return UserFolders::foldersToSearch(home, {UserFolders::Kind::downloads}, false, locate);
}

const QSet<QString>& DownloadsJunkScanner::installerExtensions()
{
    static const QSet<QString> set{
        QStringLiteral("dmg"), QStringLiteral("pkg"), QStringLiteral("iso"), QStringLiteral("zip"),
        QStringLiteral("gz"),  QStringLiteral("tar"), QStringLiteral("tgz"), QStringLiteral("rar"),
        // Linux packages, installers and disk images. An AppImage is not
        // among them: it is the application itself, judged by its last use
        // like any other download.
        QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("flatpakref"), QStringLiteral("flatpak"),
        QStringLiteral("snap"), QStringLiteral("run"),
    };
    return set;
}

std::vector<CleanableItem> DownloadsJunkScanner::scan(const ProgressCallback& progress,
                                                      const CancellationQuery& isCancelled) const
{
    // A linked Downloads folder is looked at where it really is; one on a
    // network share is left out, and the scan says so.
    AccessDenials denials;
    const std::vector<fs::path> folders = FileSystemUtils::searchRoots(m_downloads, &denials);
    if (folders.empty() && denials.leftOut().empty())
        return {};

    const QDateTime start = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    const qint64 cutoffMSecs = start.toMSecsSinceEpoch() - qint64(m_staleAfterDays) * 86'400 * 1000;

    std::vector<CleanableItem> items;
    for (const fs::path& folder : folders) {
        for (const fs::path& entry : FileSystemUtils::children(folder, false, &denials)) {
            throwIfCancelled(isCancelled);
            // Facts that cannot be read leave the entry a file without dates.
            const std::optional<FileFacts> facts = readFileFacts(entry);
            if (facts && facts->kind == FileKind::directory)
                continue;
            const bool installer = installerExtensions().contains(lowercasedExtension(entry));
            // Linux keeps an access time for every file, so the modification
            // time, the stand-in where none is kept, is never needed.
            std::optional<qint64> lastUseMSecs;
            if (facts)
                lastUseMSecs = facts->accessedMSecs;
            const bool stale = lastUseMSecs && *lastUseMSecs < cutoffMSecs;
            if (!installer && !stale)
                continue;
            // Refusals met while measuring are not the scan's to report.
            const qint64 size = FileSystemUtils::size(entry);
            if (size < 1)
                continue;

            QString detail = installer ? S::detailInstallerOrArchive() : S::detailNotOpenedInAWhile();
            if (const std::optional<QDateTime> lastUse = fileDate(lastUseMSecs))
                detail += QStringLiteral(" · ") + DateText::abbreviatedDate(*lastUse);
            if (progress) {
                ScanProgress report;
                report.phase = S::scanCheckingDownloads();
                report.itemsFound = qint64(items.size());
                report.currentPath = pathToText(entry.filename());
                progress(report);
            }
            items.emplace_back(QUuid::createUuid(), entry, size, ScanCategory::downloads, false, detail,
                               std::nullopt, false, std::vector<fs::path>{});
        }
    }
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn
