// Reading the user's processes from /proc: the parsers, a made-up /proc tree
// with the states that must not be waited on, and the real tree.

#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/DescriptorLimit.h"
#include "DravelynPlatform/ProcessList.h"
#include "DravelynPlatform/UniqueFd.h"

#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::writeText;

TEST(ProcessList, StatGivesStateAndFlags)
{
    struct Case {
        std::string text;
        std::optional<char> state;
        unsigned long flags;
    };
    const std::vector<Case> cases = {
        {"1234 (bash) S 1 1234 1234 34816 1240 4194560 100 0", 'S', 4194560},
        {"77 (odd) (name) D 1 77 77 0 -1 4 0", 'D', 4},
        {"9 (a b) Z 1 9 9 0 -1 4194308 0", 'Z', 4194308},
        {"12 (x) R 1 2 3", std::nullopt, 0},
        {"no parenthesis at all", std::nullopt, 0},
        {"5 (x) SS 1 2 3 4 5 6", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fields = ProcessList::parseStat(c.text);
        ASSERT_EQ(fields.has_value(), c.state.has_value());
        if (!fields)
            continue;
        EXPECT_EQ(fields->state, *c.state);
        EXPECT_EQ(fields->flags, c.flags);
    }
}

TEST(ProcessList, StatGivesTheParentAndTheStartTime)
{
    struct Case {
        std::string text;
        pid_t parent;
        std::optional<unsigned long long> startTime;
    };
    const std::string times = " 0 0 0 0 10 20 0 0 20 0 3 0 ";
    const std::vector<Case> cases = {
        {"1234 (bash) S 77 1234 1234 34816 1240 4194560" + times + "9876543 2000 300 18446744073709551615",
         77, 9876543ULL},
        {"9 (a ) b) R 1 9 9 0 -1 4" + times + "18446744073709551615 0", 1, 18446744073709551615ULL},
        // The line ends before the start time: the rest is still read.
        {"12 (x) S 5 2 3 4 5 6 0 0", 5, std::nullopt},
        {"12 (x) S 5 2 3 4 5 6" + times + "soon 0", 5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fields = ProcessList::parseStat(c.text);
        ASSERT_TRUE(fields.has_value());
        EXPECT_EQ(fields->parentPid, c.parent);
        EXPECT_EQ(fields->startTime, c.startTime);
    }
    EXPECT_FALSE(ProcessList::parseStat("12 (x) S parent 2 3 4 5 6 0"));
}

TEST(ProcessList, StatusGivesTheFootprint)
{
    struct Case {
        const char* text;
        std::optional<quint64> bytes;
    };
    const std::vector<Case> cases = {
        {"Name:\tx\nVmRSS:\t  900 kB\nRssAnon:\t  600 kB\nRssFile:\t 300 kB\nVmSwap:\t  40 kB\n", 640 * 1024},
        {"RssAnon:\t12 kB\n", 12 * 1024},
        {"VmSwap:\t0 kB\nRssAnon:\t0 kB\n", 0},
        // A kernel thread has neither line.
        {"Name:\tkworker\nVmRSS:\t1 kB\n", std::nullopt},
        {"RssAnon:\tmany kB\nVmSwap:\t3 kB\n", 3 * 1024},
        {"RssAnon:\t12 MB\n", std::nullopt},
        {"RssAnon:\t18446744073709551615 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProcessList::parseFootprint(c.text), c.bytes);
    }
}

TEST(ProcessList, StatusGivesTheRealUserID)
{
    EXPECT_EQ(ProcessList::parseRealUid("Name:\tbash\nUid:\t1000\t0\t0\t0\nGid:\t5\n"), uid_t(1000));
    EXPECT_EQ(ProcessList::parseRealUid("Name:\tbash\nUid: x\n"), std::nullopt);
    EXPECT_EQ(ProcessList::parseRealUid("Name:\tbash\n"), std::nullopt);
}

TEST(ProcessList, EnvironmentValueIsFoundByExactName)
{
    constexpr char raw[] = "A=1\0GIO_LAUNCHED_DESKTOP_FILE_PID=5\0GIO_LAUNCHED_DESKTOP_FILE=/x/y.desktop\0B";
    const std::string block(raw, sizeof raw - 1);
    EXPECT_EQ(ProcessList::environmentValue(block, "GIO_LAUNCHED_DESKTOP_FILE"), "/x/y.desktop");
    EXPECT_EQ(ProcessList::environmentValue(block, "A"), "1");
    EXPECT_EQ(ProcessList::environmentValue(block, "B"), std::nullopt);
    EXPECT_EQ(ProcessList::environmentValue(block, "GIO"), std::nullopt);
}

TEST(ProcessList, ScopeNamesGiveTheApplicationID)
{
    struct Case {
        const char* cgroup;
        std::optional<QString> id;
    };
    const std::vector<Case> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4711.scope\n",
         QStringLiteral("org.gnome.Terminal")},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole-123.scope\n",
         QStringLiteral("org.kde.konsole")},
        // An id's own dashes are escaped.
        {"0::/app.slice/app-flatpak-com.example.My\\x2dApp-99.scope\n", QStringLiteral("com.example.My-App")},
        {"12:pids:/user.slice\n0::/app.slice/app-gnome-firefox-1.scope/child\n", QStringLiteral("firefox")},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/app.slice/app-nothing.scope\n", std::nullopt},
        {"0::/app.slice/app-gnome-org.gnome.Nautilus@1.service\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(ProcessList::scopeAppID(c.cgroup), c.id);
    }
}

// A made-up /proc tree with one process per case.
class FakeProcTest : public ::testing::Test {
protected:
    void addProcess(int pid, uid_t uid, const std::string& stateAndFlags, const std::string& executable,
                    const std::string& environment, const std::string& cgroup = "0::/user.slice\n")
    {
        const fs::path folder = root() / std::to_string(pid);
        fs::create_directories(folder);
        writeText(folder / "status",
                  "Name:\tx\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\nRssAnon:\t" + std::to_string(pid) + " kB\n");
        writeText(folder / "stat", std::to_string(pid) + " (x) " + stateAndFlags + "\n");
        writeText(folder / "environ", environment);
        writeText(folder / "cgroup", cgroup);
        if (!executable.empty())
            fs::create_symlink(executable, folder / "exe");
    }
    fs::path root() const { return fixture / "proc"; }

    test::FixtureDir fixture;
};

TEST_F(FakeProcTest, OnlyTheUsersLiveProcessesAndNoMemoryReadsOfWaitingOnes)
{
    const uid_t me = ::getuid();
    constexpr char raw[] = "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/Org.Example.Viewer.desktop\0"
                           "GIO_LAUNCHED_DESKTOP_FILE_PID=100\0";
    const std::string launched(raw, sizeof raw - 1);
    addProcess(100, me, "S 1 1 1 0 -1 4194304", "/opt/Tool.app/Contents/MacOS/tool (deleted)", launched,
               "0::/app.slice/app-gnome-org.example.Tool-1.scope\n");
    addProcess(101, me + 1, "S 1 1 1 0 -1 0", "/usr/bin/theirs", launched);
    addProcess(102, me, "Z 1 1 1 0 -1 0", "/usr/bin/zombie", launched);
    addProcess(103, me, "D 1 1 1 0 -1 0", "/usr/bin/waiting", launched);
    addProcess(104, me, "R 1 1 1 0 -1 4", "/usr/bin/exiting", launched);
    addProcess(105, me, "S 1 1 1 0 -1 0", "", "");
    fs::create_directories(root() / "self");
    fs::create_directories(root() / "sys");

    std::vector<ProcessInfo> processes = ProcessList::processesOfUser(me, root());
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(processes.size(), 4u);

    EXPECT_EQ(processes[0].pid, 100);
    EXPECT_EQ(processes[0].executable, "/opt/Tool.app/Contents/MacOS/tool");
    EXPECT_EQ(processes[0].launchedDesktopFile, fs::path("/usr/share/applications/Org.Example.Viewer.desktop"));
    EXPECT_EQ(processes[0].launchedDesktopFilePid, 100);
    EXPECT_EQ(processes[0].scopeAppID, QStringLiteral("org.example.Tool"));
    EXPECT_EQ(processes[0].parentPid, 1);
    EXPECT_EQ(processes[0].footprint, quint64(100 * 1024));

    // Uninterruptible sleep and exiting: the program is known, the memory is
    // not read.
    EXPECT_EQ(processes[1].pid, 103);
    EXPECT_EQ(processes[1].state, 'D');
    EXPECT_EQ(processes[1].executable, "/usr/bin/waiting");
    EXPECT_FALSE(processes[1].launchedDesktopFile);
    EXPECT_FALSE(processes[1].launchedDesktopFilePid);
    EXPECT_EQ(processes[1].footprint, quint64(103 * 1024));
    EXPECT_EQ(processes[2].pid, 104);
    EXPECT_EQ(processes[2].executable, "/usr/bin/exiting");
    EXPECT_FALSE(processes[2].launchedDesktopFile);

    EXPECT_EQ(processes[3].pid, 105);
    EXPECT_TRUE(processes[3].executable.empty());
}

TEST(ProcessList, MapsAndLinksNameTheFilesInUse)
{
    const std::string maps =
        "55d0c0a00000-55d0c0a02000 r--p 00000000 fd:01 1835087                    /usr/bin/sleep\n"
        "55d0c1c2e000-55d0c1c4f000 rw-p 00000000 00:00 0                          [heap]\n"
        "7f3b6c800000-7f3b6c826000 r--p 00000000 fd:01 1835471   /h/.cache/font config/a\\012b.cache (deleted)\n"
        "7f3b6cb00000-7f3b6cb01000 r--p 00000000 00:00 0\n"
        "7ffd5b3f6000-7ffd5b3fa000 r--p 00000000 00:00 0                          [vvar]\n"
        "short line /not/a/mapping\n"
        "7f3b6cc00000-7f3b6cc01000 r--p 00000000 fd:01 12 /h/last";
    EXPECT_EQ(ProcessList::mappedFiles(maps),
              (std::vector<fs::path>{"/usr/bin/sleep", "/h/.cache/font config/a\nb.cache", "/h/last"}));
    EXPECT_TRUE(ProcessList::mappedFiles("").empty());

    const std::vector<std::pair<std::string, std::optional<fs::path>>> links = {
        {"/h/.cache/mozilla/cache2/entries/0A (deleted)", fs::path("/h/.cache/mozilla/cache2/entries/0A")},
        {"/h/work dir", fs::path("/h/work dir")},
        {"socket:[123456]", std::nullopt},
        {"pipe:[42]", std::nullopt},
        {"anon_inode:[eventfd]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [target, path] : links)
        EXPECT_EQ(ProcessList::linkedPath(target), path) << target;
}

// Open files, working folders, programs and mappings of the user's
// processes, except the one left out; the mappings of a process that may
// make a reader wait are not read.
TEST_F(FakeProcTest, PathsInUseOfTheUsersProcesses)
{
    const uid_t me = ::getuid();
    const auto uses = [&](int pid, uid_t uid, const std::string& state, const std::string& cwd,
                          const std::vector<std::string>& open, const std::string& mapped) {
        addProcess(pid, uid, state, "/usr/bin/x", "");
        const fs::path folder = root() / std::to_string(pid);
        fs::create_symlink(cwd, folder / "cwd");
        fs::create_directories(folder / "fd");
        for (std::size_t i = 0; i < open.size(); ++i)
            fs::create_symlink(open[i], folder / "fd" / std::to_string(i));
        writeText(folder / "maps", "7f3b6cb00000-7f3b6cb01000 r--p 00000000 fd:01 12 " + mapped + "\n");
    };
    uses(200, me, "S 1 1 1 0 -1 0", "/h/work/", {"/h/.cache/a/file", "socket:[1]", "/h/.cache/b (deleted)"},
         "/h/.cache/c/lib.so");
    uses(201, me + 1, "S 1 1 1 0 -1 0", "/theirs/cwd", {"/theirs/file"}, "/theirs/lib.so");
    uses(202, me, "D 1 1 1 0 -1 0", "/h/waiting", {"/h/.cache/a/file"}, "/h/not-read.so");
    uses(203, me, "S 1 1 1 0 -1 0", "/h/self", {"/h/self-file"}, "/h/self.so");
    uses(204, me, "Z 1 1 1 0 -1 0", "/h/zombie", {}, "/h/zombie.so");

    EXPECT_EQ(ProcessList::pathsInUse(me, 203, root()),
              (std::vector<std::string>{"/h/.cache/a/file", "/h/.cache/b", "/h/.cache/c/lib.so", "/h/waiting",
                                        "/h/work", "/usr/bin/x"}));
    // Another user's process, a zombie and one without a program or open
    // files are no gap.
    EXPECT_TRUE(ProcessList::filesInUse(me, 203, root()).complete);
    EXPECT_TRUE(ProcessList::listProcessesOfUser(me, root()).complete);

    // A process of the user whose open files cannot be listed (its fd table
    // is no folder here) is: what it holds is unknown.
    uses(205, me, "S 1 1 1 0 -1 0", "/h/odd", {}, "/h/odd.so");
    fs::remove(root() / "205" / "fd");
    writeText(root() / "205" / "fd", "");
    const ProcessList::FilesInUse files = ProcessList::filesInUse(me, 203, root());
    EXPECT_FALSE(files.complete);
    EXPECT_TRUE(std::binary_search(files.all.begin(), files.all.end(), std::string("/h/odd")));
    EXPECT_TRUE(ProcessList::listProcessesOfUser(me, root()).complete);
    // So is one whose status cannot be read: it may be the user's.
    fs::remove(root() / "201" / "status");
    fs::create_directories(root() / "201" / "status");
    EXPECT_FALSE(ProcessList::listProcessesOfUser(me, root()).complete);
}

// A process whose memory cannot be read in time keeps what the kernel gives
// without asking it (its program, its scope, its open files); the others
// are read in full, and the listing returns.
TEST_F(FakeProcTest, AProcessStuckInItsMemoryDoesNotHoldUpTheListing)
{
    const uid_t me = ::getuid();
    constexpr char raw[] = "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Fine.desktop\0";
    const std::string launched(raw, sizeof raw - 1);
    const auto add = [&](int pid, const std::string& environment, const std::string& mapped) {
        addProcess(pid, me, "S 1 1 1 0 -1 0", "/usr/bin/p" + std::to_string(pid), environment,
                   "0::/app.slice/app-gnome-org.example.P" + std::to_string(pid) + "-1.scope\n");
        const fs::path folder = root() / std::to_string(pid);
        fs::create_directories(folder / "fd");
        fs::create_symlink("/h/open-" + std::to_string(pid), folder / "fd" / "3");
        writeText(folder / "maps", "7f3b6cb00000-7f3b6cb01000 r--p 00000000 fd:01 12 " + mapped + "\n");
    };
    add(300, launched, "/h/lib300.so");
    add(301, launched + "X=hang", "/h/lib301.so");
    add(302, launched, "/h/lib302-hang.so");

    const test::HangingProcessReads hanging;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        std::vector<ProcessInfo> processes
            = ProcessList::processesOfUser(me, root(), hanging.within(ProcessList::memoryReadBudget));
        std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        ASSERT_EQ(processes.size(), 3u);
        EXPECT_EQ(processes[0].launchedDesktopFile, fs::path("/usr/share/applications/org.example.Fine.desktop"));
        EXPECT_FALSE(processes[1].launchedDesktopFile);
        EXPECT_EQ(processes[1].executable, "/usr/bin/p301");
        EXPECT_EQ(processes[1].scopeAppID, QStringLiteral("org.example.P301"));
        // Its mappings hang from the first listing of files on, and from
        // then its memory is not asked for.
        if (attempt == 0)
            EXPECT_EQ(processes[2].launchedDesktopFile, fs::path("/usr/share/applications/org.example.Fine.desktop"));
        else
            EXPECT_FALSE(processes[2].launchedDesktopFile);

        const ProcessList::FilesInUse files
            = ProcessList::filesInUse(me, 0, root(), hanging.within(ProcessList::memoryReadBudget));
        EXPECT_EQ(files.all, (std::vector<std::string>{"/h/lib300.so", "/h/open-300", "/h/open-301", "/h/open-302",
                                                       "/usr/bin/p300", "/usr/bin/p301", "/usr/bin/p302"}));
        EXPECT_EQ(files.runOrMapped,
                  (std::vector<std::string>{"/h/lib300.so", "/usr/bin/p300", "/usr/bin/p301", "/usr/bin/p302"}));
        // A read that hangs holds one thread: the same process is not asked
        // again while it does.
        EXPECT_EQ(hanging.hung(), 2);
    }
}

// Work past its deadline is abandoned, work not started is dropped, and the
// pool still does new work.
TEST(AbandonableWork, GivesWhatWasDoneByTheDeadline)
{
    const test::HangingProcessReads hanging;
    std::vector<AbandonableWork::Piece> pieces;
    pieces.push_back({"quick", [] { return std::optional<std::string>("done"); }});
    pieces.push_back({"hangs", [&hanging] { return hanging.hang("late"); }});
    pieces.push_back({"none", [] { return std::optional<std::string>(); }});
    pieces.push_back({"throws", []() -> std::optional<std::string> { throw std::runtime_error("no"); }});
    const auto results
        = AbandonableWork::run(pieces, AbandonableWork::Clock::now() + ProcessList::memoryReadBudget);
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{"done", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(AbandonableWork::heldThreads(), 1u);

    // Asked again: the hung source is given up at once, the rest is done.
    const auto again = AbandonableWork::run(pieces, AbandonableWork::Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(again[0], "done");
    EXPECT_EQ(again[1], std::nullopt);
    EXPECT_EQ(hanging.hung(), 1);
    EXPECT_TRUE(AbandonableWork::run({}, AbandonableWork::Clock::now()).empty());
}

// Each piece is handed on as it finishes, while a slower one still runs; the
// typed form gives each work's own value.
TEST(AbandonableWork, HandsEachPieceOnAsItFinishes)
{
    const test::HangingProcessReads hanging;
    std::vector<AbandonableWork::Piece> pieces;
    pieces.push_back({"hangs", [&hanging] { return hanging.hang("late"); }});
    pieces.push_back({"quick", [] { return std::optional<std::string>("done"); }});
    pieces.push_back({"none", [] { return std::optional<std::string>(); }});
    std::vector<std::pair<std::size_t, std::optional<std::string>>> landed;
    const auto results = AbandonableWork::run(pieces, AbandonableWork::Clock::now() + std::chrono::milliseconds(500),
                                              [&](std::size_t index, const std::optional<std::string>& result) {
                                                  landed.emplace_back(index, result);
                                              });
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, (std::vector<std::pair<std::size_t, std::optional<std::string>>>{{1, "done"}, {2, std::nullopt}}));
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{std::nullopt, "done", std::nullopt}));

    std::vector<std::function<std::vector<int>()>> works;
    works.emplace_back([] { return std::vector<int>{1, 2}; });
    works.emplace_back([&hanging] { return hanging.hang("x") ? std::vector<int>{3} : std::vector<int>{}; });
    const auto typed = AbandonableWork::runEach({"list", "hangs again"}, std::move(works),
                                                AbandonableWork::Clock::now() + std::chrono::milliseconds(300));
    EXPECT_EQ(typed, (std::vector<std::optional<std::vector<int>>>{std::vector<int>{1, 2}, std::nullopt}));
}

// A real process stuck in its own memory on a hung FUSE file, with its main
// thread asleep: reading its environment would wait for ever. The listing
// and the files in use still come back, with what the kernel gives without
// asking its memory.
TEST(ProcessList, AProcessStuckOnAHungFileSystemDoesNotHoldUpTheListing)
{
    QProcess stuck;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                       QStringLiteral("/usr/share/applications/org.example.Stuck.desktop"));
    stuck.setProcessEnvironment(environment);
    stuck.setProgram(QStringLiteral(DRAVELYN_HUNG_MEMORY_PROCESS));
    stuck.start();
    ASSERT_TRUE(stuck.waitForStarted());
    const auto end = [&] {
        stuck.kill();
        stuck.waitForFinished();
    };
    QByteArray said;
    while (!said.contains('\n') && stuck.waitForReadyRead(60000))
        said += stuck.readAllStandardOutput();
    if (!said.startsWith("stuck")) {
        end();
        GTEST_SKIP() << "no process stuck on a hung file system here: " << said.trimmed().toStdString();
    }
    const pid_t pid = pid_t(stuck.processId());
    // Its second thread waits to change its mappings, behind the hung read.
    const auto waitingThreads = [&] {
        int waiting = 0;
        for (const fs::directory_entry& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
            const std::string stat = test::readBytes(task.path() / "stat");
            const std::optional<ProcessList::StatFields> fields = ProcessList::parseStat(stat);
            waiting += fields && fields->state == 'D';
        }
        return waiting;
    };
    ASSERT_TRUE(test::waitUntil([&] { return waitingThreads() >= 1; }));

    const std::vector<ProcessInfo> processes = ProcessList::processesOfUser(::getuid());
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [&](const ProcessInfo& process) { return process.pid == pid; });
    ASSERT_NE(found, processes.end());
    EXPECT_EQ(found->state, 'S');
    EXPECT_EQ(found->executable, fs::canonical(DRAVELYN_HUNG_MEMORY_PROCESS));
    const bool memoryWasRead = found->launchedDesktopFile.has_value();
    const ProcessList::FilesInUse files = ProcessList::filesInUse(::getuid(), ::getpid());
    EXPECT_TRUE(std::binary_search(files.runOrMapped.begin(), files.runOrMapped.end(),
                                   fs::canonical(DRAVELYN_HUNG_MEMORY_PROCESS).native()));

    end();
    EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
    if (memoryWasRead)
        GTEST_SKIP() << "this kernel read the stuck process's memory without waiting";
}

// The stuck helper dies with the process that started it, however that one
// ends: a test killed by its time limit leaves no process behind holding its
// memory lock, on which every reader of its command line would wait.
TEST(ProcessList, TheStuckHelperDiesWithItsParent)
{
    // A shell starts the helper, says its number and becomes a sleep: the
    // parent the test kills.
    QProcess parent;
    parent.setProcessChannelMode(QProcess::MergedChannels);
    parent.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("\"$0\" & echo $!; exec sleep 600"),
                  QStringLiteral(DRAVELYN_HUNG_MEMORY_PROCESS)});
    ASSERT_TRUE(parent.waitForStarted());
    QByteArray said;
    while (said.count('\n') < 2 && parent.waitForReadyRead(60000))
        said += parent.readAll();
    const QList<QByteArray> lines = said.split('\n');
    bool isNumber = false;
    const pid_t helper = pid_t(lines.value(0).trimmed().toInt(&isNumber));
    const auto endParent = [&] {
        parent.kill();
        parent.waitForFinished();
    };
    if (!isNumber || !lines.value(1).startsWith("stuck")) {
        endParent();
        if (isNumber && helper > 0)
            ::kill(helper, SIGKILL);
        GTEST_SKIP() << "no process stuck on a hung file system here: " << said.trimmed().toStdString();
    }
    const fs::path stat = fs::path("/proc") / std::to_string(helper) / "stat";
    // Gone, or a zombie waiting for whoever took it over to reap it.
    const auto ended = [&] {
        const std::string text = test::readBytes(stat);
        const std::optional<ProcessList::StatFields> fields = ProcessList::parseStat(text);
        return text.empty() || (fields && (fields->state == 'Z' || fields->state == 'X'));
    };
    EXPECT_FALSE(ended());
    endParent();
    const bool helperEnded = test::waitUntil(ended);
    if (!helperEnded)
        ::kill(helper, SIGKILL);
    EXPECT_TRUE(helperEnded);
}

TEST(ProcessList, TheRealTreeListsThisProcess)
{
    const std::vector<ProcessInfo> processes = ProcessList::processesOfUser(::getuid());
    const auto self = std::find_if(processes.begin(), processes.end(),
                                   [](const ProcessInfo& process) { return process.pid == ::getpid(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->executable, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(self->realUid, ::getuid());
    EXPECT_EQ(self->parentPid, ::getppid());
    EXPECT_TRUE(self->startTime.has_value());
    ASSERT_TRUE(self->footprint.has_value());
    EXPECT_GT(*self->footprint, 0u);
    // Nobody else's processes.
    for (const ProcessInfo& process : processes)
        EXPECT_EQ(process.realUid, ::getuid());
}

TEST(ProcessList, AMissingTreeGivesNothing)
{
    test::FixtureDir fixture;
    EXPECT_TRUE(ProcessList::processesOfUser(::getuid(), fixture / "no-proc").empty());
    EXPECT_FALSE(ProcessList::listProcessesOfUser(::getuid(), fixture / "no-proc").complete);
    EXPECT_FALSE(ProcessList::filesInUse(::getuid(), 0, fixture / "no-proc").complete);
}

// This process's soft limit on open files, set for the life of the object.
class ScopedFileLimit {
public:
    explicit ScopedFileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool set() const { return m_set; }

private:
    rlimit m_saved {};
    bool m_set = false;
};

// Processes of this user that wait on a pipe and end when it closes, at the
// latest with this process: a shell's background children (forks of a small
// program start quickly), the last of which also holds a file open.
class WaitingProcesses {
public:
    WaitingProcesses(int count, const fs::path& heldByTheLast)
    {
        int wait[2];
        int said[2];
        if (::pipe2(wait, O_CLOEXEC) != 0 || ::pipe2(said, O_CLOEXEC) != 0)
            return;
        m_end = UniqueFd(wait[1]);
        const UniqueFd waitEnd(wait[0]);
        const UniqueFd saidEnd(said[1]);
        m_said = UniqueFd(said[0]);
        // The file is opened in the shell before the last fork, so that the
        // child has it from its first moment.
        const std::string script = "i=1; while [ $i -lt " + std::to_string(count) +
                                   " ]; do read x <&3 & i=$((i + 1)); done; "
                                   "exec 4<\"$1\"; read x <&3 & exec 4<&-; echo ready; wait";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, waitEnd.get(), 3);
        posix_spawn_file_actions_adddup2(&actions, saidEnd.get(), 1);
        char sh[] = "sh";
        char c[] = "-c";
        std::string scriptWord = script;
        std::string file = heldByTheLast.string();
        char* argv[] = {sh, c, scriptWord.data(), sh, file.data(), nullptr};
        const int error = ::posix_spawn(&m_shell, "/bin/sh", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            m_shell = 0;
    }
    ~WaitingProcesses()
    {
        m_end = UniqueFd();
        if (m_shell > 0)
            ::waitpid(m_shell, nullptr, 0);
    }
    // Waits until every one is there.
    bool ready()
    {
        std::string line;
        char c;
        while (m_shell > 0 && ::read(m_said.get(), &c, 1) == 1 && c != '\n')
            line += c;
        return line == "ready";
    }
    // The shell's children.
    std::vector<pid_t> children() const
    {
        std::vector<pid_t> pids;
        for (const ProcessInfo& process : ProcessList::processesOfUser(::getuid()))
            if (process.parentPid == m_shell)
                pids.push_back(process.pid);
        return pids;
    }

private:
    pid_t m_shell = 0;
    UniqueFd m_end;
    UniqueFd m_said;
};

// A session of more processes than a program's usual 1,024 descriptors: each
// is listed and read, a file the last one holds open is seen in use, and no
// other thread of the program runs out of descriptors meanwhile.
TEST(ProcessList, MoreProcessesThanDescriptorsAreAllRead)
{
    constexpr int count = 1500;
    test::FixtureDir fixture;
    const fs::path cache = fixture / "cache" / "held-by-the-last";
    test::writeText(cache, "x");
    WaitingProcesses waiting(count, cache);
    ASSERT_TRUE(waiting.ready());
    const std::vector<pid_t> children = waiting.children();
    ASSERT_EQ(children.size(), std::size_t(count));

    const ScopedFileLimit limit(1024);
    ASSERT_TRUE(limit.set());
    std::atomic<bool> stop = false;
    std::atomic<int> refused = 0;
    std::thread other([&] {
        while (!stop) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            else if (errno == EMFILE)
                ++refused;
        }
    });
    const ProcessList::UserProcesses listed = ProcessList::listProcessesOfUser(::getuid());
    const ProcessList::FilesInUse files = ProcessList::filesInUse(::getuid(), ::getpid());
    stop = true;
    other.join();

    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(listed.complete);
    EXPECT_TRUE(files.complete);
    std::vector<pid_t> seen;
    for (const ProcessInfo& process : listed.processes)
        seen.push_back(process.pid);
    std::sort(seen.begin(), seen.end());
    std::size_t missing = 0;
    for (const pid_t pid : children)
        missing += !std::binary_search(seen.begin(), seen.end(), pid);
    EXPECT_EQ(missing, 0u);
    EXPECT_TRUE(std::binary_search(files.all.begin(), files.all.end(), fs::canonical(cache).native()));
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    const ScopedFileLimit lowered(512);
    ASSERT_TRUE(lowered.set());
    EXPECT_TRUE(DescriptorLimit::raiseToHardLimit());
    rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    EXPECT_EQ(files.rlim_cur, files.rlim_max);
}

// With no descriptor to spare, processes cannot be read, and the results
// say so rather than pass for the whole truth.
TEST(ProcessList, AProcessThatCouldNotBeReadMakesTheResultIncomplete)
{
    // Reads abandoned by earlier tests may still close descriptors.
    ASSERT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
    std::size_t open = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
        ++open;
    const ScopedFileLimit limit(open + 16);
    ASSERT_TRUE(limit.set());
    // Every descriptor taken but one: the tree can be listed, and its
    // process folders not opened.
    std::vector<UniqueFd> taken;
    for (;;) {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            break;
        taken.push_back(std::move(fd));
    }
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(taken.empty());
    taken.pop_back();
    const ProcessList::UserProcesses listed = ProcessList::listProcessesOfUser(::getuid());
    const ProcessList::FilesInUse files = ProcessList::filesInUse(::getuid(), 0);
    taken.clear();
    EXPECT_FALSE(listed.complete);
    EXPECT_FALSE(files.complete);
}

// A real child process, ended and reaped at the end of the test.
class ChildProcess {
public:
    ChildProcess()
    {
        char sleep[] = "sleep";
        char duration[] = "300";
        char* argv[] = {sleep, duration, nullptr};
        if (::posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = 0;
    }
    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
    }
    pid_t pid() const { return m_pid; }
    // Waits for the child's end; the signal that ended it, or 0.
    int reap()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return 0;
        m_pid = 0;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    // The child as the list gives it.
    std::optional<ProcessInfo> listed() const
    {
        for (ProcessInfo& process : ProcessList::processesOfUser(::getuid()))
            if (process.pid == m_pid)
                return process;
        return std::nullopt;
    }

private:
    pid_t m_pid = 0;
};

TEST(ProcessHandle, AsksTheListedProcessToQuit)
{
    ChildProcess child;
    ASSERT_GT(child.pid(), 0);
    const std::optional<ProcessInfo> listed = child.listed();
    ASSERT_TRUE(listed.has_value());
    const std::shared_ptr<ProcessHandle> handle = ProcessHandle::open(*listed);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->pid(), child.pid());
    EXPECT_TRUE(handle->isRunning());

    EXPECT_TRUE(handle->terminate());
    EXPECT_EQ(child.reap(), SIGTERM);
    // Gone: the handle reaches nothing, whatever process gets the number.
    EXPECT_FALSE(handle->isRunning());
    EXPECT_FALSE(handle->terminate());
}

TEST(ProcessHandle, IsNotTakenForAnotherProcessUnderTheSameNumber)
{
    ChildProcess child;
    ASSERT_GT(child.pid(), 0);
    std::optional<ProcessInfo> listed = child.listed();
    ASSERT_TRUE(listed.has_value() && listed->startTime.has_value());

    // The number now names a process that started at another time.
    ProcessInfo other = *listed;
    other.startTime = *listed->startTime + 1;
    EXPECT_EQ(ProcessHandle::open(other), nullptr);
    ProcessInfo unknownStart = *listed;
    unknownStart.startTime.reset();
    EXPECT_EQ(ProcessHandle::open(unknownStart), nullptr);

    // A listed process that ended before its handle was taken.
    ::kill(child.pid(), SIGKILL);
    child.reap();
    EXPECT_EQ(ProcessHandle::open(*listed), nullptr);
}

} // namespace
} // namespace dravelyn
