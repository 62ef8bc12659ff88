#include "DravelynCore/Scanning/DuplicateScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fcntl.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Buckets are compared in batches holding about this many files to read: a
// batch gives the pool plenty to share, and progress moves after each one.
constexpr std::size_t kBatchFiles = 2048;
// Head digests are short: a task takes several, so that handing out tasks
// costs little next to the reading.
constexpr std::size_t kHeadsPerTask = 16;
// Files that agree in length and head are read side by side when there are
// at most this many (each holds a descriptor and a share of one buffer);
// larger groups are hashed file by file.
constexpr std::size_t kSideBySide = 8;

// One indexed file: the facts the enumeration hands out, with its length
// (only a file of the same length can have the same contents) and its
// identity. Its path is its folder's (kept once per folder) and its name
// (kept in a pool of names): a path object per file costs several times
// more, and the index may hold hundreds of thousands of files. The size is
// its bucket's.
struct Indexed {
    std::uint32_t folder = 0;
    std::uint32_t nameStart = 0;
    std::uint32_t device = 0; // into the index's few devices
    std::uint16_t nameLength = 0;
    bool dated = false; // false: a time no date can hold
    bool linked = false; // the file has other names (hard links)
    qint64 length = 0;
    qint64 modified = 0; // ms since the epoch, when dated
    std::uint64_t inode = 0;

    std::optional<qint64> modifiedMSecs() const { return dated ? std::optional<qint64>(modified) : std::nullopt; }
};
static_assert(sizeof(Indexed) <= 40, "an indexed file stays small: the index may hold a million");

class Index {
public:
    void add(const fs::path& folder, std::string_view name, const FileFacts& facts)
    {
        // The walk hands out a folder's files one after another, through one
        // path object per folder.
        if (&folder != m_lastFolder || m_folders.back() != folder.native()) {
            m_folders.push_back(folder.native());
            m_lastFolder = &folder;
        }
        Indexed file;
        file.folder = std::uint32_t(m_folders.size() - 1);
        file.nameStart = keepName(name);
        file.nameLength = std::uint16_t(name.size());
        file.length = facts.logicalSize;
        file.dated = facts.modifiedMSecs.has_value();
        file.modified = facts.modifiedMSecs.value_or(0);
        file.device = keepDevice(facts.device);
        file.inode = facts.inode;
        file.linked = facts.linkCount > 1;
        m_files.push_back(file);
    }

    // The identity of a file: two paths with the same pair name one file.
    std::pair<std::uint64_t, std::uint64_t> identity(std::size_t i) const
    {
        return {m_devices[m_files[i].device], m_files[i].inode};
    }

    std::size_t size() const { return m_files.size(); }
    const Indexed& operator[](std::size_t i) const { return m_files[i]; }

    const std::string& folder(std::size_t i) const { return m_folders[m_files[i].folder]; }
    std::string_view name(std::size_t i) const
    {
        const Indexed& file = m_files[i];
        return std::string_view(m_blocks[file.nameStart / kBlock].get() + file.nameStart % kBlock, file.nameLength);
    }

    // A copy holding only `files` (ascending positions), which become
    // positions 0, 1, … in that order: once the buckets are known, most files
    // are known to have no copy, and the comparison needs none of them.
    Index only(const std::vector<std::uint32_t>& files) const
    {
        Index kept;
        kept.m_devices = m_devices;
        std::uint32_t lastFolder = 0;
        for (std::uint32_t i : files) {
            Indexed file = m_files[i];
            if (file.folder != lastFolder || kept.m_folders.size() == 1) {
                lastFolder = file.folder;
                kept.m_folders.push_back(m_folders[file.folder]);
            }
            file.folder = std::uint32_t(kept.m_folders.size() - 1);
            file.nameStart = kept.keepName(name(i));
            kept.m_files.push_back(file);
        }
        return kept;
    }

    // The path, as `folder / name` writes it.
    fs::path path(std::size_t i) const { return fs::path(pathText(i)); }
    // Its bytes, without the parse into components that a path makes.
    std::string pathText(std::size_t i) const
    {
        const Indexed& file = m_files[i];
        const std::string& folder = m_folders[file.folder];
        const std::string_view leaf = name(i);
        std::string text;
        text.reserve(folder.size() + 1 + leaf.size());
        text = folder;
        if (!text.empty() && text.back() != '/')
            text += '/';
        text.append(leaf);
        return text;
    }

private:
    // Names live in blocks that never move, so the pool grows without
    // copying. A name (at most 255 bytes on Linux) never straddles blocks.
    static constexpr std::uint32_t kBlock = 1 << 16;

    std::uint32_t keepDevice(std::uint64_t device)
    {
        // Files come folder by folder: the device is nearly always the last one's.
        if (m_lastDevice < m_devices.size() && m_devices[m_lastDevice] == device)
            return m_lastDevice;
        const auto found = std::find(m_devices.begin(), m_devices.end(), device);
        m_lastDevice = std::uint32_t(found - m_devices.begin());
        if (found == m_devices.end())
            m_devices.push_back(device);
        return m_lastDevice;
    }

    std::uint32_t keepName(std::string_view name)
    {
        if (m_blocks.empty() || m_used + name.size() > kBlock) {
            m_blocks.emplace_back(new char[kBlock]);
            m_used = 0;
        }
        const std::uint32_t start = std::uint32_t(m_blocks.size() - 1) * kBlock + m_used;
        std::memcpy(m_blocks.back().get() + m_used, name.data(), name.size());
        m_used += std::uint32_t(name.size());
        return start;
    }

    std::deque<Indexed> m_files;
    std::vector<std::uint64_t> m_devices;
    std::uint32_t m_lastDevice = 0;
    std::vector<std::string> m_folders{std::string()};
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::uint32_t m_used = 0;
    const fs::path* m_lastFolder = nullptr;
};

// A SHA-256 digest, held in place.
using Digest = std::array<char, 32>;

Digest digestOf(const QByteArray& bytes)
{
    Digest digest{};
    std::memcpy(digest.data(), bytes.constData(), std::min<std::size_t>(digest.size(), std::size_t(bytes.size())));
    return digest;
}

struct DigestHash {
    std::size_t operator()(const Digest& digest) const
    {
        std::size_t value;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

// Files of one bucket go together when they agree in length and in their
// head's hash.
struct HeadKey {
    qint64 length = 0;
    Hash128 hash{};
    bool operator==(const HeadKey&) const = default;
};

// One size bucket of two or more files while it is being compared. Each slot
// of `heads` and `wholes` is written by one task; the batch's wait orders
// those writes before the scanning thread reads them.
struct BucketWork {
    qint64 size = 0; // allocated
    // The members that share their length with another member, in visiting
    // order: only they can have a copy here, so only they are read.
    std::vector<std::uint32_t> candidates;
    // Per candidate: the position of its file's first name among the
    // candidates (its own position for all but second names of one file).
    // A file is read once, through its first name; the others take its
    // results.
    std::vector<std::uint32_t> firstName;
    struct Head {
        Hash128 hash{};
        bool wholeFile = false;
        Digest digest{}; // when the head was the whole file: its SHA-256
    };
    std::vector<std::optional<Head>> heads; // per candidate
    // Per candidate in a head group: the digest of the whole contents; left
    // out when no other file of its head group has the same contents.
    std::vector<std::optional<Digest>> wholes;
    // Positions in `candidates` with the same length and head hash, groups
    // of two or more, in the order of their first member.
    std::vector<std::vector<std::uint32_t>> headGroups;
    std::atomic<std::size_t> headsLeft{0};
};

// The members whose length another file of the bucket has too: another
// name of the same file does not count, since a file is never a copy of
// itself.
std::vector<std::uint32_t> sharingLength(const Index& index, const std::vector<std::uint32_t>& members)
{
    std::unordered_map<qint64, std::uint32_t> count;
    std::set<std::pair<std::uint64_t, std::uint64_t>> linked; // files with several names met so far
    for (std::uint32_t member : members) {
        if (index[member].linked && !linked.insert(index.identity(member)).second)
            continue;
        ++count[index[member].length];
    }
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t member : members) {
        if (count[index[member].length] >= 2)
            candidates.push_back(member);
    }
    return candidates;
}

// BucketWork::firstName for `candidates`.
std::vector<std::uint32_t> firstNames(const Index& index, const std::vector<std::uint32_t>& candidates)
{
    std::vector<std::uint32_t> first(candidates.size());
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> seen;
    for (std::uint32_t position = 0; position < candidates.size(); ++position) {
        first[position] = position;
        if (index[candidates[position]].linked)
            first[position] = seen.try_emplace(index.identity(candidates[position]), position).first->second;
    }
    return first;
}

// Computes the digests of a batch of buckets as tasks on the pool: a head
// hash per candidate and, once a bucket's heads are all known, the whole
// digests of each of its head groups. A group of files of at most 4 KiB has
// them already (the head was the whole file, and its SHA-256 was taken from
// the same read); a small group is read side by side, so that a file is left
// alone as soon as it differs and equal files are hashed once; a large group
// is hashed file by file. The head hash only sorts files into head groups:
// the sets are split by the whole digests, so two different files whose
// heads' hashes agree are never put together.
class Comparison {
public:
    Comparison(const Index& index, const CancellationQuery& isCancelled, const DuplicateScanner::HeadHash& headHash)
        : m_index(index), m_isCancelled(isCancelled), m_headHash(headHash)
    {
    }

    void run(const std::vector<BucketWork*>& batch)
    {
        TaskGroup group;
        m_group = &group;
        // One task hands out the buckets, so that helpers join while it runs;
        // a bucket's heads are handed out by tasks that split it, so that no
        // task spends long on a bucket of many thousand files.
        group.spawn([this, batch] {
            for (BucketWork* bucket : batch) {
                bucket->heads.assign(bucket->candidates.size(), std::nullopt);
                bucket->wholes.assign(bucket->candidates.size(), std::nullopt);
                bucket->headsLeft.store(bucket->candidates.size());
                spawnChunks(*m_group, bucket->candidates.size(), kHeadsPerTask,
                            [this, bucket](std::size_t first, std::size_t end) { heads(*bucket, first, end); });
            }
        });
        group.wait();
        m_group = nullptr;
    }

    // True once the query answered true on any thread.
    bool stopped() const { return m_stopped.load(std::memory_order_relaxed); }

private:
    bool cancelled()
    {
        if (m_stopped.load(std::memory_order_relaxed))
            return true;
        if (m_isCancelled && m_isCancelled()) {
            m_stopped.store(true, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

    void heads(BucketWork& bucket, std::size_t first, std::size_t end)
    {
        // Neighbouring candidates mostly share a folder: it is opened once
        // for them, and each file is opened in it by name. A file whose
        // folder no neighbour shares is opened by its path, which spares
        // opening and closing the folder for it alone.
        UniqueFd folder;
        std::optional<std::uint32_t> folderIndex;
        std::string name;
        for (std::size_t position = first; position < end; ++position) {
            if (cancelled())
                break;
            if (bucket.firstName[position] != position)
                continue; // read through its first name
            const std::uint32_t file = bucket.candidates[position];
            int at = AT_FDCWD;
            if (folderIndex == m_index[file].folder) {
                at = folder.get();
                name = m_index.name(file);
            } else if (position + 1 < end && m_index[bucket.candidates[position + 1]].folder == m_index[file].folder) {
                folderIndex = m_index[file].folder;
                folder.reset(openFolder(fs::path(m_index.folder(file))));
                at = folder.get();
                name = m_index.name(file);
            } else {
                name = m_index.pathText(file);
            }
            if (at < 0 && at != AT_FDCWD)
                continue;
            const std::optional<FileHead> head = readHead(at, name.c_str(), DuplicateScanner::headBytes);
            if (!head)
                continue;
            BucketWork::Head value;
            value.hash = m_headHash ? m_headHash(head->bytes) : fastHash128(head->bytes);
            value.wholeFile = head->wholeFile;
            if (head->wholeFile)
                value.digest = sha256OfBytes(head->bytes);
            bucket.heads[position] = value;
        }
        if (bucket.headsLeft.fetch_sub(end - first, std::memory_order_acq_rel) == end - first)
            startWholes(bucket);
    }

    void startWholes(BucketWork& bucket)
    {
        // The candidates with a head, by key (length, head hash), equal
        // keys in position order: each run of equal keys is a head group.
        // Sorted in place rather than hashed into a group per key: a bucket
        // may hold thousands of candidates, and a pool thread's memory stays
        // at its high-water mark for the rest of the scan.
        for (std::size_t position = 0; position < bucket.candidates.size(); ++position) {
            if (bucket.firstName[position] != position)
                bucket.heads[position] = bucket.heads[bucket.firstName[position]];
        }
        const auto keyOf = [&](std::uint32_t position) {
            return HeadKey{m_index[bucket.candidates[position]].length, bucket.heads[position]->hash};
        };
        std::vector<std::uint32_t> order;
        order.reserve(bucket.candidates.size());
        for (std::size_t position = 0; position < bucket.candidates.size(); ++position) {
            if (bucket.heads[position])
                order.push_back(std::uint32_t(position));
        }
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const HeadKey left = keyOf(a);
            const HeadKey right = keyOf(b);
            return left.length != right.length ? left.length < right.length : left.hash < right.hash;
        });
        for (std::size_t first = 0; first < order.size();) {
            std::size_t end = first + 1;
            while (end < order.size() && keyOf(order[end]) == keyOf(order[first]))
                ++end;
            if (end - first >= 2)
                bucket.headGroups.emplace_back(order.begin() + std::ptrdiff_t(first), order.begin() + std::ptrdiff_t(end));
            first = end;
        }
        // In the order of their first members, as the files were visited.
        std::sort(bucket.headGroups.begin(), bucket.headGroups.end(),
                  [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
                      return a.front() < b.front();
                  });
        for (const std::vector<std::uint32_t>& group : bucket.headGroups) {
            // (A file that grew since the walk is read again like the others.)
            const bool allWhole = std::all_of(group.begin(), group.end(), [&](std::uint32_t position) {
                return bucket.heads[position]->wholeFile;
            });
            if (allWhole) {
                for (std::uint32_t position : group)
                    bucket.wholes[position] = bucket.heads[position]->digest;
                continue;
            }
            // Each file once; the second names take their first name's whole
            // digest when the batch is grouped.
            std::vector<std::uint32_t> files;
            for (std::uint32_t position : group) {
                if (bucket.firstName[position] == position)
                    files.push_back(position);
            }
            if (files.size() < 2)
                continue; // names of one file: never a set
            if (files.size() <= kSideBySide) {
                m_group->spawn([this, &bucket, files = std::move(files)] { sideBySide(bucket, files); });
            } else {
                for (std::uint32_t position : files)
                    m_group->spawn([this, &bucket, position] { whole(bucket, position); });
            }
        }
    }

    void sideBySide(BucketWork& bucket, const std::vector<std::uint32_t>& group)
    {
        if (cancelled())
            return;
        std::vector<fs::path> paths;
        for (std::uint32_t position : group)
            paths.push_back(m_index.path(bucket.candidates[position]));
        const std::vector<std::optional<QByteArray>> digests =
            sha256OfEqualFiles(paths, DuplicateScanner::chunkBytes, [this] { return cancelled(); });
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (digests[i])
                bucket.wholes[group[i]] = digestOf(*digests[i]);
        }
    }

    void whole(BucketWork& bucket, std::size_t position)
    {
        if (cancelled())
            return;
        const std::optional<QByteArray> digest = sha256OfFile(m_index.path(bucket.candidates[position]),
                                                              DuplicateScanner::chunkBytes,
                                                              [this] { return cancelled(); });
        if (digest)
            bucket.wholes[position] = digestOf(*digest);
    }

    const Index& m_index;
    const CancellationQuery& m_isCancelled;
    const DuplicateScanner::HeadHash& m_headHash;
    TaskGroup* m_group = nullptr;
    std::atomic<bool> m_stopped{false};
};

void report(const ProgressCallback& progress, const QString& phase, qint64 itemsFound,
            std::optional<QString> currentPath, std::optional<double> fraction)
{
    if (!progress)
        return;
    ScanProgress value;
    value.phase = phase;
    value.itemsFound = itemsFound;
    value.bytesFound = 0;
    value.currentPath = std::move(currentPath);
    value.fractionCompleted = fraction;
    value.blockedFolders = 0;
    progress(value);
}

// One set of files with equal contents, keeper first.
struct Group {
    qint64 size = 0;
    Digest digest{};
    std::vector<std::uint32_t> files;
};

// The set of files with equal contents as it is kept: a second path of a
// file already in the set is dropped, and the oldest file (the first visited
// among equals) goes first. Absent when fewer than two files remain.
std::optional<Group> makeGroup(const Index& index, qint64 size, const Digest& digest,
                               const std::vector<std::uint32_t>& members)
{
    std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
    Group group{size, digest, {}};
    for (std::uint32_t member : members) {
        if (identities.insert(index.identity(member)).second)
            group.files.push_back(member);
    }
    if (group.files.size() < 2)
        return std::nullopt;
    // Oldest first; a file without a date sorts after every dated one.
    std::stable_sort(group.files.begin(), group.files.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::optional<qint64> left = index[a].modifiedMSecs();
        const std::optional<qint64> right = index[b].modifiedMSecs();
        return left && (!right || *left < *right);
    });
    return group;
}

// The items of the sets, largest first (the items of a set share its size,
// so a stable sort by size keeps each set together, keeper first). They are
// made at the end, once the index is gone: their paths are what takes the
// most memory.
std::vector<CleanableItem> makeItems(Index& index, std::vector<Group>& groups)
{
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.size > b.size; });
    std::size_t count = 0;
    for (const Group& group : groups)
        count += group.files.size();
    std::vector<std::string> paths;
    paths.reserve(count);
    for (const Group& group : groups) {
        for (std::uint32_t file : group.files)
            paths.push_back(index.pathText(file));
    }
    index = Index();

    std::vector<CleanableItem> items;
    items.reserve(count);
    std::size_t next = 0;
    for (const Group& group : groups) {
        const QString groupID = QString::fromLatin1(QByteArray(group.digest.data(), int(group.digest.size())).toHex());
        // The paths go in as they are: a path object would parse each into
        // its components only for the item to keep its bytes.
        const CompactPath keeper(std::move(paths[next++]));
        const QString duplicateOf = S::detailDuplicateOf(pathToText(keeper.filename()));
        items.emplace_back(QUuid::createUuid(), fs::path(), group.size, ScanCategory::duplicate, false,
                           S::detailOriginalKept(), groupID, true, std::vector<fs::path>{});
        items.back().url = keeper;
        for (std::size_t i = 1; i < group.files.size(); ++i) {
            items.emplace_back(QUuid::createUuid(), fs::path(), group.size, ScanCategory::duplicate, true,
                               duplicateOf, groupID, false, std::vector<fs::path>{});
            items.back().url = CompactPath(std::move(paths[next++]));
            items.back().keeperURL = keeper;
        }
    }
    return items;
}

} // namespace

DuplicateScanner::DuplicateScanner(std::optional<std::vector<fs::path>> roots, qint64 minimumSize)
    : DuplicateScanner(std::move(roots), minimumSize, HeadHash())
{
}

DuplicateScanner::DuplicateScanner(std::optional<std::vector<fs::path>> roots, qint64 minimumSize,
                                   HeadHash headHash)
    : m_roots(roots ? std::move(*roots) : defaultRoots()), m_minimumSize(minimumSize), m_headHash(std::move(headHash))
{
}

std::vector<fs::path> DuplicateScanner::defaultRoots()
{
    return defaultRoots(FileSystemUtils::home(), UserFolders::xdgLocation);
}

std::vector<fs::path> DuplicateScanner::defaultRoots(const fs::path& home, const UserFolders::Locator& locate)
{
    using Kind = UserFolders::Kind;
    return UserFolders::foldersToSearch(home,
                                        {Kind::downloads, Kind::documents, Kind::desktop, Kind::pictures,
                                         Kind::movies, Kind::music},
                                        true, locate);
}

std::vector<CleanableItem> DuplicateScanner::scan(const ProgressCallback& progress,
                                                  const CancellationQuery& isCancelled) const
{
    AccessDenials denials;

    // Indexing: every visible file outside packages, bucketed by allocated
    // size in visiting order. This is the enumeration of
    // FileSystemUtils::enumerateRegularFiles, with the folders listed on the
    // pool and each file's length and identity kept with its facts.
    Index index;
    std::unordered_map<qint64, std::vector<std::uint32_t>> buckets;
    std::vector<qint64> bucketOrder; // sizes in the order first seen
    // A mirror or bind mount of a folder shows its files again (a mirror
    // under another device number): a copy found there is no copy at all.
    for (const fs::path& root : FileSystemUtils::searchRoots(m_roots, &denials)) {
        walkRegularFilesInParallel(
            root, WalkOptions{false, false, false}, isCancelled,
            [&](const fs::path& folder, std::string_view name, const FileFacts& facts) {
                if (facts.allocatedSize < m_minimumSize)
                    return;
                const auto [bucket, isNew] = buckets.try_emplace(facts.allocatedSize);
                if (isNew)
                    bucketOrder.push_back(facts.allocatedSize);
                bucket->second.push_back(std::uint32_t(index.size()));
                index.add(folder, name, facts);
                if (qint64(index.size()) % reportEvery == 0)
                    report(progress, S::scanIndexingFiles(), qint64(index.size()), pathToText(folder / name),
                           std::nullopt);
            },
            [&](const fs::path& folder) { denials.record(folder); });
        throwIfCancelled(isCancelled);
    }

    // The buckets of two or more files, each with the files that share
    // their length with another (only they are read).
    std::vector<std::pair<qint64, std::vector<std::uint32_t>>> kept;
    for (qint64 size : bucketOrder) {
        std::vector<std::uint32_t>& members = buckets[size];
        if (members.size() >= 2)
            kept.emplace_back(size, sharingLength(index, members));
        members = {};
    }
    buckets = {};
    bucketOrder = {};
    // The other files are let go before the reading starts.
    {
        std::vector<std::uint32_t> candidates;
        for (const auto& [size, files] : kept)
            candidates.insert(candidates.end(), files.begin(), files.end());
        std::sort(candidates.begin(), candidates.end());
        Index compact = index.only(candidates);
        for (auto& [size, files] : kept) {
            for (std::uint32_t& file : files)
                file = std::uint32_t(std::lower_bound(candidates.begin(), candidates.end(), file) - candidates.begin());
        }
        index = std::move(compact);
    }

    // Comparing, batch by batch. The digests of a batch are computed on the
    // pool first; then its buckets are gone through in order, with the
    // reports and cancellation checks of a one-file-at-a-time comparison.
    std::vector<Group> groups;
    qint64 itemCount = 0;
    Comparison comparison(index, isCancelled, m_headHash);
    const std::size_t bucketCount = kept.size();
    std::size_t next = 0;
    while (next < bucketCount) {
        std::vector<std::unique_ptr<BucketWork>> batch;
        std::vector<BucketWork*> work;
        std::size_t files = 0;
        while (next + batch.size() < bucketCount && (batch.empty() || files < kBatchFiles)) {
            auto bucket = std::make_unique<BucketWork>();
            bucket->size = kept[next + batch.size()].first;
            bucket->candidates = std::move(kept[next + batch.size()].second);
            bucket->firstName = firstNames(index, bucket->candidates);
            files += bucket->candidates.size();
            work.push_back(bucket.get());
            batch.push_back(std::move(bucket));
        }
        comparison.run(work);
        if (comparison.stopped())
            throw ScanError::cancelled();

        for (const std::unique_ptr<BucketWork>& bucket : batch) {
            ++next;
            throwIfCancelled(isCancelled);
            report(progress, S::scanComparingContents(), itemCount, std::nullopt,
                   double(next) / double(bucketCount));
            // Where a one-file-at-a-time comparison asks before each head
            // digest (the pool threads asked before reading).
            for (std::size_t position = 0; position < bucket->candidates.size(); ++position)
                throwIfCancelled(isCancelled);
            for (const std::vector<std::uint32_t>& headGroup : bucket->headGroups) {
                std::unordered_map<Digest, std::size_t, DigestHash> groupOf;
                std::vector<std::pair<Digest, std::vector<std::uint32_t>>> fullGroups;
                for (std::uint32_t position : headGroup) {
                    throwIfCancelled(isCancelled); // before each whole digest
                    const std::optional<Digest>& whole = bucket->wholes[bucket->firstName[position]];
                    if (!whole)
                        continue;
                    const auto [found, isNew] = groupOf.try_emplace(*whole, fullGroups.size());
                    if (isNew)
                        fullGroups.emplace_back(*whole, std::vector<std::uint32_t>{});
                    fullGroups[found->second].second.push_back(bucket->candidates[position]);
                }
                for (const auto& [digest, members] : fullGroups) {
                    if (members.size() < 2)
                        continue;
                    if (std::optional<Group> group = makeGroup(index, bucket->size, digest, members)) {
                        itemCount += qint64(group->files.size());
                        groups.push_back(std::move(*group));
                    }
                }
            }
        }
    }

    // Only the copies proposed for removal count as found bytes.
    qint64 selectedBytes = 0;
    for (const Group& group : groups)
        selectedBytes += group.size * qint64(group.files.size() - 1);
    std::vector<CleanableItem> items = makeItems(index, groups);
    groups.clear();
    return finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{selectedBytes, false});
}

} // namespace dravelyn
