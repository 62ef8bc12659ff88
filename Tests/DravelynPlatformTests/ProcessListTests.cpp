// Reading the user's processes from /proc: the parsers, a made-up /proc tree
// with the states that must not be waited on, and the real tree.

#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/ProcessList.h"

#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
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
