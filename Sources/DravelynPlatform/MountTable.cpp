#include "DravelynPlatform/MountTable.h"

#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/SmallFile.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn::MountTable {

namespace {

// The table writes space, tab, newline and backslash in paths as "\ooo".
std::optional<std::string> unescape(std::string_view field)
{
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
    if (!root || !mountPoint || !type || !source || mountPoint->empty() || mountPoint->front() != '/' || type->empty())
        return std::nullopt;
    MountEntry entry;
    entry.root = *root;
    entry.mountPoint = *mountPoint;
    entry.fileSystemType = *type;
    entry.source = *source;
    return entry;
}

constexpr std::array<std::string_view, 33> kVirtualTypes = {
    "autofs",     "binfmt_misc", "bpf",      "cgroup",    "cgroup2",  "configfs",   "debugfs",
    "devpts",     "devtmpfs",    "efivarfs", "fusectl",   "hugetlbfs", "mqueue",    "nsfs",
    "overlay",    "proc",        "pstore",   "ramfs",     "rpc_pipefs", "securityfs", "selinuxfs",
    "squashfs",   "sysfs",       "tmpfs",    "tracefs",   "nfsd",     "devfs",      "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "fuse.xdg-document-portal", "zonefs"};

} // namespace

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

// The mount points of the table, as read at one moment.
struct MountPoints {
    std::chrono::steady_clock::time_point read;
    std::unordered_set<std::string> points;
};

} // namespace

bool isMountPoint(const std::filesystem::path& folder)
{
    static std::mutex lock;
    static std::shared_ptr<const MountPoints> cached;
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<const MountPoints> table;
    {
        const std::lock_guard<std::mutex> locker(lock);
        table = cached;
    }
    if (!table || now - table->read > std::chrono::seconds(1)) {
        auto fresh = std::make_shared<MountPoints>();
        fresh->read = now;
        if (const std::optional<std::string> text = readSmallFile("/proc/self/mountinfo", maxTableBytes))
            for (const MountEntry& entry : parse(*text))
                fresh->points.insert(entry.mountPoint.native());
        table = std::move(fresh);
        const std::lock_guard<std::mutex> locker(lock);
        cached = table;
    }
    return table->points.contains(folder.native());
}

bool answers(const std::filesystem::path& mountPoint)
{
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
