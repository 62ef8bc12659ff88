#pragma once
// When an application was last used. Linux keeps no index of that; the
// nearest fact is the access time of the bundle's main executable
// (Contents/MacOS/<CFBundleExecutable> of its Info.plist), or of an AppImage
// file itself, which the system moves forward when the program is started
// (relatime updates it at least once a day). Tests hand the scanners a fake
// index instead.
//
// Implementations must be callable from any thread.

#include <QDateTime>

#include <filesystem>
#include <memory>
#include <optional>

namespace dravelyn {

class AppUsageIndex {
public:
    virtual ~AppUsageIndex() = default;

    // The bundle's last-used moment (UTC); absent when it is not known.
    virtual std::optional<QDateTime> lastUsedDate(const std::filesystem::path& bundle) const = 0;

    // The index of this system.
    static std::shared_ptr<const AppUsageIndex> system();
};

// The Linux answer: the access time of the main executable, which must be a
// regular file (a symbolic link is not followed) named by a plain file name
// in the bundle's Info.plist; for an AppImage, that of the file, which must
// be a regular file too. Absent otherwise.
class ExecutableAccessIndex final : public AppUsageIndex {
public:
    std::optional<QDateTime> lastUsedDate(const std::filesystem::path& bundle) const override;

    // Contents/MacOS/<CFBundleExecutable>, or nothing when the Info.plist
    // cannot be read or its name is not a single plain file name.
    static std::optional<std::filesystem::path> mainExecutable(const std::filesystem::path& bundle);
};

} // namespace dravelyn
