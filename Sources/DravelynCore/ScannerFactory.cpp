#include "DravelynCore/ScannerFactory.h"

#include "DravelynCore/Scanning/AppLanguageScanner.h"
#include "DravelynCore/Scanning/AppUninstaller.h"
#include "DravelynCore/Scanning/BrowserCacheScanner.h"
#include "DravelynCore/Scanning/DeveloperJunkScanner.h"
#include "DravelynCore/Scanning/DownloadsJunkScanner.h"
#include "DravelynCore/Scanning/DuplicateScanner.h"
#include "DravelynCore/Scanning/IOSBackupScanner.h"
#include "DravelynCore/Scanning/LargeFilesScanner.h"
#include "DravelynCore/Scanning/LoginItemsScanner.h"
#include "DravelynCore/Scanning/MailAttachmentsScanner.h"
#include "DravelynCore/Scanning/MessagesAttachmentsScanner.h"
#include "DravelynCore/Scanning/ScreenshotsScanner.h"
#include "DravelynCore/Scanning/SimilarImagesScanner.h"
#include "DravelynCore/Scanning/SystemJunkScanner.h"
#include "DravelynCore/Scanning/UnusedAppsScanner.h"

namespace dravelyn::ScannerFactory {

namespace {
// How deep below a project folder build output is still looked for.
constexpr int developerProjectDepth = 6;
// Days since the last use after which an application counts as unused.
constexpr int unusedAppsDays = 180;
// Pictures whose difference hashes differ in at most this many bits look alike.
constexpr int similarImagesThreshold = 10;
// Pictures smaller than this are icons and thumbnails, not photos.
constexpr qint64 similarImagesMinimumSize = 10'240;
// Days without a look after which a download counts as old.
constexpr int downloadsStaleAfterDays = 90;
// Files smaller than this (allocated bytes) are not compared for duplicates.
constexpr qint64 duplicatesMinimumSize = 1024;
// A file of this many allocated bytes or more is large (100 MiB).
constexpr qint64 largeFileThreshold = 104857600;
// Seconds since the last use after which a file is old (365 days).
constexpr double staleFileSeconds = 31536000.0;
// Messages attachments smaller than this (allocated bytes) are not listed.
constexpr qint64 messagesAttachmentsMinimumSize = 5000000;
} // namespace

std::unique_ptr<Scanner> makeScanner(ModuleKind kind)
{
    switch (kind) {
    case ModuleKind::systemJunk:
        // Never the machine-wide "/Library/Caches" and "/Library/Logs".
        return std::make_unique<SystemJunkScanner>(false, std::nullopt);
    case ModuleKind::uninstaller:
        return std::make_unique<AppUninstaller>(std::nullopt, std::nullopt);
    case ModuleKind::appLanguages:
        return std::make_unique<AppLanguageScanner>(std::nullopt, std::nullopt);
    case ModuleKind::loginItems:
        // Never the machine-wide launch folders.
        return std::make_unique<LoginItemsScanner>(false, std::nullopt);
    case ModuleKind::developerJunk:
        return std::make_unique<DeveloperJunkScanner>(std::nullopt, std::nullopt, developerProjectDepth);
    case ModuleKind::mailAttachments:
        return std::make_unique<MailAttachmentsScanner>(std::nullopt);
    case ModuleKind::browserCaches:
        return std::make_unique<BrowserCacheScanner>(std::nullopt);
    case ModuleKind::iosBackups:
        return std::make_unique<IOSBackupScanner>(std::nullopt);
    case ModuleKind::unusedApps:
        return std::make_unique<UnusedAppsScanner>(unusedAppsDays, std::nullopt);
    case ModuleKind::similarImages:
        return std::make_unique<SimilarImagesScanner>(std::nullopt, similarImagesThreshold, similarImagesMinimumSize);
    case ModuleKind::screenshots:
        return std::make_unique<ScreenshotsScanner>(std::nullopt);
    case ModuleKind::downloadsJunk:
        return std::make_unique<DownloadsJunkScanner>(downloadsStaleAfterDays, std::nullopt);
    case ModuleKind::duplicates:
        return std::make_unique<DuplicateScanner>(std::nullopt, duplicatesMinimumSize);
    case ModuleKind::largeFiles:
        // The user's Trash is listed too.
        return std::make_unique<LargeFilesScanner>(std::nullopt, largeFileThreshold, staleFileSeconds, true);
    case ModuleKind::messagesAttachments:
        return std::make_unique<MessagesAttachmentsScanner>(messagesAttachmentsMinimumSize, std::nullopt);
    }
    return nullptr;
}

} // namespace dravelyn::ScannerFactory

namespace dravelyn::ScannerFactory {

namespace {

// Makes the configured scanner at the start of its scan.
class ScannerMadeWhenScanning final : public Scanner {
public:
    explicit ScannerMadeWhenScanning(ModuleKind kind) : m_kind(kind) {}

    ModuleKind kind() const override { return m_kind; }

    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override
    {
        const std::unique_ptr<Scanner> scanner = makeScanner(m_kind);
        throwIfCancelled(isCancelled);
        return scanner->scan(progress, isCancelled);
    }

private:
    const ModuleKind m_kind;
};

} // namespace

std::unique_ptr<Scanner> makeScannerWhenScanning(ModuleKind kind)
{
    return std::make_unique<ScannerMadeWhenScanning>(kind);
}

} // namespace dravelyn::ScannerFactory
