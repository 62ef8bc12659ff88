// The unused-apps scanner, over a fake usage index: the cutoff, unknown
// dates, protected applications, leftovers shared with applications in use.

#include "DravelynCore/Scanning/UnusedAppsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Last uses given per bundle, by its file name or, where two bundles share
// one, by its whole path; anything else is unknown.
class FakeUsageIndex final : public AppUsageIndex {
public:
    explicit FakeUsageIndex(std::map<std::string, QDateTime> dates) : m_dates(std::move(dates)) {}
    std::optional<QDateTime> lastUsedDate(const fs::path& bundle) const override
    {
        auto found = m_dates.find(bundle.string());
        if (found == m_dates.end())
            found = m_dates.find(bundle.filename().string());
        if (found == m_dates.end())
            return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, QDateTime> m_dates;
};

std::vector<QString> names(const std::vector<CleanableItem>& items)
{
    std::vector<QString> result;
    for (const CleanableItem& item : items)
        result.push_back(item.name());
    return result;
}

QDateTime daysAgo(double days)
{
    return QDateTime::currentDateTimeUtc().addMSecs(qint64(-days * 86400.0 * 1000.0));
}

} // namespace

TEST(UnusedAppsScanner, CutoffTable)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    const fs::path apps = dir / "Applications";
    const struct {
        const char* app;
        std::optional<double> lastUsedDaysAgo; // absent: the index does not know
        int unusedAfterDays;
        bool offered;
    } cases[] = {
        {"Old.app", 181, 180, true},
        {"Recent.app", 179, 180, false},
        {"AlmostCutoff.app", 180.01, 180, true},
        {"JustInside.app", 179.99, 180, false},
        {"Never.app", std::nullopt, 180, false},
        {"Ancient.app", 5000, 180, true},
        {"Yesterday.app", 1, 0, true},
        {"Future.app", -1, 0, false},
    };
    for (const auto& c : cases) {
        test::makeApp(apps, c.app, std::nullopt);
        std::map<std::string, QDateTime> dates;
        if (c.lastUsedDaysAgo)
            dates[c.app] = daysAgo(*c.lastUsedDaysAgo);
        const UnusedAppsScanner scanner(c.unusedAfterDays, {{apps}}, std::make_shared<FakeUsageIndex>(dates));
        const std::vector<QString> found = names(scanner.scan({}));
        const bool offered = std::find(found.begin(), found.end(), QString::fromUtf8(c.app)) != found.end();
        EXPECT_EQ(offered, c.offered) << c.app;
    }
}

TEST(UnusedAppsScanner, ItemsCarryTheirLeftoversDateAndSizeLargestFirst)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    const fs::path apps = dir / "Applications";
    const fs::path library = dir / "Library";
    const fs::path small = test::makeApp(apps, "Small.app", "com.maker.small", 1000);
    const fs::path big = test::makeApp(apps, "Big.app", "com.maker.big", 400000);
    test::makeApp(apps, "Busy.app", "com.maker.busy", 1000);
    test::makeApp(apps, "Builtin.app", "com.apple.builtin", 1000);
    // An unused copy and one in use of the same application: their
    // leftovers tie, nobody wins them, and they are not shown.
    const fs::path sharedUnused = test::makeApp(apps, "Shared.app", std::nullopt, 1000);
    const fs::path sharedInUse = test::makeApp(dir / "More", "Shared.app", std::nullopt, 1000);
    test::writeFile(library / "Logs" / "Shared" / "log", 1000);

    test::writeFile(library / "Caches" / "com.maker.small" / "cache", 900000);
    test::writeFile(library / "Preferences" / "com.maker.small.plist", 100);
    test::writeFile(library / "Caches" / "com.maker.busy" / "cache", 1000);
    test::writeFile(library / "Logs" / "Small" / "log", 1000);

    const QDateTime old = daysAgo(400);
    const auto index = std::make_shared<FakeUsageIndex>(std::map<std::string, QDateTime>{
        {"Small.app", old}, {"Big.app", old}, {"Busy.app", daysAgo(3)}, {"Builtin.app", old},
        {sharedUnused.string(), old}, {sharedInUse.string(), daysAgo(2)}});
    std::vector<ScanProgress> reports;
    const std::vector<CleanableItem> items = UnusedAppsScanner(180, {{apps, dir / "More"}}, index)
                                                 .scan([&](const ScanProgress& report) { reports.push_back(report); });

    // The protected application is never offered, however old; the
    // applications in use neither, and their leftovers are not shown.
    ASSERT_EQ(items.size(), 3u);
    // Largest first, the leftovers counted in.
    EXPECT_EQ(items[0].url, small);
    EXPECT_EQ(items[1].url, big);
    EXPECT_EQ(items[2].url, sharedUnused);
    EXPECT_TRUE(items[1].relatedURLs.empty());
    EXPECT_TRUE(items[2].relatedURLs.empty());
    // Root after root in the fixed order: Caches, Preferences, then Logs.
    const std::vector<fs::path> smallLeftovers = {library / "Caches" / "com.maker.small",
                                                  library / "Preferences" / "com.maker.small.plist",
                                                  library / "Logs" / "Small"};
    EXPECT_EQ(items[0].relatedURLs, smallLeftovers);
    qint64 expected = test::treeAllocated(small);
    for (const fs::path& leftover : smallLeftovers)
        expected += test::treeAllocated(leftover);
    EXPECT_EQ(items[0].size, expected);
    EXPECT_EQ(items[0].detail,
              S::detailNotOpenedSince(DateText::abbreviatedDate(old)) + S::detailAlsoIncludesRelated(3));
    EXPECT_EQ(items[1].detail, S::detailNotOpenedSince(DateText::abbreviatedDate(old)));
    for (const CleanableItem& item : items) {
        EXPECT_FALSE(item.isSelected);
        EXPECT_EQ(item.category, ScanCategory::application);
    }

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().phase, S::scanCheckingApps());
    EXPECT_EQ(reports.back().bytesFound, items[0].size + items[1].size + items[2].size);
    EXPECT_EQ(reports.back().itemsFound, 3);
}

// An AppImage's last use is the access time of the file itself; one unused
// for long is offered with the desktop entry that starts it.
TEST(UnusedAppsScanner, AnAppImageIsJudgedByItsOwnAccessTime)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    const fs::path apps = dir / "Applications";
    const fs::path data = dir / "data";
    const fs::path unused = apps / "Drawing-3.1-x86_64.AppImage";
    const fs::path recent = apps / "Player-1.0.AppImage";
    test::writeFile(unused, 20'000);
    test::writeFile(recent, 20'000);
    const QDateTime old = daysAgo(400);
    test::setFileTimes(unused, old, old);
    test::setFileTimes(recent, daysAgo(2), old);
    const fs::path entry = data / "applications" / "drawing.desktop";
    test::writeText(entry, "[Desktop Entry]\nType=Application\nExec=" + unused.string() + " %F\n");

    const std::vector<CleanableItem> items =
        UnusedAppsScanner(180, {{apps}}, std::make_shared<ExecutableAccessIndex>(), data).scan({});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, unused);
    EXPECT_EQ(items[0].relatedURLs, std::vector<fs::path>{entry});
    EXPECT_EQ(items[0].size, test::allocated(unused) + test::allocated(entry));
    EXPECT_EQ(items[0].detail,
              S::detailNotOpenedSince(DateText::abbreviatedDate(old)) + S::detailAlsoIncludesRelated(1));
}
