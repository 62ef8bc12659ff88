#pragma once
// Finds sets of files with identical contents in the user's folders, keeps
// the oldest copy of each set and proposes the others for removal.
//
// Files are compared in three stages, each pruning the next: by allocated
// size (and, inside one size, by length, since files of different lengths
// cannot be equal), by a fast 128-bit hash of their first 4 KiB (XXH3-128),
// and by their whole contents: byte by byte and by SHA-256, so a set is
// only ever made of files with the same bytes, whatever their heads' hashes. Hidden files and package contents are never
// compared; links are never followed; a file that cannot be read is left out
// silently. Two paths of one file (hard links) count once, and the file is
// read once, through the first of them visited.
//
// scan() blocks; run it through runScan. The digests are computed on the
// shared thread pool, while progress reports and cancellation checks happen
// on the scanning thread in the order of a one-file-at-a-time comparison.
// The cancellation query is also asked from pool threads, so that Stop takes
// effect while files are being read.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/UserFolders.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelyn {

class DuplicateScanner : public Scanner {
public:
    // Bytes of the head that is hashed, and of each read of a whole-content
    // digest.
    static constexpr qint64 headBytes = 4096;
    static constexpr qint64 chunkBytes = 1048576;
    // Indexing reports once per this many indexed files.
    static constexpr qint64 reportEvery = 500;

    // How a head is hashed: fastHash128 unless a test puts another in.
    using HeadHash = std::function<Hash128(std::string_view head)>;

    // No roots: defaultRoots(), read now.
    DuplicateScanner(std::optional<std::vector<std::filesystem::path>> roots, qint64 minimumSize);
    DuplicateScanner(std::optional<std::vector<std::filesystem::path>> roots, qint64 minimumSize,
                     HeadHash headHash);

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
    HeadHash m_headHash;
};

} // namespace dravelyn
