#pragma once
// The running processes of one user, read from the kernel's /proc tree:
// what each runs, the desktop entry it was launched from, the application
// scope it runs in and the memory it holds; the files and folders they use;
// and a handle through which one listed process, and never a later one that
// reuses its number, is asked to quit.
//
// Every read is bounded. What a process runs, its state, its scope and its
// open files are read on the calling thread: the kernel answers them without
// waiting on the process. Its memory (its environment) and the list of files
// it maps are another matter: the kernel reads them under the process's
// memory lock, which a thread of it paging in from a hung file system can
// hold for ever, whatever state its main thread shows. Those reads run where
// a deadline can abandon them (AbandonableWork, see MemoryReads); one not
// done by the deadline leaves its part absent, and the rest is read as usual.
// A process that is exiting or in uninterruptible sleep is not asked at all;
// zombies and dead processes are left out.
//
// A user may run more processes than this program may hold descriptors:
// one process folder is open at a time during a listing, and a memory read
// opens its process's folder again only while it runs (checking the start
// time, so that a number given to another process meanwhile reads nothing).
// Never fails: a process that vanishes or refuses to be read is skipped or
// keeps what could be read; one that could not be read for another reason
// (no descriptor or memory left, a bound reached) makes the result say it is
// not complete. Safe from any thread; keeps no state of its own (the pool of
// AbandonableWork remembers the reads that still hang).

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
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

// How long the reads of the processes' memory of one listing may take in
// all, unless the caller says otherwise.
inline constexpr std::chrono::milliseconds memoryReadBudget{2000};

// How the reads that may wait on a process (its environ and maps) are done,
// and until when.
struct MemoryReads {
    // Reads the entry `name` of the open process folder, up to `maxBytes`;
    // may block. Runs on a thread of AbandonableWork.
    using Reader = std::function<std::optional<std::string>(int processFolder, const std::string& name,
                                                            std::size_t maxBytes)>;

    // Reads not done by then are abandoned.
    std::chrono::steady_clock::time_point deadline;
    // readSmallFileAt when empty.
    Reader read;

    // The plain reader, with a deadline `budget` from now.
    static MemoryReads within(std::chrono::milliseconds budget = memoryReadBudget);
};

// The processes of one user, and whether every one could be read.
struct UserProcesses {
    std::vector<ProcessInfo> processes;
    // False when the tree could not be listed, or some process (which may be
    // the user's) could not be read but had not ended or refused it.
    bool complete = true;
};

// Every process whose real user id is `uid`, read from the /proc tree at
// `root`, in the order the tree lists them.
UserProcesses listProcessesOfUser(uid_t uid, const std::filesystem::path& root = defaultRoot(),
                                  const MemoryReads& reads = MemoryReads::within());

// listProcessesOfUser(…).processes.
std::vector<ProcessInfo> processesOfUser(uid_t uid, const std::filesystem::path& root = defaultRoot(),
                                         const MemoryReads& reads = MemoryReads::within());

// What the processes of one user use.
struct FilesInUse {
    // The files and folders they hold open, their working folders, the
    // files they run and the files they map.
    std::vector<std::string> all;
    // The files they run (their executables) or map.
    std::vector<std::string> runOrMapped;
    // False when the tree could not be listed, some process (which may be
    // the user's) could not be read but had not ended or refused it, or a
    // bound was reached: what the rest uses is unknown.
    bool complete = true;
};

// What the processes of user `uid` other than `exceptPid` use now, as
// absolute paths without the kernel's " (deleted)" mark, standardized,
// sorted byte-wise and each once. Each process's open files, its table of
// mappings and the whole list are bounded; a process that cannot be read
// (another user's, one that forbids it, or one whose mappings were not read
// by the deadline) adds what could be read.
FilesInUse filesInUse(uid_t uid, pid_t exceptPid, const std::filesystem::path& root = defaultRoot(),
                      const MemoryReads& reads = MemoryReads::within());

// filesInUse(…).all.
std::vector<std::string> pathsInUse(uid_t uid, pid_t exceptPid, const std::filesystem::path& root = defaultRoot(),
                                    const MemoryReads& reads = MemoryReads::within());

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
