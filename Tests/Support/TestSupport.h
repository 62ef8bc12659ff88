#pragma once
// Helpers shared by the tests.

#include <QDateTime>
#include <QtGlobal>

#include "DravelynPlatform/ProcessList.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace dravelyn::test {

// A fresh, empty folder for one test's files, outside the prefixes the
// cleaner refuses (/tmp, /var, /private), removed by the destructor.
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

// The folder fixtures are made in: the build tree when it lies outside the
// refused prefixes, else a folder under the real home.
std::filesystem::path fixtureRoot();

// Writes `bytes` bytes to a new file, creating missing parent folders.
void writeFile(const std::filesystem::path& path, std::size_t bytes, char fill = 'x');

// Replaces a file's contents with `text`, creating missing parent folders.
void writeText(const std::filesystem::path& path, const std::string& text);

// A file's bytes; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& path);

// Runs the event loop until the condition holds. The bound only keeps a
// broken test from hanging; nothing is timed.
bool waitUntil(const std::function<bool()>& condition);

// Whether anything, a broken link included, stands at `path` (lstat).
bool existsHere(const std::filesystem::path& path);

// Allocated size from lstat (st_blocks * 512); a failed lstat fails the test.
qint64 allocated(const std::filesystem::path& path);

// A new file of `bytes` bytes allocated with posix_fallocate (quick even for
// large sizes; the contents read as zeros), creating missing parent folders.
// A failure fails the test.
void allocateFile(const std::filesystem::path& path, qint64 bytes);

// Sets the access and modification times (to the millisecond) of the item
// itself (a link is not followed). A failure fails the test.
void setFileTimes(const std::filesystem::path& path, const QDateTime& accessed, const QDateTime& modified);

// Runs work() in a forked child whose working folder is `base` and which,
// when this process is root, runs as the unprivileged user nobody (root reads
// every folder, so a refusal can only be met this way). Returns what work()
// returned; a child that fails to drop its rights or exits abnormally fails
// the test. Waits for the global thread pool first, so that no pool thread
// holds a lock at the moment of the fork.
std::string runUnprivileged(const std::filesystem::path& base, const std::function<std::string()>& work);

// Runs the tests of this binary that `filter` names in a new process started
// as the unprivileged user nobody (through setpriv), with `environment` added
// to this process's own. Fails the test unless exactly one test ran there and
// passed. For a refusal that must be met in a whole process of its own.
void runTestAsNobody(const QString& filter, const std::vector<std::pair<QString, QString>>& environment);

// A Unix stream socket bound at `path` (reached through its open folder, so
// that a long fixture path still fits a socket address) and, when `listen`,
// accepting connections: its descriptor, for the caller to close; -1 with
// errno set where it cannot be made. Closed without listening, it leaves the
// socket file of a service that has stopped.
int bindSocket(const std::filesystem::path& path, bool listen);

// Gives this process a mount namespace of its own, where that is allowed
// (root); called once by the test entry point while it is single-threaded.
void enterPrivateMountNamespace();

// A file system mounted for one test, in the test process's own mount
// namespace (so nothing else sees it and it goes when the process ends), and
// detached again by the destructor. `made()` is false, with the reason in
// `error()`, where there is no such namespace or mounting is not allowed;
// such a test skips.
class ScopedMount {
public:
    // A small tmpfs at `where` (an existing folder).
    static ScopedMount tmpfs(const std::filesystem::path& where);
    // The folder `source` mounted again at `where` (same file system).
    static ScopedMount bind(const std::filesystem::path& source, const std::filesystem::path& where);
    // A FUSE file system at `where` whose server has stopped answering, as a
    // dropped network mount's has: whatever looks at it waits in the kernel
    // until unstall() or the destructor ends the server (the server, a child,
    // also ends with the test process). Its type is "fuse.dravelyn-stalled".
    static ScopedMount stalled(const std::filesystem::path& where);

    // Ends the server of a stalled mount: every wait on it then fails at once.
    void unstall();

    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ~ScopedMount();

    bool made() const { return !m_where.empty(); }
    const std::string& error() const { return m_error; }

private:
    ScopedMount() = default;
    std::filesystem::path m_where;
    std::string m_error;
    pid_t m_server = -1;
};

// A real network share for one test: a private ssh server on a spare
// loopback port, with a throwaway host key and login key made here, serving
// `exported`, mounted with sshfs at `where` (an existing folder) in the test
// process's own mount namespace. Root only: `made()` is false, with the
// reason in `error()`, where the test does not run as root, has no mount
// namespace of its own, or lacks sshd or sshfs; such a test skips.
//
// stop() stops the server with SIGSTOP (the server and every process it
// started), as a server that went away: every look at the share then waits
// in the kernel until resume(). The destructor always resumes it, detaches
// the mount lazily and ends sshfs and the server, however the test went; a
// guard process (a child that outlives nothing) kills the server and what it
// started when the test process itself dies.
class SshfsShare {
public:
    SshfsShare(const std::filesystem::path& exported, const std::filesystem::path& where,
               const std::filesystem::path& workFolder);
    ~SshfsShare();
    SshfsShare(const SshfsShare&) = delete;
    SshfsShare& operator=(const SshfsShare&) = delete;

    bool made() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const std::filesystem::path& where() const { return m_where; }

    void stop();
    void resume();
    bool stopped() const;

private:
    void signalServer(int signal);

    std::filesystem::path m_where;
    std::string m_error;
    bool m_mounted = false;
    pid_t m_guard = -1;
    pid_t m_sshfs = -1;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
};

// Calls `fire` on a thread of its own once `seconds` have passed, unless
// destroyed first; `fired()` tells whether it did. Tests use it to resume a
// stopped share when the main thread waits on it, so that the test fails
// rather than hangs.
class Watchdog {
public:
    Watchdog(int seconds, std::function<void()> fire);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool fired() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Sets (or, with no value, unsets) an environment variable for one test and
// gives back the old value in the destructor.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Hostile property lists, built byte by byte (libplist would refuse to write
// them).
namespace HostilePlist {
// A binary list: a dictionary whose `key` holds a UTF-16 string with U+0000
// in the middle ("com" NUL "evil").
std::string nulInString(const std::string& key = "CFBundleIdentifier");
// A binary list of `depth` arrays, each holding the next.
std::string deepBinary(std::size_t depth);
// An XML list of `depth` nested arrays.
std::string deepXml(std::size_t depth);
// A binary dictionary with `key` = `value` (both ASCII-marked strings, so any
// bytes but NUL may be in them) and one entry "other" = "kept".
std::string binaryDict(const std::string& key, const std::string& value);
// A binary array that references one data object of `dataBytes` bytes
// `references` times: small on disk, copied per reference by libplist.
std::string fanOut(std::size_t dataBytes, std::size_t references);
} // namespace HostilePlist

// Reads of processes' memory that never return for a table whose text holds
// "hang", as a read of a process stuck on a hung file system does, until the
// destructor lets them go; it then waits until no thread of AbandonableWork
// is held.
class HangingProcessReads {
public:
    HangingProcessReads();
    ~HangingProcessReads();
    HangingProcessReads(const HangingProcessReads&) = delete;
    HangingProcessReads& operator=(const HangingProcessReads&) = delete;

    // The reader, with a deadline `budget` from now.
    ProcessList::MemoryReads within(std::chrono::milliseconds budget) const;
    // Waits until the destructor runs, then gives `text`.
    std::optional<std::string> hang(std::optional<std::string> text) const;
    // How many reads have hung so far.
    int hung() const;

private:
    struct Gate;
    std::shared_ptr<Gate> m_gate;
};

} // namespace dravelyn::test
