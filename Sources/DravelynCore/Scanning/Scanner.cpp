/*
 * Runs a scanner's blocking scan on the compute pool and turns whatever it throws into a
 * ScanOutcome value. It also holds the steps every scan ends with: finishScan checks for a stop,
 * lets the denials collector turn an empty result into an error, sends one final report at
 * fraction 1.0, and then sorts if asked.
 */
#include "DravelynCore/Scanning/Scanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/WorkPools.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace dravelyn {

QFuture<ScanOutcome> runScan(std::shared_ptr<const Scanner> scanner, ProgressCallback progress,
                             CancellationQuery isCancelled)
{
    return QtConcurrent::run(&computePool(),
                             [scanner = std::move(scanner), progress = std::move(progress),
                              isCancelled = std::move(isCancelled)]() -> ScanOutcome {
                                 // ScanError is caught before std::exception, so it reaches the
                                 // outcome as a ScanError whatever it derives from. An exception
                                 // of any other type becomes a ScanFailure with an empty
                                 // description.
                                 try {
                                     return scanner->scan(progress, isCancelled);
                                 } catch (const ScanError& error) {
                                     return error;
                                 } catch (const std::exception& error) {
                                     return ScanFailure{QString::fromLocal8Bit(error.what())};
                                 } catch (...) {
                                     return ScanFailure{QString()};
                                 }
                             });
}

void throwIfCancelled(const CancellationQuery& isCancelled)
{
    // An empty query never cancels, so scan(progress), which passes {}, always runs to the end.
    if (isCancelled && isCancelled())
        throw ScanError::cancelled();
}

std::vector<CleanableItem> finishScan(std::vector<CleanableItem> items, const AccessDenials& denials,
                                      const ProgressCallback& progress, const CancellationQuery& isCancelled,
                                      ScanEnding ending)
{
    // A Stop that landed during the last measurement must not end in a
    // complete-looking result.
    throwIfCancelled(isCancelled);
    // This comes after the cancellation check, so a stopped scan that found nothing is reported as
    // cancelled rather than as refused access.
    denials.throwIfNothingFound(qint64(items.size()));

    qint64 bytes = 0;
    if (ending.bytesFound) {
        bytes = *ending.bytesFound;
    } else {
        for (const CleanableItem& item : items)
            bytes += item.size;
    }
    if (progress) {
        // One read of the collector, so that the phase and the count agree.
        const std::vector<std::filesystem::path> refused = denials.all();
        ScanProgress report;
        report.phase = refused.empty() ? S::scanDone() : S::fdaTitle();
        report.itemsFound = qint64(items.size());
        report.bytesFound = bytes;
        report.currentPath = std::nullopt;
        report.fractionCompleted = 1.0;
        report.blockedFolders = qint64(refused.size());
        report.leftOutFolders = denials.leftOut();
        progress(report);
    }
    // Example: sizes 10, 30 and 20 give bytesFound 60 and the order 30, 20, 10. Items of equal
    // size keep the order they were found in.
    if (ending.sortLargestFirst) {
        std::stable_sort(items.begin(), items.end(),
                         [](const CleanableItem& a, const CleanableItem& b) { return a.size > b.size; });
    }
    return items;
}

} // namespace dravelyn
