#pragma once
// Finds the large files in the user's content folders, and every other file
// there that has not been used for a long time; optionally lists each entry
// of the user's Trash as well.
//
// A file's last use is its access time, else its modification time. Large
// and old files are only shown, never selected; Trash entries are selected.
// Hidden files and package contents are never looked at, links never
// followed, and no file is opened: the decision uses the facts the walk
// reads. Every file is aged against one moment, read when the scan starts.
//
// scan() blocks; run it through runScan. Its callbacks are called on the
// scanning thread.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/UserFolders.h"

#include <QDateTime>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace dravelyn {

class LargeFilesScanner : public Scanner {
public:
    // Reports once per this many visited files.
    static constexpr qint64 reportEvery = 500;
    // The length of the year in which stale ages are counted, in seconds.
    static constexpr double secondsPerYear = 31536000.0;

    // The moment the scan ages files against; the current time unless a test
    // fixes it.
    using Clock = std::function<QDateTime()>;

    // No roots: userContentRoots() of the home folder, read now. The Trash
    // listed is `homeTrash` (the user's Trash when absent): its entries are
    // those of its "files" folder.
    LargeFilesScanner(std::optional<std::vector<std::filesystem::path>> roots, qint64 largeThreshold,
                      double staleInterval, bool includeTrash,
                      std::optional<std::filesystem::path> homeTrash = std::nullopt, Clock now = {});

    // Desktop, Documents, Downloads, Movies, Music, Pictures and Public in
    // `folder`, each followed by the desktop's own folder for it, in that
    // order, each once and only those that exist.
    static std::vector<std::filesystem::path> userContentRoots(
        const std::filesystem::path& folder, const UserFolders::Locator& locate = UserFolders::xdgLocation);

    ModuleKind kind() const override { return ModuleKind::largeFiles; }
    const std::vector<std::filesystem::path>& roots() const { return m_roots; }
    // A file of exactly this many allocated bytes is large.
    qint64 largeThreshold() const { return m_largeThreshold; }
    // Seconds since the last use beyond which a file is old (a file used
    // exactly this long ago is not).
    double staleInterval() const { return m_staleInterval; }
    bool includeTrash() const { return m_includeTrash; }

    using Scanner::scan;
    // The files found, then the Trash entries; returned largest first.
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    std::vector<std::filesystem::path> m_roots;
    qint64 m_largeThreshold;
    double m_staleInterval;
    bool m_includeTrash;
    std::optional<std::filesystem::path> m_homeTrash;
    Clock m_now;
};

} // namespace dravelyn
