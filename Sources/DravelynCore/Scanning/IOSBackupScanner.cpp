/*
 * Lists each backup folder under a backup root as one device-backup item, sized by its contents,
 * with a detail built from that backup's own property lists. scan goes through the root's child
 * folders, reports progress before measuring each one, and skips folders that measure under one
 * byte. It then hands the list and the collected access denials to finishScan. describe is static
 * and reads only the folder it is given.
 */
#include "DravelynCore/Scanning/IOSBackupScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PlistDictionary.h"

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// A backup's Info.plist carries the device's application list and can run
// to megabytes; far beyond this it is no backup's list.
constexpr std::size_t maxBackupPlistBytes = 32 * 1024 * 1024;

} // namespace

// An empty optional, not an empty path, selects the default folder; the root is fixed here and is
// not looked up again for each scan.
IOSBackupScanner::IOSBackupScanner(std::optional<fs::path> backupRoot)
    : m_backupRoot(backupRoot ? std::move(*backupRoot)
                              : FileSystemUtils::homeLibrary("Application Support", "MobileSync", "Backup"))
{
}

QString IOSBackupScanner::describe(const fs::path& backup)
{
    // Either list may be missing, unreadable or over the size limit; every later step checks its
    // optional, so a lost list only drops the fields it would have supplied.
    const std::optional<PlistDictionary> info = PlistDictionary::read(backup / "Info.plist", maxBackupPlistBytes);
    const std::optional<PlistDictionary> status = PlistDictionary::read(backup / "Status.plist", maxBackupPlistBytes);

    std::optional<QString> device;
    if (info) {
        device = info->string("Device Name");
        // "Display Name" is read only when "Device Name" is absent; with no Info.plist at all the
        // generic device text is used.
        if (!device)
            device = info->string("Display Name");
    }
    QString detail = device ? *device : S::detailIOSDevice();

    if (info) {
        if (const std::optional<QString> product = info->string("Product Name"))
            detail += QStringLiteral(" (") + *product + QStringLiteral(")");
    }

    // Date precedence is Status.plist "Date", then Info.plist "Last Backup Date", then the
    // folder's own modification time; with none of them the detail has no " · date" part.
    std::optional<QDateTime> date;
    if (status)
        date = status->date("Date");
    if (!date && info)
        date = info->date("Last Backup Date");
    if (!date) {
        if (const std::optional<FileFacts> facts = readFileFacts(backup))
            date = fileDate(facts->modifiedMSecs);
    }
    if (date)
        detail += QStringLiteral(" · ") + DateText::abbreviatedDate(*date);
    return detail;
}

std::vector<CleanableItem> IOSBackupScanner::scan(const ProgressCallback& progress,
                                                  const CancellationQuery& isCancelled) const
{
    if (!FileSystemUtils::exists(m_backupRoot))
        return {};

    AccessDenials denials;
    std::vector<CleanableItem> items;
    // Plain files and links beside the backups are never backups.
    for (const fs::path& backup : FileSystemUtils::childFolders(m_backupRoot, false, &denials)) {
        throwIfCancelled(isCancelled);
        if (progress) {
            ScanProgress report;
            report.phase = S::scanMeasuringBackup();
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(backup.filename());
            progress(report);
        }
        const qint64 bytes = FileSystemUtils::size(backup, &denials, isCancelled);
        // A folder that measures zero bytes, or less, gives no item and takes no part in the
        // report count.
        if (bytes < 1)
            continue;
        // Backups are listed unselected, with no extra paths attached.
        items.emplace_back(QUuid::createUuid(), backup, bytes, ScanCategory::deviceBackup, false, describe(backup),
                           std::nullopt, false, std::vector<fs::path>{});
    }
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn
