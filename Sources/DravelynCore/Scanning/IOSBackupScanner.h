#pragma once
// The iPhone and iPad backups scanner: one item per backup folder inside the
// device-backup folder, with its total size and a detail naming the device,
// its model and the date of the backup. Nothing is preselected. A missing
// backup folder gives an empty result at once, with no report.
//
// The backups' Info.plist and Status.plist are read through the bounded
// property-list reader; a list that cannot be read only makes the detail
// fall back. Blocking work for a worker thread; no state between scans.

#include "DravelynCore/Scanning/Scanner.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class IOSBackupScanner final : public Scanner {
public:
    // An absent backupRoot means the user's Library folder
    // "Application Support/MobileSync/Backup".
    explicit IOSBackupScanner(std::optional<std::filesystem::path> backupRoot = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::iosBackups; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    const std::filesystem::path& backupRoot() const { return m_backupRoot; }

    // The detail of one backup folder: "Work iPhone (iPhone 15) · Mar 5, 2024".
    static QString describe(const std::filesystem::path& backup);

private:
    std::filesystem::path m_backupRoot;
};

} // namespace dravelyn
