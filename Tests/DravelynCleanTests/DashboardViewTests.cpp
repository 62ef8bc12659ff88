// The dashboard: gauge figures and percentages, the date of the last
// cleanup, the tool cards and where every card leads, by pointer and by
// keyboard.

#include "ShellTestSupport.h"

#include "AccessibilityTestSupport.h"
#include "DashboardView.h"
#include "HistoryModel.h"
#include "LineLimitedText.h"
#include "RemindersManager.h"
#include "StatsModel.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimeZone>

#include <cmath>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

// Tests the dashboard's pure helpers: percentages and clamping, gauge figures, which digits roll,
// the newest cleanup date, the tool entries and the grid column count. They then test a
// DashboardView that the fixture builds over a StatsModel reading a mutable sample and a
// HistoryModel loaded from a history file the fixture writes. Every screen the view asks to open
// is appended to chosen, so clicks, key presses and the reminders card can be checked against the
// tool entries' destinations. A scheduler that ignores requests stands in for notifications.
TEST(Gauges, PercentagesAreTruncatedAndClamped)
{
    struct Case {
        double fraction;
        int percent;
        double clamped;
    } cases[] = {
        {0, 0, 0},        {0.5, 50, 0.5},       {0.999, 99, 0.999}, {0.0099, 0, 0.0099},
        {1, 100, 1},      {1.7, 100, 1},        {-0.2, 0, 0},       {std::nan(""), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(gaugePercent(c.fraction), c.percent);
        EXPECT_DOUBLE_EQ(clampedFraction(c.fraction), c.clamped);
    }
}

TEST(Gauges, StorageAndMemoryFigures)
{
    SystemStats stats;
    // Disk is total then available: 250 GB free of 1000 GB gives a fraction of 0.75 and 750 GB
    // used.
    stats.disk = {1'000'000'000'000, 250'000'000'000};
    // 4 GiB used of 16 GiB gives 0.25; memory figures use the memory formatter, storage ones the
    // plain byte formatter.
    stats.memoryTotal = 16ULL << 30;
    stats.memoryUsed = 4ULL << 30;
    const GaugeValues storage = storageGauge(stats);
    EXPECT_EQ(storage.title, S::metricStorage());
    EXPECT_EQ(storage.symbol, QStringLiteral("internaldrive.fill"));
    EXPECT_DOUBLE_EQ(storage.fraction, 0.75);
    EXPECT_EQ(storage.primary, S::metricUsed(ByteFormatter::string(750'000'000'000)));
    EXPECT_EQ(storage.secondary, S::metricFree(ByteFormatter::string(250'000'000'000)));
    EXPECT_EQ(storage.tint, Brand::gold());
    const GaugeValues memory = memoryGauge(stats);
    EXPECT_EQ(memory.title, S::metricMemory());
    EXPECT_EQ(memory.symbol, QStringLiteral("memorychip.fill"));
    EXPECT_DOUBLE_EQ(memory.fraction, 0.25);
    EXPECT_EQ(memory.primary, S::metricInUse(ByteFormatter::memory(qint64(4) << 30)));
    EXPECT_EQ(memory.secondary, S::metricTotal(ByteFormatter::memory(qint64(16) << 30)));
    EXPECT_EQ(memory.tint, Brand::lavender());

    // A volume of no reported size, and more available than its size.
    stats.disk = {0, 0};
    EXPECT_EQ(gaugePercent(storageGauge(stats).fraction), 0);
    stats.disk = {100, 500};
    EXPECT_EQ(storageGauge(stats).primary, S::metricUsed(ByteFormatter::string(0)));
    EXPECT_EQ(gaugePercent(storageGauge(stats).fraction), 0);
    // Zero total memory also reads 0% instead of dividing by zero.
    stats.memoryTotal = 0;
    EXPECT_EQ(gaugePercent(memoryGauge(stats).fraction), 0);
}

CleanupRecord record(const QDateTime& date)
{
    // Only the date varies between records; the id is new each time and the module, counts and one
    // trashed entry are fixed.
    return CleanupRecord(QUuid::createUuid(), date, QStringLiteral("System Junk"), QStringLiteral("systemJunk"), 1, 10,
                         {TrashedEntry("/h/a", "/h/.Trash/a")});
}

// Only the digits that change roll; a change of length rolls the whole text.
TEST(Gauges, OnlyChangedDigitsRoll)
{
    struct Case {
        const char* from;
        const char* to;
        std::vector<bool> rolls;
    };
    // Equal-length texts roll only the characters that differ (19% to 20% rolls both digits but
    // not the sign); any change in length, as 9% to 10% or 100% to 99%, rolls every character.
    const Case cases[] = {
        {"75%", "76%", {false, true, false}},
        {"75%", "85%", {true, false, false}},
        {"19%", "20%", {true, true, false}},
        {"9%", "10%", {true, true, true}},
        {"100%", "99%", {true, true, true}},
        {"42%", "42%", {false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rollingCharacters(QString::fromLatin1(c.from), QString::fromLatin1(c.to)), c.rolls)
            << c.from << " → " << c.to;
}

TEST(LatestCleanup, TheNewestDateWhateverTheOrder)
{
    const QDateTime base(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());
    // No records give no date, and the newest wins whatever the list's order, even by a single
    // second.
    EXPECT_FALSE(latestCleanupDate({}).has_value());
    EXPECT_EQ(latestCleanupDate({record(base)}), base);
    EXPECT_EQ(latestCleanupDate({record(base.addDays(-3)), record(base.addDays(2)), record(base)}), base.addDays(2));
    EXPECT_EQ(latestCleanupDate({record(base), record(base.addSecs(1))}), base.addSecs(1));
}

TEST(ToolGrid, EighteenCardsInOrder)
{
    const std::vector<ToolEntry> entries = toolEntries();
    // The first 15 entries follow the module kinds in order, then Disk Map, Performance and Empty
    // Trash.
    ASSERT_EQ(entries.size(), 18u);
    std::size_t index = 0;
    for (const ModuleKind kind : allCases<ModuleKind>()) {
        EXPECT_EQ(entries[index].destination, Screen::module(kind));
        EXPECT_EQ(entries[index].title, title(kind));
        EXPECT_EQ(entries[index].subtitle, subtitle(kind));
        EXPECT_EQ(entries[index].symbol, symbol(kind));
        ++index;
    }
    EXPECT_EQ(entries[15].destination, Screen::diskMap());
    EXPECT_EQ(entries[15].symbol, QStringLiteral("chart.pie.fill"));
    EXPECT_EQ(entries[15].subtitle, S::dashDiskMapSubtitle());
    EXPECT_EQ(entries[16].destination, Screen::performance());
    EXPECT_EQ(entries[16].symbol, QStringLiteral("bolt.fill"));
    EXPECT_EQ(entries[17].destination, Screen::trash());
    EXPECT_EQ(entries[17].symbol, QStringLiteral("trash.slash"));
    EXPECT_EQ(entries[17].title, S::navEmptyTrash());
}

// A scheduler that drops every request, so the reminders card schedules nothing during these
// tests.
class NoScheduler : public NotificationScheduler {
public:
    void removePending(const QString&) override {}
    void add(const CalendarNotice&) override {}
};

class DashboardTest : public ::testing::Test {
protected:
    DashboardTest()
    {
        // Two records, 25 hours and 9 days old; the newer one should read as yesterday on the
        // reminders card.
        test::writeText(historyFolder / "history.json",
                        encodeHistory({record(QDateTime::currentDateTimeUtc().addSecs(-25 * 3600)),
                                       record(QDateTime::currentDateTimeUtc().addDays(-9))})
                            .toStdString());
        history = std::make_unique<HistoryModel>(historyFolder, Cleaner(fixture / "Trash"));
    }
    std::unique_ptr<DashboardView> make()
    {
        DashboardServices services;
        // No running applications, and pid 1 as the view's own process.
        services.applications = [] { return std::vector<RunningApplication>{}; };
        services.ownPid = 1;
        services.scheduler = std::make_shared<NoScheduler>();
        auto view = std::make_unique<DashboardView>(
            stats, history.get(), [this](const Screen& screen) { chosen.push_back(screen); }, services);
        view->resize(900, 700);
        return view;
    }

    test::ScopedDefaults defaults;
    test::FixtureDir fixture;
    fs::path historyFolder = fixture / "history";
    std::unique_ptr<HistoryModel> history;
    // Storage 250 free of 1000 gives 75%; memory 999 of 1000 gives 99.9%, truncated to 99%.
    SystemStats sample = [] {
        SystemStats s;
        s.disk = {1000, 250};
        s.memoryTotal = 1000;
        s.memoryUsed = 999;
        return s;
    }();
    StatsModel stats{[this] { return sample; }};
    std::vector<Screen> chosen;
};

TEST_F(DashboardTest, GaugesFollowTheStatistics)
{
    auto view = make();
    EXPECT_EQ(view->storagePercentText(), QStringLiteral("75%"));
    EXPECT_EQ(view->memoryPercentText(), QStringLiteral("99%"));
    sample.memoryUsed = 100;
    // With memory used lowered to 100 of 1000, the immediate sample should show 10% without
    // waiting for the timer.
    stats.start(3.0); // takes a sample at once
    EXPECT_EQ(view->memoryPercentText(), QStringLiteral("10%"));
}

// The figures are Tab stops of their own, after the call to action, each
// named by its title and percentage and described by its two lines.
TEST_F(DashboardTest, TheKeyboardReachesTheStorageAndMemoryFigures)
{
    auto view = make();
    view->show();
    QApplication::setActiveWindow(view.get());
    QCoreApplication::processEvents();
    // Focus starts on the call to action; each Tab must then land first on the storage figure,
    // then on the memory one.
    view->smartScanCTA()->setFocus(Qt::TabFocusReason);
    const GaugeValues expected[] = {storageGauge(sample), memoryGauge(sample)};
    for (const GaugeValues& values : expected) {
        SCOPED_TRACE(values.title.toStdString());
        QWidget* before = QApplication::focusWidget();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(before, &tab);
        QWidget* gauge = QApplication::focusWidget();
        ASSERT_NE(gauge, before);
        // Named as "title: N%", using the same truncated percentage the gauge shows.
        EXPECT_EQ(gauge->accessibleName(), values.title + QStringLiteral(": ") + QString::number(gaugePercent(values.fraction)) + QLatin1Char('%'));
        EXPECT_EQ(gauge->accessibleDescription(), values.primary + QStringLiteral(", ") + values.secondary);
    }
}

TEST_F(DashboardTest, EveryCardLeadsToItsDestination)
{
    auto view = make();
    view->show();
    view->smartScanCTA()->click();
    ASSERT_EQ(view->toolCards().size(), 18u);
    for (QAbstractButton* card : view->toolCards())
        card->click();
    const std::vector<ToolEntry> entries = toolEntries();
    // 19 choices: the call to action's Smart Scan, then one per card in tool-entry order.
    ASSERT_EQ(chosen.size(), 19u);
    EXPECT_EQ(chosen[0], Screen::smartScan());
    for (std::size_t index = 0; index < entries.size(); ++index)
        EXPECT_EQ(chosen[index + 1], entries[index].destination);
}

// A screen reader reads the tagline, and lands on no control without a name.
TEST_F(DashboardTest, TheTaglineAndEveryControlAreOnTheBus)
{
    auto view = make();
    view->show();
    QCoreApplication::processEvents();
    QAccessibleInterface* tagline = test::findAccessible(view.get(), S::dashTagline());
    ASSERT_NE(tagline, nullptr);
    EXPECT_EQ(tagline->role(), QAccessible::StaticText);
    EXPECT_EQ(test::namelessControls(view.get()).join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(DashboardTest, CardsArePressedWithTheKeyboard)
{
    auto view = make();
    view->show();
    QApplication::setActiveWindow(view.get());
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Space)}) {
        // Card 2 leads to Large Files; Return, Enter and Space must each press it.
        QAbstractButton* card = view->toolCards()[2];
        card->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(card->hasFocus());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(card, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(card, &release);
        // Up to 50 rounds of 20 ms are allowed for the activation to arrive, stopping as soon as a
        // screen is chosen.
        for (int round = 0; round < 50 && chosen.empty(); ++round)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(chosen.size(), 1u) << key;
        EXPECT_EQ(chosen[0], Screen::module(ModuleKind::largeFiles));
        chosen.clear();
    }
}

TEST_F(DashboardTest, TheToolGridTakesAsManyColumnsAsFit)
{
    auto view = make();
    view->show();
    struct Case {
        int width;
        int columns;
    } grids[] = {{0, 1}, {232, 1}, {479, 1}, {480, 2}, {727, 2}, {728, 3}, {1400, 5}};
    for (const Case& c : grids)
        EXPECT_EQ(toolGridColumns(c.width), c.columns) << c.width;
    // The grid is the screen less 30 points of padding on each side.
    const Case screens[] = {{900, 3}, {1400, 5}, {700, 2}};
    for (const Case& c : screens) {
        view->resize(c.width, 700);
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(view->toolColumns(), c.columns) << c.width;
    }
}

// The lines of a wrapped text read as one again.
QString joined(const std::vector<QString>& lines)
{
    QStringList words;
    for (const QString& line : lines)
        words << line.trimmed();
    return words.join(QLatin1Char(' '));
}

// At the default window's width (the window less its sidebar) and at the
// smallest one, every tool card shows its whole title, in either language:
// a title wider than its column wraps to a second line instead of being cut.
TEST_F(DashboardTest, ToolCardTitlesAreNeverCut)
{
    auto view = make();
    view->show();
    // The default and the smallest window widths, each less the 248-wide sidebar.
    for (const int width : {1080 - 248, 940 - 248}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        QApplication::processEvents();
        QApplication::processEvents();
        const std::vector<ToolEntry> entries = toolEntries();
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const std::vector<QString> lines = view->toolCardTitleLines(index);
            ASSERT_FALSE(lines.empty());
            // The card's lines, trimmed and joined, must give back the whole title, so wrapping
            // dropped nothing.
            EXPECT_EQ(joined(lines), entries[index].title);
        }

        // Both languages' titles at the width the titles have here.
        const LineLimitedText* shown = view->findChild<LineLimitedText*>();
        ASSERT_NE(shown, nullptr);
        // The narrowest DemiBold LineLimitedText sets the width that both languages' titles are
        // tried at.
        int titleWidth = std::numeric_limits<int>::max();
        for (const LineLimitedText* title : view->findChildren<LineLimitedText*>())
            if (title->font().weight() == QFont::DemiBold)
                titleWidth = std::min(titleWidth, title->width());
        // A two-line probe in the titles' font; a title that needs a third line would lose text,
        // and the joined check below would fail.
        LineLimitedText probe(2, textStyleFont(TextStyle::body, QFont::DemiBold), Brand::ink());
        const char* const members[] = {
            "moduleSystemJunkTitle",      "moduleDuplicatesTitle",          "moduleLargeFilesTitle",
            "moduleUninstallerTitle",     "moduleSimilarImagesTitle",       "moduleAppLanguagesTitle",
            "moduleLoginItemsTitle",      "moduleDeveloperJunkTitle",       "moduleMailAttachmentsTitle",
            "moduleScreenshotsTitle",     "moduleDownloadsJunkTitle",       "moduleBrowserCachesTitle",
            "moduleIOSBackupsTitle",      "moduleMessagesAttachmentsTitle", "moduleUnusedAppsTitle",
            "navDiskMap",                 "navPerformance",                 "navEmptyTrash",
        };
        for (const char* member : members) {
            for (const S::Language language : {S::Language::English, S::Language::Spanish}) {
                // Each title is looked up by member name in English and in Spanish; an empty
                // result means a missing string.
                const QString title = S::text(language, member);
                ASSERT_FALSE(title.isEmpty()) << member;
                probe.setText(title);
                const std::vector<QString> lines = probe.lines(titleWidth);
                EXPECT_EQ(joined(lines), title)
                    << member << " at " << titleWidth;
            }
        }
    }
}

TEST_F(DashboardTest, TheReminderCardReadsTheNewestCleanup)
{
    // Made before the history's read is over, the card fills in when it lands.
    auto view = make();
    const QLabel* status = view->remindersCard()->statusLine();
    // The card is made while the history may still be loading, so the test waits for the
    // 25-hour-old record to read as yesterday.
    EXPECT_TRUE(test::waitUntil([&] { return status->text() == S::reminderLastYesterday(); }));
    history->clear();
    // Clearing the history switches the status to no cleanup yet at once, with no waiting.
    EXPECT_EQ(status->text(), S::reminderNoCleanupYet());
}

} // namespace
} // namespace dravelyn
