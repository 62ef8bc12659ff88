#pragma once
// Finds sets of files with identical contents in the user's folders, keeps
// the oldest copy of each set and proposes the others for removal.
//
// Files are compared in three stages, each pruning the next: by allocated
// size (and, inside one size, by length, since files of different lengths
// cannot be equal), by the SHA-256 of their first 8 KiB, and by the SHA-256
// of their whole contents. Hidden files and package contents are never
// compared; links are never followed; a file that cannot be read is left out
// silently. Two paths of one file (hard links) count once.
//
// scan() blocks; run it through runScan. The digests are computed on the
// shared thread pool, while progress reports and cancellation checks happen
// on the scanning thread in the order of a one-file-at-a-time comparison.
// The cancellation query is also asked from pool threads, so that Stop takes
// effect while files are being read.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/UserFolders.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class DuplicateScanner : public Scanner {
public:
    // Bytes of the head digest, and of each read of a whole-content digest.
    static constexpr qint64 headBytes = 8192;
    static constexpr qint64 chunkBytes = 1048576;
    // Indexing reports once per this many indexed files.
    static constexpr qint64 reportEvery = 500;

    // No roots: defaultRoots(), read now.
    DuplicateScanner(std::optional<std::vector<std::filesystem::path>> roots, qint64 minimumSize);

    // The home folder's Downloads, Documents, Desktop, Pictures, Movies and
    // Music, each followed by the desktop's own folder for it, in that order,
    // each once and only those that exist.
    static std::vector<std::filesystem::path> defaultRoots();
    static std::vector<std::filesystem::path> defaultRoots(const std::filesystem::path& home,
                                                           const UserFolders::Locator& locate);

    ModuleKind kind() const override { return ModuleKind::duplicates; }
    const std::vector<std::filesystem::path>& roots() const { return m_roots; }
    // The smallest allocated size a file must have to be compared.
    qint64 minimumSize() const { return m_minimumSize; }

    using Scanner::scan;
    // The items of every set found, largest first; each set's keeper (oldest
    // modification, the first visited on a tie) first within its set.
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    std::vector<std::filesystem::path> m_roots;
    qint64 m_minimumSize;
};

} // namespace dravelyn
