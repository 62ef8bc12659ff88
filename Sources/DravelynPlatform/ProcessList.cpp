#include "DravelynPlatform/ProcessList.h"

#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/syscall.h>
#include <unordered_set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn::ProcessList {

namespace {

// /proc/PID/stat and /proc/PID/status are a few kilobytes at most; the
// cgroup list is short; an environment can be large but a block past this
// bound is not worth reading for one variable.
constexpr std::size_t maxTableBytes = 64 * 1024;
constexpr std::size_t maxEnvironmentBytes = 1024 * 1024;
// A large program maps a few thousand regions (a few hundred kilobytes of
// text); open files are read up to a bound per process and in all.
constexpr std::size_t maxMapsBytes = 8 * 1024 * 1024;
constexpr std::size_t maxOpenFilesPerProcess = 16 * 1024;
constexpr std::size_t maxPathsInUse = 1024 * 1024;

// The kernel's task flag of a process that is exiting.
constexpr unsigned long exitingFlag = 0x00000004;

bool isPID(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

template <typename Number> bool parseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::string_view nextField(std::string_view& rest)
{
    constexpr std::string_view blanks = " \t\n";
    while (!rest.empty() && blanks.find(rest.front()) != std::string_view::npos)
        rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of(blanks);
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

// Undoes systemd's unit-name escapes (\xNN); other bytes stay as they are.
std::string unescapeUnitName(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            unsigned value = 0;
            const char* first = text.data() + i + 2;
            const auto [end, error] = std::from_chars(first, first + 2, value, 16);
            if (error == std::errc() && end == first + 2) {
                bytes.push_back(char(value));
                i += 3;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

// The application id of one unit name app-[LAUNCHER-]ID-RANDOM.scope.
std::optional<QString> appIDOfScope(std::string_view unit)
{
    constexpr std::string_view prefix = "app-";
    constexpr std::string_view suffix = ".scope";
    if (unit.size() <= prefix.size() + suffix.size() || !unit.starts_with(prefix) || !unit.ends_with(suffix))
        return std::nullopt;
    std::string_view middle = unit.substr(prefix.size(), unit.size() - prefix.size() - suffix.size());
    // The last part is the random instance; an id's own dashes are escaped,
    // so a dash left before it separates the launcher from the id.
    const std::size_t instance = middle.rfind('-');
    if (instance == std::string_view::npos || instance == 0)
        return std::nullopt;
    middle = middle.substr(0, instance);
    if (const std::size_t launcher = middle.find('-'); launcher != std::string_view::npos)
        middle.remove_prefix(launcher + 1);
    if (middle.empty())
        return std::nullopt;
    const std::string id = unescapeUnitName(middle);
    return QString::fromUtf8(id.data(), qsizetype(id.size()));
}

// The target of the link `name` inside the open folder `folderFd`; none,
// with errno telling why, when there is none.
std::optional<std::string> readLinkAt(int folderFd, const char* name)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folderFd, name, target, sizeof target);
    if (length < 0)
        return std::nullopt;
    if (length == 0 || std::size_t(length) >= sizeof target) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(target, std::size_t(length));
}

// The kernel's mark on a path whose file was removed while in use.
constexpr std::string_view deletedMark = " (deleted)";

} // namespace

fs::path defaultRoot()
{
    return "/proc";
}

std::optional<StatFields> parseStat(std::string_view text)
{
    // "PID (COMMAND) STATE PPID PGRP SESSION TTY TPGID FLAGS … STARTTIME …";
    // the command may itself hold ") ", so the last parenthesis ends it.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    const std::string_view state = nextField(rest);
    if (state.size() != 1)
        return std::nullopt;
    StatFields fields;
    fields.state = state.front();
    if (!parseNumber(nextField(rest), fields.parentPid))
        return std::nullopt;
    for (int skipped = 0; skipped < 4; ++skipped) {
        if (nextField(rest).empty())
            return std::nullopt;
    }
    if (!parseNumber(nextField(rest), fields.flags))
        return std::nullopt;
    // Fields 10 to 21 (faults, times, priority, threads, …), then the start time.
    for (int skipped = 0; skipped < 12; ++skipped) {
        if (nextField(rest).empty())
            return fields;
    }
    unsigned long long startTime = 0;
    if (parseNumber(nextField(rest), startTime))
        fields.startTime = startTime;
    return fields;
}

std::optional<quint64> parseFootprint(std::string_view text)
{
    std::optional<quint64> total;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("RssAnon:") && !line.starts_with("VmSwap:"))
            continue;
        line.remove_prefix(line.find(':') + 1);
        // "   1234 kB"
        quint64 kilobytes = 0;
        if (!parseNumber(nextField(line), kilobytes) || nextField(line) != "kB")
            continue;
        if (kilobytes > std::numeric_limits<quint64>::max() / 1024)
            continue;
        total = total.value_or(0) + kilobytes * 1024;
    }
    return total;
}

std::optional<uid_t> parseRealUid(std::string_view text)
{
    constexpr std::string_view key = "Uid:";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        unsigned long value = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc() || stop == line.data() || value > uid_t(-1))
            return std::nullopt;
        return uid_t(value);
    }
    return std::nullopt;
}

std::optional<std::string> environmentValue(std::string_view block, std::string_view name)
{
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t end = block.find('\0', at);
        if (end == std::string_view::npos)
            end = block.size();
        const std::string_view entry = block.substr(at, end - at);
        at = end + 1;
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
    }
    return std::nullopt;
}

std::optional<QString> scopeAppID(std::string_view text)
{
    std::optional<QString> found;
    // Every line is "ID:CONTROLLERS:PATH"; the deepest matching unit of any
    // hierarchy names the application.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t pathStart = line.find(":/");
        if (pathStart == std::string_view::npos)
            continue;
        std::string_view path = line.substr(pathStart + 1);
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
            if (std::optional<QString> id = appIDOfScope(part))
                found = std::move(id);
        }
    }
    return found;
}

std::optional<fs::path> linkedPath(std::string_view target)
{
    if (target.ends_with(deletedMark))
        target.remove_suffix(deletedMark.size());
    // "socket:[…]", "pipe:[…]", "anon_inode:…" name no file.
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    return fs::path(std::string(target));
}

std::vector<fs::path> mappedFiles(std::string_view text)
{
    std::vector<fs::path> files;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // "ADDRESS PERMS OFFSET DEV INODE", then blanks and the path.
        bool complete = true;
        for (int field = 0; field < 5 && complete; ++field)
            complete = !nextField(line).empty();
        if (!complete)
            continue;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() != '/')
            continue;
        if (line.ends_with(deletedMark))
            line.remove_suffix(deletedMark.size());
        std::string path;
        path.reserve(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.substr(i, 4) == "\\012") {
                path.push_back('\n');
                i += 3;
                continue;
            }
            path.push_back(line[i]);
        }
        files.emplace_back(std::move(path));
    }
    return files;
}

namespace {

// A failure that leaves a process of the user unread: anything but the
// process's end (its folder or file gone) or its refusal to be read, which
// the kernel answers for a process that forbids it.
bool leavesUnread(int error)
{
    return error != ENOENT && error != ESRCH && error != EACCES && error != EPERM;
}

// What the listing knows of a live process of the user.
struct ListedProcess {
    pid_t pid = 0;
    StatFields stat;
};

// Calls visit(processFolder, listed, status) for each live process (not a
// zombie, not dead) of user `uid` in the /proc-like folder at `root`,
// `exceptPid` aside. One process folder is open at a time, closed before
// the next: a user may run more processes than this program may hold
// descriptors. visit answers whether it read all it wanted. False when the
// listing, or some process, could not be read.
template <typename Visit>
bool forEachProcessOfUser(uid_t uid, pid_t exceptPid, const fs::path& root, Visit&& visit)
{
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid())
        return false;
    DIR* listing = ::fdopendir(rootFd.get());
    if (!listing)
        return false;
    rootFd.release();
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            complete = complete && errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (!isPID(name))
            continue;
        ListedProcess process;
        std::from_chars(name, name + std::char_traits<char>::length(name), process.pid);
        if (process.pid == exceptPid)
            continue;
        const UniqueFd folder(::openat(::dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            complete = complete && !leavesUnread(errno);
            continue;
        }
        errno = 0;
        const std::optional<std::string> status = readSmallFileAt(folder.get(), "status", maxTableBytes);
        if (!status) {
            complete = complete && errno != 0 && !leavesUnread(errno);
            continue;
        }
        const std::optional<uid_t> realUid = parseRealUid(*status);
        if (!realUid || *realUid != uid)
            continue;
        errno = 0;
        const std::optional<std::string> statText = readSmallFileAt(folder.get(), "stat", maxTableBytes);
        const std::optional<StatFields> stat = statText ? parseStat(*statText) : std::nullopt;
        if (!stat) {
            complete = complete && !statText && errno != 0 && !leavesUnread(errno);
            continue;
        }
        // A zombie or dead process runs nothing any more.
        if (stat->state == 'Z' || stat->state == 'X' || stat->state == 'x')
            continue;
        process.stat = *stat;
        if (!visit(folder.get(), process, *status))
            complete = false;
    }
    ::closedir(listing);
    return complete;
}

// The target of the link `name` of a process folder into `target`; false
// when there is none, with `complete` cleared where the reason leaves the
// process unread.
bool readProcessLink(int folder, const char* name, std::optional<std::string>& target, bool& complete)
{
    errno = 0;
    target = readLinkAt(folder, name);
    if (!target)
        complete = complete && errno != 0 && !leavesUnread(errno);
    return target.has_value();
}

// Reads the entry `name` of each listed process folder through
// AbandonableWork: none for a process that may make a reader wait, or whose
// read was not done by the deadline. Each read opens its process's folder
// only while it runs, and reads nothing when the number now names another
// process (its start time differs from the listed one).
std::vector<std::optional<std::string>> readMemoryTables(const std::vector<ListedProcess>& processes,
                                                         const fs::path& root, const char* name,
                                                         std::size_t maxBytes, const MemoryReads& reads)
{
    const MemoryReads::Reader read = reads.read ? reads.read : MemoryReads::Reader(
        [](int folder, const std::string& entry, std::size_t bound) { return readSmallFileAt(folder, entry, bound); });
    std::vector<AbandonableWork::Piece> pieces(processes.size());
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const ListedProcess& process = processes[i];
        // A process that is exiting or waits in the kernel is not asked.
        if (process.stat.state == 'D' || (process.stat.flags & exitingFlag) != 0)
            continue;
        fs::path folder = root / std::to_string(process.pid);
        std::string source = folder.native();
        source += '@';
        source += process.stat.startTime ? std::to_string(*process.stat.startTime) : std::string("?");
        pieces[i].source = std::move(source);
        pieces[i].work = [read, folder = std::move(folder), startTime = process.stat.startTime,
                          entry = std::string(name), maxBytes]() -> std::optional<std::string> {
            const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!opened.valid())
                return std::nullopt;
            const std::optional<std::string> statText = readSmallFileAt(opened.get(), "stat", maxTableBytes);
            const std::optional<StatFields> stat = statText ? parseStat(*statText) : std::nullopt;
            if (!stat || stat->startTime != startTime)
                return std::nullopt;
            return read(opened.get(), entry, maxBytes);
        };
    }
    return AbandonableWork::run(std::move(pieces), reads.deadline);
}

std::vector<std::string> sortedOnce(std::unordered_set<std::string>& found)
{
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto node = found.begin(); node != found.end();)
        paths.push_back(std::move(found.extract(node++).value()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

MemoryReads MemoryReads::within(std::chrono::milliseconds budget)
{
    return MemoryReads{std::chrono::steady_clock::now() + budget, {}};
}

FilesInUse filesInUse(uid_t uid, pid_t exceptPid, const fs::path& root, const MemoryReads& reads)
{
    // Shared libraries repeat in every process: each path is kept once.
    std::unordered_set<std::string> all;
    std::unordered_set<std::string> runOrMapped;
    bool complete = true;
    const auto add = [&](const fs::path& path, bool runOrMap) {
        if (all.size() >= maxPathsInUse) {
            complete = false;
            return;
        }
        std::string key = standardized(path).native();
        if (runOrMap)
            runOrMapped.insert(key);
        all.insert(std::move(key));
    };

    std::vector<ListedProcess> processes;
    const bool listed = forEachProcessOfUser(uid, exceptPid, root, [&](int folder, const ListedProcess& process,
                                                                        const std::string&) {
        processes.push_back(process);
        bool read = true;
        std::optional<std::string> link;
        if (readProcessLink(folder, "cwd", link, read))
            if (const std::optional<fs::path> path = linkedPath(*link))
                add(*path, false);
        if (readProcessLink(folder, "exe", link, read))
            if (const std::optional<fs::path> path = linkedPath(*link))
                add(*path, true);

        const int openFiles = ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (openFiles < 0)
            return read && !leavesUnread(errno);
        DIR* descriptors = ::fdopendir(openFiles);
        if (!descriptors) {
            ::close(openFiles);
            return false;
        }
        std::size_t count = 0;
        for (;;) {
            errno = 0;
            const dirent* descriptor = ::readdir(descriptors);
            if (!descriptor) {
                read = read && errno == 0;
                break;
            }
            if (!isPID(descriptor->d_name))
                continue;
            if (++count > maxOpenFilesPerProcess) {
                read = false;
                break;
            }
            if (readProcessLink(::dirfd(descriptors), descriptor->d_name, link, read))
                if (const std::optional<fs::path> path = linkedPath(*link))
                    add(*path, false);
        }
        ::closedir(descriptors);
        return read;
    });

    const std::vector<std::optional<std::string>> maps
        = readMemoryTables(processes, root, "maps", maxMapsBytes, reads);
    for (const std::optional<std::string>& table : maps)
        if (table)
            for (const fs::path& file : mappedFiles(*table))
                add(file, true);

    FilesInUse files;
    files.runOrMapped = sortedOnce(runOrMapped);
    files.all = sortedOnce(all);
    files.complete = listed && complete;
    return files;
}

std::vector<std::string> pathsInUse(uid_t uid, pid_t exceptPid, const fs::path& root, const MemoryReads& reads)
{
    return filesInUse(uid, exceptPid, root, reads).all;
}

UserProcesses listProcessesOfUser(uid_t uid, const fs::path& root, const MemoryReads& reads)
{
    UserProcesses listing;
    std::vector<ListedProcess> listed;
    const bool complete = forEachProcessOfUser(uid, -1, root, [&](int folder, const ListedProcess& found,
                                                                   const std::string& status) {
        listed.push_back(found);
        ProcessInfo process;
        process.pid = found.pid;
        process.parentPid = found.stat.parentPid;
        process.realUid = uid;
        process.state = found.stat.state;
        process.startTime = found.stat.startTime;
        process.footprint = parseFootprint(status);
        bool read = true;
        std::optional<std::string> exe;
        if (readProcessLink(folder, "exe", exe, read))
            if (std::optional<fs::path> executable = linkedPath(*exe))
                process.executable = std::move(*executable);
        errno = 0;
        if (const std::optional<std::string> cgroup = readSmallFileAt(folder, "cgroup", maxTableBytes))
            process.scopeAppID = scopeAppID(*cgroup);
        else
            read = read && errno != 0 && !leavesUnread(errno);
        listing.processes.push_back(std::move(process));
        return read;
    });

    const std::vector<std::optional<std::string>> environments
        = readMemoryTables(listed, root, "environ", maxEnvironmentBytes, reads);
    for (std::size_t i = 0; i < listing.processes.size(); ++i) {
        const std::optional<std::string>& environment = environments[i];
        if (!environment)
            continue;
        ProcessInfo& process = listing.processes[i];
        if (std::optional<std::string> desktopFile = environmentValue(*environment, "GIO_LAUNCHED_DESKTOP_FILE");
            desktopFile && !desktopFile->empty())
            process.launchedDesktopFile = fs::path(std::move(*desktopFile));
        pid_t launchedPid = 0;
        if (const std::optional<std::string> pidText = environmentValue(*environment, "GIO_LAUNCHED_DESKTOP_FILE_PID");
            pidText && parseNumber(std::string_view(*pidText), launchedPid))
            process.launchedDesktopFilePid = launchedPid;
    }
    listing.complete = complete;
    return listing;
}

std::vector<ProcessInfo> processesOfUser(uid_t uid, const fs::path& root, const MemoryReads& reads)
{
    return listProcessesOfUser(uid, root, reads).processes;
}

} // namespace dravelyn::ProcessList

namespace dravelyn {

ProcessHandle::~ProcessHandle()
{
    ::close(m_fd);
}

std::shared_ptr<ProcessHandle> ProcessHandle::open(const ProcessInfo& process, const fs::path& root)
{
    if (process.pid <= 0 || !process.startTime)
        return nullptr;
    const int fd = int(::syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0)
        return nullptr;
    std::shared_ptr<ProcessHandle> handle(new ProcessHandle(process.pid, fd));
    // The descriptor names whatever process has the number now. It is the
    // listed one when its start time is the listed one and it is still alive
    // after that was read: a number is only reused once its process is gone.
    const std::optional<std::string> statText
        = readSmallFile(root / std::to_string(process.pid) / "stat", ProcessList::maxTableBytes);
    const std::optional<ProcessList::StatFields> stat = statText ? ProcessList::parseStat(*statText) : std::nullopt;
    if (!stat || stat->startTime != process.startTime || !handle->isRunning())
        return nullptr;
    return handle;
}

bool ProcessHandle::isRunning() const
{
    return ::syscall(SYS_pidfd_send_signal, m_fd, 0, nullptr, 0) == 0;
}

bool ProcessHandle::terminate() const
{
    return ::syscall(SYS_pidfd_send_signal, m_fd, SIGTERM, nullptr, 0) == 0;
}

} // namespace dravelyn
