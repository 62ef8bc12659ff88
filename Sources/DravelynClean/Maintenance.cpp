#include "Maintenance.h"

#include "PerformanceView.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/HomeOwnership.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SystemBusProbe.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn::Maintenance {

namespace {

bool isExecutableFile(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool existsAt(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isProgramHere(const QString& program, const ShellLauncher& launcher)
{
    if (program.contains(QLatin1Char('/')))
        return isExecutableFile(textToPath(program));
    for (const QString& folder : launcher.path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (isExecutableFile(textToPath(folder) / textToPath(program)))
            return true;
    return false;
}

// A path as one shell word, when its text names it exactly (a name that is
// not UTF-8 cannot be carried by the command's text).
std::optional<QString> pathWord(const fs::path& path)
{
    const QString text = pathToText(path);
    if (path.empty() || textToPath(text) != path)
        return std::nullopt;
    return shellWord(text);
}

// A system file or folder, below the host's root.
fs::path systemFile(const Host& host, const char* absolute)
{
    return host.systemRoot / fs::path(absolute).relative_path();
}

// One row of the table and whether this computer offers it.
struct Row {
    MaintenanceTask task;
    bool offered = false;
};

// The programs found for a task and the command made of their parts, joined
// so that the first failure ends it.
struct Choice {
    QStringList programs;
    QStringList commands;
    void add(const QString& program, const QString& command)
    {
        programs << program;
        commands << command;
    }
    QString command() const { return commands.join(QStringLiteral(" && ")); }
};

Row ram(const Host& host)
{
    MaintenanceTask task{QStringLiteral("ram"), S::perfRAMTitle(), S::perfRAMSubtitle(),
                         QStringLiteral("memorychip"), true, {}, {QStringLiteral("sync")}};
    const fs::path dropCaches = systemFile(host, "/proc/sys/vm/drop_caches");
    const std::optional<QString> target = pathWord(dropCaches);
    task.command = QStringLiteral("sync; echo 3 > ") + target.value_or(QStringLiteral("/proc/sys/vm/drop_caches"));
    return {task, target && existsAt(dropCaches) && isProgramHere(QStringLiteral("sync"), host.launcher)};
}

Row dns(const Host& host)
{
    // The command and its programs depend on which caches answer (below).
    MaintenanceTask task{QStringLiteral("dns"), S::perfDNSTitle(), S::perfDNSSubtitle(), QStringLiteral("network"),
                         true, {}, {}};
    const QString resolvectl = QStringLiteral("resolvectl");
    const QString nscd = QStringLiteral("nscd");
    const QString flushResolved = QStringLiteral("resolvectl flush-caches");
    const QString flushNscd = QStringLiteral("nscd -i hosts");
    const bool hasResolvectl = isProgramHere(resolvectl, host.launcher);
    const bool hasNscd = isProgramHere(nscd, host.launcher);
    // Only a cache that answers holds anything; each one answering is
    // flushed. What a stopped service leaves in /run proves nothing.
    const bool resolvedRuns = hasResolvectl && host.resolvedAnswers && host.resolvedAnswers();
    const bool nscdRuns = hasNscd && (socketAnswers(systemFile(host, "/run/nscd/socket"))
                                      || socketAnswers(systemFile(host, "/var/run/nscd/socket")));
    Choice choice;
    if (resolvedRuns)
        choice.add(resolvectl, flushResolved);
    if (nscdRuns)
        choice.add(nscd, flushNscd);
    const bool offered = !choice.programs.isEmpty();
    if (!offered) {
        task.canRun = false;
        if (hasNscd && !hasResolvectl)
            choice.add(nscd, flushNscd);
        else
            choice.add(resolvectl, flushResolved);
    }
    task.programs = choice.programs;
    task.command = choice.command();
    return {task, offered};
}

Row spotlight(const Host& host)
{
    MaintenanceTask task{QStringLiteral("spotlight"), S::perfSpotlightTitle(), S::perfSpotlightSubtitle(),
                         QStringLiteral("magnifyingglass"), false, {}, {}};
    // GNOME's indexer (renamed in its newer releases) and KDE's (the Plasma
    // 6 and the Plasma 5 tool): the first found of each is reset.
    const std::vector<std::vector<std::pair<QString, QString>>> indexers = {
        {{QStringLiteral("localsearch"), QStringLiteral("localsearch reset --filesystem")},
         {QStringLiteral("tracker3"), QStringLiteral("tracker3 reset --filesystem")}},
        {{QStringLiteral("balooctl6"), QStringLiteral("balooctl6 purge")},
         {QStringLiteral("balooctl"), QStringLiteral("balooctl purge")}},
    };
    Choice choice;
    for (const auto& family : indexers) {
        for (const auto& [program, command] : family) {
            if (isProgramHere(program, host.launcher)) {
                choice.add(program, command);
                break;
            }
        }
    }
    const bool found = !choice.programs.isEmpty();
    if (!found)
        choice.add(indexers[0][0].first, indexers[0][0].second);
    task.programs = choice.programs;
    task.command = choice.command();
    return {task, found};
}

Row snapshots(const Host& host)
{
    MaintenanceTask task{QStringLiteral("tmsnapshots"), S::perfSnapshotsTitle(), S::perfSnapshotsSubtitle(),
                         QStringLiteral("clock.arrow.2.circlepath"), true, {}, {QStringLiteral("snapper")}};
    // Every configuration snapper knows (the list's first line is its
    // heading), each thinned only by the algorithms its own settings switch
    // on (NUMBER_CLEANUP, TIMELINE_CLEANUP): snapper's cleanup command
    // applies an algorithm whatever the switch says. One configuration
    // failing does not keep the others from their turn. At the end, the
    // count of configurations thinned and left alone, for the card.
    task.command = QStringLiteral(
        "configs=$(snapper --csvout list-configs --columns config) || exit 1; status=0; thinned=0; left=0; "
        "for config in $(printf '%s\\n' \"$configs\" | tail -n +2); do "
        "settings=$(snapper --csvout -c \"$config\" get-config --columns key,value) || { status=1; continue; }; "
        "done_here=0; "
        "if printf '%s\\n' \"$settings\" | grep -qx 'NUMBER_CLEANUP,yes'; then done_here=1; "
        "snapper -c \"$config\" cleanup number || status=1; fi; "
        "if printf '%s\\n' \"$settings\" | grep -qx 'TIMELINE_CLEANUP,yes'; then done_here=1; "
        "snapper -c \"$config\" cleanup timeline || status=1; fi; "
        "if [ $done_here = 1 ]; then thinned=$((thinned + 1)); else left=$((left + 1)); fi; "
        "done; "
        "if [ $status = 0 ]; then printf 'snapshot-tally: thinned=%s left=%s\\n' $thinned $left; fi; "
        "exit $status");
    return {task, isProgramHere(QStringLiteral("snapper"), host.launcher)};
}

// The last line of a command's output that a tally matches: a command may
// print its tally more than once, and only its last word counts.
QRegularExpressionMatch lastMatch(const QRegularExpression& tally, const QString& output)
{
    QRegularExpressionMatch last;
    for (auto matches = tally.globalMatch(output); matches.hasNext();)
        last = matches.next();
    return last;
}

// The card's text for the snapshots task, from the tally its command prints
// last.
QString snapshotsDoneText(const QString& output)
{
    static const QRegularExpression tally(QStringLiteral("^snapshot-tally: thinned=(\\d{1,9}) left=(\\d{1,9})$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch last = lastMatch(tally, output);
    if (!last.hasMatch())
        return {};
    const int thinned = last.captured(1).toInt();
    const int left = last.captured(2).toInt();
    if (thinned == 0)
        return S::perfSnapshotsNothingOn();
    if (left == 0)
        return S::perfSnapshotsThinned(thinned);
    return S::perfSnapshotsThinned(thinned) + QLatin1Char(' ') + S::perfSnapshotsLeftAlone(left);
}

// The card's text for the permissions task, from the tally the command
// prints last: what was given back, and what was left as it was (the
// containers' files, other disks, the system's).
QString permissionsDoneText(const QString& output)
{
    static const QRegularExpression tally(QStringLiteral("^%1 changed=(\\d{1,18}) left=(\\d{1,18})$")
                                              .arg(QRegularExpression::escape(QLatin1String(HomeOwnership::tallyPrefix))),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch last = lastMatch(tally, output);
    if (!last.hasMatch())
        return {};
    const qint64 changed = last.captured(1).toLongLong();
    const qint64 left = last.captured(2).toLongLong();
    const QString given = changed == 0 ? S::perfPermissionsAllYours() : S::perfPermissionsGivenBack(changed);
    if (left == 0)
        return given;
    return given + QLatin1Char(' ') + S::perfPermissionsLeftAlone(left);
}

Row desktopDatabases(const Host& host)
{
    MaintenanceTask task{QStringLiteral("launchservices"), S::perfLaunchServicesTitle(),
                         S::perfLaunchServicesSubtitle(), QStringLiteral("square.stack.3d.up.fill"), false, {}, {}};
    const std::optional<QString> applications = pathWord(host.dataHome / "applications");
    const std::optional<QString> mime = pathWord(host.dataHome / "mime");
    const std::optional<QString> mimePackages = pathWord(host.dataHome / "mime" / "packages");
    QStringList programs;
    QStringList commands;
    // Each only where its folder is, when the command runs: a new account
    // has no MIME packages, and rebuilding nothing is no failure.
    if (applications && isProgramHere(QStringLiteral("update-desktop-database"), host.launcher)) {
        programs << QStringLiteral("update-desktop-database");
        commands << QStringLiteral("if [ -d %1 ]; then update-desktop-database %1 || exit 1; fi").arg(*applications);
    }
    if (mime && mimePackages && isProgramHere(QStringLiteral("update-mime-database"), host.launcher)) {
        programs << QStringLiteral("update-mime-database");
        commands << QStringLiteral("if [ -d %1 ]; then update-mime-database %2 || exit 1; fi")
                        .arg(*mimePackages, *mime);
    }
    const bool found = !programs.isEmpty();
    if (!found) {
        programs << QStringLiteral("update-desktop-database");
        commands << QStringLiteral("update-desktop-database");
    }
    task.programs = programs;
    task.command = commands.join(QStringLiteral("; "));
    return {task, found};
}

Row fontCache(const Host& host)
{
    MaintenanceTask task{QStringLiteral("fontcache"), S::perfFontCacheTitle(), S::perfFontCacheSubtitle(),
                         QStringLiteral("textformat"), false, QStringLiteral("fc-cache -r"),
                         {QStringLiteral("fc-cache")}};
    return {task, isProgramHere(QStringLiteral("fc-cache"), host.launcher)};
}

Row permissions(const Host& host)
{
    MaintenanceTask task{QStringLiteral("permissions"), S::perfPermissionsTitle(), S::perfPermissionsSubtitle(),
                         QStringLiteral("lock.rotation"), true,
                         permissionsCommand(host.self, host.uid, host.gid, host.dataHome), {pathToText(host.self)}};
    // The administrator's own folder is never given away, and a program
    // whose name the command's text cannot carry is not run.
    const bool offered = host.uid != 0 && pathWord(host.self) && isExecutableFile(host.self);
    return {task, offered};
}

std::vector<Row> rows(const Host& host)
{
    return {ram(host), dns(host), spotlight(host), snapshots(host), desktopDatabases(host), fontCache(host),
            permissions(host)};
}

fs::path thisProgram()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
}

} // namespace

Host Host::current()
{
    Host host;
    host.dataHome = BaseFolders::dataHome();
    host.uid = ::getuid();
    const passwd* account = ::getpwuid(host.uid);
    host.gid = account ? account->pw_gid : ::getgid();
    host.self = thisProgram();
    return host;
}

bool resolvedAnswers()
{
    const std::optional<std::string> bus = SystemBusProbe::systemBusSocket();
    return bus
        && SystemBusProbe::nameHasOwner(*bus, "org.freedesktop.resolve1",
                                        SystemBusProbe::Clock::now() + std::chrono::seconds(1));
}

bool socketAnswers(const fs::path& path)
{
    // Reached through its open folder, so that a long path still fits a
    // socket address.
    const UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || path.filename().empty()
        || ::fstatat(folder.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string reached = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().native();
    const std::string& name = path.native().size() < sizeof address.sun_path ? path.native() : reached;
    if (name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size());
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return false;
    int result;
    do {
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // A full backlog (EAGAIN) still means a listener.
    return result == 0 || errno == EAGAIN;
}

QString doneText(const MaintenanceTask& task, const QString& output)
{
    if (task.id == QLatin1String("tmsnapshots"))
        return snapshotsDoneText(output);
    if (task.id == QLatin1String("permissions"))
        return permissionsDoneText(output);
    return {};
}

QString shellWord(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString permissionsCommand(const fs::path& self, uid_t uid, gid_t gid, const fs::path& dataHome)
{
    QString command = shellWord(pathToText(self)) + QLatin1Char(' ') + QString::fromLatin1(HomeOwnership::commandName) +
                      QLatin1Char(' ') + QString::number(uid) + QLatin1Char(' ') + QString::number(gid);
    if (dataHome.is_absolute())
        if (const std::optional<QString> data = pathWord(dataHome))
            command += QLatin1Char(' ') + *data;
    return command;
}

std::vector<MaintenanceTask> allTasks(const Host& host)
{
    std::vector<MaintenanceTask> all;
    for (Row& row : rows(host))
        all.push_back(std::move(row.task));
    return all;
}

std::vector<MaintenanceTask> allTasks()
{
    return allTasks(Host::current());
}

std::vector<MaintenanceTask> tasks(const Host& host)
{
    const bool canElevate =
        !host.launcher.elevate.isEmpty() && isProgramHere(host.launcher.elevate.first(), host.launcher);
    std::vector<MaintenanceTask> offered;
    for (Row& row : rows(host))
        if (row.offered && (!row.task.needsAdmin || canElevate))
            offered.push_back(std::move(row.task));
    return offered;
}

std::vector<MaintenanceTask> tasks()
{
    return tasks(Host::current());
}

std::vector<MaintenanceTask> tasksKnownNow(Host host)
{
    host.resolvedAnswers = nullptr;
    return tasks(host);
}

void findTasks(Host host, QObject* context, std::function<void(std::vector<MaintenanceTask>)> landed)
{
    static_cast<void>(QtConcurrent::run(
        &shellCommandPool(), [host = std::move(host), context = QPointer<QObject>(context), landed = std::move(landed)] {
            std::vector<MaintenanceTask> found;
            try {
                found = tasks(host);
            } catch (...) {
                found.clear();
            }
            // The context may go meanwhile: it is looked at on its own thread
            // only, through the application, which outlives the pool's work.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [context, landed, found = std::move(found)]() mutable {
                    if (context)
                        landed(std::move(found));
                },
                Qt::QueuedConnection);
        }));
}

QString missingProgram(const MaintenanceTask& task, const ShellLauncher& launcher)
{
    for (const QString& program : task.programs)
        if (!isProgramHere(program, launcher))
            return program;
    return {};
}

} // namespace dravelyn::Maintenance
