#pragma once
// The interface every scanner serves, and the one ending every scan shares.
//
// A scanner's scan() is blocking work: it is run on the shared thread pool
// (runScan) and never on the main thread. Its callbacks are called on the
// thread doing the scan. It throws only ScanError.

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace dravelyn {

using ProgressCallback = std::function<void(const ScanProgress&)>;

class Scanner {
public:
    virtual ~Scanner() = default;

    virtual ModuleKind kind() const = 0;

    // Walks the scanner's sources and returns the items found. Throws
    // ScanError::cancelled() once isCancelled answers true (no final report),
    // ScanError::accessDenied() when nothing was found and a folder was refused.
    virtual std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                            const CancellationQuery& isCancelled) const = 0;

    // As above with a query that never answers true. (A scanner class that
    // wants it callable on its own type adds `using Scanner::scan;`.)
    std::vector<CleanableItem> scan(const ProgressCallback& progress) const { return scan(progress, {}); }
};

// An error other than ScanError, with its description.
struct ScanFailure {
    QString description;
};

// How a scan run on the pool ended: the items, a ScanError, or another failure.
using ScanOutcome = std::variant<std::vector<CleanableItem>, ScanError, ScanFailure>;

// Runs scanner->scan(progress, isCancelled) on computePool() and catches
// everything, so that no exception crosses threads.
QFuture<ScanOutcome> runScan(std::shared_ptr<const Scanner> scanner, ProgressCallback progress,
                             CancellationQuery isCancelled);

// Throws ScanError::cancelled() when isCancelled answers true. Called at the
// head of every unit of work of a scan.
void throwIfCancelled(const CancellationQuery& isCancelled);

// How a scanner's ending departs from the common one.
struct ScanEnding {
    // The final report's bytesFound; absent means the sum of all item sizes.
    std::optional<qint64> bytesFound;
    // Stable sort by size, largest first. Off for scanners with their own order.
    bool sortLargestFirst = true;
};

// The common ending of every scan: asks isCancelled once more (throws
// cancelled), calls denials.throwIfNothingFound(items.size()), sends the final
// report (phase denials.finalPhase(), itemsFound, bytesFound, no current
// path, fraction 1.0, blockedFolders = refused folders), then sorts.
std::vector<CleanableItem> finishScan(std::vector<CleanableItem> items, const AccessDenials& denials,
                                      const ProgressCallback& progress, const CancellationQuery& isCancelled,
                                      ScanEnding ending = {});

} // namespace dravelyn
