// Progress of a background job on its way to the main thread.

#include "ProgressRelay.h"

#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

namespace dravelyn {
namespace {

TEST(ProgressRelay, ABusyMainThreadGetsOnlyTheNewestAndFinishFlushesIt)
{
    std::vector<qint64> applied;
    auto relay = ProgressRelay::make([&](const ScanProgress& progress) { applied.push_back(progress.itemsFound); });
    const ProgressCallback report = relay->callback();

    // The main thread is busy (waiting here) while the worker reports.
    QtConcurrent::run([&] {
        for (int i = 1; i <= 100; ++i)
            report(test::report(i));
    }).waitForFinished();
    ASSERT_TRUE(test::waitUntil([&] { return !applied.empty(); }));
    EXPECT_EQ(applied, (std::vector<qint64>{100}));

    // The result arrives before the next delivery: the waiting report goes
    // first, and nothing after the result.
    QtConcurrent::run([&] { report(test::report(101)); }).waitForFinished();
    relay->finish();
    EXPECT_EQ(applied, (std::vector<qint64>{100, 101}));
    report(test::report(102));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(applied, (std::vector<qint64>{100, 101}));
}

} // namespace
} // namespace dravelyn
