#pragma once
// The disk-usage tree the disk map draws, and how full a volume is.

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/Scanner.h"

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace dravelyn {

class DiskNode;
using DiskNodePtr = std::shared_ptr<const DiskNode>;

// One folder or file of the tree. Immutable once made; safe to read from any
// thread after it is built.
class DiskNode {
public:
    DiskNode(std::filesystem::path url, QString name, qint64 size, bool isDirectory,
             std::vector<DiskNodePtr> children);

    const QUuid id; // new for every node
    const std::filesystem::path url;
    const QString name; // the last path component
    const qint64 size; // every byte below, dropped children included
    const bool isDirectory;
    const std::vector<DiskNodePtr> children; // kept children, largest first
};

// How full a volume is.
struct DiskUsage {
    qint64 total = 0; // capacity in bytes
    qint64 available = 0; // bytes available to the user

    qint64 used() const; // total - available, never below 0
    double usedFraction() const; // used / total; 0 when total <= 0
};

struct DiskMapAnalyzer {
    DiskMapAnalyzer(int maxDepth, qint64 minNodeSize) : maxDepth(maxDepth), minNodeSize(minNodeSize) {}

    int maxDepth; // folders at a depth below it are opened; the root is depth 0
    qint64 minNodeSize; // smallest child kept in the tree

    // Measures root down to maxDepth and returns its node. Reports progress
    // once, at the start. Blocks until done (the work is spread over the
    // shared pool, and isCancelled may be asked from several pool threads at
    // once); never fails; on cancellation returns a partial tree. A root
    // reached through links is measured where it really is (the nodes name
    // that place), resolved without entering a network share; a root on a
    // share is not measured (an empty folder of size 0).
    DiskNodePtr analyze(const std::filesystem::path& root, const ProgressCallback& progress,
                        const CancellationQuery& isCancelled = {}) const;

    // Called once with the root's node, on the thread that finishes it, as
    // soon as the node is complete.
    using RootFinished = std::function<void(const DiskNodePtr& root)>;

    // The same analysis, handing the root to `finished` the moment the last
    // folder is in: what is left of the walk then is only its threads
    // returning, so a caller that hands the tree on from `finished` need not
    // wait for the waiting thread to wake. analyze still returns the root.
    DiskNodePtr analyze(const std::filesystem::path& root, const ProgressCallback& progress,
                        const CancellationQuery& isCancelled, const RootFinished& finished) const;

    // The capacity of the volume holding url (statvfs); zeros when unreadable.
    // SystemStats asks it for the home folder: usage(FileSystemUtils::home()).
    static DiskUsage usage(const std::filesystem::path& url);

    // The network shares the analysis of `root` leaves out: the mount
    // points of network-like mounts inside it (where the root really is, as
    // the analysis walks it), or the root itself when it lies on one, from
    // the mount table alone (MountTable::resolveLexically). The walk never
    // enters one, so its size is not known, rather than small.
    static std::vector<std::filesystem::path> sharesInside(const std::filesystem::path& root);
};

} // namespace dravelyn
