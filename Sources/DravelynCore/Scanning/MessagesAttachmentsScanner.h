#pragma once
// Lists the large files the messaging application keeps as local copies of
// the attachments it sent or received (its "Attachments" folder), so that
// the user can move them to the Trash. Nothing is selected.
//
// A missing folder gives an empty result without any report; a folder
// refused as a whole ends the scan with ScanError::accessDenied before
// anything is walked. Hidden files and package contents are not visited, no
// link is followed and no file is opened. Linux has no such application: on
// a plain Linux home the folder does not exist and the scan finds nothing.
//
// scan() blocks; run it through runScan. Its callbacks are called on the
// scanning thread.

#include "DravelynCore/Scanning/Scanner.h"

#include <filesystem>
#include <optional>

namespace dravelyn {

class MessagesAttachmentsScanner : public Scanner {
public:
    // No root: the Library folder's "Messages/Attachments".
    MessagesAttachmentsScanner(qint64 minSize, std::optional<std::filesystem::path> root);

    ModuleKind kind() const override { return ModuleKind::messagesAttachments; }
    // The smallest allocated size a file must have to be reported.
    qint64 minSize() const { return m_minSize; }
    const std::filesystem::path& root() const { return m_root; }

    using Scanner::scan;
    // The files found, largest first.
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    qint64 m_minSize;
    std::filesystem::path m_root;
};

} // namespace dravelyn
