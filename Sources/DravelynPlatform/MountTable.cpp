/*
 * Parses the kernel's mountinfo table into MountEntry values and answers questions about it: which
 * mounts are real file systems, which are network shares, whether a path passes through a share,
 * and where a path leads once links are followed. A process-wide TableCopy, reread only when the
 * kernel marks the table changed or after a second, serves isMountPoint, currentMounts and
 * isNetworkMountPoint, and realHome caches its answer against that copy's list. resolveLexically
 * and networkMountOnTheWay stop before any share, so no request reaches its server. answers()
 * probes a single mount point within a time budget.
 */
#include "DravelynPlatform/MountTable.h"

#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/SmallFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn::MountTable {

namespace {

// The table writes space, tab, newline and backslash in paths as "\ooo".
std::optional<std::string> unescape(std::string_view field)
{
    // Each backslash must be followed by exactly three octal digits, so "\040" becomes a space. A
    // short escape, a non-octal digit, "\000" or a value above 0xFF such as "\777" (511)
    // invalidates the field, and the whole line is dropped.
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 3 >= field.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            const char d = field[i + k];
            if (d < '0' || d > '7')
                return std::nullopt;
            value = value * 8 + (d - '0');
        }
        if (value == 0 || value > 0xFF)
            return std::nullopt;
        out.push_back(char(value));
        i += 3;
    }
    return out;
}

// Splits on spaces only, a run of them counting as one; the table escapes spaces inside paths, so
// no path is split.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < line.size()) {
        while (start < line.size() && line[start] == ' ')
            ++start;
        if (start >= line.size())
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end;
    }
    return out;
}

// "id parent major:minor root mountpoint options [optional…] - type source superoptions"
std::optional<MountEntry> parseLine(std::string_view line)
{
    // Six fixed fields come first and optional fields may follow them, so "-" is searched from the
    // seventh field on, and at least a type and a source must come after it. Device numbers and
    // options are not kept.
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 10)
        return std::nullopt;
    const auto separator = std::find(parts.begin() + 6, parts.end(), std::string_view("-"));
    if (separator == parts.end() || parts.end() - separator < 3)
        return std::nullopt;
    const std::optional<std::string> root = unescape(parts[3]);
    const std::optional<std::string> mountPoint = unescape(parts[4]);
    const std::optional<std::string> type = unescape(*(separator + 1));
    const std::optional<std::string> source = unescape(*(separator + 2));
    // A mount point that is not absolute, or an empty type, rejects the line rather than yielding
    // a half-filled entry.
    if (!root || !mountPoint || !type || !source || mountPoint->empty() || mountPoint->front() != '/' || type->empty())
        return std::nullopt;
    MountEntry entry;
    entry.root = *root;
    entry.mountPoint = *mountPoint;
    entry.fileSystemType = *type;
    entry.source = *source;
    return entry;
}

// Any type not listed here, including one never seen before, counts as a real file system in
// isRealFileSystem.
constexpr std::array<std::string_view, 33> kVirtualTypes = {
    "autofs",     "binfmt_misc", "bpf",      "cgroup",    "cgroup2",  "configfs",   "debugfs",
    "devpts",     "devtmpfs",    "efivarfs", "fusectl",   "hugetlbfs", "mqueue",    "nsfs",
    "overlay",    "proc",        "pstore",   "ramfs",     "rpc_pipefs", "securityfs", "selinuxfs",
    "squashfs",   "sysfs",       "tmpfs",    "tracefs",   "nfsd",     "devfs",      "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "fuse.xdg-document-portal", "zonefs"};

} // namespace

// A line that does not parse is skipped silently, and the last line needs no trailing newline.
std::vector<MountEntry> parse(std::string_view text)
{
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (std::optional<MountEntry> entry = parseLine(text.substr(start, end - start)))
            entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return entries;
}

bool isRealFileSystem(std::string_view fileSystemType)
{
    return !fileSystemType.empty()
        && std::find(kVirtualTypes.begin(), kVirtualTypes.end(), fileSystemType) == kVirtualTypes.end();
}

std::vector<MountEntry> realMounts(const std::filesystem::path& file)
{
    const std::optional<std::string> text = readSmallFile(file, maxTableBytes);
    if (!text)
        return {};
    std::vector<MountEntry> all = parse(*text);
    // From the end: a later mount at the same point hides the earlier ones.
    std::unordered_set<std::string> seen;
    std::vector<MountEntry> real;
    // Walking from the end keeps only the last mount at each point, the visible one. A point whose
    // top mount is virtual is dropped entirely, even when a real file system lies beneath: with
    // ext4 and then overlay at "/", "/" is left out. The kept entries are then reversed back into
    // table order.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!seen.insert(it->mountPoint.native()).second)
            continue;
        if (isRealFileSystem(it->fileSystemType))
            real.push_back(std::move(*it));
    }
    std::reverse(real.begin(), real.end());
    return real;
}

std::vector<MountEntry> realMounts()
{
    return realMounts("/proc/self/mountinfo");
}

namespace {

// The table as read at one moment.
struct TableCopy {
    // When this copy was read, for the one-second fallback in tableChanged.
    std::chrono::steady_clock::time_point read;
    // Never changed once built, so a caller may keep it after a newer copy replaces this one.
    std::shared_ptr<const std::vector<MountEntry>> entries;
    // Each mount point with the type of its last (visible) mount.
    std::unordered_map<std::string, std::string> types;
};

// Whether the table changed since this was last asked: the kernel marks an
// open mountinfo with POLLPRI once a mount or unmount happened (each poll
// takes the mark). True when that cannot be told, so that it is read again
// once a second at least.
int tableWatch()
{
    // Opened once and kept open for the whole run, because the change mark belongs to one open
    // file and the same descriptor must be polled each time. A failed open stays -1 and is not
    // retried.
    static const int watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    return watch;
}

bool tableChanged(std::chrono::steady_clock::time_point read)
{
    const int watch = tableWatch();
    // Without a watch, a copy is trusted for one second only.
    if (watch < 0)
        return std::chrono::steady_clock::now() - read > std::chrono::seconds(1);
    // With a zero timeout the poll only reads the mark and never waits; a failing poll counts as a
    // change.
    struct pollfd poller {watch, POLLPRI, 0};
    if (::poll(&poller, 1, 0) < 0)
        return true;
    return (poller.revents & (POLLPRI | POLLERR)) != 0
        || std::chrono::steady_clock::now() - read > std::chrono::seconds(1);
}

std::shared_ptr<const TableCopy> tableCopy()
{
    // The lock only guards swapping the `cached` pointer. Reading and parsing happen outside it,
    // so two threads may both reread and the later store wins; each copy is complete, and each
    // caller keeps the one it got.
    static std::mutex lock;
    static std::shared_ptr<const TableCopy> cached;
    // Watched from before the first read, so that no change is missed.
    (void)tableWatch();
    std::shared_ptr<const TableCopy> table;
    {
        const std::lock_guard<std::mutex> locker(lock);
        table = cached;
    }
    if (!table || tableChanged(table->read)) {
        auto fresh = std::make_shared<TableCopy>();
        fresh->read = std::chrono::steady_clock::now();
        auto entries = std::make_shared<std::vector<MountEntry>>();
        // An unreadable table gives an empty copy, cached like any other and replaced at the next
        // mark or after a second.
        if (const std::optional<std::string> text = readSmallFile("/proc/self/mountinfo", maxTableBytes))
            *entries = parse(*text);
        // Assigned in table order, so at a point mounted twice the later type overwrites the
        // earlier one.
        for (const MountEntry& entry : *entries)
            fresh->types[entry.mountPoint.native()] = entry.fileSystemType;
        fresh->entries = std::move(entries);
        table = std::move(fresh);
        const std::lock_guard<std::mutex> locker(lock);
        cached = table;
    }
    return table;
}


// Component by component: "/a/bc" is not inside "/a/b".
bool isAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    // Example: "/a/b/c" against "/a/b" matches "/", "a" and "b" and is inside, while "/a/bc" fails
    // at "bc". Empty components, which a trailing "/" produces, are skipped on both sides, and a
    // path equal to the folder counts as inside.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty())
            continue;
        while (p != path.end() && p->empty())
            ++p;
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

std::filesystem::path plain(const std::filesystem::path& path)
{
    // "/a/b/../c/" becomes "/a/c": lexically_normal keeps the trailing separator, which is cut
    // here so the result compares equal to mount points as the table writes them, while "/" stays
    // "/".
    std::filesystem::path normal = path.lexically_normal();
    if (normal.native().size() > 1 && normal.native().back() == '/')
        normal = normal.parent_path();
    return normal;
}

// The home folder as $HOME names it, and where it really is.
struct HomeFolder {
    // The $HOME text and the exact entry list the answer was resolved against; if either differs,
    // `real` is resolved again.
    std::string named;
    std::shared_ptr<const std::vector<MountEntry>> mounts;
    std::filesystem::path real;
};

// Besides these, isNetworkFileSystem counts every "nfs…" type except nfsd, and every FUSE type.
constexpr std::array<std::string_view, 14> kNetworkTypes = {
    "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "davfs", "afs", "ncpfs", "ncp", "coda", "lustre", "beegfs",
    "orangefs"};

} // namespace

std::filesystem::path realHome()
{
    const char* named = std::getenv("HOME");
    // A missing or relative $HOME gives an empty path, which the callers below take as no home.
    if (!named || named[0] != '/')
        return {};
    const std::shared_ptr<const std::vector<MountEntry>> mounts = currentMounts();
    static std::mutex lock;
    static std::shared_ptr<const HomeFolder> known;
    {
        const std::lock_guard<std::mutex> locker(lock);
        // The list is compared by pointer. Each reread of the table makes a new list, so the home
        // is resolved again after every reread, even when no mount changed.
        if (known && known->named == named && known->mounts == mounts)
            return known->real;
    }
    auto fresh = std::make_shared<HomeFolder>();
    fresh->named = named;
    fresh->mounts = mounts;
    // Links are followed only as far as the first share on the way, like
    // any path: the rest is kept as written. A share the home lies on is
    // reached all the same, and nothing inside one is looked at to know it.
    fresh->real = resolveLexically(std::filesystem::path(named), *mounts, {}).path;
    // Another thread may have stored its own answer in the meantime; the last store wins, and both
    // were computed from a complete table.
    const std::lock_guard<std::mutex> locker(lock);
    known = fresh;
    return fresh->real;
}

bool isMountPoint(const std::filesystem::path& folder)
{
    // The path must be written as the table writes it: "/mnt/disk/" does not match "/mnt/disk".
    return tableCopy()->types.contains(folder.native());
}

bool isNetworkFileSystem(std::string_view type)
{
    // "nfs" and "nfs4" count as shares, "nfsd" does not, and any type that is "fuse" or begins
    // with "fuse." counts.
    if (type.starts_with("nfs") && type != "nfsd")
        return true;
    if (type == "fuse" || type.starts_with("fuse."))
        return true;
    return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), type) != kNetworkTypes.end();
}

std::shared_ptr<const std::vector<MountEntry>> currentMounts()
{
    return tableCopy()->entries;
}

std::optional<MountEntry> networkMountOnTheWay(const std::filesystem::path& rawPath,
                                               const std::vector<MountEntry>& mounts,
                                               const std::filesystem::path& rawHome)
{
    if (!rawPath.is_absolute())
        return std::nullopt;
    // Both paths are made plain first, so "/mnt/nas/" and "/mnt/nas/x/.." compare equal to the
    // table's "/mnt/nas".
    const std::filesystem::path path = plain(rawPath);
    const std::filesystem::path home = rawHome.empty() ? rawHome : plain(rawHome);
    // Only the last mount at a point is visible.
    std::unordered_map<std::string, const MountEntry*> visible;
    for (const MountEntry& entry : mounts)
        visible[entry.mountPoint.native()] = &entry;
    const MountEntry* outermost = nullptr;
    std::size_t depth = 0;
    for (const auto& [point, entry] : visible) {
        if (!isNetworkFileSystem(entry->fileSystemType) || !isAtOrBelow(path, entry->mountPoint))
            continue;
        // A share that holds the home is skipped, so the home's own share never counts as a share
        // on the way.
        if (!home.empty() && isAtOrBelow(home, entry->mountPoint))
            continue;
        // Of the shares holding the path, the one with the fewest components wins: with shares at
        // /mnt/nas and /mnt/nas/sub, a path under /mnt/nas/sub reports /mnt/nas, which has 3
        // components ("/", "mnt", "nas").
        const std::size_t length = std::size_t(std::distance(entry->mountPoint.begin(), entry->mountPoint.end()));
        if (!outermost || length < depth) {
            outermost = entry;
            depth = length;
        }
    }
    if (!outermost)
        return std::nullopt;
    return *outermost;
}

std::optional<MountEntry> networkMountOnTheWay(const std::filesystem::path& path)
{
    return networkMountOnTheWay(path, *currentMounts(), realHome());
}

bool isNetworkMountPoint(const std::filesystem::path& folder)
{
    const std::shared_ptr<const TableCopy> table = tableCopy();
    const auto found = table->types.find(folder.native());
    if (found == table->types.end() || !isNetworkFileSystem(found->second))
        return false;
    const std::filesystem::path home = realHome();
    // A share at or above the home does not count; with no usable $HOME, every share counts.
    return home.empty() || !isAtOrBelow(home, folder);
}

Resolution resolveLexically(const std::filesystem::path& path, const std::vector<MountEntry>& mounts,
                            const std::filesystem::path& home)
{
    // Walks the path one component at a time from "/", replacing each link by its target. It stops
    // early at a component on a share (the rest kept as written, `network` set), at a component
    // lstat cannot see (the rest kept as written), or after more than 40 links (ELOOP). A relative
    // path is only made plain and never looked at.
    Resolution result;
    if (!path.is_absolute()) {
        result.path = plain(path);
        return result;
    }
    std::deque<std::filesystem::path> left;
    for (const std::filesystem::path& part : path.relative_path())
        left.push_back(part);
    std::filesystem::path at = "/";
    int links = 0;
    const auto rest = [&] {
        std::filesystem::path whole = at;
        for (const std::filesystem::path& part : left)
            whole /= part;
        return plain(whole);
    };
    while (!left.empty()) {
        const std::filesystem::path part = std::move(left.front());
        left.pop_front();
        if (part.empty() || part == ".")
            continue;
        // ".." climbs from the folder resolved so far, so after a link it leaves the link's
        // target, not the folder holding the link's name; at "/" it stays at "/".
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const std::filesystem::path next = at / part;
        // The share's own mount point is never looked at: a stat of it is
        // a request to its server.
        if (std::optional<MountEntry> network = networkMountOnTheWay(next, mounts, home)) {
            at = next;
            result.path = rest();
            result.network = std::move(network);
            return result;
        }
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            at = next;
            result.path = rest();
            // The unresolved rest is still checked, in case it names a place inside a share
            // further down.
            result.network = networkMountOnTheWay(result.path, mounts, home);
            return result;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++links > 40) {
            at = next;
            result.path = rest();
            result.error = ELOOP;
            return result;
        }
        std::string target(std::size_t(st.st_size > 0 && st.st_size < 4096 ? st.st_size : 4096), '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        // A link that readlink cannot read is taken as a plain component, and the walk goes on
        // through it.
        if (length <= 0 || std::size_t(length) > target.size()) {
            at = next;
            continue;
        }
        target.resize(std::size_t(length));
        const std::filesystem::path linked(target);
        // An absolute target restarts from "/", and a relative one is read from the link's own
        // folder, since `at` has not yet moved onto the link. Example: /home/u linking to /data/u
        // leaves `at` at "/" with "data", "u" and the rest queued.
        if (linked.is_absolute())
            at = "/";
        const std::filesystem::path relative = linked.relative_path();
        std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
        left.insert(left.begin(), parts.begin(), parts.end());
    }
    result.path = plain(at);
    return result;
}

Resolution resolveLexically(const std::filesystem::path& path)
{
    return resolveLexically(path, *currentMounts(), realHome());
}

bool answers(const std::filesystem::path& mountPoint)
{
    // The look opens and stats the mount point. Its own result does not matter, only whether it
    // finishes before rootLookBudget runs out; an empty slot in runEach's result counts as no
    // answer.
    std::vector<std::function<bool()>> look;
    look.emplace_back([mountPoint] {
        const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            (void)::fstat(fd, &st);
            ::close(fd);
        }
        // A refusal or an error is an answer too.
        return true;
    });
    const std::vector<std::optional<bool>> answered = AbandonableWork::runEach(
        {"mount:" + mountPoint.native()}, std::move(look), AbandonableWork::Clock::now() + rootLookBudget);
    return !answered.empty() && answered.front().has_value();
}

bool answersOnTheWay(const std::filesystem::path& path)
{
    std::filesystem::path step;
    // "/" itself is never probed, because of the size check below. Each deeper prefix that is a
    // mount point is probed from the outside in: for "/mnt/nas/photos" that is "/mnt", "/mnt/nas"
    // and "/mnt/nas/photos", wherever one is mounted. The first that does not answer ends the walk
    // with false.
    for (const std::filesystem::path& component : path.lexically_normal()) {
        if (component.empty())
            continue;
        step /= component;
        if (step.native().size() > 1 && isMountPoint(step) && !answers(step))
            return false;
    }
    return true;
}

} // namespace dravelyn::MountTable
