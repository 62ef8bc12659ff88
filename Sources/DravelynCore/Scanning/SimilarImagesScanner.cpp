#include "DravelynCore/Scanning/SimilarImagesScanner.h"

#include "DravelynCore/Scanning/PerceptualHash.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/OrderedWorkQueue.h"
#include "DravelynPlatform/PathText.h"

#include <algorithm>
#include <atomic>
#include <deque>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

struct Candidate {
    FileInfo info;
    std::optional<quint64> hash; // written by the one item that hashes it
};

using Group = std::vector<const Candidate*>; // the seed first

// Each image joins the first group whose seed lies within `threshold` bits;
// otherwise it seeds a new group. The seeds' hashes sit side by side so that
// the search for the first match is one tight loop.
std::vector<Group> groupBySeed(const std::deque<Candidate>& candidates, int threshold,
                               const CancellationQuery& isCancelled)
{
    std::vector<Group> groups;
    std::vector<quint64> seeds;
    for (const Candidate& candidate : candidates) {
        if (!candidate.hash)
            continue;
        throwIfCancelled(isCancelled);
        const quint64 hash = *candidate.hash;
        std::size_t match = seeds.size();
        for (std::size_t g = 0; g < seeds.size(); ++g) {
            if (PerceptualHash::hammingDistance(seeds[g], hash) <= threshold) {
                match = g;
                break;
            }
        }
        if (match == seeds.size()) {
            seeds.push_back(hash);
            groups.push_back({&candidate});
        } else {
            groups[match].push_back(&candidate);
        }
    }
    return groups;
}

std::vector<CleanableItem> itemsOf(const std::vector<Group>& groups)
{
    std::vector<CleanableItem> items;
    for (std::size_t number = 0; number < groups.size(); ++number) {
        Group members = groups[number];
        if (members.size() < 2)
            continue;
        std::stable_sort(members.begin(), members.end(),
                         [](const Candidate* a, const Candidate* b) { return a->info.size > b->info.size; });
        const QString groupID = QStringLiteral("img-") + QString::number(number);
        const QString keeperName = pathToText(members.front()->info.url.filename());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const bool keeper = i == 0;
            items.emplace_back(QUuid::createUuid(), members[i]->info.url, members[i]->info.size,
                               ScanCategory::similarImage, false,
                               keeper ? S::detailLargestOfGroup() : S::detailSimilarTo(keeperName), groupID, keeper,
                               std::vector<fs::path>{});
        }
    }
    return items;
}

} // namespace

SimilarImagesScanner::SimilarImagesScanner(std::optional<std::vector<fs::path>> roots, int threshold,
                                           qint64 minimumSize, ImageHasher hasher)
    : m_roots(roots ? std::move(*roots) : defaultRoots(FileSystemUtils::home())),
      m_threshold(threshold),
      m_minimumSize(minimumSize),
      m_hasher(hasher ? std::move(hasher) : ImageHasher([](const fs::path& url) {
          return PerceptualHash::dHash(url);
      }))
{
}

std::vector<fs::path> SimilarImagesScanner::defaultRoots(const fs::path& home, const UserFolders::Locator& locate)
{
    using Kind = UserFolders::Kind;
    return UserFolders::foldersToSearch(home, {Kind::pictures, Kind::downloads, Kind::desktop, Kind::documents}, true,
                                        locate);
}

std::vector<CleanableItem> SimilarImagesScanner::scan(const ProgressCallback& progress,
                                                      const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    // Candidates in the order the walk found them. A deque, so that the
    // hashing items can hold on to their element while the walk adds more.
    std::deque<Candidate> candidates;
    std::atomic<bool> skippedForStop = false;
    // Declared after what its items touch, so that it stops first.
    OrderedWorkQueue hashing;

    // Reports fall due at every 50th candidate and carry the number of
    // pictures hashed before it; one is sent once every candidate before it
    // has been hashed, so its count is exact however the work is spread.
    std::deque<std::size_t> dueReports;
    std::size_t counted = 0;
    qint64 hashedSoFar = 0;
    auto deliverDueReports = [&](std::size_t finished) {
        while (!dueReports.empty() && dueReports.front() <= finished) {
            const std::size_t index = dueReports.front();
            dueReports.pop_front();
            for (; counted < index; ++counted)
                if (candidates[counted].hash)
                    ++hashedSoFar;
            if (progress) {
                ScanProgress report;
                report.phase = S::scanAnalyzingImages();
                report.itemsFound = hashedSoFar;
                report.currentPath = pathToText(candidates[index].info.url);
                progress(report);
            }
        }
    };

    // Each picture once, however many roots, mounts or names reach it: one
    // file met twice would be grouped with itself.
    WalkMemory seen;
    const FileSystemUtils::RootWalk how{&seen, false};
    for (const fs::path& root : FileSystemUtils::searchRoots(m_roots, &denials)) {
        FileSystemUtils::enumerateRegularFiles(root, false, false, &denials, isCancelled, [&](const FileInfo& info) {
            if (info.size < m_minimumSize || !PerceptualHash::isImage(info.url))
                return;
            candidates.push_back(Candidate{info, std::nullopt});
            if (qint64(candidates.size()) % progressEvery == 0)
                dueReports.push_back(candidates.size() - 1);
            hashing.push([candidate = &candidates.back(), this, &isCancelled, &skippedForStop] {
                if (isCancelled && isCancelled()) {
                    skippedForStop = true;
                    return;
                }
                try {
                    candidate->hash = m_hasher(candidate->info.url);
                } catch (...) {
                    candidate->hash = std::nullopt;
                }
            });
            deliverDueReports(hashing.finishedPrefix());
        }, how);
        throwIfCancelled(isCancelled);
    }
    if (!hashing.finish(deliverDueReports, isCancelled) || skippedForStop)
        throw ScanError::cancelled();

    std::vector<CleanableItem> items = itemsOf(groupBySeed(candidates, m_threshold, isCancelled));
    return finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{qint64(0), false});
}

} // namespace dravelyn
