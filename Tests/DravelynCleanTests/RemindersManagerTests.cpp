// Cleanup reminders: the stored frequency, the one pending notice it keeps
// registered (with a scheduler that records what it is asked), the card's
// bell and menu, and the status line's day count.

#include "ShellTestSupport.h"

#include "RemindersManager.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTimeZone>

#include <map>

namespace dravelyn {
namespace {

using Frequency = RemindersManager::Frequency;

// Keeps pending notices by identifier, as the desktop's scheduler does, and
// records every call.
class FakeScheduler : public NotificationScheduler {
public:
    // Checks the cleanup reminders against a fake scheduler that keeps pending notices in a map
    // keyed by identifier and logs each call as "remove id" or "add id". In every case shown,
    // building a manager or calling setFrequency removes the notice dravelyn.reminder first, then
    // adds it again unless the frequency is off, so one notice at most stays pending. The
    // frequency lives in the defaults under reminderFrequency and is read when the manager is
    // built. The card reads the same manager for its picker, bell chip and status line, and
    // lastCleanupText turns a last cleanup time into today, yesterday or a count of days.
    void removePending(const QString& identifier) override
    {
        calls.push_back(QStringLiteral("remove ") + identifier);
        // Erasing an identifier that is not there does nothing, so the remove made on a first run
        // leaves the map empty and raises no error.
        pending.erase(identifier);
    }
    void add(const CalendarNotice& notice) override
    {
        calls.push_back(QStringLiteral("add ") + notice.identifier);
        // Assignment by identifier replaces an earlier notice with the same identifier, so the
        // size checks count distinct identifiers, not adds.
        pending[notice.identifier] = notice;
    }

    // Tests set schedules to false to stand for a desktop that cannot remind; canRemind is
    // expected to follow it.
    bool canSchedule() const override { return schedules; }

    std::vector<QString> calls;
    std::map<QString, CalendarNotice> pending;
    bool schedules = true;
};

class RemindersTest : public ::testing::Test {
protected:
    // Reads the defaults directly, so tests see what was written rather than what the manager
    // reports; nullopt means nothing was written.
    std::optional<QString> stored() { return defaults->string(QStringLiteral("reminderFrequency")); }

    test::ScopedDefaults defaults;
    // The same scheduler is handed to every manager built in one test, so pending notices and
    // calls carry over from one manager to the next.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
};

TEST_F(RemindersTest, FirstRunIsOffStoresNothingAndLeavesNothingPending)
{
    RemindersManager reminders(scheduler);
    EXPECT_EQ(reminders.frequency(), Frequency::off);
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(scheduler->pending.empty());
    // Even with nothing stored, the manager clears any notice left from before: one remove and no
    // add.
    EXPECT_EQ(scheduler->calls, (std::vector<QString>{"remove dravelyn.reminder"}));
}

TEST_F(RemindersTest, EachChoiceStoresItAndLeavesOnePendingNotice)
{
    RemindersManager reminders(scheduler);
    struct Step {
        Frequency choice;
        const char* raw;
        std::optional<CalendarComponents> when;
    } steps[] = {
        {Frequency::weekly, "weekly", CalendarComponents{10, std::nullopt, 2, std::nullopt}},
        {Frequency::monthly, "monthly", CalendarComponents{10, std::nullopt, std::nullopt, 1}},
        // The value already set: stored and registered again.
        {Frequency::monthly, "monthly", CalendarComponents{10, std::nullopt, std::nullopt, 1}},
        {Frequency::off, "off", std::nullopt},
        {Frequency::weekly, "weekly", CalendarComponents{10, std::nullopt, 2, std::nullopt}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.raw);
        // Cleared for each step, so every expectation covers only that step's setFrequency.
        scheduler->calls.clear();
        reminders.setFrequency(step.choice);
        EXPECT_EQ(reminders.frequency(), step.choice);
        EXPECT_EQ(stored(), QString::fromUtf8(step.raw));
        if (!step.when) {
            EXPECT_TRUE(scheduler->pending.empty());
            EXPECT_EQ(scheduler->calls, (std::vector<QString>{"remove dravelyn.reminder"}));
            continue;
        }
        EXPECT_EQ(scheduler->calls, (std::vector<QString>{"remove dravelyn.reminder", "add dravelyn.reminder"}));
        ASSERT_EQ(scheduler->pending.size(), 1u);
        const CalendarNotice& notice = scheduler->pending.begin()->second;
        EXPECT_EQ(notice.identifier, QStringLiteral("dravelyn.reminder"));
        // The notice's calendar components must equal the step's exactly, field by field.
        EXPECT_EQ(notice.when, *step.when);
        EXPECT_EQ(notice.title, S::reminderNotifyTitle());
        EXPECT_EQ(notice.body, S::reminderNotifyBody());
    }
}

TEST_F(RemindersTest, AStoredFrequencyIsRegisteredAgainAtEveryVisit)
{
    defaults->setString(QStringLiteral("reminderFrequency"), QStringLiteral("weekly"));
    // Each visit builds a new manager from the same stored value; both give remove then add, and
    // one notice stays pending because the add replaces the earlier one.
    for (int visit = 0; visit < 2; ++visit) {
        scheduler->calls.clear();
        RemindersManager reminders(scheduler);
        EXPECT_EQ(reminders.frequency(), Frequency::weekly);
        EXPECT_EQ(scheduler->calls, (std::vector<QString>{"remove dravelyn.reminder", "add dravelyn.reminder"}));
        EXPECT_EQ(scheduler->pending.size(), 1u);
    }
}

TEST_F(RemindersTest, AnUnknownStoredValueReadsAsOffAndStaysStored)
{
    for (const char* text : {"Weekly", "daily", ""}) {
        SCOPED_TRACE(text);
        defaults->setString(QStringLiteral("reminderFrequency"), QString::fromUtf8(text));
        // A notice is planted first, so each case shows that a value the manager cannot read both
        // reads as off and removes the notice, while the text itself stays in the defaults.
        scheduler->pending[QStringLiteral("dravelyn.reminder")] = {};
        RemindersManager reminders(scheduler);
        EXPECT_EQ(reminders.frequency(), Frequency::off);
        EXPECT_TRUE(scheduler->pending.empty());
        EXPECT_EQ(stored(), QString::fromUtf8(text));
    }
}

TEST_F(RemindersTest, RawValuesAndLabels)
{
    // Every frequency survives rawValue then fromRawValue; the match is case sensitive, so "OFF"
    // gives nullopt.
    for (const Frequency frequency : RemindersManager::allFrequencies)
        EXPECT_EQ(RemindersManager::fromRawValue(RemindersManager::rawValue(frequency)), frequency);
    EXPECT_EQ(RemindersManager::rawValue(Frequency::weekly), QStringLiteral("weekly"));
    EXPECT_FALSE(RemindersManager::fromRawValue(QStringLiteral("OFF")).has_value());
    EXPECT_EQ(RemindersManager::label(Frequency::off), S::reminderOff());
    EXPECT_EQ(RemindersManager::label(Frequency::monthly), S::reminderMonthly());
}

TEST_F(RemindersTest, TheCardFollowsTheFrequencyAndChoosesIt)
{
    RemindersManager reminders(scheduler);
    RemindersCard card(&reminders, std::nullopt);
    EXPECT_FALSE(card.chip()->gold());
    EXPECT_EQ(card.picker()->currentText(), S::reminderOff());
    ASSERT_EQ(card.picker()->count(), 3);
    EXPECT_EQ(card.picker()->itemText(1), S::reminderWeekly());
    EXPECT_EQ(card.statusLine()->text(), S::reminderNoCleanupYet());

    // Choosing from the menu assigns the frequency.
    card.picker()->setCurrentIndex(2);
    // Qt's setCurrentIndex does not emit activated, which comes only from a user's choice, so the
    // test emits it by hand; item 2 is the monthly entry.
    emit card.picker()->activated(2);
    EXPECT_EQ(reminders.frequency(), Frequency::monthly);
    EXPECT_TRUE(card.chip()->gold());
    // Setting the manager directly also moves the card's picker and chip, so the card follows
    // changes it did not make.
    reminders.setFrequency(Frequency::weekly);
    EXPECT_TRUE(card.chip()->gold());
    EXPECT_EQ(card.picker()->currentText(), S::reminderWeekly());
    reminders.setFrequency(Frequency::off);
    EXPECT_FALSE(card.chip()->gold());

    // Fifty hours before now is two whole days, so the status line reads two days ago.
    card.setLastCleanup(QDateTime::currentDateTimeUtc().addSecs(-50 * 3600));
    EXPECT_EQ(card.statusLine()->text(), S::reminderLastDaysAgo(2));
}

// Where nothing can remind, the card claims no frequency: the choice reads
// Off, cannot be made, and one line says why. The stored choice is kept for
// a system that can remind.
TEST_F(RemindersTest, TheCardShowsRemindersUnavailableWhereNothingCanRemind)
{
    struct Case {
        const char* name;
        bool schedules;
        Frequency stored;
        QString shown;
        bool gold;
    };
    const std::vector<Case> cases = {
        {"can remind, weekly", true, Frequency::weekly, S::reminderWeekly(), true},
        {"can remind, off", true, Frequency::off, S::reminderOff(), false},
        {"cannot remind, weekly", false, Frequency::weekly, S::reminderOff(), false},
        {"cannot remind, monthly", false, Frequency::monthly, S::reminderOff(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // key() is the same defaults key that stored() reads.
        defaults->setString(RemindersManager::key(), RemindersManager::rawValue(c.stored));
        scheduler->schedules = c.schedules;
        RemindersManager reminders(scheduler);
        RemindersCard card(&reminders, std::nullopt);
        EXPECT_EQ(reminders.canRemind(), c.schedules);
        EXPECT_EQ(reminders.frequency(), c.stored);
        EXPECT_EQ(card.picker()->currentText(), c.shown);
        EXPECT_EQ(card.picker()->isEnabled(), c.schedules);
        EXPECT_EQ(card.chip()->gold(), c.gold);
        // isVisibleTo(&card) judges visibility relative to the card, so it holds without showing a
        // window.
        EXPECT_EQ(card.unavailableLine()->isVisibleTo(&card), !c.schedules);
        EXPECT_EQ(card.unavailableLine()->text(), S::reminderUnavailable());
        // The stored choice is left as it was, even where the card shows Off.
        EXPECT_EQ(stored(), RemindersManager::rawValue(c.stored));
    }
}

TEST(LastCleanupText, WholeDaysAsTheCalendarCounts)
{
    const QDateTime now(QDate(2026, 3, 18), QTime(15, 30), QTimeZone::systemTimeZone());
    struct Case {
        std::optional<qint64> hoursAgo;
        QString text;
    } cases[] = {
        {std::nullopt, S::reminderNoCleanupYet()},
        {0, S::reminderLastToday()},
        {23, S::reminderLastToday()},
        {25, S::reminderLastYesterday()},
        {47, S::reminderLastYesterday()},
        {50, S::reminderLastDaysAgo(2)},
        {24 * 40, S::reminderLastDaysAgo(40)},
        // A date in the future counts as today.
        {-5, S::reminderLastToday()},
        {-48, S::reminderLastToday()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hoursAgo.value_or(-1));
        std::optional<QDateTime> last;
        // The past time is built in local time and then turned to UTC, so lastCleanupText must
        // compare times across zones; a negative hoursAgo gives a future time.
        if (c.hoursAgo)
            last = now.addSecs(-*c.hoursAgo * 3600).toUTC();
        // Traced: 23 hours is zero whole days, so today; 25 and 47 hours are one whole day, so
        // yesterday; 24 * 40 hours is 40 days ago.
        EXPECT_EQ(lastCleanupText(last, now), c.text);
    }
    // Days count whole turns of the clock, not dates crossed.
    const QDateTime lateEvening(QDate(2026, 3, 17), QTime(23, 50), QTimeZone::systemTimeZone());
    const QDateTime earlyMorning(QDate(2026, 3, 18), QTime(0, 10), QTimeZone::systemTimeZone());
    // From 23:50 to 00:10 is twenty minutes: a date is crossed but no whole day passes, so 0; one
    // day later gives 1, and swapping the arguments gives -1, so the sign follows their order.
    EXPECT_EQ(wholeDaysBetween(lateEvening, earlyMorning), 0);
    EXPECT_EQ(wholeDaysBetween(lateEvening, earlyMorning.addDays(1)), 1);
    EXPECT_EQ(wholeDaysBetween(earlyMorning.addDays(1), lateEvening), -1);
}

TEST(LastCleanupText, TheDayCountReadsInEnglish)
{
    // The language is passed explicitly, so the wording is checked whatever language the run uses;
    // 1 takes the singular "day".
    EXPECT_EQ(S::reminderLastDaysAgo(S::Language::English, 1), QStringLiteral("Last cleanup: 1 day ago."));
    EXPECT_EQ(S::reminderLastDaysAgo(S::Language::English, 2), QStringLiteral("Last cleanup: 2 days ago."));
}

} // namespace
} // namespace dravelyn
