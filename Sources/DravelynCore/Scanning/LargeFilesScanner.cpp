/*
 * Finds files in the content roots that are at least the large threshold or unused for longer than
 * the stale interval, and optionally adds each entry of the home Trash. The constructor fixes the
 * roots, thresholds, Trash location and clock. scan reads the clock once, then walks each search
 * root's regular files through one shared WalkMemory, so a file reached twice is listed once, and
 * sorts each file by size and then by age. Trash entries follow the walk, preselected, and
 * everything passes through finishScan with the denials collected.
 */
#include "DravelynCore/Scanning/LargeFilesScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"

#include <cmath>

namespace fs = std::filesystem;

namespace dravelyn {

LargeFilesScanner::LargeFilesScanner(std::optional<std::vector<fs::path>> roots, qint64 largeThreshold,
                                     double staleInterval, bool includeTrash, std::optional<fs::path> homeTrash,
                                     Clock now)
    : m_roots(roots ? std::move(*roots) : userContentRoots(FileSystemUtils::home())),
      m_largeThreshold(largeThreshold),
      m_staleInterval(staleInterval),
      m_includeTrash(includeTrash),
      m_homeTrash(std::move(homeTrash)),
      m_now(std::move(now))
{
}

std::vector<fs::path> LargeFilesScanner::userContentRoots(const fs::path& folder, const UserFolders::Locator& locate)
{
    using Kind = UserFolders::Kind;
    return UserFolders::foldersToSearch(folder,
                                        {Kind::desktop, Kind::documents, Kind::downloads, Kind::movies, Kind::music,
                                         Kind::pictures, Kind::publicShare},
                                        true, locate);
}

std::vector<CleanableItem> LargeFilesScanner::scan(const ProgressCallback& progress,
                                                   const CancellationQuery& isCancelled) const
{
    // One moment for all files, so the age of a file does not depend on when the walk reaches it.
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    std::vector<CleanableItem> items;
    qint64 visited = 0;
    AccessDenials denials;

    // Each file once, however many roots, mounts or names reach it.
    WalkMemory seen;
    for (const fs::path& root : FileSystemUtils::searchRoots(m_roots, &denials)) {
        FileSystemUtils::enumerateRegularFiles(root, false, false, &denials, isCancelled, [&](const FileInfo& file) {
            // Every regular file counts, matched or not; the pre-increment makes the first report
            // come at the 500th file, then the 1000th, and so on.
            if (++visited % reportEvery == 0 && progress) {
                ScanProgress report;
                report.phase = S::scanAnalyzingDisk();
                report.itemsFound = qint64(items.size());
                report.bytesFound = 0;
                report.currentPath = pathToText(file.url);
                report.fractionCompleted = std::nullopt;
                report.blockedFolders = 0;
                progress(report);
            }
            // With neither time known the age stays absent, and the file can qualify only by size.
            const std::optional<QDateTime>& lastUse = file.accessed ? file.accessed : file.modified;
            std::optional<double> age;
            if (lastUse)
                age = double(lastUse->msecsTo(now)) / 1000.0;
            const bool stale = age && *age > m_staleInterval;

            ScanCategory category;
            // Size is tested first, so a file that is both large and stale is filed as large,
            // though its detail still carries the years.
            if (file.size >= m_largeThreshold)
                category = ScanCategory::largeFile;
            else if (stale)
                category = ScanCategory::oldFile;
            else
                return;

            QString detail = ByteFormatter::string(file.size);
            if (stale)
                detail += S::detailStaleYears(qint64(std::round(*age / secondsPerYear)));
            items.emplace_back(QUuid::createUuid(), file.url, file.size, category, false, detail, std::nullopt, false,
                               std::vector<fs::path>{});
        }, FileSystemUtils::RootWalk{&seen, true});
        // Checked after each root's walk as well, so a cancel stops before the next root or the
        // Trash is read.
        throwIfCancelled(isCancelled);
    }

    if (m_includeTrash) {
        // The entries of the home Trash are the items of its "files" folder;
        // hidden ones are not listed.
        const fs::path trashFiles = (m_homeTrash ? *m_homeTrash : Trash::defaultHomeTrash()) / "files";
        // Each entry is measured whole, so a folder in the Trash counts with its contents, and
        // every entry is preselected.
        for (const fs::path& entry : FileSystemUtils::children(trashFiles, false, &denials)) {
            throwIfCancelled(isCancelled);
            const qint64 size = FileSystemUtils::size(entry, &denials, isCancelled);
            items.emplace_back(QUuid::createUuid(), entry, size, ScanCategory::trash, true, S::detailInTheTrash(),
                               std::nullopt, false, std::vector<fs::path>{});
        }
    }

    return finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{0, true});
}

} // namespace dravelyn
