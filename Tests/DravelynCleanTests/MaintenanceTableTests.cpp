// The maintenance table on a fake computer: which tasks are offered for the
// programs and services found, the command each gets, and how a run ends
// with fake programs (present, gone, failing, the prompt dismissed). No real
// maintenance command runs here: the commands' PATH holds only the fakes.

#include "TestSupport.h"

#include "PerformanceView.h"
#include "SmartScanView.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/HomeOwnership.h"
#include "DravelynPlatform/UniqueFd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/socket.h>
#include <sys/un.h>

namespace dravelyn {
namespace {

namespace fs = std::filesystem;

using Outcome = PerformanceModel::Outcome;
using Ok = PerformanceModel::Ok;
using Cancelled = PerformanceModel::Cancelled;
using Failed = PerformanceModel::Failed;

// Renders an outcome for failure messages: "ok", "cancelled", or "failed:" followed by the
// failure's text and the program output, separated by " | ".
std::string describe(const Outcome& outcome)
{
    if (std::holds_alternative<Ok>(outcome))
        return "ok";
    if (std::holds_alternative<Cancelled>(outcome))
        return "cancelled";
    const Failed& failed = std::get<Failed>(outcome);
    return "failed: " + failed.text.toStdString() + " | " + failed.output.toStdString();
}

// Paths become QStrings through their native string form, which is how the host fields and the
// expected commands hold them.
QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// A computer made of a folder: its programs in bin/ (the only folder of the
// commands' PATH), its /proc and /run below root/, the user's data folder,
// and a fake pkexec that passes the command on, or answers as a dismissed
// prompt.
class FakeComputer {
public:
    FakeComputer()
    {
        // All three folders are under this fixture's own directory, so each FakeComputer is a
        // fresh, separate machine.
        fs::create_directories(bin);
        fs::create_directories(root);
        fs::create_directories(data);
        // bin is the launcher's whole PATH, so a task finds only the programs a test placed there
        // or linked with realProgram.
        host.launcher.path = text(bin);
        // Elevation runs the fake pkexec through /bin/sh; the default script, exec "$@", runs the
        // command it is handed unchanged, as an accepted prompt would.
        host.launcher.elevate = {QStringLiteral("/bin/sh"), text(dir / "pkexec")};
        elevation("exec \"$@\"\n");
        host.systemRoot = root;
        host.dataHome = data;
        // These ids reach the permissions command, as "--give-back-home 1000 1001".
        host.uid = 1000;
        host.gid = 1001;
        // Only a path here; it becomes a program once a test makes one called dravelyn-clean.
        host.self = bin / "dravelyn-clean";
        // The lambda reads resolved when it is called, not now, so setting resolved later changes
        // what the bus is said to answer.
        host.resolvedAnswers = [this] { return resolved; };
    }

    // A program that writes its name and arguments to the record, prints
    // `output` and exits with `status`.
    void program(const std::string& name, int status = 0, const std::string& output = {},
                 const std::string& extra = {})
    {
        const fs::path path = bin / name;
        test::writeText(path, "#!/bin/sh\n" + extra + "printf '%s\\n' \"${0##*/} $*\" >> '" + record.string() +
                                  "'\nprintf '%s' '" + output + "'\nexit " + std::to_string(status) + "\n");
        // Without the owner's execute bit the file would not count as a program on PATH.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }
    // A real program, for the shell's plumbing around the fakes.
    void realProgram(const std::string& name)
    {
        // The link points into /usr/bin, so the real tool runs while bin stays the only folder of
        // PATH.
        fs::create_symlink(fs::path("/usr/bin") / name, bin / name);
    }
    // The absolute path is rebuilt under root: "/proc/sys/vm/drop_caches" becomes an empty file at
    // root/proc/sys/vm/drop_caches.
    void systemFile(const std::string& absolute) { test::writeText(root / fs::path(absolute).relative_path(), ""); }
    // A socket at a system path: a service listening there for the life of
    // the computer, or the file a stopped service left.
    void socket(const std::string& absolute, bool listening)
    {
        // Same mapping as systemFile: the leading slash is dropped and the rest placed under root.
        const fs::path path = root / fs::path(absolute).relative_path();
        fs::create_directories(path.parent_path());
        UniqueFd made(test::bindSocket(path, listening));
        ASSERT_TRUE(made.valid()) << path << ": " << std::strerror(errno);
        // Only listening sockets are kept in sockets, so they stay open as long as the computer;
        // the others remain only as files.
        if (listening)
            sockets.push_back(std::move(made));
    }
    // A snapper stand-in that records its calls like the other fakes, lists
    // `configs` and answers get-config with each one's two cleanup switches;
    // `extra` runs after the record.
    struct SnapperConfig {
        std::string name;
        std::string numberCleanup;
        std::string timelineCleanup;
        bool readable = true; // else get-config fails
    };
    void snapper(const std::vector<SnapperConfig>& configs, const std::string& extra = {})
    {
        // "\\n" goes into the script as a backslash and n, which printf turns into newlines:
        // configs root and home print "config", "root" and "home" on three lines, a heading then
        // the names.
        std::string list = "config\\n";
        std::string settings;
        for (const SnapperConfig& config : configs) {
            list += config.name + "\\n";
            // An unreadable config gets no case arm, so get-config for it falls through to "no
            // config NAME" on stderr and exit 1.
            if (config.readable)
                settings += "  " + config.name + ") printf 'key,value\\nFSTYPE,btrfs\\nNUMBER_CLEANUP," +
                            config.numberCleanup + "\\nNUMBER_LIMIT,50\\nTIMELINE_CLEANUP," + config.timelineCleanup +
                            "\\n'; exit 0;;\n";
        }
        const fs::path path = bin / "snapper";
        // The script answers two exact calls: list-configs prints the list, and get-config,
        // matched on every argument but the third, which is the config name, prints that config's
        // key,value CSV; any other call, such as "-c root cleanup number", only records itself and
        // exits 0.
        test::writeText(path, "#!/bin/sh\nprintf '%s\\n' \"${0##*/} $*\" >> '" + record.string() + "'\n" + extra +
                                  "[ \"$*\" = '--csvout list-configs --columns config' ] && { printf '" + list +
                                  "'; exit 0; }\n"
                                  "if [ \"$1 $2 $4 $5 $6\" = '--csvout -c get-config --columns key,value' ]; then\n"
                                  "  case \"$3\" in\n" + settings + "  esac; echo \"no config $3\" >&2; exit 1\nfi\n"
                                  "exit 0\n");
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        // tail and grep are linked in from the system next to the snapper fake, because bin is
        // PATH's only folder.
        realProgram("tail");
        realProgram("grep");
    }
    void systemFolder(const std::string& absolute) { fs::create_directories(root / fs::path(absolute).relative_path()); }
    // The fake pkexec is rewritten in place; elevate keeps pointing at the same file.
    void elevation(const std::string& script) { test::writeText(dir / "pkexec", script); }
    // Elevation now names a path never created, so no task that needs the administrator can run.
    void noElevation() { host.launcher.elevate = {text(dir / "no-pkexec")}; }

    // Everything each task needs, its services running.
    void everything()
    {
        // Both indexers of each desktop are present, so the spotlight command picks localsearch
        // and balooctl6, as the table test expects.
        for (const char* name : {"sync", "resolvectl", "nscd", "localsearch", "tracker3", "balooctl6", "balooctl",
                                 "snapper", "update-desktop-database", "update-mime-database", "fc-cache",
                                 "dravelyn-clean"})
            program(name);
        systemFile("/proc/sys/vm/drop_caches");
        // The DNS card is offered here through systemd-resolved; no nscd socket is made.
        resolved = true;
    }

    std::vector<std::string> ran() const
    {
        // Splits the record into one entry per recorded call; any text after the last newline is
        // dropped.
        std::vector<std::string> lines;
        std::string all = test::readBytes(record);
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(all.substr(start, end - start));
        return lines;
    }

    MaintenanceTask task(const QString& id) const
    {
        // Searches allTasks, which includes tasks that are not offered, so a test can inspect one
        // this machine cannot run.
        for (const MaintenanceTask& task : Maintenance::allTasks(host))
            if (task.id == id)
                return task;
        // A missing id fails the test but still returns a default task, so the caller can go on.
        ADD_FAILURE() << "no task " << id.toStdString();
        return {};
    }
    Outcome run(const QString& id) const
    {
        // The third argument is a callable that returns false each time it is asked.
        return PerformanceModel::runTask(task(id), host.launcher, [] { return false; });
    }
    std::vector<QString> offered() const
    {
        std::vector<QString> ids;
        // tasks() keeps only the offered rows, in table order.
        for (const MaintenanceTask& task : Maintenance::tasks(host))
            ids.push_back(task.id);
        return ids;
    }

    test::FixtureDir dir;
    fs::path bin = dir / "bin";
    fs::path root = dir / "root";
    fs::path data = dir / "data";
    fs::path record = dir / "ran";
    bool resolved = false; // whether systemd-resolved answers on the bus
    // Keeps the listening sockets open until the computer is destroyed.
    std::vector<UniqueFd> sockets;
    Maintenance::Host host;
};

// ---------------------------------------------------------------- the table

TEST(MaintenanceTable, EachTaskKeepsItsPlaceAndGetsTheLinuxCommand)
{
    FakeComputer computer;
    computer.everything();
    // Paths come from this computer's own fixture folders, so the expected commands are built from
    // the same places as the real ones.
    const QString drop = text(computer.root / "proc/sys/vm/drop_caches");
    const QString apps = text(computer.data / "applications");
    const QString mime = text(computer.data / "mime");
    struct Row {
        const char* id;
        QString title;
        QString subtitle;
        const char* symbol;
        bool needsAdmin;
        QStringList programs;
        QString command;
    };
    // Rows are in table order and compared by index, so a reordered table fails.
    const std::vector<Row> expected = {
        {"ram", S::perfRAMTitle(), S::perfRAMSubtitle(), "memorychip", true, {"sync"},
         "sync; echo 3 > " + drop},
        {"dns", S::perfDNSTitle(), S::perfDNSSubtitle(), "network", true, {"resolvectl"},
         "resolvectl flush-caches"},
        {"spotlight", S::perfSpotlightTitle(), S::perfSpotlightSubtitle(), "magnifyingglass", false,
         {"localsearch", "balooctl6"}, "localsearch reset --filesystem && balooctl6 purge"},
        {"tmsnapshots", S::perfSnapshotsTitle(), S::perfSnapshotsSubtitle(), "clock.arrow.2.circlepath", true,
         {"snapper"}, {}},
        {"launchservices", S::perfLaunchServicesTitle(), S::perfLaunchServicesSubtitle(), "square.stack.3d.up.fill",
         false, {"update-desktop-database", "update-mime-database"},
         QStringLiteral("if [ -d %1 ]; then update-desktop-database %1 || exit 1; fi; "
                        "if [ -d %2/packages ]; then update-mime-database %2 || exit 1; fi")
             .arg(apps, mime)},
        {"fontcache", S::perfFontCacheTitle(), S::perfFontCacheSubtitle(), "textformat", false, {"fc-cache"},
         "fc-cache -r"},
        {"permissions", S::perfPermissionsTitle(), S::perfPermissionsSubtitle(), "lock.rotation", true,
         {text(computer.host.self)},
         text(computer.host.self) + " --give-back-home 1000 1001 " + text(computer.data)},
    };
    const std::vector<MaintenanceTask> tasks = Maintenance::allTasks(computer.host);
    ASSERT_EQ(tasks.size(), expected.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(tasks[i].id, QLatin1String(expected[i].id));
        EXPECT_EQ(tasks[i].title, expected[i].title);
        EXPECT_EQ(tasks[i].subtitle, expected[i].subtitle);
        EXPECT_EQ(tasks[i].symbol, QLatin1String(expected[i].symbol));
        EXPECT_EQ(tasks[i].needsAdmin, expected[i].needsAdmin);
        EXPECT_EQ(tasks[i].programs, expected[i].programs);
        // The snapshots row leaves its command empty and is not compared here; its calls are
        // checked by the snapshot tests below.
        if (!expected[i].command.isEmpty()) {
            EXPECT_EQ(tasks[i].command, expected[i].command);
        }
        // everything() gave each task its programs, so every row can run.
        EXPECT_TRUE(tasks[i].canRun);
    }
    std::vector<QString> all;
    for (const MaintenanceTask& task : tasks)
        all.push_back(task.id);
    // With everything present, the offered list is the whole table in the same order.
    EXPECT_EQ(computer.offered(), all);
}

TEST(MaintenanceTable, OfferedOnlyWhereTheProgramIs)
{
    struct Case {
        const char* name;
        std::function<void(FakeComputer&)> setUp;
        std::vector<QString> offered;
    };
    const auto ids = [](std::initializer_list<const char*> names) {
        std::vector<QString> out;
        for (const char* name : names)
            out.push_back(QString::fromLatin1(name));
        return out;
    };
    // A bare computer has no programs and resolved false, so nothing is offered; the last two
    // cases skip everything(), so a task withheld there leaves the list empty.
    const std::vector<Case> cases = {
        {"a bare computer", [](FakeComputer&) {}, {}},
        {"everything", [](FakeComputer& c) { c.everything(); },
         ids({"ram", "dns", "spotlight", "tmsnapshots", "launchservices", "fontcache", "permissions"})},
        {"no pkexec: no task that needs the administrator",
         [](FakeComputer& c) {
             c.everything();
             // Every program stays, but without a way to become administrator only the three rows
             // with needsAdmin false remain.
             c.noElevation();
         },
         ids({"spotlight", "launchservices", "fontcache"})},
        {"no drop_caches to write to",
         [](FakeComputer& c) {
             c.everything();
             // Every program stays, so only ram, which writes drop_caches, drops out.
             fs::remove(c.root / "proc/sys/vm/drop_caches");
         },
         ids({"dns", "spotlight", "tmsnapshots", "launchservices", "fontcache", "permissions"})},
        {"only nscd caches names",
         [](FakeComputer& c) {
             c.program("nscd");
             // The listening socket makes nscd answer; with resolvectl absent, dns is the only
             // row.
             c.socket("/run/nscd/socket", true);
         },
         ids({"dns"})},
        {"only KDE's older indexer", [](FakeComputer& c) { c.program("balooctl"); }, ids({"spotlight"})},
        {"only the MIME tool", [](FakeComputer& c) { c.program("update-mime-database"); }, ids({"launchservices"})},
        {"the administrator's own account",
         [](FakeComputer& c) {
             c.program("dravelyn-clean");
             // With uid 0 the permissions row is withheld even though its program exists.
             c.host.uid = 0;
         },
         {}},
        {"this program is not executable",
         [](FakeComputer& c) { test::writeText(c.host.self, "#!/bin/sh\n"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeComputer computer;
        // Each case gets a fresh computer, so no setup carries over to the next.
        c.setUp(computer);
        EXPECT_EQ(computer.offered(), c.offered);
    }
}

// The DNS flush is offered where a cache service answers: systemd-resolved
// holding its bus name, nscd accepting a connection on its socket. What a
// stopped service leaves behind (resolved's /run folder, nscd's socket file)
// offers nothing that could only fail.
TEST(MaintenanceTable, TheDNSFlushTalksToTheCacheThatAnswers)
{
    struct Case {
        const char* name;
        std::vector<std::string> programs;
        bool resolved;                      // systemd-resolved answers on the bus
        std::vector<std::string> listening; // nscd sockets that accept
        std::vector<std::string> stopped;   // socket files nobody listens on
        QString command;
        bool offered;
    };
    // When both answer, the flushes are chained with &&, resolvectl first; with neither answering
    // the command is still named but the task cannot run.
    const std::vector<Case> cases = {
        {"systemd-resolved", {"resolvectl"}, true, {}, {}, "resolvectl flush-caches", true},
        {"nscd only", {"nscd"}, false, {"/run/nscd/socket"}, {}, "nscd -i hosts", true},
        {"nscd under /var/run", {"nscd"}, false, {"/var/run/nscd/socket"}, {}, "nscd -i hosts", true},
        {"both installed, only nscd answers", {"resolvectl", "nscd"}, false, {"/run/nscd/socket"}, {},
         "nscd -i hosts", true},
        {"both answer", {"resolvectl", "nscd"}, true, {"/run/nscd/socket"}, {},
         "resolvectl flush-caches && nscd -i hosts", true},
        {"resolved answers, nscd's socket is stale", {"resolvectl", "nscd"}, true, {}, {"/run/nscd/socket"},
         "resolvectl flush-caches", true},
        {"resolved stopped, its folder left", {"resolvectl"}, false, {}, {}, "resolvectl flush-caches", false},
        {"nscd stopped, its socket file left", {"nscd"}, false, {}, {"/run/nscd/socket", "/var/run/nscd/socket"},
         "nscd -i hosts", false},
        {"a service answers but its program is gone", {}, true, {"/run/nscd/socket"}, {},
         "resolvectl flush-caches", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeComputer computer;
        for (const std::string& program : c.programs)
            computer.program(program);
        computer.resolved = c.resolved;
        // resolved's folder exists in every case, so its presence alone never offers the card;
        // only c.resolved stands for resolved answering.
        computer.systemFolder("/run/systemd/resolve");
        for (const std::string& path : c.listening)
            computer.socket(path, true);
        for (const std::string& path : c.stopped)
            computer.socket(path, false);
        const MaintenanceTask dns = computer.task(QStringLiteral("dns"));
        // The command is filled in even where the task cannot run: resolved stopped still gives
        // "resolvectl flush-caches" with canRun false.
        EXPECT_EQ(dns.command, c.command);
        EXPECT_EQ(dns.canRun, c.offered);
        // No other program is present, so an offered dns is the only task.
        EXPECT_EQ(computer.offered(), c.offered ? std::vector<QString>{QStringLiteral("dns")} : std::vector<QString>{});
    }
}

TEST(MaintenanceTable, TheIndexerOfEachDesktopIsReset)
{
    struct Case {
        std::vector<std::string> programs;
        QString command;
    };
    // localsearch is chosen over tracker3 and balooctl6 over balooctl; a GNOME and a KDE indexer
    // together are chained with &&, GNOME's first.
    const std::vector<Case> cases = {
        {{"tracker3"}, "tracker3 reset --filesystem"},
        {{"localsearch", "tracker3"}, "localsearch reset --filesystem"},
        {{"balooctl"}, "balooctl purge"},
        {{"balooctl6", "balooctl"}, "balooctl6 purge"},
        {{"tracker3", "balooctl"}, "tracker3 reset --filesystem && balooctl purge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        FakeComputer computer;
        for (const std::string& program : c.programs)
            computer.program(program);
        EXPECT_EQ(computer.task(QStringLiteral("spotlight")).command, c.command);
    }
}

TEST(MaintenanceTable, FoldersInCommandsAreOneShellWord)
{
    // A path of plain characters passes unchanged.
    EXPECT_EQ(Maintenance::shellWord(QStringLiteral("/home/ana/.local/share")),
              QStringLiteral("/home/ana/.local/share"));
    // Anything else is wrapped in single quotes, each inner quote written as '\'' and $HOME kept
    // literal inside the quotes.
    EXPECT_EQ(Maintenance::shellWord(QStringLiteral("/home/ana b/it's $HOME")),
              QStringLiteral("'/home/ana b/it'\\''s $HOME'"));
    // An empty string becomes a pair of quotes, so the shell still sees one, empty, word.
    EXPECT_EQ(Maintenance::shellWord(QString()), QStringLiteral("''"));
}

// ---------------------------------------------------------------- runs

TEST(MaintenanceTable, EachTaskRunsItsProgramsWithTheFakes)
{
    FakeComputer computer;
    computer.everything();
    // snapper lists two configurations, in CSV under a heading.
    computer.snapper({{"root", "yes", "yes"}, {"home", "yes", "yes"}});
    fs::create_directories(computer.data / "applications");
    // No MIME packages, as on a new account: not a failure.
    fs::create_directories(computer.data / "mime");

    struct Case {
        const char* id;
        std::vector<std::string> ran;
        Outcome outcome = Ok{};
    };
    const std::string apps = (computer.data / "applications").string();
    // Each entry is a line a fake recorded; "sync " ends with a space because sync is called with
    // no arguments.
    const std::vector<Case> cases = {
        {"ram", {"sync "}},
        {"dns", {"resolvectl flush-caches"}},
        {"spotlight", {"localsearch reset --filesystem", "balooctl6 purge"}},
        {"tmsnapshots",
         {"snapper --csvout list-configs --columns config", "snapper --csvout -c root get-config --columns key,value",
          "snapper -c root cleanup number", "snapper -c root cleanup timeline",
          "snapper --csvout -c home get-config --columns key,value", "snapper -c home cleanup number",
          "snapper -c home cleanup timeline"},
         Ok{S::perfSnapshotsThinned(2)}},
        {"launchservices", {"update-desktop-database " + apps}},
        {"fontcache", {"fc-cache -r"}},
        {"permissions", {"dravelyn-clean --give-back-home 1000 1001 " + computer.data.string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Clearing the record before each run keeps earlier tasks' calls out of ran().
        fs::remove(computer.record);
        const Outcome outcome = computer.run(QString::fromLatin1(c.id));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        EXPECT_EQ(computer.ran(), c.ran);
    }
    // The ram task's "echo 3 >" went through the fake pkexec and sh into the fake drop_caches
    // file.
    EXPECT_EQ(test::readBytes(computer.root / "proc/sys/vm/drop_caches"), "3\n");

    // With the MIME packages there, the MIME database is rebuilt too.
    fs::create_directories(computer.data / "mime" / "packages");
    // packages now exists under mime, so the second branch of the command also runs.
    fs::remove(computer.record);
    EXPECT_EQ(computer.run(QStringLiteral("launchservices")), Outcome(Ok{}));
    EXPECT_EQ(computer.ran(), (std::vector<std::string>{"update-desktop-database " + apps,
                                                        "update-mime-database " +
                                                            (computer.data / "mime").string()}));
}

// snapper's cleanup command applies an algorithm whatever the configuration
// says: each configuration is thinned only by the algorithms its own
// switches turn on, one with both off is left alone, and the card says so.
TEST(MaintenanceTable, SnapshotsAreThinnedOnlyByTheRulesEachConfigurationSwitchesOn)
{
    using Config = FakeComputer::SnapperConfig;
    // The exact call the snapper fake answers with a config's CSV settings.
    const auto getConfig = [&](const std::string& name) { return "snapper --csvout -c " + name + " get-config --columns key,value"; };
    const std::string list = "snapper --csvout list-configs --columns config";
    struct Case {
        const char* name;
        std::vector<Config> configs;
        std::vector<std::string> ran;
        Outcome outcome;
    };
    // data (no, no) gets its get-config but no cleanup and counts as left alone, while root, home
    // and hourly each ran a cleanup, giving 3 thinned; empty and "No" switch an algorithm off just
    // as "no" does.
    const std::vector<Case> cases = {
        {"each by its own switches",
         {{"root", "yes", "yes"}, {"home", "yes", "no"}, {"data", "no", "no"}, {"hourly", "no", "yes"}},
         {list, getConfig("root"), "snapper -c root cleanup number", "snapper -c root cleanup timeline",
          getConfig("home"), "snapper -c home cleanup number", getConfig("data"), getConfig("hourly"),
          "snapper -c hourly cleanup timeline"},
         Ok{S::perfSnapshotsThinned(3) + " " + S::perfSnapshotsLeftAlone(1)}},
        {"nothing switched on deletes nothing",
         {{"root", "no", "no"}, {"home", "", "No"}},
         {list, getConfig("root"), getConfig("home")},
         Ok{S::perfSnapshotsNothingOn()}},
        {"no configuration at all", {}, {list}, Ok{S::perfSnapshotsNothingOn()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeComputer computer;
        computer.everything();
        // everything() wrote a plain snapper fake; this call overwrites it with one that knows
        // c.configs.
        computer.snapper(c.configs);
        const Outcome outcome = computer.run(QStringLiteral("tmsnapshots"));
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        EXPECT_EQ(computer.ran(), c.ran);
    }

    // A configuration whose settings cannot be read is not cleaned, and the
    // task fails; the others still get their turn.
    FakeComputer computer;
    computer.everything();
    // broken has no get-config answer; root after it still runs its number cleanup, and the task
    // fails with broken's stderr as output.
    computer.snapper({{"broken", "yes", "yes", false}, {"root", "yes", "no"}});
    const Outcome outcome = computer.run(QStringLiteral("tmsnapshots"));
    EXPECT_EQ(outcome, Outcome(Failed{S::perfFailedWithOutput(), QStringLiteral("no config broken\n")}))
        << describe(outcome);
    EXPECT_EQ(computer.ran(), (std::vector<std::string>{list, getConfig("broken"), getConfig("root"),
                                                        "snapper -c root cleanup number"}));
}

// What a task that ended well did, on its card: the snapshots task's own
// words; the others say "Done".
TEST(MaintenanceTable, TheSnapshotsCardSaysWhatWasDone)
{
    FakeComputer computer;
    const MaintenanceTask snapshots = computer.task(QStringLiteral("tmsnapshots"));
    const MaintenanceTask fonts = computer.task(QStringLiteral("fontcache"));
    EXPECT_EQ(Maintenance::doneText(snapshots, "snapshot-tally: thinned=2 left=0\n"), S::perfSnapshotsThinned(2));
    // With several tally lines the last one counts: thinned=1 left=2 wins over the earlier zeros.
    EXPECT_EQ(Maintenance::doneText(snapshots, "noise\nsnapshot-tally: thinned=0 left=0\nsnapshot-tally: thinned=1 left=2\n"),
              S::perfSnapshotsThinned(1) + " " + S::perfSnapshotsLeftAlone(2));
    // Nothing thinned gives the nothing-switched-on text, whatever was left alone.
    EXPECT_EQ(Maintenance::doneText(snapshots, "snapshot-tally: thinned=0 left=4\n"), S::perfSnapshotsNothingOn());
    EXPECT_EQ(Maintenance::doneText(snapshots, "no tally here\n"), QString());
    // A snapshot tally means nothing to the fonts task, so its text stays empty.
    EXPECT_EQ(Maintenance::doneText(fonts, "snapshot-tally: thinned=2 left=0\n"), QString());
}

// The permissions card counts what was given back and what was left as it
// was, the containers' files among it.
TEST(MaintenanceTable, ThePermissionsCardCountsWhatWasLeftAlone)
{
    FakeComputer computer;
    const MaintenanceTask permissions = computer.task(QStringLiteral("permissions"));
    struct Case {
        const char* output;
        QString text;
    };
    // changed=0 gives the all-yours text, with the left-alone count added when left is above zero;
    // a negative count gives no text.
    const std::vector<Case> cases = {
        {"home-tally: changed=3 left=0\n", S::perfPermissionsGivenBack(3)},
        {"home-tally: changed=1 left=40\n", S::perfPermissionsGivenBack(1) + " " + S::perfPermissionsLeftAlone(40)},
        {"home-tally: changed=0 left=0\n", S::perfPermissionsAllYours()},
        {"home-tally: changed=0 left=2\n", S::perfPermissionsAllYours() + " " + S::perfPermissionsLeftAlone(2)},
        {"noise\nhome-tally: changed=9 left=9\nhome-tally: changed=2 left=5\n",
         S::perfPermissionsGivenBack(2) + " " + S::perfPermissionsLeftAlone(5)},
        {"home-tally: changed=-1 left=0\n", QString()},
        {"no tally here\n", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(Maintenance::doneText(permissions, QString::fromLatin1(c.output)), c.text);
    }
    // Each language's text carries the count.
    for (const S::Language language : {S::Language::English, S::Language::Spanish}) {
        EXPECT_TRUE(S::perfPermissionsLeftAlone(language, 40).contains(QLatin1String("40")));
        EXPECT_TRUE(S::perfPermissionsGivenBack(language, 3).contains(QLatin1String("3")));
    }

    // A data folder the shell cannot carry as one word is left out; the
    // usual one is still known to the command.
    EXPECT_EQ(Maintenance::permissionsCommand("/usr/bin/dravelyn-clean", 1000, 1001, fs::path("/home/ana/.local/share")),
              QStringLiteral("/usr/bin/dravelyn-clean --give-back-home 1000 1001 /home/ana/.local/share"));
    EXPECT_EQ(Maintenance::permissionsCommand("/usr/bin/dravelyn-clean", 1000, 1001, fs::path("/home/ana/my data")),
              QStringLiteral("/usr/bin/dravelyn-clean --give-back-home 1000 1001 '/home/ana/my data'"));
    // A relative data folder is dropped altogether, leaving only the uid and gid.
    EXPECT_EQ(Maintenance::permissionsCommand("/usr/bin/dravelyn-clean", 1000, 1001, fs::path("relative")),
              QStringLiteral("/usr/bin/dravelyn-clean --give-back-home 1000 1001"));
}

TEST(MaintenanceTable, HowARunWithTheFakesEnds)
{
    struct Case {
        const char* name;
        const char* id;
        std::function<void(FakeComputer&)> setUp;
        Outcome expected;
    };
    // Failed carries the fixed failure text and the program's own output; a missing program is
    // named in the text; exit 126 from the fake pkexec reads as a dismissed prompt, Cancelled
    // rather than Failed.
    const std::vector<Case> cases = {
        {"a program that fails shows its own output", "fontcache",
         [](FakeComputer& c) { c.program("fc-cache", 1, "fc-cache: cannot write cache\n"); },
         Failed{S::perfFailedWithOutput(), QStringLiteral("fc-cache: cannot write cache\n")}},
        {"a program gone since the table was made", "fontcache",
         [](FakeComputer& c) { fs::remove(c.bin / "fc-cache"); },
         Failed{S::perfProgramMissing(QStringLiteral("fc-cache"))}},
        {"the elevated program gone", "permissions",
         [](FakeComputer& c) { fs::remove(c.host.self); },
         Failed{QString()}},
        {"the password prompt dismissed", "dns",
         [](FakeComputer& c) { c.elevation("exit 126\n"); }, Cancelled{}},
        {"a failing indexer stops the chain", "spotlight",
         [](FakeComputer& c) { c.program("localsearch", 3, "Could not reset\n"); },
         Failed{S::perfFailedWithOutput(), QStringLiteral("Could not reset\n")}},
        {"a desktop database that fails", "launchservices",
         [](FakeComputer& c) {
             fs::create_directories(c.data / "applications");
             c.program("update-desktop-database", 1, "bad entry\n");
         },
         Failed{S::perfFailedWithOutput(), QStringLiteral("bad entry\n")}},
        {"one snapper configuration failing fails the task", "tmsnapshots",
         [](FakeComputer& c) {
             // "$4" is the algorithm in "-c NAME cleanup timeline", so only timeline cleanups
             // fail, printing "timeline failed".
             c.snapper({{"root", "yes", "yes"}, {"home", "yes", "no"}},
                       "[ \"$4\" = timeline ] && { echo 'timeline failed'; exit 1; }\n");
         },
         Failed{S::perfFailedWithOutput(), QStringLiteral("timeline failed\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeComputer computer;
        computer.everything();
        c.setUp(computer);
        Outcome expected = c.expected;
        // The missing program's path depends on this computer's fixture folder, so the expected
        // text is filled in only here.
        if (auto* failed = std::get_if<Failed>(&expected); failed && std::string(c.id) == "permissions")
            failed->text = S::perfProgramMissing(text(computer.host.self));
        const Outcome outcome = computer.run(QString::fromLatin1(c.id));
        EXPECT_EQ(outcome, expected) << describe(outcome);
    }
}

TEST(MaintenanceTable, TheMissingProgramIsSaidInTheInterfacesLanguage)
{
    // Both rows exist and name the program; the language picks one.
    EXPECT_TRUE(S::perfProgramMissing(QStringLiteral("fc-cache")).contains(QLatin1String("fc-cache")));
    // The missing-program text differs from the generic failure text.
    EXPECT_NE(S::perfProgramMissing(QStringLiteral("x")), S::perfFailedGeneric());
}

// ---------------------------------------------------------------- smart scan

TEST(MaintenanceTable, TheSmartScanOffersOnlyTheTasksThisComputerHas)
{
    struct Case {
        const char* name;
        std::function<void(FakeComputer&)> setUp;
        std::vector<std::pair<QString, bool>> optimizations; // id, on
    };
    // Only ram and dns become optimizations, each switched on; the other offered tasks never
    // appear in the smart scan.
    const QString ram = QStringLiteral("ram");
    const QString dns = QStringLiteral("dns");
    const std::vector<Case> cases = {
        {"both, both running", [](FakeComputer& c) { c.everything(); }, {{ram, true}, {dns, true}}},
        {"no DNS cache at all",
         [](FakeComputer& c) {
             c.everything();
             fs::remove(c.bin / "resolvectl");
             fs::remove(c.bin / "nscd");
         },
         {{ram, true}}},
        {"the DNS cache installed, its service stopped",
         [](FakeComputer& c) {
             c.everything();
             c.resolved = false;
             c.systemFolder("/run/systemd/resolve");
             // resolved's folder and a non-listening nscd socket are left, yet neither service
             // answers, so dns is not offered.
             c.socket("/run/nscd/socket", false);
         },
         {{ram, true}}},
        {"no memory purge",
         [](FakeComputer& c) {
             c.everything();
             fs::remove(c.bin / "sync");
         },
         {{dns, true}}},
        {"no pkexec", [](FakeComputer& c) {
             // Both ram and dns need the administrator, so without pkexec the smart scan has
             // nothing.
             c.everything();
             c.noElevation();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeComputer computer;
        c.setUp(computer);
        std::vector<std::pair<QString, bool>> got;
        // Built from the offered tasks only.
        for (const auto& optimization : SmartScanModel::optimizationsFrom(Maintenance::tasks(computer.host)))
            got.emplace_back(optimization.id(), optimization.isOn);
        EXPECT_EQ(got, c.optimizations);
    }
}

// ---------------------------------------------------------------- the bus

// A system bus of the test's own that never answers: one whose backlog is
// full of connections it never takes, or one that takes them and never
// says a word.
struct SilentBus {
    // Used as the parameter's printed form and as the instance's test name.
    const char* name;
    // False fills the listener's backlog first; true leaves connects succeeding with nothing ever
    // replying.
    bool takesConnections;
};

// gtest prints the parameter through this, showing only its name.
void PrintTo(const SilentBus& bus, std::ostream* os)
{
    *os << bus.name;
}

class MaintenanceSilentBus : public ::testing::TestWithParam<SilentBus> {};

// The DNS card's look at the bus never holds the window: the screens are
// built at once from what is known without the bus, the bus is asked on a
// worker thread, and a bus that stays silent keeps the card away.
TEST_P(MaintenanceSilentBus, NeitherScreenWaitsAndTheCardIsNotOffered)
{
    test::FixtureDir busDir;
    const fs::path busPath = busDir / "bus";
    // A listening socket that no code ever accepts on.
    UniqueFd bus(test::bindSocket(busPath, true));
    ASSERT_TRUE(bus.valid()) << std::strerror(errno);
    std::vector<UniqueFd> queued;
    if (!GetParam().takesConnections) {
        // Non-blocking connects queue until the backlog is full and one is refused, after which no
        // further client can get in.
        for (int i = 0; i < 64; ++i) {
            UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path was zeroed by the brace initialiser, so the copied path stays
            // nul-terminated.
            std::memcpy(address.sun_path, busPath.c_str(), busPath.native().size());
            if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                break;
            queued.push_back(std::move(client));
        }
        // Reaching 64 queued clients would mean the backlog never filled and the case would not be
        // testing a refusing bus.
        ASSERT_LT(queued.size(), 64u) << "the backlog never filled";
    }
    // While address lives, the system bus address names the test's socket.
    const test::ScopedEnvironment address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + busPath.string());

    FakeComputer computer;
    computer.program("resolvectl");
    std::atomic<QThread*> askedOn = nullptr;
    // The probe is wrapped to note which thread calls it; the real Maintenance::resolvedAnswers
    // still talks to the silent bus.
    computer.host.resolvedAnswers = [&askedOn] {
        askedOn = QThread::currentThread();
        return Maintenance::resolvedAnswers();
    };
    // Takes a list and a function giving each entry's id, so it serves both the cards and the
    // optimizations.
    const auto hasDns = [](const auto& list, const auto& idOf) {
        return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return idOf(entry) == "dns"; });
    };
    const auto cardId = [](const PerformanceView::Card& card) { return card.id; };
    const auto optimizationId = [](const SmartScanModel::Optimization& optimization) { return optimization.id(); };

    // Both come back well before the probe's second is up.
    const auto start = std::chrono::steady_clock::now();
    PerformanceView view(PerformanceModel::make(), computer.host);
    const std::shared_ptr<SmartScanModel> smart = SmartScanModel::make(SmartScanServices{}, computer.host);
    EXPECT_FALSE(hasDns(smart->optimizations(), optimizationId));
    // Both constructors must return well within the probe's time, showing neither waited on the
    // bus.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // Still finding tasks, so dns cannot be among the cards yet.
    EXPECT_TRUE(view.isFindingTasks());
    EXPECT_FALSE(hasDns(view.cards(), cardId));

    // The answers land through the event loop, the bus asked off the main
    // thread; a silent bus is no answer.
    ASSERT_TRUE(test::waitUntil([&] { return !view.isFindingTasks(); }));
    // Waiting for the pool and then processing events delivers the posted results before the
    // checks.
    shellCommandPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_NE(askedOn.load(), nullptr);
    // The probe ran, and on a thread other than the main one.
    EXPECT_NE(askedOn.load(), QCoreApplication::instance()->thread());
    EXPECT_FALSE(hasDns(view.cards(), cardId));
    EXPECT_FALSE(hasDns(smart->optimizations(), optimizationId));
}

// The last argument names each instance after its SilentBus, so the two appear as NeverAccepts and
// NeverAnswers.
INSTANTIATE_TEST_SUITE_P(Buses, MaintenanceSilentBus,
                         ::testing::Values(SilentBus{"NeverAccepts", false}, SilentBus{"NeverAnswers", true}),
                         [](const ::testing::TestParamInfo<SilentBus>& info) { return std::string(info.param.name); });

// A bus that answers late still brings the card, into its place in the
// table, and the smart scan's optimization with it.
TEST(MaintenanceBus, TheCardComesWhenTheAnswerLands)
{
    FakeComputer computer;
    computer.program("resolvectl");
    computer.program("fc-cache");
    computer.program("sync");
    computer.systemFile("/proc/sys/vm/drop_caches");
    // resolved is true, but its answer arrives from the worker thread, so dns is missing from the
    // first look.
    computer.resolved = true;
    std::mutex lock;
    QString ranCommand;
    // The runner records the command instead of running anything; ranCommand is written and later
    // read under the same lock.
    PerformanceView view(PerformanceModel::make([&](const MaintenanceTask& task, const std::function<bool()>&) {
                             const std::lock_guard<std::mutex> locker(lock);
                             ranCommand = task.command;
                             return Outcome(PerformanceModel::Ok{});
                         }),
                         computer.host);
    const std::shared_ptr<SmartScanModel> smart = SmartScanModel::make(SmartScanServices{}, computer.host);
    const auto ids = [&view] {
        std::vector<QString> got;
        for (const PerformanceView::Card& card : view.cards())
            got.push_back(card.id);
        return got;
    };
    const auto optimizationIds = [&smart] {
        std::vector<QString> got;
        for (const SmartScanModel::Optimization& optimization : smart->optimizations())
            got.push_back(optimization.id());
        return got;
    };
    // Before the answer: ram and fontcache cards, and ram as the only optimization.
    EXPECT_EQ(ids(), (std::vector<QString>{"ram", "fontcache"}));
    EXPECT_EQ(optimizationIds(), (std::vector<QString>{"ram"}));
    ASSERT_TRUE(test::waitUntil([&] { return !view.isFindingTasks(); }));
    shellCommandPool().waitForDone();
    QCoreApplication::processEvents();
    // dns lands between ram and fontcache, its place in the table.
    EXPECT_EQ(ids(), (std::vector<QString>{"ram", "dns", "fontcache"}));
    EXPECT_EQ(optimizationIds(), (std::vector<QString>{"ram", "dns"}));
    // The card runs the task as the table has it now.
    view.cards()[1].run->click();
    EXPECT_EQ(view.model().running(), QStringLiteral("dns"));
    // running() holds the running task's id and goes empty when the run ends.
    ASSERT_TRUE(test::waitUntil([&] { return !view.model().running(); }));
    const std::lock_guard<std::mutex> locker(lock);
    EXPECT_EQ(ranCommand, QStringLiteral("resolvectl flush-caches"));
}

} // namespace
} // namespace dravelyn
