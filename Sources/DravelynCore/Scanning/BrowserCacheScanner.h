#pragma once
// The scanner of the browser-caches module: the caches web browsers rebuild
// by themselves. It looks in each browser's folder of the Library's caches,
// in two cache folders of Safari's container and in the cache subfolders of
// every profile of the Chromium-family browsers; then, on this platform, in
// each browser's folder of the user's cache folder, in the cache of every
// Firefox profile, in the profiles of the Chromium family under the user's
// configuration folder, and in the same places inside the cache folders of
// the Snap and Flatpak forms of these browsers. Where each browser keeps
// these on Linux is the one table in BrowserCacheScanner.cpp.
//
// A folder (never a link to one) of at least 1,000,000 bytes becomes one
// pre-selected item whose detail names the browser and the profile. A folder
// reached twice (by two paths, or two names of one folder) is listed once. Blocking: run it through runScan; callbacks
// come on the scanning thread.

#include "DravelynCore/Scanning/Scanner.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class BrowserCacheScanner : public Scanner {
public:
    // Absent folders are the user's: the Library folder, the cache folder
    // ($XDG_CACHE_HOME, else ~/.cache) and the configuration folder
    // ($XDG_CONFIG_HOME, else ~/.config), and the home folder, below which
    // the Snap ("snap") and Flatpak (".var/app") browsers keep theirs.
    explicit BrowserCacheScanner(std::optional<std::filesystem::path> library = std::nullopt,
                                 std::optional<std::filesystem::path> cacheHome = std::nullopt,
                                 std::optional<std::filesystem::path> configHome = std::nullopt,
                                 std::optional<std::filesystem::path> home = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::browserCaches; }

    // Each browser's folder of the user's cache folder (its first component,
    // lower case: "mozilla", "google-chrome") with the lower-cased names its
    // running program goes by (executables, desktop-entry and Flatpak ids).
    struct CacheFolderOwner {
        QString folder;
        QStringList programs;
    };
    static const std::vector<CacheFolderOwner>& linuxCacheOwners();
    const std::filesystem::path& library() const { return m_library; }
    const std::filesystem::path& cacheHome() const { return m_cacheHome; }
    const std::filesystem::path& configHome() const { return m_configHome; }
    const std::filesystem::path& home() const { return m_home; }

    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    // The smallest cache folder that is listed (decimal, not 1 MiB).
    static constexpr qint64 minSize = 1'000'000;

    std::filesystem::path m_library;
    std::filesystem::path m_cacheHome;
    std::filesystem::path m_configHome;
    std::filesystem::path m_home;
};

} // namespace dravelyn
