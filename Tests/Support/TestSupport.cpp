/*
 * Gives the tests disposable folders, files with chosen sizes, times and allocation, and ways to
 * run work as user 65534: in a forked child, or by rerunning this binary through setpriv. The
 * mount helpers (tmpfs, bind, a FUSE mount whose server never answers, and an sshfs share served
 * by a private sshd behind a guard program) mount only when enterPrivateMountNamespace has already
 * set g_privateMounts. On failure they record the reason as text instead of failing the test. Each
 * child process started here is tied to the test process by a parent-death signal and ended by its
 * owner's destructor. The file also builds hostile property lists and a memory reader that blocks
 * on chosen files until its owner is destroyed.
 */
#include "TestSupport.h"

#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <signal.h>
#include <utility>
#include <cstdlib>
#include <vector>
#include <map>
#include <string_view>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn::test {

namespace {
// Resolves symlinks in the existing part of the path, then matches whole components only:
// /var/tmp/x is refused, but /variable is not, because the prefix must end the text or be followed
// by a slash.
bool underRefusedPrefix(const fs::path& path)
{
    const std::string text = fs::weakly_canonical(path).string();
    for (const char* prefix : {"/tmp", "/var", "/private"}) {
        const std::string p(prefix);
        if (text == p || text.rfind(p + "/", 0) == 0)
            return true;
    }
    return false;
}
} // namespace

fs::path fixtureRoot()
{
    // Decided once per process, so later changes to the environment are ignored. A
    // DRAVELYN_FIXTURE_ROOT that is set, not empty and outside the refused prefixes wins.
    // Otherwise the root is .dravelyn-test-fixtures in the home folder from the password database,
    // or in /root when there is no entry.
    static const fs::path root = [] {
        if (const char* configured = std::getenv("DRAVELYN_FIXTURE_ROOT"); configured && *configured) {
            fs::path candidate(configured);
            if (!underRefusedPrefix(candidate))
                return candidate;
        }
        const passwd* pw = getpwuid(getuid());
        return fs::path(pw && pw->pw_dir ? pw->pw_dir : "/root") / ".dravelyn-test-fixtures";
    }();
    return root;
}

FixtureDir::FixtureDir()
{
    // A fresh random folder for each fixture, so tests running at the same time never share one.
    m_path = fixtureRoot() / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    fs::create_directories(m_path);
}

FixtureDir::~FixtureDir()
{
    // Errors go into ec because a destructor must not throw. A failing step ends the walk, and
    // removal is still attempted.
    std::error_code ec;
    // Give back any permission a test took away, so that removal can finish.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Only real folders get their owner rights back. permissions follows symlinks, so changing
        // a symlink would reach its target, which may lie outside the fixture.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Whatever cannot be removed stays, and no error is reported.
    fs::remove_all(m_path, ec);
}

void writeFile(const fs::path& path, std::size_t bytes, char fill)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Writes in blocks of at most 64 KiB, so a huge size needs no buffer of that size: 100000
    // bytes go out as 65536 and then 34464. A size of zero leaves an empty file.
    std::string block(std::min<std::size_t>(bytes, 1 << 16), fill);
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, block.size());
        out.write(block.data(), std::streamsize(n));
        bytes -= n;
    }
}

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

bool waitUntil(const std::function<bool()>& condition)
{
    // Between tries it runs the Qt event loop for up to 5 ms, so queued signals can make the
    // condition true. It gives up after 60 seconds.
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool existsHere(const fs::path& path)
{
    struct stat st {};
    // lstat, so a dangling symlink counts as present.
    return ::lstat(path.c_str(), &st) == 0;
}

qint64 allocated(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks give 4096
    // bytes.
    return qint64(st.st_blocks) * 512;
}

void allocateFile(const fs::path& path, qint64 bytes)
{
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    if (bytes > 0) {
        // Reserves real blocks, not just a length. posix_fallocate returns its error number
        // instead of setting errno, hence the comparison with 0.
        EXPECT_EQ(::posix_fallocate(fd, 0, off_t(bytes)), 0) << path;
    }
    ::close(fd);
}

void setFileTimes(const fs::path& path, const QDateTime& accessed, const QDateTime& modified)
{
    auto spec = [](const QDateTime& moment) {
        const qint64 ms = moment.toMSecsSinceEpoch();
        struct timespec time {};
        // Rounds toward minus infinity so the nanoseconds stay in 0..999999999. -1500 ms gives -2
        // s and 500000000 ns, where plain division would give -1 s with a negative remainder.
        time.tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
        time.tv_nsec = long((ms - qint64(time.tv_sec) * 1000) * 1000000);
        return time;
    };
    const struct timespec times[2] = {spec(accessed), spec(modified)};
    // AT_SYMLINK_NOFOLLOW sets the times of a symlink itself, not of its target.
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string runUnprivileged(const fs::path& base, const std::function<std::string()>& work)
{
    constexpr uid_t nobody = 65534;
    // Pools are drained first because fork copies only the calling thread. A lock held by another
    // thread at that moment would stay held forever in the child.
    waitForWorkPools();
    QThreadPool::globalInstance()->waitForDone();
    // Opened before the rights are dropped, so the child can still enter the folder when a folder
    // above it is closed to user 65534.
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(baseFd, 0);
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Order matters: groups, then group, then user, since once the user id is no longer root
        // the other two cannot change. Exit codes 3, 4 and 5 mark the failing step, and the parent
        // shows the raw status (768 is exit code 3). Without root, the work runs with the current
        // ids.
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
                || ::setresuid(nobody, nobody, nobody) != 0))
            ::_exit(3);
        if (::fchdir(baseFd) != 0)
            ::_exit(4);
        // _exit skips the atexit handlers and static destructors copied from the test process.
        const std::string out = work();
        std::size_t written = 0;
        while (written < out.size()) {
            const ssize_t n = ::write(pipeFds[1], out.data() + written, out.size() - written);
            if (n <= 0)
                ::_exit(5);
            written += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ::close(baseFd);
    // Reads to end of file, which comes when the child exits. This ends only because the parent
    // closed its own write end above.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
}

int bindSocket(const fs::path& path, bool listen)
{
    // sun_path holds 108 bytes on Linux, so a deep path may not fit. Going through /proc/self/fd/N
    // keeps the name short: /proc/self/fd/7/socket is 22 characters however deep the folder is.
    const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // ENAMETOOLONG stays the reported error only when the socket exists but the short path still
    // does not fit.
    int error = ENAMETOOLONG;
    if (socket >= 0 && reached.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, reached.c_str(), reached.size());
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && (!listen || ::listen(socket, 4) == 0)) {
            ::close(folder);
            return socket;
        }
        error = errno;
    } else if (socket < 0) {
        error = errno;
    }
    if (socket >= 0)
        ::close(socket);
    ::close(folder);
    // Set last, because the closes above may change errno.
    errno = error;
    return -1;
}

namespace {
// True only after this process, as root, entered a mount namespace of its own and made every mount
// in it private. The mount helpers refuse to mount otherwise, so none of their mounts can reach
// the namespace it was copied from.
bool g_privateMounts = false;
} // namespace

void enterPrivateMountNamespace()
{
    // Without root, or when unsharing fails, nothing changes and the flag stays false.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return;
    // Nothing mounted here may reach the namespace this one was copied from.
    g_privateMounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

ScopedMount ScopedMount::tmpfs(const fs::path& where)
{
    // On failure m_where stays empty, so the destructor unmounts nothing, and m_error tells the
    // test why. size=4m caps the tmpfs, so a test that fills it gets ENOSPC.
    ScopedMount mount;
    if (!g_privateMounts)
        mount.m_error = "no private mount namespace (the tests run without root)";
    else if (::mount("dravelyn-test", where.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0)
        mount.m_where = where;
    else
        mount.m_error = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
    return mount;
}

ScopedMount ScopedMount::bind(const fs::path& source, const fs::path& where)
{
    ScopedMount mount;
    if (!g_privateMounts)
        mount.m_error = "no private mount namespace (the tests run without root)";
    else if (::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0)
        mount.m_where = where;
    else
        mount.m_error = "cannot make a bind mount here: " + std::string(std::strerror(errno));
    return mount;
}

ScopedMount ScopedMount::stalled(const fs::path& where)
{
    ScopedMount mount;
    if (!g_privateMounts) {
        mount.m_error = "no private mount namespace (the tests run without root)";
        return mount;
    }
    // O_CLOEXEC keeps the descriptor out of other programs. The server still receives it, because
    // dup2 onto standard input clears that flag.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        mount.m_error = "no /dev/fuse here: " + std::string(std::strerror(errno));
        return mount;
    }
    // The options name the descriptor, so the kernel sends this mount's requests down that
    // /dev/fuse channel.
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("dravelyn-stalled", where.c_str(), "fuse.dravelyn-stalled", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        mount.m_error = "cannot mount a FUSE file system here: " + std::string(std::strerror(errno));
        ::close(fuse);
        return mount;
    }
    // Everything the child needs is made before the fork: it only calls the
    // system from then on.
    const pid_t parent = ::getpid();
    const std::string parentText = std::to_string(parent);
    const char* const arguments[] = {DRAVELYN_STALLED_FUSE, parentText.c_str(), nullptr};
    const pid_t server = ::fork();
    if (server == 0) {
        // The server ends with this thread (the test's own), however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent check catches a parent that died before the death signal was requested. A
        // failed dup2 would leave the server without its channel.
        if (::getppid() != parent || ::dup2(fuse, STDIN_FILENO) != STDIN_FILENO)
            ::_exit(1);
        ::execv(arguments[0], const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(fuse);
    // The parent's copy of the descriptor is already closed, so the server holds the only one, and
    // its end releases every waiter. When no server started, the mount is detached instead.
    if (server < 0) {
        mount.m_error = "cannot start the FUSE server: " + std::string(std::strerror(errno));
        ::umount2(where.c_str(), MNT_DETACH);
        return mount;
    }
    mount.m_where = where;
    mount.m_server = server;
    return mount;
}

void ScopedMount::unstall()
{
    // Killing the server closes the last /dev/fuse descriptor, so waits on the mount end. waitpid
    // is retried on EINTR so that no zombie is left behind.
    if (m_server <= 0)
        return;
    ::kill(m_server, SIGKILL);
    while (::waitpid(m_server, nullptr, 0) < 0 && errno == EINTR) {
    }
    // -1 makes a second call, and the destructor's call, do nothing.
    m_server = -1;
}

// The moved-from object keeps no mount point and no server, so its destructor neither unmounts nor
// kills anything.
ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : m_where(std::exchange(other.m_where, {})), m_error(std::move(other.m_error)),
      m_server(std::exchange(other.m_server, -1))
{
}

ScopedMount::~ScopedMount()
{
    // The server goes first. MNT_DETACH then removes the mount at once, even while files on it are
    // still open.
    unstall();
    if (!m_where.empty())
        ::umount2(m_where.c_str(), MNT_DETACH);
}

namespace {

// The processes below `root`, found through /proc.
std::vector<pid_t> descendantsOf(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const pid_t pid = pid_t(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        if (pid <= 0)
            continue;
        const std::optional<std::string> stat = readSmallFile(entry.path() / "stat", 4096);
        // The command name in the second field may itself contain spaces or ')', so parsing starts
        // after the last ')': the state letter, then the parent id.
        const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
        int parent = 0;
        if (close != std::string::npos && std::sscanf(stat->c_str() + close + 1, " %*c %d", &parent) == 1)
            children.emplace(pid_t(parent), pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{root};
    // Walks down from root depth first. The result holds children, grandchildren and so on, but
    // not root. It is a snapshot: a process started after the scan is missed.
    while (!next.empty()) {
        const pid_t at = next.back();
        next.pop_back();
        const auto [from, to] = children.equal_range(at);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

// Runs a program to its end with its output dropped; its exit status, or -1.
int runQuietly(const std::vector<std::string>& arguments)
{
    // execv searches no PATH, so arguments[0] must be a full path. Exit code 127 means the program
    // could not be started.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child ended by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A loopback port nothing listens on now.
int sparePort()
{
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The
    // probe closes at once, so another process may take the port first, which is why callers
    // retry.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays -1 when no socket or port could be had.
    int port = -1;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}

bool listens(int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    // A completed connect on loopback means something listens there. A refused connection, or no
    // socket, gives false.
    const bool connected = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
        ::close(probe);
    return connected;
}

bool mountedAt(const fs::path& where, std::string_view type)
{
    // Up to 4 MiB of the table is read, and a failed read counts as not mounted.
    const std::optional<std::string> table = readSmallFile("/proc/self/mountinfo", 4 * 1024 * 1024);
    if (!table)
        return false;
    // A line matches when it holds the mount point between spaces and the type after " - ": a line
    // with " /mnt/share " and " - fuse.sshfs " matches mountedAt("/mnt/share", "fuse.sshfs").
    const std::string point = " " + where.native() + " ";
    const std::string kind = " - " + std::string(type) + " ";
    std::size_t start = 0;
    while (start < table->size()) {
        std::size_t end = table->find('\n', start);
        if (end == std::string::npos)
            end = table->size();
        const std::string_view line(table->data() + start, end - start);
        if (line.find(point) != std::string_view::npos && line.find(kind) != std::string_view::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// Starts a program as a child that ends with the calling thread.
pid_t startChild(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches a parent that died before the death signal was requested.
        if (::getppid() != parent)
            ::_exit(1);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Appended, so several children can share one log without overwriting each other.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    // -1 when fork failed, which callers test with > 0.
    return child;
}

void endChild(pid_t& child, int signal)
{
    // Signals the child and reaps it. The pid is then set to -1 through the reference, so later
    // calls do nothing.
    if (child <= 0)
        return;
    ::kill(child, signal);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = -1;
}

} // namespace

SshfsShare::SshfsShare(const fs::path& exported, const fs::path& where, const fs::path& work)
{
    if (::geteuid() != 0) {
        m_error = "an ssh server of its own needs root";
        return;
    }
    if (!g_privateMounts) {
        m_error = "no private mount namespace";
        return;
    }
    // Fixed paths, since execv searches no PATH.
    const char* sshd = "/usr/sbin/sshd";
    const char* sshfs = "/usr/bin/sshfs";
    const char* keygen = "/usr/bin/ssh-keygen";
    for (const char* program : {sshd, sshfs, keygen}) {
        if (::access(program, X_OK) != 0) {
            m_error = std::string("no ") + program + " here (scripts/install-deps installs openssh-server and sshfs)";
            return;
        }
    }
    std::error_code error;
    fs::create_directories(work, error);
    const fs::path hostKey = work / "host_key";
    const fs::path userKey = work / "user_key";
    const fs::path log = work / "share.log";
    // Old keys are removed first, or ssh-keygen would ask whether to overwrite them, and its input
    // is /dev/null. The empty passphrase lets sshd and sshfs use the keys without a prompt.
    for (const fs::path& key : {hostKey, userKey}) {
        fs::remove(key, error);
        fs::remove(key.native() + ".pub", error);
        if (runQuietly({keygen, "-q", "-t", "ed25519", "-N", "", "-f", key.native()}) != 0) {
            m_error = "ssh-keygen failed";
            return;
        }
    }
    // The user key's public half becomes the only key the server accepts.
    writeText(work / "authorized_keys", readBytes(userKey.native() + ".pub"));
    // The server's own folder for its unprivileged half.
    fs::create_directories("/run/sshd", error);
    int port = -1;
    // Up to five ports are tried. m_guard stays -1 until a server listens.
    for (int attempt = 0; attempt < 5 && m_guard < 0; ++attempt) {
        port = sparePort();
        if (port <= 0)
            continue;
        // StrictModes no lets sshd use key files in the work folder whatever their permissions.
        // PidFile none keeps it from writing a pid file anywhere.
        writeText(work / "sshd_config", "ListenAddress 127.0.0.1:" + std::to_string(port) + "\n"
                      "HostKey " + hostKey.native() + "\n"
                      "AuthorizedKeysFile " + (work / "authorized_keys").native() + "\n"
                      "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile none\n"
                      "Subsystem sftp internal-sftp\n");
        const std::string self = std::to_string(::getpid());
        // The guard is the direct child, not sshd. It is given this process's id to check its
        // parent, and it kills sshd and every session when this process ends.
        m_guard = startChild({DRAVELYN_SHARE_GUARD, self, sshd, "-D", "-e", "-f", (work / "sshd_config").native()},
                             log);
        // Listening, or gone (the port was taken meanwhile): try another.
        const bool up = waitUntil([&] {
            // A guard that exits early, for example because sshd could not bind the port, ends the
            // wait at once instead of after the full minute.
            return listens(port) || ::waitpid(m_guard, nullptr, WNOHANG) == m_guard;
        }) && listens(port);
        // A failed guard is ended before the next attempt, so each try starts from scratch.
        if (!up) {
            endChild(m_guard, SIGTERM);
            m_guard = -1;
        }
    }
    if (m_guard < 0) {
        m_error = "the ssh server did not start: " + readBytes(log);
        return;
    }
    m_where = where;
    // -f keeps sshfs in the foreground as a child that can be killed. -F /dev/null ignores every
    // ssh config, and BatchMode rules out prompts.
    m_sshfs = startChild({sshfs, "-f", "-F", "/dev/null", "-o",
                          "port=" + std::to_string(port) + ",IdentityFile=" + userKey.native()
                              + ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
                          "root@127.0.0.1:" + exported.native(), where.native()},
                         log);
    const bool mounted = m_sshfs > 0 && waitUntil([&] {
        return mountedAt(where, "fuse.sshfs") || ::waitpid(m_sshfs, nullptr, WNOHANG) == m_sshfs;
    }) && mountedAt(where, "fuse.sshfs");
    // The mount is detached before sshfs is killed, then the guard ends the server.
    if (!mounted) {
        m_error = "sshfs did not mount: " + readBytes(log);
        ::umount2(where.c_str(), MNT_DETACH);
        endChild(m_sshfs, SIGKILL);
        endChild(m_guard, SIGTERM);
        return;
    }
    m_mounted = true;
}

void SshfsShare::signalServer(int signal)
{
    if (m_guard <= 0)
        return;
    // Reaches every process below the guard (sshd and each connection process) but not the guard
    // itself, so the guard can still continue or end them later.
    for (const pid_t pid : descendantsOf(m_guard))
        ::kill(pid, signal);
}

void SshfsShare::stop()
{
    // Raised before the stop and lowered only after the resume, so stopped() is true for the whole
    // time the server is halted.
    m_stopped->store(true);
    signalServer(SIGSTOP);
}

void SshfsShare::resume()
{
    signalServer(SIGCONT);
    m_stopped->store(false);
}

bool SshfsShare::stopped() const
{
    return m_stopped->load();
}

SshfsShare::~SshfsShare()
{
    // Everything is continued first, so no process stays halted while the mount is taken down.
    // Without a guard this only clears the flag.
    resume();
    if (m_mounted)
        ::umount2(m_where.c_str(), MNT_DETACH);
    endChild(m_sshfs, SIGKILL);
    endChild(m_guard, SIGTERM);
}

// Shared by the Watchdog and its thread, so the thread can outlive the object.
struct Watchdog::State {
    std::mutex lock;
    std::condition_variable wake;
    bool disarmed = false;
    bool fired = false;
};

Watchdog::Watchdog(int seconds, std::function<void()> fire) : m_state(std::make_shared<State>())
{
    QThread* thread = QThread::create([state = m_state, seconds, fire = std::move(fire)] {
        std::unique_lock<std::mutex> locker(state->lock);
        // With a predicate, wait_for returns true when disarmed and false when the time runs out.
        // Spurious wake-ups just re-check the predicate.
        if (state->wake.wait_for(locker, std::chrono::seconds(seconds), [&] { return state->disarmed; }))
            return;
        state->fired = true;
        // Unlocked before fire runs, so fire may take its time or call fired() without
        // deadlocking.
        locker.unlock();
        if (fire)
            fire();
    });
    // The thread deletes itself when it ends. Nothing joins it, and the destructor only disarms
    // it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

Watchdog::~Watchdog()
{
    const std::lock_guard<std::mutex> locker(m_state->lock);
    // Wakes the thread, which then ends without firing. Once it has fired, this changes nothing.
    m_state->disarmed = true;
    m_state->wake.notify_all();
}

bool Watchdog::fired() const
{
    const std::lock_guard<std::mutex> locker(m_state->lock);
    return m_state->fired;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value) : m_name(name)
{
    // The old value is copied, because getenv's pointer may not survive setenv. A value of nullopt
    // unsets the variable.
    if (const char* old = std::getenv(name))
        m_old = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

namespace HostilePlist {

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, int size)
{
    // Writes the lowest size bytes, most significant first: 0x0102 at size 2 gives 01 02, and at
    // size 1 only 02.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

// A marker with its count: in the low half, or as a following 8-byte integer.
void appendMarker(std::string& out, unsigned marker, std::uint64_t count)
{
    // Counts up to 14 fit the low half of the marker byte. Larger counts put 0xF there and follow
    // with an 8-byte integer object (0x13): a 20-byte ASCII string starts 5F 13 00 00 00 00 00 00
    // 00 14.
    if (count < 15) {
        out.push_back(char(marker | count));
        return;
    }
    out.push_back(char(marker | 0xF));
    out.push_back(char(0x13));
    appendBigEndian(out, count, 8);
}

// "bplist00", the objects, the offset table and the trailer.
std::string binaryList(const std::vector<std::string>& objects, int refSize)
{
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    // Offsets widen with the file: objects ending at byte 300 need 2-byte offsets.
    const int offsetSize = table > 0xFFFF ? 4 : (table > 0xFF ? 2 : 1);
    for (const std::uint64_t offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    // The 32-byte trailer: six unused bytes, offset size, reference size, object count, top object
    // 0 (the first) and the offset table's position.
    out.append(6, '\0');
    out.push_back(char(offsetSize));
    out.push_back(char(refSize));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

std::string asciiString(const std::string& text)
{
    std::string object;
    appendMarker(object, 0x50, text.size());
    return object + text;
}

} // namespace

std::string nulInString(const std::string& key)
{
    std::string dict;
    // A one-entry dictionary (key object 1, value object 2) whose value is an eight-unit UTF-16
    // string with a NUL in the middle.
    appendMarker(dict, 0xD0, 1);
    dict += "\x01\x02";
    std::string value;
    const std::u16string text(u"com\0evil", 8);
    appendMarker(value, 0x60, text.size());
    for (const char16_t unit : text)
        appendBigEndian(value, unit, 2);
    return binaryList({dict, asciiString(key), value}, 1);
}

std::string deepBinary(std::size_t depth)
{
    // References widen to 2 bytes at 256 objects and to 4 above 65535.
    const int refSize = depth > 0xFFFF ? 4 : (depth > 0xFF ? 2 : 1);
    std::vector<std::string> objects;
    objects.reserve(depth);
    for (std::size_t i = 0; i < depth; ++i) {
        std::string array;
        // Array i holds one reference, to array i + 1, and the last array is empty, so the top
        // array nests depth levels.
        if (i + 1 < depth) {
            appendMarker(array, 0xA0, 1);
            appendBigEndian(array, i + 1, refSize);
        } else {
            appendMarker(array, 0xA0, 0);
        }
        objects.push_back(std::move(array));
    }
    return binaryList(objects, refSize);
}

std::string deepXml(std::size_t depth)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // Fifteen characters per level: seven for "<array>" and eight for "</array>".
    out.reserve(out.size() + depth * 15 + 16);
    for (std::size_t i = 0; i < depth; ++i)
        out += "<array>";
    for (std::size_t i = 0; i < depth; ++i)
        out += "</array>";
    return out + "</plist>\n";
}

std::string binaryDict(const std::string& key, const std::string& value)
{
    std::string dict;
    // Two entries: key object 1 maps to 3, and "other" (object 2) to "kept" (object 4).
    appendMarker(dict, 0xD0, 2);
    dict += "\x01\x02\x03\x04";
    return binaryList({dict, asciiString(key), asciiString("other"), asciiString(value), asciiString("kept")}, 1);
}

std::string fanOut(std::size_t dataBytes, std::size_t references)
{
    std::string array;
    // Every entry points at the one data object. A reader that copies each reference expands the
    // file to dataBytes × references: 1 MiB with 1000 references is about 1 GB from a file of
    // about 1 MiB.
    appendMarker(array, 0xA0, references);
    for (std::size_t i = 0; i < references; ++i)
        appendBigEndian(array, 1, 2);
    std::string data;
    appendMarker(data, 0x40, dataBytes);
    data += std::string(dataBytes, 'x');
    return binaryList({array, data}, 2);
}

} // namespace HostilePlist

// Shared with each blocked call, so the gate stays alive while reads wait on it.
struct HangingProcessReads::Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> hung{0};
};

HangingProcessReads::HangingProcessReads() : m_gate(std::make_shared<Gate>()) {}

// Opens the gate for every blocked read, then waits until AbandonableWork::heldThreads() reaches
// zero.
HangingProcessReads::~HangingProcessReads()
{
    {
        const std::lock_guard<std::mutex> locker(m_gate->lock);
        m_gate->open = true;
    }
    m_gate->opened.notify_all();
    EXPECT_TRUE(waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
}

std::optional<std::string> HangingProcessReads::hang(std::optional<std::string> text) const
{
    const std::shared_ptr<Gate> gate = m_gate;
    // Counted before blocking, so hung() shows that a read has reached the gate.
    ++gate->hung;
    std::unique_lock<std::mutex> locker(gate->lock);
    // Blocks until the destructor opens the gate, then returns the text read, unchanged.
    gate->opened.wait(locker, [&] { return gate->open; });
    return text;
}

ProcessList::MemoryReads HangingProcessReads::within(std::chrono::milliseconds budget) const
{
    ProcessList::MemoryReads reads = ProcessList::MemoryReads::within(budget);
    // Only files whose content contains "hang" block, and all others pass straight through. The
    // lambda captures this, so the reads must not outlive the object.
    reads.read = [this](int folder, const std::string& name, std::size_t maxBytes) {
        std::optional<std::string> text = readSmallFileAt(folder, name, maxBytes);
        if (text && text->find("hang") != std::string::npos)
            return hang(std::move(text));
        return text;
    };
    return reads;
}

int HangingProcessReads::hung() const
{
    return m_gate->hung;
}

void runTestAsNobody(const QString& filter, const std::vector<std::pair<QString, QString>>& environment)
{
    QProcess child;
    // Reruns this binary under setpriv as user and group 65534 with no supplementary groups,
    // limited to the filter.
    const QStringList arguments{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                QStringLiteral("--gtest_filter=") + filter};
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        childEnvironment.insert(name, value);
    child.setProcessEnvironment(childEnvironment);
    child.start(QStringLiteral("setpriv"), arguments);
    ASSERT_TRUE(child.waitForStarted()) << "setpriv is needed to drop root rights";
    // The child gets two minutes to finish.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    // The filter must select exactly one test: GoogleTest prints "1 test." only then, and "0
    // tests" or "2 tests" do not match.
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace dravelyn::test
