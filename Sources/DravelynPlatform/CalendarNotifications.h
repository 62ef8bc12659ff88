#pragma once
// Notices that repeat on the calendar ("every Monday at 10:00") and reach the
// user even when this program is not running.
//
// A scheduler keeps at most one pending notice per identifier: adding one
// with an identifier in use replaces it, and removing it stops it; notices
// already shown stay where they are.
//
// On Linux a pending notice is a systemd user timer with its service, written
// as "<identifier>.timer" and "<identifier>.service" (systemd's escapes for
// other bytes) into $XDG_CONFIG_HOME/systemd/user and enabled with
// `systemctl --user`. The service posts the notice through the desktop's
// notification service with `busctl`. Where no user manager runs, nothing is
// scheduled, silently; canSchedule() says so beforehand.
//
// Callers are on the main thread and never wait: the work of each call runs
// in order, one at a time, on a thread of the scheduler's own, and its
// outcome is not reported.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace dravelyn {

// The date parts a notice matches; a part left out matches any value, except
// that the minute and second of a notice with an hour are 0 (the notice falls
// at the start of the hour).
struct CalendarComponents {
    std::optional<int> hour;    // 0–23
    std::optional<int> minute;  // 0–59
    std::optional<int> weekday; // 1 (Sunday) – 7 (Saturday)
    std::optional<int> day;     // day of the month, 1–31

    bool operator==(const CalendarComponents&) const = default;
};

struct CalendarNotice {
    QString identifier;
    QString title;
    QString body;
    CalendarComponents when; // every time the date matches

    bool operator==(const CalendarNotice&) const = default;
};

class NotificationScheduler {
public:
    virtual ~NotificationScheduler();
    // Stops the pending notice with this identifier, if any.
    virtual void removePending(const QString& identifier) = 0;
    // Adds a notice, replacing a pending one with its identifier.
    virtual void add(const CalendarNotice& notice) = 0;
    // Whether a notice added now would be kept and shown; false where
    // nothing on this system can post it. A quick check, no waiting.
    virtual bool canSchedule() const { return true; }
};

// The unit texts, for the scheduler and its tests.
namespace SystemdUnits {

// The unit name of an identifier without its suffix: letters, digits, ":",
// "_" and "." stay; every other byte (a leading "." too) becomes \xNN.
QString unitName(const QString& identifier);

// The OnCalendar= expression of the parts, such as "Mon *-*-* 10:00:00".
QString onCalendar(const CalendarComponents& when);

// The service that posts the notice once.
QString serviceUnit(const CalendarNotice& notice, const QString& busctl, const QString& appName);

// The timer that starts the service on the calendar.
QString timerUnit(const CalendarNotice& notice);

} // namespace SystemdUnits

class SystemdUserScheduler final : public NotificationScheduler {
public:
    struct Config {
        std::filesystem::path unitFolder; // where the user's own units live
        QString systemctl;                // run with "--user" and a command
        QString busctl;                   // written into the service
        QString appName;                  // the notice's sender
        // Whether a user manager runs to take the timer.
        std::function<bool()> userManagerRuns;
    };

    // $XDG_CONFIG_HOME/systemd/user, systemctl and busctl from the PATH, a
    // manager known by its private socket in $XDG_RUNTIME_DIR/systemd.
    static Config standardConfig(const QString& appName);

    explicit SystemdUserScheduler(Config config);
    ~SystemdUserScheduler() override;

    void removePending(const QString& identifier) override;
    void add(const CalendarNotice& notice) override;
    // Whether a user manager runs to take the timer.
    bool canSchedule() const override;

    // Blocks until every call made so far has done its work (tests).
    void waitForDone();

    // The program's one scheduler, made on first use.
    static std::shared_ptr<NotificationScheduler> standard(const QString& appName);

private:
    void enqueue(std::function<void()> work);
    void removeNow(const QString& identifier) const;
    void addNow(const CalendarNotice& notice) const;
    bool systemctl(const QStringList& arguments) const;

    const Config m_config;
    QThreadPool* m_queue;
};

} // namespace dravelyn
