#include "DravelynCore/DiskMap.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/VolumeStats.h"

#include <algorithm>
#include <list>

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

// A node while the tree is being built. Each is filled by its own task; the
// finished tree is put together on the calling thread after every task is done.
struct PendingNode {
    fs::path url;
    int depth = 0;
    bool isDirectory = false;
    bool opened = false; // listed into children
    qint64 ownSize = 0; // a leaf that is not a folder
    qint64 total = 0; // the node's size, once measured
    TreeMeasurement measurement; // a leaf that is a folder
    std::list<PendingNode> children; // stable addresses while tasks run
};

class TreeBuilder {
public:
    TreeBuilder(const DiskMapAnalyzer& limits, const CancellationQuery& isCancelled, TaskGroup& group)
        : m_limits(limits), m_isCancelled(isCancelled), m_group(group)
    {
    }

    // Opens the node into children, or measures it as a leaf.
    void build(PendingNode& node)
    {
        if (node.isDirectory && node.depth < m_limits.maxDepth && !cancelled()) {
            node.opened = true;
            // Hidden entries are not shown, and so not counted, above the depth limit.
            const DirectoryListing listing = listDirectory(node.url, ListingOptions{false, true});
            for (const DirectoryEntry& entry : listing.entries) {
                if (cancelled())
                    break;
                PendingNode& child = node.children.emplace_back();
                child.url = node.url / entry.name;
                child.depth = node.depth + 1;
                child.isDirectory = entry.kind == FileKind::directory;
                if (child.isDirectory) {
                    continue; // opened or measured by its own task, below
                } else if (entry.facts) {
                    child.ownSize = entry.facts->allocatedSize;
                } else if (entry.kind != FileKind::regular) {
                    // A link or a special file measures itself, never what it points to.
                    if (const std::optional<FileFacts> facts = readFileFacts(child.url))
                        child.ownSize = facts->allocatedSize;
                }
            }
            for (PendingNode& child : node.children) {
                if (child.isDirectory)
                    m_group.spawn([this, &child] { build(child); });
            }
        } else if (node.isDirectory) {
            // At the depth limit, or after a Stop: the whole folder in one
            // measurement, hidden files and package contents included.
            node.measurement.start(m_group, node.url, WalkOptions{true, true}, m_isCancelled);
        }
    }

    // Sizes first, bottom-up, so that nodes are made only for what is kept.
    qint64 measure(PendingNode& node) const
    {
        if (!node.opened)
            node.total = node.isDirectory ? node.measurement.result().bytes : node.ownSize;
        else {
            node.total = 0;
            for (PendingNode& child : node.children)
                node.total += measure(child);
        }
        return node.total;
    }

    DiskNodePtr finish(const PendingNode& node) const
    {
        std::vector<DiskNodePtr> kept;
        for (const PendingNode& child : node.children) {
            if (child.total >= m_limits.minNodeSize)
                kept.push_back(finish(child));
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const DiskNodePtr& a, const DiskNodePtr& b) { return a->size > b->size; });
        return std::make_shared<const DiskNode>(node.url, lastComponent(node.url), node.total,
                                                node.opened || node.isDirectory, std::move(kept));
    }

private:
    bool cancelled() const { return m_isCancelled && m_isCancelled(); }

    const DiskMapAnalyzer& m_limits;
    const CancellationQuery& m_isCancelled;
    TaskGroup& m_group;
};

} // namespace

DiskNodePtr DiskMapAnalyzer::analyze(const fs::path& root, const ProgressCallback& progress,
                                     const CancellationQuery& isCancelled) const
{
    if (progress) {
        ScanProgress report;
        report.phase = S::diskMapMeasuring(lastComponent(root));
        report.currentPath = pathToText(root);
        progress(report);
    }

    PendingNode top;
    top.url = root;
    const std::optional<FileFacts> facts = readFileFacts(root);
    top.isDirectory = facts && facts->kind == FileKind::directory;
    if (facts && !top.isDirectory)
        top.ownSize = facts->allocatedSize;

    TaskGroup group;
    TreeBuilder builder(*this, isCancelled, group);
    group.spawn([&builder, &top] { builder.build(top); });
    group.wait();
    builder.measure(top);
    return builder.finish(top);
}

DiskUsage DiskMapAnalyzer::usage(const fs::path& url)
{
    const std::optional<VolumeCapacity> capacity = volumeCapacity(url);
    if (!capacity)
        return DiskUsage{};
    return DiskUsage{capacity->total, capacity->available};
}

} // namespace dravelyn
