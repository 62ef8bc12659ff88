// Statistics polling and the tray panel's gauges.

#include "DravelynCleanApp.h"
#include "StatsModel.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <limits>

namespace dravelyn {
namespace {

// Hands out snapshots whose used memory counts the samples taken.
struct CountingSampler {
    // Shared so that the count the test reads and the one bumped inside the sampler's copies stay
    // the same integer after the sampler is handed to the model.
    std::shared_ptr<int> samples = std::make_shared<int>(0);
    StatsModel::Sampler sampler()
    {
        // Each call bumps the count before storing it, so the first sample reads 1, the second 2,
        // and so on; the total stays 100.
        return [samples = samples] {
            SystemStats stats;
            stats.memoryUsed = quint64(++*samples);
            stats.memoryTotal = 100;
            return stats;
        };
    }
};

TEST(StatsModel, SecondStartAddsNoTimerAndNoSample)
{
    CountingSampler counter;
    StatsModel model(counter.sampler());
    EXPECT_EQ(*counter.samples, 1); // the sample taken at creation
    EXPECT_EQ(model.timer(), nullptr);

    int changes = 0;
    QObject::connect(&model, &StatsModel::statsChanged, [&] { ++changes; });
    model.start(3.0);
    EXPECT_EQ(*counter.samples, 2); // an immediate sample
    EXPECT_EQ(model.stats().memoryUsed, 2u);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(model.timer(), nullptr);
    EXPECT_TRUE(model.timer()->isActive());
    EXPECT_FALSE(model.timer()->isSingleShot());
    // The interval is given in seconds and the timer holds milliseconds: 3.0 becomes 3000.
    EXPECT_EQ(model.timer()->interval(), 3000);

    // Once a timer exists, start returns early whatever interval it is given: no sample, no
    // signal, no second timer, and the first interval stays.
    model.start(3.0);
    model.start(0.5); // another interval changes nothing either
    EXPECT_EQ(*counter.samples, 2);
    EXPECT_EQ(changes, 1);
    // The timer is a child of the model, so counting QTimer children shows that no second one was
    // made.
    EXPECT_EQ(model.findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(model.timer()->interval(), 3000);
}

TEST(StatsModel, EachFiringSamplesOnTheMainThreadWhileTheModelLives)
{
    CountingSampler counter;
    auto* model = new StatsModel(counter.sampler());
    model->start(3.0);
    ASSERT_EQ(*counter.samples, 2);

    // timer() hands out a const pointer; the cast is only so the test can emit its timeout by
    // name.
    auto* timer = const_cast<QTimer*>(model->timer());
    // Emitting directly runs the timeout on this thread; the sample itself is queued and waits for
    // processEvents.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(*counter.samples, 2); // the refresh is a job of its own
    QCoreApplication::processEvents();
    EXPECT_EQ(*counter.samples, 3);
    EXPECT_EQ(model->stats().memoryUsed, 3u);

    // A firing whose job runs after the model is gone does nothing.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    // The second firing's queued job is still pending here, so it only runs after the model is
    // deleted.
    delete model;
    QCoreApplication::processEvents();
    EXPECT_EQ(*counter.samples, 3);
}

TEST(Gauge, FractionsPercentAndBar)
{
    struct Case {
        qint64 total, available;
        double fraction;
        const char* percent;
        double bar;
    };
    // Used share is (total - available) / total, zero when total is zero or negative. For 10000
    // and 5721: 4279 / 10000 = 0.4279, shown as 42% because the percent is truncated.
    const Case storage[] = {
        {0, 0, 0, "0%", 0},
        {-5, 10, 0, "0%", 0},
        {1000, 1, 0.999, "99%", 0.999},       // truncated, not rounded
        {1000, 1000, 0, "0%", 0},
        {1000, 2000, 0, "0%", 0},             // more available than total: nothing used
        {10000, 5721, 0.4279, "42%", 0.4279},
        {1, 0, 1, "100%", 1},
    };
    for (const Case& c : storage) {
        SCOPED_TRACE(testing::Message() << c.total << "/" << c.available);
        const double f = MenuBarView::storageFraction(DiskUsage{c.total, c.available});
        EXPECT_DOUBLE_EQ(f, c.fraction);
        EXPECT_EQ(MenuBarView::percentText(f), QString::fromLatin1(c.percent));
        EXPECT_DOUBLE_EQ(MenuBarView::barValue(f), c.bar);
    }

    struct Memory {
        quint64 used, total;
        const char* percent;
        double bar;
    };
    // Memory share is used / total, zero when total is zero: 8 GiB of 16 GiB gives 0.5.
    const Memory memory[] = {
        {0, 0, "0%", 0},
        {123, 0, "0%", 0},
        {8589934592ull, 17179869184ull, "50%", 0.5},
        {300, 200, "150%", 1}, // the text shows the figure, the bar stops full
    };
    for (const Memory& c : memory) {
        SCOPED_TRACE(testing::Message() << c.used << "/" << c.total);
        SystemStats stats;
        stats.memoryUsed = c.used;
        stats.memoryTotal = c.total;
        const double f = MenuBarView::memoryFraction(stats);
        EXPECT_EQ(MenuBarView::percentText(f), QString::fromLatin1(c.percent));
        EXPECT_DOUBLE_EQ(MenuBarView::barValue(f), c.bar);
    }

    // The bar clamps below zero, and NaN, to 0; NaN text also reads 0%.
    EXPECT_DOUBLE_EQ(MenuBarView::barValue(-0.25), 0);
    EXPECT_DOUBLE_EQ(MenuBarView::barValue(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(MenuBarView::percentText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0%"));
    // Only the percent sign is checked for a huge fraction, not the figure.
    EXPECT_EQ(MenuBarView::percentText(1e300).endsWith(QLatin1Char('%')), true);
}

TEST(MenuBarPanel, ShowsTheFiguresAndStartsPollingWhenShown)
{
    // 3 GiB of 12 GiB is 25%; 1000000 free of 1000000000 is 0.999, so 99%.
    StatsModel stats([] {
        SystemStats s;
        s.memoryUsed = 3ull << 30;
        s.memoryTotal = 12ull << 30;
        s.disk = DiskUsage{1000000000, 1000000};
        return s;
    });
    MenuBarView panel(stats);
    // Building the panel takes figures from the model's first sample but starts no polling.
    EXPECT_EQ(stats.timer(), nullptr);

    const auto storage = panel.storageGauge();
    EXPECT_EQ(storage.percent, QStringLiteral("99%"));
    // The gauge bar is the fraction on a 0–1000 scale: 0.999 gives 999, 0.25 gives 250.
    EXPECT_EQ(storage.bar, 999);
    EXPECT_EQ(storage.caption, S::metricFree(ByteFormatter::string(1000000)));
    const auto memory = panel.memoryGauge();
    EXPECT_EQ(memory.percent, QStringLiteral("25%"));
    EXPECT_EQ(memory.bar, 250);
    EXPECT_EQ(memory.caption, S::metricInUse(ByteFormatter::memory(qint64(3ull << 30))));
    EXPECT_EQ(panel.width(), 260);

    panel.show();
    ASSERT_NE(stats.timer(), nullptr);
    const QTimer* first = stats.timer();
    panel.hide();
    // Showing again calls start once more, which keeps the timer made at the first show.
    panel.show();
    EXPECT_EQ(stats.timer(), first);
}

} // namespace
} // namespace dravelyn
