#pragma once
// The maintenance table: seven system maintenance commands, each the Linux
// command that does the job its card names (dropping the memory caches,
// flushing the DNS cache, resetting the desktop's file indexer, thinning
// snapshots, rebuilding the desktop and MIME databases, rebuilding the font
// cache, giving the home folder back to its user).
//
// The table is built from what this computer has: a task is offered only
// where every program its command runs is found in the PATH the commands run
// with (and, for a task that needs administrator rights, where pkexec is),
// and the DNS flush only where a cache service answers now. Nothing is
// cached; building it reads a few file facts, no file contents, and asks
// nscd's socket (without waiting) and the system bus (up to a second) whether
// their cache runs. The bus is never asked on the main thread: a screen
// builds the table without it (`tasksKnownNow`) and takes the whole table
// when `findTasks` hands it over, so a silent bus delays a card, never the
// window.
//
// Values named in a command (folders, ids, this program) are written in when
// the table is built, quoted for the shell, so that the elevated shell never
// reads them from its own surroundings.

#include <QString>
#include <QStringList>

class QObject;

#include <filesystem>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace dravelyn {

struct MaintenanceTask {
    QString id;        // one lower-case word, unique in the table
    QString title;
    QString subtitle;
    QString symbol;    // system symbol of the card's chip
    bool needsAdmin = false;
    QString command;   // shell command
    // The programs the command runs, looked for again just before it runs:
    // one gone by then is said in the interface's language, not by the shell.
    QStringList programs;
    // False where the program is here but the service it talks to does not
    // answer, so that the command could only fail; such a task is not offered.
    bool canRun = true;

    bool operator==(const MaintenanceTask&) const = default;
};

// The programs a command is run with; tests put their own in.
struct ShellLauncher {
    QString shell = QStringLiteral("/bin/sh");
    // Runs its arguments (the shell, "-c", the command) with administrator
    // rights; exit status 126 means the user dismissed the password prompt.
    QStringList elevate = {QStringLiteral("/usr/bin/pkexec")};
    // The PATH a command runs with; its programs are looked for there.
    QString path = QStringLiteral("/usr/bin:/usr/sbin:/bin:/sbin");
};

namespace Maintenance {

// Whether systemd-resolved holds its name (org.freedesktop.resolve1) on the
// system bus: false without a bus, or when the bus has not answered within a
// second of the call, connecting included. Blocking: never on the main thread.
bool resolvedAnswers();

// Whether a program listens on the stream socket at `path`: it accepts a
// connection (which is closed at once). A socket file left by a stopped
// service refuses it. Never waits for the listener.
bool socketAnswers(const std::filesystem::path& path);

// What a task that ended well did, in the run's language, from the command's
// output; empty where "Done" says it all.
QString doneText(const MaintenanceTask& task, const QString& output);

// What the table is built from.
struct Host {
    ShellLauncher launcher;
    // The system's /proc, /run and /etc are looked at below this folder.
    std::filesystem::path systemRoot = "/";
    // The user's data folder ($XDG_DATA_HOME): its "applications" and "mime"
    // folders are the ones rebuilt, its container stores are left alone.
    std::filesystem::path dataHome;
    uid_t uid = 0;
    gid_t gid = 0;
    // This program, run as the administrator for the permissions task.
    std::filesystem::path self;
    // Whether systemd-resolved answers; the system bus is asked unless a test
    // puts its own answer in, and not at all when this is empty (it then
    // counts as not answering). nscd answers when its socket (below
    // systemRoot) accepts a connection.
    std::function<bool()> resolvedAnswers = Maintenance::resolvedAnswers;

    // This computer, this user, this program.
    static Host current();
};

// `text` as one word for the shell: as it is when it holds only characters
// the shell takes literally, else in single quotes.
QString shellWord(const QString& text);

// The permissions task's command for a user and a program: the numeric ids
// are written in, because the command runs as the administrator, whose own
// ids an `id -u` inside it would name; so is the user's data folder, whose
// container stores it leaves alone and which the administrator's
// environment does not tell (left out when the shell cannot carry it).
QString permissionsCommand(const std::filesystem::path& self, uid_t uid, gid_t gid,
                           const std::filesystem::path& dataHome = {});

// The seven tasks in table order, texts in the run's language, each with the
// command for `host` (the first of its programs found, else the usual one).
std::vector<MaintenanceTask> allTasks(const Host& host);
std::vector<MaintenanceTask> allTasks();

// The tasks offered on `host`, in table order. Blocking while the bus is
// asked: never on the main thread.
std::vector<MaintenanceTask> tasks(const Host& host);
std::vector<MaintenanceTask> tasks();

// The tasks offered on `host` as far as they are known without asking the
// bus: the table a screen shows at once. Never waits.
std::vector<MaintenanceTask> tasksKnownNow(Host host);

// Builds the tasks offered on `host` on the pool that blocking commands use
// and hands them to `landed` on the main thread, unless `context` (an
// object of the main thread) is gone by then. Returns at once.
void findTasks(Host host, QObject* context, std::function<void(std::vector<MaintenanceTask>)> landed);

// The first of the task's programs not found in `launcher`'s PATH; empty
// when all are there.
QString missingProgram(const MaintenanceTask& task, const ShellLauncher& launcher);

} // namespace Maintenance

} // namespace dravelyn
