#pragma once
// The running processes of one user, read from the kernel's /proc tree:
// what each runs, the desktop entry it was launched from, the application
// scope it runs in and the memory it holds; the files and folders they use;
// and a handle through which one listed process, and never a later one that
// reuses its number, is asked to quit.
//
// Every read is bounded and non-blocking in the sense that matters here: a
// process's memory (its environment) is read only while the process is
// neither exiting nor in uninterruptible sleep, because the kernel makes such
// a read wait for the process; zombies and dead processes are left out. The
// same holds for the list of files a process maps.
// Never fails: a process that vanishes or cannot be read is skipped or keeps
// what could be read. Safe from any thread; keeps no state.

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace dravelyn {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t realUid = 0;
    // The kernel's one-letter state (R, S, D, T, …).
    char state = '?';
    // When the process started, in clock ticks after boot: with the pid, it
    // names this process and no other.
    std::optional<unsigned long long> startTime;
    // The memory only this process holds: its anonymous resident pages and
    // what it has in swap (RssAnon + VmSwap), in bytes. Absent when the
    // kernel gives neither (a kernel thread).
    std::optional<quint64> footprint;
    // Where the program was loaded from (the target of /proc/PID/exe, without
    // the kernel's " (deleted)" mark); empty when it cannot be read.
    std::filesystem::path executable;
    // GIO_LAUNCHED_DESKTOP_FILE of its environment, when set and readable.
    std::optional<std::filesystem::path> launchedDesktopFile;
    // GIO_LAUNCHED_DESKTOP_FILE_PID: the process the launcher started. The
    // two are inherited, so only that process is the launched one itself.
    std::optional<pid_t> launchedDesktopFilePid;
    // The application id of the app-…-<id>-….scope unit it runs in.
    std::optional<QString> scopeAppID;
};

namespace ProcessList {

// "/proc".
std::filesystem::path defaultRoot();

// Every process whose real user id is `uid`, read from the /proc tree at
// `root`, in the order the tree lists them.
std::vector<ProcessInfo> processesOfUser(uid_t uid, const std::filesystem::path& root = defaultRoot());

// What the processes of user `uid` other than `exceptPid` use now: the files
// and folders they hold open, their working folders and the files they map,
// as absolute paths without the kernel's " (deleted)" mark, standardized,
// sorted byte-wise and each once. Each process's open files, its table of
// mappings and the whole list are bounded; a process that cannot be read
// (another user's, or one that forbids it) adds what could be read.
std::vector<std::string> pathsInUse(uid_t uid, pid_t exceptPid, const std::filesystem::path& root = defaultRoot());

// The parts of the readers, for tests.

// The path a /proc link names (…/fd/N, …/cwd): absolute, " (deleted)"
// dropped; none for sockets, pipes and other objects that are no file.
std::optional<std::filesystem::path> linkedPath(std::string_view target);

// The files mapped, in the text of /proc/PID/maps: each line's path (which
// may hold blanks; a newline in it is written \012), in the order given,
// repeats included; pseudo-mappings such as [heap] are left out.
std::vector<std::filesystem::path> mappedFiles(std::string_view text);

struct StatFields {
    char state = '?';
    pid_t parentPid = 0;
    unsigned long flags = 0;
    std::optional<unsigned long long> startTime; // absent when the line ends early
};
// State, parent, flags and start time from the text of /proc/PID/stat (the
// command name may hold blanks and parentheses).
std::optional<StatFields> parseStat(std::string_view text);

// RssAnon + VmSwap from the text of /proc/PID/status, in bytes; absent when
// neither line is there.
std::optional<quint64> parseFootprint(std::string_view text);

// The real user id from the "Uid:" line of /proc/PID/status.
std::optional<uid_t> parseRealUid(std::string_view text);

// The value of NAME in a NUL-separated NAME=VALUE block (/proc/PID/environ).
std::optional<std::string> environmentValue(std::string_view block, std::string_view name);

// The application id of the deepest app-[LAUNCHER-]ID-RANDOM.scope unit in
// the text of /proc/PID/cgroup, with systemd's \xNN escapes undone.
std::optional<QString> scopeAppID(std::string_view text);

} // namespace ProcessList

// A process as it was listed, held through a pidfd. The descriptor is opened
// while the listing is fresh and checked against the listed start time, so
// it names that very process: once the process is gone the handle reaches
// nothing, even when the kernel has given its number to another process.
// Safe from any thread.
class ProcessHandle {
public:
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // A handle on the listed process; none when the process has ended or its
    // number now names another process (the start time differs), or the
    // kernel offers no pidfd. `root` is where /proc is.
    static std::shared_ptr<ProcessHandle> open(const ProcessInfo& process,
                                               const std::filesystem::path& root = ProcessList::defaultRoot());

    pid_t pid() const { return m_pid; }

    // Whether the process still runs (or is a zombie not yet reaped).
    bool isRunning() const;

    // Asks the process to end (SIGTERM), as a desktop asks an application
    // to quit; it may clean up, ask its user, or decline. False when the
    // process has already ended or the signal could not be sent.
    bool terminate() const;

private:
    ProcessHandle(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {}

    pid_t m_pid;
    int m_fd;
};

} // namespace dravelyn
