// Repeating notices as systemd user timers: unit names, calendar
// expressions, the unit files' text, and what the scheduler writes and asks
// of systemctl, with and without a user manager.

#include "DravelynPlatform/CalendarNotifications.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

// A weekly notice at 10:00 with weekday 2. CalendarExpressions shows weekday 1 is Sunday, so this
// timer fires on Mondays.
CalendarNotice weeklyNotice()
{
    CalendarNotice notice;
    notice.identifier = QStringLiteral("dravelyn.reminder");
    notice.title = QStringLiteral("Time to take care of your Mac");
    notice.body = QStringLiteral("Run Dravelyn's Smart Scan to safely free up space.");
    notice.when.hour = 10;
    notice.when.weekday = 2;
    return notice;
}

TEST(SystemdUnits, UnitNamesEscapeWhatSystemdWouldNotTake)
{
    // Each character systemd would not take in a unit name becomes \x and two lowercase hex
    // digits, one escape per UTF-8 byte. For example, "ñ" gives two escapes. A leading dot is
    // escaped, while a dot inside the name, ':' and '_' pass through.
    struct Case {
        const char* identifier;
        const char* name;
    } cases[] = {
        {"dravelyn.reminder", "dravelyn.reminder"},
        {"a-b c/d", "a\\x2db\\x20c\\x2fd"},
        {".hidden", "\\x2ehidden"},
        {"año", "a\\xc3\\xb1o"},
        {"x:y_z", "x:y_z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(SystemdUnits::unitName(QString::fromUtf8(c.identifier)), QString::fromUtf8(c.name));
    }
}

TEST(SystemdUnits, CalendarExpressions)
{
    // CalendarComponents fields, in aggregate order, are hour, minute, weekday and day. An absent
    // part becomes '*', seconds are always 00, hour and minute are zero-padded (9 and 30 give
    // 09:30:00), and weekday runs from 1 = Sun to 7 = Sat.
    struct Case {
        CalendarComponents when;
        const char* expression;
    } cases[] = {
        {{10, std::nullopt, 2, std::nullopt}, "Mon *-*-* 10:00:00"},
        {{10, std::nullopt, std::nullopt, 1}, "*-*-01 10:00:00"},
        {{10, std::nullopt, 1, std::nullopt}, "Sun *-*-* 10:00:00"},
        {{10, std::nullopt, 7, std::nullopt}, "Sat *-*-* 10:00:00"},
        {{9, 30, std::nullopt, std::nullopt}, "*-*-* 09:30:00"},
        {{std::nullopt, 5, std::nullopt, std::nullopt}, "*-*-* *:05:00"},
        {{}, "*-*-* *:*:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(SystemdUnits::onCalendar(c.when), QString::fromUtf8(c.expression));
    }
}

TEST(SystemdUnits, TheTimerAndItsService)
{
    // The timer names its service through Unit= and is installed under timers.target. The service
    // is a oneshot that calls the Notifications Notify method through busctl. It passes the app
    // name, replace id 0, an icon name, the title, the body, no actions, three hints and timeout
    // -1.
    EXPECT_EQ(SystemdUnits::timerUnit(weeklyNotice()), QStringLiteral("[Unit]\n"
                                                                      "Description=Time to take care of your Mac\n"
                                                                      "\n"
                                                                      "[Timer]\n"
                                                                      "OnCalendar=Mon *-*-* 10:00:00\n"
                                                                      "Unit=dravelyn.reminder.service\n"
                                                                      "\n"
                                                                      "[Install]\n"
                                                                      "WantedBy=timers.target\n"));
    EXPECT_EQ(SystemdUnits::serviceUnit(weeklyNotice(), QStringLiteral("/usr/bin/busctl"),
                                        QStringLiteral("Dravelyn Clean")),
              QStringLiteral("[Unit]\n"
                             "Description=Dravelyn Clean: Time to take care of your Mac\n"
                             "\n"
                             "[Service]\n"
                             "Type=oneshot\n"
                             "ExecStart=\"/usr/bin/busctl\" --user -- call org.freedesktop.Notifications"
                             " /org/freedesktop/Notifications org.freedesktop.Notifications Notify susssasa{sv}i"
                             " \"Dravelyn Clean\" 0 dravelyn-clean \"Time to take care of your Mac\""
                             " \"Run Dravelyn's Smart Scan to safely free up space.\" 0 3 urgency y 1"
                             " sound-name s message-new-instant desktop-entry s dravelyn-clean -1\n"));
}

TEST(SystemdUnits, TextsPassThroughUnchanged)
{
    // Quotes, backslashes, specifiers, variables and line breaks would
    // otherwise end the argument, be expanded or start another setting.
    CalendarNotice notice = weeklyNotice();
    notice.title = QStringLiteral("50% \"off\" $HOME \\ done\nnext");
    notice.body = QStringLiteral("Es hora · ¿limpiamos?");
    const QString service = SystemdUnits::serviceUnit(notice, QStringLiteral("/usr/bin/busctl"), QStringLiteral("D"));
    // Inside the quoted ExecStart argument, '%' is doubled and '$' becomes "$$", so systemd
    // expands neither specifiers nor variables. Quotes, backslashes and the line break are
    // backslash-escaped.
    EXPECT_TRUE(service.contains(QStringLiteral(" \"50%% \\\"off\\\" $$HOME \\\\ done\\nnext\" ")));
    EXPECT_TRUE(service.contains(QStringLiteral(" \"Es hora · ¿limpiamos?\" ")));
    // Description is not a command line. '%' is still doubled, but '$' and the backslash stay as
    // they are, and the line break becomes a space so the title cannot start a new setting.
    EXPECT_TRUE(service.contains(QStringLiteral("Description=D: 50%% \"off\" $HOME \\ done next\n")));
    // Six is exactly the line ends of the plain service unit: [Unit], Description, blank,
    // [Service], Type and ExecStart. This proves the title's line break added none.
    EXPECT_EQ(service.count(QLatin1Char('\n')), 6);

    notice.title = QStringLiteral("ends in a backslash \\");
    // A trailing backslash would join the next line of a unit file. The expected Description ends
    // without the backslash and without the space before it.
    EXPECT_TRUE(SystemdUnits::timerUnit(notice).startsWith(QStringLiteral("[Unit]\nDescription=ends in a backslash\n")));
}

// Each test gets a fixture folder with a fake systemctl script. The script appends its arguments
// to a calls file, one call per line, so the tests see exactly which systemctl commands the
// scheduler ran and in what order.
class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest()
    {
        test::writeText(fixture / "systemctl", "#!/bin/sh\necho \"$@\" >> \"" + (fixture / "calls").string() + "\"\n");
        ::chmod((fixture / "systemctl").c_str(), 0755);
    }
    // Points the scheduler at the fixture: units go under config/systemd/user and systemctl is the
    // fake script. userManagerRuns reads managerRuns each time it is called, so a test sets that
    // flag before building the scheduler.
    SystemdUserScheduler::Config config()
    {
        SystemdUserScheduler::Config config;
        config.unitFolder = fixture / "config" / "systemd" / "user";
        config.systemctl = QString::fromStdString((fixture / "systemctl").string());
        config.busctl = QStringLiteral("/usr/bin/busctl");
        config.appName = QStringLiteral("Dravelyn Clean");
        config.userManagerRuns = [this] { return managerRuns; };
        return config;
    }
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        const std::string text = test::readBytes(fixture / "calls");
        std::size_t at = 0;
        // Splits the text on '\n'. A last line without '\n' is still kept, because find returns
        // npos and substr takes the rest, and empty text yields no lines.
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    // unit("") gives the bare dravelyn.reminder path, used only for its parent folder.
    fs::path unit(const char* suffix) const { return fixture / "config" / "systemd" / "user" / (std::string("dravelyn.reminder") + suffix); }

    test::FixtureDir fixture;
    bool managerRuns = true;
};

TEST_F(SchedulerTest, AddWritesBothUnitsAndEnablesTheTimer)
{
    SystemdUserScheduler scheduler(config());
    scheduler.add(weeklyNotice());
    // The checks follow waitForDone, so the file writes and systemctl calls started by add have
    // finished first.
    scheduler.waitForDone();
    EXPECT_EQ(test::readBytes(unit(".timer")), SystemdUnits::timerUnit(weeklyNotice()).toStdString());
    EXPECT_EQ(test::readBytes(unit(".service")),
              SystemdUnits::serviceUnit(weeklyNotice(), QStringLiteral("/usr/bin/busctl"),
                                        QStringLiteral("Dravelyn Clean"))
                  .toStdString());
    // daemon-reload makes the new unit files known before enable --now links and starts the timer.
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user daemon-reload",
                                                 "--user enable --now dravelyn.reminder.timer"}));
}

TEST_F(SchedulerTest, ReplacingAndRemovingGoInOrder)
{
    SystemdUserScheduler scheduler(config());
    scheduler.add(weeklyNotice());
    CalendarNotice monthly = weeklyNotice();
    monthly.when.weekday.reset();
    monthly.when.day = 1;
    // Removing and then re-adding expects disable --now, then a reload after the files go, then
    // another reload after the new ones are written. The timer file ends up holding the monthly
    // schedule.
    scheduler.removePending(monthly.identifier);
    scheduler.add(monthly);
    scheduler.waitForDone();
    EXPECT_EQ(test::readBytes(unit(".timer")), SystemdUnits::timerUnit(monthly).toStdString());
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "--user daemon-reload",
                           "--user enable --now dravelyn.reminder.timer",
                           "--user disable --now dravelyn.reminder.timer",
                           "--user daemon-reload",
                           "--user daemon-reload",
                           "--user enable --now dravelyn.reminder.timer",
                       }));

    // The link that enabling would have made goes with the units.
    fs::create_directories(unit("").parent_path() / "timers.target.wants");
    // The fake systemctl creates nothing, so the timers.target.wants link is made by hand. Removal
    // must delete it along with both units.
    fs::create_symlink(unit(".timer"), unit("").parent_path() / "timers.target.wants" / "dravelyn.reminder.timer");
    scheduler.removePending(monthly.identifier);
    scheduler.waitForDone();
    EXPECT_FALSE(test::existsHere(unit(".timer")));
    EXPECT_FALSE(test::existsHere(unit(".service")));
    EXPECT_FALSE(test::existsHere(unit("").parent_path() / "timers.target.wants" / "dravelyn.reminder.timer"));
}

TEST_F(SchedulerTest, WithoutAUserManagerNothingIsScheduled)
{
    managerRuns = false;
    SystemdUserScheduler scheduler(config());
    // The callback reads managerRuns, which was set false before construction. canSchedule is
    // therefore false, and add leaves neither files nor systemctl calls.
    EXPECT_FALSE(scheduler.canSchedule());
    scheduler.removePending(QStringLiteral("dravelyn.reminder"));
    scheduler.add(weeklyNotice());
    scheduler.waitForDone();
    EXPECT_FALSE(test::existsHere(unit(".timer")));
    EXPECT_FALSE(test::existsHere(unit(".service")));
    EXPECT_TRUE(calls().empty());

    // Units left from a time with a manager still go, without systemctl.
    test::writeText(unit(".timer"), "old");
    scheduler.removePending(QStringLiteral("dravelyn.reminder"));
    scheduler.waitForDone();
    EXPECT_FALSE(test::existsHere(unit(".timer")));
    EXPECT_TRUE(calls().empty());
}

TEST_F(SchedulerTest, RemovingWhatWasNeverAddedAsksNothing)
{
    SystemdUserScheduler scheduler(config());
    // No unit files exist, so removal makes no systemctl call at all, not even a reload.
    scheduler.removePending(QStringLiteral("dravelyn.reminder"));
    scheduler.waitForDone();
    EXPECT_TRUE(calls().empty());
}

} // namespace
} // namespace dravelyn
