/*
 * Schedules calendar notices as systemd user timers. SystemdUnits turns a notice into a service
 * unit, which sends a desktop notification by calling org.freedesktop.Notifications through
 * busctl, and a timer unit that starts that service on an OnCalendar expression.
 * SystemdUserScheduler writes both files into the user unit folder and enables or disables the
 * timer through systemctl --user. add and removePending only queue work on a one-thread pool, so
 * the file changes and systemctl runs happen off the caller's thread and in call order. Adding
 * first removes any units for the same identifier, and nothing is written while the user manager's
 * private socket is absent.
 */
#include "DravelynPlatform/CalendarNotifications.h"

#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

NotificationScheduler::~NotificationScheduler() = default;

namespace SystemdUnits {

namespace {

// Index 0 is Sunday; onCalendar maps weekday 1 to 7 onto index weekday − 1, so 1 is Sun and 7 is
// Sat.
const char* const weekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

QString twoDigits(int value)
{
    // Pads to two digits: 5 becomes "05".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// One argument of a command line in a unit: quoted, with C escapes, and with
// the specifier (%) and variable ($) marks doubled so that systemd passes the
// text on exactly as it is.
QString execArgument(const QString& text)
{
    // Example: a"b%c becomes "a\"b%%c", and the control byte 0x01 becomes \x01.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': quoted += QStringLiteral("\\\\"); break;
        case '"': quoted += QStringLiteral("\\\""); break;
        case '\n': quoted += QStringLiteral("\\n"); break;
        case '\r': quoted += QStringLiteral("\\r"); break;
        case '\t': quoted += QStringLiteral("\\t"); break;
        case '%': quoted += QStringLiteral("%%"); break;
        case '$': quoted += QStringLiteral("$$"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

// A one-line value of a unit setting: no line breaks or control characters,
// specifiers doubled, and no trailing backslash (which would join the next
// line to it).
QString settingValue(const QString& text)
{
    // Control characters become spaces, so the value stays on one line of the unit file.
    QString value;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            value += QLatin1Char(' ');
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    while (value.endsWith(QLatin1Char('\\')) || value.endsWith(QLatin1Char(' ')))
        value.chop(1);
    return value;
}

} // namespace

// Escapes every UTF-8 byte outside letters, digits, ':', '_' and a non-leading '.' as \xNN, so any
// identifier becomes a single file name with no '/'. Example: "com.x-y" gives "com.x\x2dy", and a
// leading '.' gives "\x2e".
QString unitName(const QString& identifier)
{
    const QByteArray bytes = identifier.toUtf8();
    QString name;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':'
            || c == '_' || (c == '.' && i > 0);
        if (plain)
            name += QLatin1Char(char(c));
        else
            name += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    }
    return name;
}

QString onCalendar(const CalendarComponents& when)
{
    QString expression;
    // A weekday outside 1 to 7 is left out rather than rejected.
    if (when.weekday && *when.weekday >= 1 && *when.weekday <= 7)
        expression += QLatin1String(weekdayNames[*when.weekday - 1]) + QLatin1Char(' ');
    // Example: day 3, hour 9 and no minute give "*-*-03 09:00:00"; adding weekday 2 gives "Mon
    // *-*-03 09:00:00"; with no day, hour or minute the result is "*-*-* *:*:00", which fires
    // every minute.
    expression += QStringLiteral("*-*-") + (when.day ? twoDigits(*when.day) : QStringLiteral("*"));
    const QString hour = when.hour ? twoDigits(*when.hour) : QStringLiteral("*");
    // A set hour with no minute fires once, at the top of that hour, instead of every minute
    // within it.
    const QString minute = when.minute ? twoDigits(*when.minute) : when.hour ? QStringLiteral("00") : QStringLiteral("*");
    return expression + QLatin1Char(' ') + hour + QLatin1Char(':') + minute + QStringLiteral(":00");
}

// The busctl path, app name, title and body are the only outside texts here; each goes through
// execArgument. The actions array is sent with 0 elements and the hints dictionary with 3 entries,
// each as key, type and value.
QString serviceUnit(const CalendarNotice& notice, const QString& busctl, const QString& appName)
{
    // org.freedesktop.Notifications.Notify(app_name, replaces_id, app_icon,
    // summary, body, actions, hints, expire_timeout): a new notice every
    // time, with the default sound, shown for the server's usual time.
    const QStringList arguments = {
        execArgument(busctl),
        QStringLiteral("--user"),
        QStringLiteral("--"),
        QStringLiteral("call"),
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"),
        QStringLiteral("susssasa{sv}i"),
        execArgument(appName),
        QStringLiteral("0"),
        QStringLiteral("dravelyn-clean"),
        execArgument(notice.title),
        execArgument(notice.body),
        QStringLiteral("0"),
        QStringLiteral("3"),
        QStringLiteral("urgency y 1"),
        QStringLiteral("sound-name s message-new-instant"),
        QStringLiteral("desktop-entry s dravelyn-clean"),
        QStringLiteral("-1"),
    };
    // The hint entries stay unquoted, so systemd splits each one into the separate key, type and
    // value words busctl reads. The Description goes through settingValue instead.
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "\n"
                          "[Service]\n"
                          "Type=oneshot\n"
                          "ExecStart=%2\n")
        .arg(settingValue(appName + QStringLiteral(": ") + notice.title), arguments.join(QLatin1Char(' ')));
}

QString timerUnit(const CalendarNotice& notice)
{
    // Unit= names the service by the same escaped name, so timer and service always pair. WantedBy
    // is what makes enable create the link in timers.target.wants.
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=%2\n"
                          "Unit=%3.service\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n")
        .arg(settingValue(notice.title), onCalendar(notice.when), unitName(notice.identifier));
}

} // namespace SystemdUnits

namespace {

bool isSocket(const fs::path& path)
{
    // stat follows symbolic links; any error reads as "no socket".
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode);
}

void removeFile(const fs::path& path)
{
    // Errors are ignored; a missing file just stays missing.
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

SystemdUserScheduler::Config SystemdUserScheduler::standardConfig(const QString& appName)
{
    Config config;
    config.unitFolder = BaseFolders::configHome() / "systemd" / "user";
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    // Falls back to the /usr/bin paths when the program is not found on PATH.
    config.systemctl = systemctl.isEmpty() ? QStringLiteral("/usr/bin/systemctl") : systemctl;
    const QString busctl = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    config.busctl = busctl.isEmpty() ? QStringLiteral("/usr/bin/busctl") : busctl;
    config.appName = appName;
    // Checked at each call, not once, so a user manager that starts or stops later is noticed.
    config.userManagerRuns = [] {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // An unset or relative XDG_RUNTIME_DIR counts as no running manager.
        return runtime && runtime[0] == '/' && isSocket(fs::path(runtime) / "systemd" / "private");
    };
    return config;
}

SystemdUserScheduler::SystemdUserScheduler(Config config) : m_config(std::move(config)), m_queue(new QThreadPool)
{
    // One thread: each call's work runs after the one before it.
    m_queue->setMaxThreadCount(1);
    // An expiry of -1 keeps the single thread alive between calls instead of ending it when idle.
    m_queue->setExpiryTimeout(-1);
}

SystemdUserScheduler::~SystemdUserScheduler()
{
    // Queued work captures this, so all of it must finish before the pool is deleted.
    m_queue->waitForDone();
    delete m_queue;
}

std::shared_ptr<NotificationScheduler> SystemdUserScheduler::standard(const QString& appName)
{
    static std::once_flag once;
    static SystemdUserScheduler* scheduler = nullptr;
    // Built only on the first call; the appName of any later call is ignored.
    std::call_once(once, [&] {
        // Never torn down, so no static destructor waits on it after the
        // application object is gone; at quit its last call gets a moment to
        // finish.
        scheduler = new SystemdUserScheduler(standardConfig(appName));
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { scheduler->m_queue->waitForDone(5000); });
    });
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so no holder
    // ever deletes the instance.
    return std::shared_ptr<NotificationScheduler>(std::shared_ptr<void>(), scheduler);
}

void SystemdUserScheduler::waitForDone()
{
    m_queue->waitForDone();
}

void SystemdUserScheduler::enqueue(std::function<void()> work)
{
    // Exceptions are swallowed, so a throw never escapes onto the pool's thread.
    m_queue->start([work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Nothing is reported: the notice is simply not scheduled.
        }
    });
}

void SystemdUserScheduler::removePending(const QString& identifier)
{
    // Captures this and a copy of the identifier, so the caller's value may go away; this must
    // outlive the work, which the destructor's wait provides.
    enqueue([this, identifier] { removeNow(identifier); });
}

void SystemdUserScheduler::add(const CalendarNotice& notice)
{
    // The notice is captured by copy for the same reason.
    enqueue([this, notice] { addNow(notice); });
}

bool SystemdUserScheduler::systemctl(const QStringList& arguments) const
{
    // Runs systemctl --user with all three standard streams on the null device. It waits up to 30
    // seconds, then kills the process and reports failure; it succeeds only on a normal exit with
    // code 0.
    QProcess process;
    process.setProgram(m_config.systemctl);
    process.setArguments(QStringList{QStringLiteral("--user")} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void SystemdUserScheduler::removeNow(const QString& identifier) const
{
    const QString name = SystemdUnits::unitName(identifier);
    const fs::path service = m_config.unitFolder / textToPath(name + QStringLiteral(".service"));
    const fs::path timer = m_config.unitFolder / textToPath(name + QStringLiteral(".timer"));
    std::error_code error;
    // symlink_status also counts a dangling link as existing. When neither file is there, no
    // systemctl runs; an error counts as "not there".
    const bool ours = fs::exists(fs::symlink_status(timer, error)) || fs::exists(fs::symlink_status(service, error));
    if (!ours)
        return;
    const bool managed = m_config.userManagerRuns && m_config.userManagerRuns();
    // disable --now stops the timer and removes its enable link; the result is not checked, since
    // the link is removed by hand below anyway.
    if (managed)
        systemctl({QStringLiteral("disable"), QStringLiteral("--now"), name + QStringLiteral(".timer")});
    // Without a manager (or when it refused), the link that enabling made
    // goes by hand.
    const fs::path wanted = m_config.unitFolder / "timers.target.wants" / textToPath(name + QStringLiteral(".timer"));
    // Removes the entry only when it is a symbolic link, so nothing else with that name is
    // deleted.
    if (fs::is_symlink(fs::symlink_status(wanted, error)))
        removeFile(wanted);
    removeFile(timer);
    removeFile(service);
    // Reloads after the files are gone, so the manager drops the units.
    if (managed)
        systemctl({QStringLiteral("daemon-reload")});
}

// Reflects the socket at this moment; the answer may change later.
bool SystemdUserScheduler::canSchedule() const
{
    return m_config.userManagerRuns && m_config.userManagerRuns();
}

void SystemdUserScheduler::addNow(const CalendarNotice& notice) const
{
    if (!m_config.userManagerRuns || !m_config.userManagerRuns())
        return;
    // Clears an earlier version of the same identifier, so adding again replaces it instead of
    // leaving two.
    removeNow(notice.identifier);
    const QString name = SystemdUnits::unitName(notice.identifier);
    std::error_code error;
    fs::create_directories(m_config.unitFolder, error);
    // The && skips the timer when the service write fails; nothing is enabled unless both files
    // were written.
    const bool written
        = writeFileAtomically(m_config.unitFolder / textToPath(name + QStringLiteral(".service")),
                              SystemdUnits::serviceUnit(notice, m_config.busctl, m_config.appName).toUtf8())
        && writeFileAtomically(m_config.unitFolder / textToPath(name + QStringLiteral(".timer")),
                               SystemdUnits::timerUnit(notice).toUtf8());
    if (!written)
        return;
    // Reloads first so the manager knows the new files; then enable --now links the timer into
    // timers.target.wants and starts it.
    systemctl({QStringLiteral("daemon-reload")});
    systemctl({QStringLiteral("enable"), QStringLiteral("--now"), name + QStringLiteral(".timer")});
}

} // namespace dravelyn
