/*
 * Walks the messaging application's attachments folder and turns each regular file of at least
 * m_minSize bytes into one unselected item, with the file's modification date added to the detail
 * when it is known. Subfolders refused during the walk are recorded in an AccessDenials. The
 * items, the denials and the callbacks then go to finishScan.
 */
#include "DravelynCore/Scanning/MessagesAttachmentsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/PathText.h"

namespace fs = std::filesystem;

namespace dravelyn {

MessagesAttachmentsScanner::MessagesAttachmentsScanner(qint64 minSize, std::optional<fs::path> root)
    : m_minSize(minSize), m_root(root ? std::move(*root) : FileSystemUtils::homeLibrary("Messages", "Attachments"))
{
}

std::vector<CleanableItem> MessagesAttachmentsScanner::scan(const ProgressCallback& progress,
                                                            const CancellationQuery& isCancelled) const
{
    // A missing root returns before any denial is recorded or any progress is reported.
    if (!FileSystemUtils::exists(m_root))
        return {};
    // Without the right to read it, the whole folder is the answer.
    if (FileSystemUtils::isPermissionDenied(m_root))
        throw ScanError::accessDenied(m_root);

    AccessDenials denials;
    std::vector<CleanableItem> items;
    FileSystemUtils::enumerateRegularFiles(m_root, false, false, &denials, isCancelled, [&](const FileInfo& file) {
        // The test is strict, so a file of exactly the minimum is kept: with a minimum of 1048576,
        // a file of 1048576 bytes is reported.
        if (file.size < m_minSize)
            return;
        QString detail = S::categoryMessagesAttachment();
        if (file.modified)
            detail += QStringLiteral(" · ") + DateText::abbreviatedDate(*file.modified);
        if (progress) {
            ScanProgress report;
            report.phase = S::scanMessagesAttachments();
            // This is the count before the current file's item is appended, so the first report
            // says 0.
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(file.url.filename());
            report.fractionCompleted = std::nullopt;
            report.blockedFolders = 0;
            progress(report);
        }
        items.emplace_back(QUuid::createUuid(), file.url, file.size, ScanCategory::messagesAttachment, false, detail,
                           std::nullopt, false, std::vector<fs::path>{});
    });
    // A cancellation seen during the walk ends the scan here with the cancellation error, instead
    // of reaching finishScan with a partial list.
    throwIfCancelled(isCancelled);
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn
