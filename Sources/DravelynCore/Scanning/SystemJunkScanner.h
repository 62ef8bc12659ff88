#pragma once
// The scanner of the system-junk module: the user's caches, logs and crash
// reports, saved application state, Xcode build data and device support
// files, the caches inside sandboxed applications' containers, and on this
// platform the user's cache folder and the caches of Flatpak and Snap
// applications. Go's build cache is left to the developer-junk scanner.
//
// It walks a fixed, ordered list of sources; each gives one item for the whole
// folder or one item per entry directly inside it (hidden entries left out).
// A path is listed at most once per scan, and a source that lists its entries
// leaves out an entry that a later source lists entry by entry, so nothing is
// counted twice. Everything found is pre-selected. Blocking: run it through
// runScan; callbacks come on the scanning thread.

#include "DravelynCore/Scanning/Scanner.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class SystemJunkScanner : public Scanner {
public:
    // library: absent means the user's Library folder. cacheHome: absent
    // means the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
    // flatpakApps: absent means ~/.var/app, whose entries each keep their
    // caches in "cache". snapApps: absent means ~/snap, whose entries each
    // keep their caches in "common/.cache" and in each revision's ".cache".
    explicit SystemJunkScanner(bool includePrivileged = false,
                               std::optional<std::filesystem::path> library = std::nullopt,
                               std::optional<std::filesystem::path> cacheHome = std::nullopt,
                               std::optional<std::filesystem::path> flatpakApps = std::nullopt,
                               std::optional<std::filesystem::path> snapApps = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::systemJunk; }
    // Also the machine-wide "/Library/Caches" and "/Library/Logs".
    bool includePrivileged() const { return m_includePrivileged; }
    const std::filesystem::path& library() const { return m_library; }
    const std::filesystem::path& cacheHome() const { return m_cacheHome; }
    const std::filesystem::path& flatpakApps() const { return m_flatpakApps; }
    const std::filesystem::path& snapApps() const { return m_snapApps; }

    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    struct Source {
        std::filesystem::path url;
        ScanCategory category;
        bool perChild; // one item per entry inside, else one for the folder
        const char* leaveOut = nullptr; // an entry inside that another module lists
    };

    std::vector<Source> makeSources(AccessDenials* denials) const;

    bool m_includePrivileged;
    std::filesystem::path m_library;
    std::filesystem::path m_cacheHome;
    std::filesystem::path m_flatpakApps;
    std::filesystem::path m_snapApps;
};

} // namespace dravelyn
