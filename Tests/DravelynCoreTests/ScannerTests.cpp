// The common ending of every scan, through a scanner that returns given items,
// and where runScan runs a scan.

#include "DravelynCore/Scanning/Scanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/WorkPools.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Tests the ending that every scan shares and the runScan wrapper, using a fake scanner that
// returns given items. FakeScanner::scan records its refused folders, polls the cancellation query
// once per item, then passes the list to finishScan, which orders the items, sends the final
// report and picks between a result and an error. Recorder keeps every progress report so tests
// can count and inspect them. Most tests call scan through asScanner so that the call goes through
// the Scanner interface. The last test checks that a scan holding every compute-pool thread still
// leaves Qt's global pool able to start a task at once.
CleanableItem item(const char* path, qint64 size)
{
    return CleanableItem(QUuid::createUuid(), path, size, ScanCategory::userCache, true, std::nullopt, std::nullopt,
                         false, {});
}

// Finds `found`, meets `refused` on the way, polling the query once per item
// as every scanner does, then ends the common way.
class FakeScanner : public Scanner {
public:
    // ending defaults to a value-initialised ScanEnding; ScannerVariants passes ScanEnding{0,
    // false}, under which the test expects the found order kept and bytesFound reported as 0.
    FakeScanner(std::vector<CleanableItem> found, std::vector<fs::path> refused, ScanEnding ending = {})
        : m_found(std::move(found)), m_refused(std::move(refused)), m_ending(ending)
    {
    }

    ModuleKind kind() const override { return ModuleKind::systemJunk; }

    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override
    {
        // Denials are recorded before the first cancellation poll and in list order, so "/first"
        // is the folder later named by an access-denied error.
        AccessDenials denials;
        for (const fs::path& folder : m_refused)
            denials.record(folder);
        std::vector<CleanableItem> items;
        for (const CleanableItem& found : m_found) {
            // One poll per item, before the item is added: with two items the loop asks questions
            // 1 and 2, so a query that first answers true on question 3 can only be seen inside
            // finishScan.
            throwIfCancelled(isCancelled);
            items.push_back(found);
        }
        // Per the tests below, finishScan throws access-denied when nothing was found but a folder
        // was refused, and throws cancelled without reporting when the query answers true.
        return finishScan(std::move(items), denials, progress, isCancelled, m_ending);
    }

private:
    std::vector<CleanableItem> m_found;
    std::vector<fs::path> m_refused;
    ScanEnding m_ending;
};

// The screens hold scanners through the interface.
const Scanner& asScanner(const Scanner& scanner)
{
    // Returning the same reference makes the caller's static type Scanner, so default arguments
    // come from Scanner::scan's declaration. A temporary FakeScanner passed in lives until the end
    // of the full expression that calls scan.
    return scanner;
}

// Collects every report in order; the callback captures this, so the Recorder must outlive every
// call to it.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

} // namespace

TEST(ScanEnding, FinalReportAndLargestFirstStableOrder)
{
    // The sizes 5, 9 and 5 expect /b first, then /a before /c: largest first, with the tie kept in
    // found order. bytesFound is 5 + 9 + 5 = 19.
    const std::vector<CleanableItem> found = {item("/a", 5), item("/b", 9), item("/c", 5)};
    Recorder recorder;
    const std::vector<CleanableItem> items = asScanner(FakeScanner(found, {"/refused"})).scan(recorder.callback());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].url, fs::path("/b"));
    EXPECT_EQ(items[1].url, fs::path("/a"));
    EXPECT_EQ(items[2].url, fs::path("/c"));

    // FakeScanner reports nothing itself, so the single report is finishScan's. Because a folder
    // was refused, its phase asks for access instead of reading done.
    ASSERT_EQ(recorder.reports.size(), 1u);
    const ScanProgress& last = recorder.reports.back();
    EXPECT_EQ(last.phase, S::fdaTitle());
    EXPECT_EQ(last.itemsFound, 3);
    EXPECT_EQ(last.bytesFound, 19);
    EXPECT_FALSE(last.currentPath);
    EXPECT_EQ(last.fractionCompleted, 1.0);
    EXPECT_EQ(last.blockedFolders, 1);
}

TEST(ScanEnding, NothingFound)
{
    Recorder quiet;
    EXPECT_TRUE(asScanner(FakeScanner({}, {})).scan(quiet.callback()).empty());
    ASSERT_EQ(quiet.reports.size(), 1u);
    EXPECT_EQ(quiet.reports[0].phase, S::scanDone());
    EXPECT_EQ(quiet.reports[0].itemsFound, 0);
    EXPECT_EQ(quiet.reports[0].bytesFound, 0);
    EXPECT_EQ(quiet.reports[0].blockedFolders, 0);

    // Nothing found and two refusals: the scan throws instead of returning, the error names the
    // first recorded folder, and no report is sent.
    Recorder refused;
    try {
        asScanner(FakeScanner({}, {"/first", "/second"})).scan(refused.callback());
        ADD_FAILURE() << "no error";
    } catch (const ScanError& error) {
        EXPECT_TRUE(error.isAccessDenied());
        EXPECT_EQ(error.deniedURL(), fs::path("/first"));
    }
    EXPECT_TRUE(refused.reports.empty());
}

TEST(ScanEnding, CancellationAtTheStartOrDuringTheLastMeasurement)
{
    // Answers true from its nth question on.
    struct Case {
        int trueFrom;
    } cases[] = {{1}, {3}};
    for (const Case& c : cases) {
        std::atomic<int> asked{0};
        Recorder recorder;
        try {
            // trueFrom 1 stops at the first item's poll. trueFrom 3 passes both item polls and
            // stops at a question finishScan asks. Either way no report may appear.
            FakeScanner({item("/a", 1), item("/b", 2)}, {})
                .scan(recorder.callback(), [&] { return ++asked >= c.trueFrom; });
            ADD_FAILURE() << "no error";
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_TRUE(recorder.reports.empty()) << c.trueFrom;
    }
}

TEST(ScanEnding, ScannerVariants)
{
    Recorder recorder;
    const std::vector<CleanableItem> items =
        asScanner(FakeScanner({item("/small", 1), item("/large", 7)}, {}, ScanEnding{0, false})).scan(recorder.callback());
    EXPECT_EQ(items[0].url, fs::path("/small"));
    EXPECT_EQ(recorder.reports.at(0).bytesFound, 0);
}

TEST(RunScan, EveryEndingComesBackAsAValue)
{
    const auto scanner = std::make_shared<FakeScanner>(std::vector<CleanableItem>{item("/a", 3)},
                                                       std::vector<fs::path>{});
    // runScan's result() yields a ScanOutcome variant: the item list on success, a ScanError on
    // cancellation, or a ScanFailure for any other exception.
    ScanOutcome done = runScan(scanner, {}, {}).result();
    ASSERT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(done));
    EXPECT_EQ(std::get<std::vector<CleanableItem>>(done).size(), 1u);

    // A query that always answers true makes FakeScanner throw at its first item, which comes back
    // as a cancelled ScanError, not as a thrown exception.
    ScanOutcome stopped = runScan(scanner, {}, [] { return true; }).result();
    ASSERT_TRUE(std::holds_alternative<ScanError>(stopped));
    EXPECT_TRUE(std::get<ScanError>(stopped).isCancelled());

    class Failing : public FakeScanner {
    public:
        Failing() : FakeScanner({}, {}) {}
        std::vector<CleanableItem> scan(const ProgressCallback&, const CancellationQuery&) const override
        {
            // A plain exception ends up as a ScanFailure whose description is the exception's
            // message.
            throw std::runtime_error("disk on fire");
        }
    };
    ScanOutcome failed = runScan(std::make_shared<Failing>(), {}, {}).result();
    ASSERT_TRUE(std::holds_alternative<ScanFailure>(failed));
    EXPECT_EQ(std::get<ScanFailure>(failed).description, QStringLiteral("disk on fire"));
}

TEST(RunScan, QtsOwnPoolStaysFreeWhileAScanHoldsEveryThreadItMayTake)
{
    // A scan that spreads its work over every thread it may take, each
    // held until the end, as a large comparison does: Qt's global pool,
    // which the window's painting waits on, must still start a task at once.
    class Spreading : public FakeScanner {
    public:
        Spreading() : FakeScanner({}, {}) {}
        std::vector<CleanableItem> scan(const ProgressCallback&, const CancellationQuery&) const override
        {
            noteThread();
            const int helpers = computePool().maxThreadCount() - 1; // the scan holds one itself
            // started counts helpers that are running; gate keeps each of them occupied until the
            // global-pool check is done.
            QSemaphore started;
            QSemaphore gate;
            TaskGroup group;
            // The coordinating task spawns the helpers from inside the group, waits for all of
            // them, tries the global pool, then frees the helpers. group.wait returns only after
            // all of them finish.
            group.spawn([&] {
                for (int i = 0; i < helpers; ++i)
                    group.spawn([&] {
                        noteThread();
                        started.release();
                        gate.acquire();
                    });
                // Waits up to 60000 ms for every helper to start; the result is false if fewer
                // arrived.
                allStarted = started.tryAcquire(helpers, 60000);
                QSemaphore ran;
                // tryStart does not queue the task; it returns false when no global-pool thread
                // can take it right now. When the task does start, the coordinator waits for it to
                // run before releasing the gate.
                globalStartedAtOnce = QThreadPool::globalInstance()->tryStart([&ran] { ran.release(); });
                if (globalStartedAtOnce)
                    ran.acquire();
                gate.release(helpers);
            });
            group.wait();
            return {};
        }
        void noteThread() const
        {
            // Counts any part of the scan that runs on a Qt global-pool thread; the test expects
            // 0.
            if (QThreadPool::globalInstance()->contains(QThread::currentThread()))
                ++onGlobal;
        }
        mutable std::atomic<int> onGlobal{0};
        mutable bool allStarted = false;
        mutable bool globalStartedAtOnce = false;
    };
    waitForWorkPools();
    const auto scanner = std::make_shared<Spreading>();
    const ScanOutcome outcome = runScan(scanner, {}, {}).result();
    EXPECT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(outcome));
    // Asserted first because the global-pool check is only meaningful if every helper was holding
    // its thread.
    ASSERT_TRUE(scanner->allStarted);
    EXPECT_TRUE(scanner->globalStartedAtOnce);
    EXPECT_EQ(scanner->onGlobal.load(), 0);
}
