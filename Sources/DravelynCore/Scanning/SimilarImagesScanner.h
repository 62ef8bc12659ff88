#pragma once
// The scanner of the similar-images module: groups of pictures that look
// alike in the user's picture and document folders. Every member of every
// group is listed, the largest one marked as the one that stays; nothing is
// selected. Items come back group by group (keeper first, then largest to
// smallest), not sorted over all.
//
// Pictures of at least minimumSize allocated bytes are decoded at reduced
// size side by side on the shared pool, while the walk goes on; hashes,
// progress and grouping keep the order in which the walk found the pictures,
// so the result is the same however the decoding is spread. An image joins
// the first group made whose first image (its seed) lies within threshold
// bits of it; groups are never merged.
//
// scan() blocks; run it through runScan(). progress is called on the
// scanning thread only; isCancelled is also asked by the pool threads that
// decode, before each picture. Hidden files, symbolic links and package
// contents are never examined. A file that cannot be decoded is silently
// left out.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/UserFolders.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace dravelyn {

class SimilarImagesScanner : public Scanner {
public:
    // The hash of one picture file; absent when it cannot be decoded. Called
    // from several pool threads at once.
    using ImageHasher = std::function<std::optional<quint64>(const std::filesystem::path&)>;

    // roots absent: defaultRoots() of the home folder. hasher absent:
    // PerceptualHash::dHash.
    SimilarImagesScanner(std::optional<std::vector<std::filesystem::path>> roots, int threshold,
                         qint64 minimumSize, ImageHasher hasher = {});

    // The home folder's Pictures, Downloads, Desktop and Documents, each
    // followed by the desktop's folder for the same purpose, each folder once
    // and only those that exist now.
    static std::vector<std::filesystem::path> defaultRoots(const std::filesystem::path& home,
                                                           const UserFolders::Locator& locate = UserFolders::xdgLocation);

    // Progress is reported at every this many candidate pictures.
    static constexpr qint64 progressEvery = 50;

    ModuleKind kind() const override { return ModuleKind::similarImages; }
    const std::vector<std::filesystem::path>& roots() const { return m_roots; }
    int threshold() const { return m_threshold; }
    qint64 minimumSize() const { return m_minimumSize; }

    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    std::vector<std::filesystem::path> m_roots;
    int m_threshold;
    qint64 m_minimumSize;
    ImageHasher m_hasher;
};

} // namespace dravelyn
