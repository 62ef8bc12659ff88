#include "DravelynCore/DiskMap.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/VolumeStats.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace fs = std::filesystem;

namespace dravelyn {

DiskNode::DiskNode(fs::path url, QString name, qint64 size, bool isDirectory, std::vector<DiskNodePtr> children)
    : id(QUuid::createUuid()),
      url(std::move(url)),
      name(std::move(name)),
      size(size),
      isDirectory(isDirectory),
      children(std::move(children))
{
}

qint64 DiskUsage::used() const
{
    return std::max<qint64>(total - available, 0);
}

double DiskUsage::usedFraction() const
{
    if (total <= 0)
        return 0.0;
    return double(used()) / double(total);
}

namespace {

QString lastComponent(const fs::path& url)
{
    const fs::path clean = standardized(url);
    const fs::path name = clean.filename();
    return pathToText(name.empty() ? clean : name);
}

// A folder that is being opened into children. Each child's size is added as
// soon as it is known, and the child is kept only when it is large enough, so
// the walk never holds more than the tree it returns plus the folders under
// way. Whichever task accounts for the last child finishes the folder and
// hands it to its parent.
struct OpenFolder {
    fs::path url;
    int depth = 0;
    std::shared_ptr<OpenFolder> parent; // none for the root
    std::size_t index = 0; // place in the parent's listing

    std::atomic<qint64> total{0};
    // Children still being measured, plus one for the listing itself.
    std::atomic<std::int64_t> outstanding{1};
    std::mutex lock;
    std::vector<std::pair<std::size_t, DiskNodePtr>> kept; // listing index, node
};

class TreeBuilder {
public:
    TreeBuilder(const DiskMapAnalyzer& limits, const CancellationQuery& isCancelled,
                const DiskMapAnalyzer::RootFinished& finished, TaskGroup& group)
        : m_limits(limits), m_isCancelled(isCancelled), m_finished(finished), m_group(group)
    {
    }

    // The node of the root, once the group's wait() has returned.
    DiskNodePtr result() const { return m_root; }

    void buildRoot(const fs::path& root)
    {
        const std::optional<FileFacts> facts = readFileFacts(root);
        const bool isDirectory = facts && facts->kind == FileKind::directory;
        if (!isDirectory) {
            setRoot(leaf(root, facts ? facts->allocatedSize : 0, false));
            return;
        }
        buildFolder(root, 0, nullptr, 0);
    }

private:
    bool cancelled() const { return m_isCancelled && m_isCancelled(); }

    void setRoot(DiskNodePtr root)
    {
        m_root = std::move(root);
        if (m_finished)
            m_finished(m_root);
    }

    static DiskNodePtr leaf(const fs::path& url, qint64 size, bool isDirectory)
    {
        return std::make_shared<const DiskNode>(url, lastComponent(url), size, isDirectory,
                                                std::vector<DiskNodePtr>{});
    }

    // Opens a folder above the depth limit, or measures it whole: at the
    // limit, and after a Stop (where the measurement ends at once).
    void buildFolder(const fs::path& url, int depth, std::shared_ptr<OpenFolder> parent, std::size_t index)
    {
        if (depth < m_limits.maxDepth && !cancelled()) {
            auto folder = std::make_shared<OpenFolder>();
            folder->url = url;
            folder->depth = depth;
            folder->parent = std::move(parent);
            folder->index = index;
            m_group.spawn([this, folder] { open(folder); });
            return;
        }
        // The whole folder in one measurement, hidden files and package contents included.
        measureTreeThen(m_group, url, WalkOptions{true, true}, m_isCancelled,
                        [this, url, parent = std::move(parent), index](qint64 bytes) {
                            measured(parent, index, bytes, [&] { return leaf(url, bytes, true); });
                        });
    }

    void open(const std::shared_ptr<OpenFolder>& folder)
    {
        {
            // Hidden entries are not shown, and so not counted, above the depth limit.
            // The listing is the pool thread's own, kept from folder to folder.
            ThreadListing listing;
            listDirectory(folder->url, ListingOptions{false, true, std::nullopt, false}, *listing);
            for (std::size_t i = 0; i < listing->size(); ++i) {
                if (cancelled())
                    break;
                const std::string_view name = listing->name(i);
                const FileKind kind = listing->kind(i);
                if (kind == FileKind::directory) {
                    folder->outstanding.fetch_add(1, std::memory_order_relaxed);
                    buildFolder(folder->url / name, folder->depth + 1, folder, i);
                    continue;
                }
                qint64 size = 0;
                if (const FileFacts* facts = listing->facts(i)) {
                    size = facts->allocatedSize;
                } else if (kind != FileKind::regular) {
                    // A link or a special file measures itself, never what it points to.
                    if (const std::optional<FileFacts> facts = readFileFacts(folder->url / name))
                        size = facts->allocatedSize;
                }
                // The path is made only for what is kept.
                account(*folder, i, size, [&] { return leaf(folder->url / name, size, false); });
            }
        }
        childDone(folder);
    }

    // Adds a child's size to its folder; the child's node is made only when
    // it is kept.
    template <typename MakeNode>
    void account(OpenFolder& folder, std::size_t index, qint64 size, MakeNode makeNode)
    {
        folder.total.fetch_add(size, std::memory_order_relaxed);
        if (size < m_limits.minNodeSize)
            return;
        DiskNodePtr node = makeNode();
        std::lock_guard<std::mutex> held(folder.lock);
        folder.kept.emplace_back(index, std::move(node));
    }

    // A child that was counted as outstanding is measured (the root when
    // there is no folder).
    template <typename MakeNode>
    void measured(const std::shared_ptr<OpenFolder>& folder, std::size_t index, qint64 size, MakeNode makeNode)
    {
        if (!folder) {
            setRoot(makeNode());
            return;
        }
        account(*folder, index, size, makeNode);
        childDone(folder);
    }

    void childDone(const std::shared_ptr<OpenFolder>& folder)
    {
        if (folder->outstanding.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        // Every child is in: largest first, equal sizes in listing order.
        std::vector<std::pair<std::size_t, DiskNodePtr>> kept;
        {
            std::lock_guard<std::mutex> held(folder->lock);
            kept.swap(folder->kept);
        }
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.second->size != b.second->size ? a.second->size > b.second->size : a.first < b.first;
        });
        std::vector<DiskNodePtr> children;
        children.reserve(kept.size());
        for (auto& [index, node] : kept)
            children.push_back(std::move(node));
        const qint64 total = folder->total.load(std::memory_order_relaxed);
        const fs::path& url = folder->url;
        measured(folder->parent, folder->index, total, [&] {
            return std::make_shared<const DiskNode>(url, lastComponent(url), total, true, std::move(children));
        });
    }

    const DiskMapAnalyzer& m_limits;
    const CancellationQuery& m_isCancelled;
    const DiskMapAnalyzer::RootFinished& m_finished;
    TaskGroup& m_group;
    DiskNodePtr m_root; // written once, by the task that finishes the root
};

} // namespace

DiskNodePtr DiskMapAnalyzer::analyze(const fs::path& root, const ProgressCallback& progress,
                                     const CancellationQuery& isCancelled) const
{
    return analyze(root, progress, isCancelled, RootFinished());
}

DiskNodePtr DiskMapAnalyzer::analyze(const fs::path& root, const ProgressCallback& progress,
                                     const CancellationQuery& isCancelled, const RootFinished& finished) const
{
    if (progress) {
        ScanProgress report;
        report.phase = S::diskMapMeasuring(lastComponent(root));
        report.currentPath = pathToText(root);
        progress(report);
    }

    // The walk knows the mounts below the root, shares among them, by the
    // paths the mount table gives them: a root reached through a link (a
    // home under a linked /home) is walked where it really is.
    const MountTable::Resolution real = MountTable::resolveLexically(standardized(root));
    if (real.network) {
        // On a share itself: nothing of it is measured.
        DiskNodePtr unmeasured
            = std::make_shared<const DiskNode>(root, lastComponent(root), 0, true, std::vector<DiskNodePtr>{});
        if (finished)
            finished(unmeasured);
        return unmeasured;
    }
    TaskGroup group;
    TreeBuilder builder(*this, isCancelled, finished, group);
    builder.buildRoot(real.path);
    group.wait();
    return builder.result();
}

std::vector<fs::path> DiskMapAnalyzer::sharesInside(const fs::path& rawRoot)
{
    // Where the analysis walks: the root where it really is.
    const MountTable::Resolution real = MountTable::resolveLexically(standardized(rawRoot));
    std::vector<fs::path> shares;
    if (real.network) {
        shares.push_back(standardized(rawRoot));
        return shares;
    }
    const fs::path& root = real.path;
    for (const MountEntry& mount : *MountTable::currentMounts()) {
        const fs::path point = standardized(mount.mountPoint);
        if (point == root || !isSameOrInside(point, root))
            continue;
        // Counted once, at the outermost share, as the table sees it now.
        const std::optional<MountEntry> share = MountTable::networkMountOnTheWay(point);
        if (share && standardized(share->mountPoint) == point
            && std::find(shares.begin(), shares.end(), point) == shares.end())
            shares.push_back(point);
    }
    return shares;
}

DiskUsage DiskMapAnalyzer::usage(const fs::path& url)
{
    const std::optional<VolumeCapacity> capacity = volumeCapacity(url);
    if (!capacity)
        return DiskUsage{};
    return DiskUsage{capacity->total, capacity->available};
}

} // namespace dravelyn
