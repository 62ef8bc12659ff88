#pragma once
// The file systems mounted in this process's view, from
// /proc/self/mountinfo, standing in for the list of mounted volumes.
//
// Reading is bounded (the table is read whole only up to a fixed size, and
// never blocks) and never fails: an unreadable or oversized table gives no
// mounts, a malformed line is skipped. Callable from any thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dravelyn {

struct MountEntry {
    // Where the file system is mounted, byte-exact (octal escapes undone).
    std::filesystem::path mountPoint;
    // The folder of the file system that appears there ("/" unless a bind
    // mount shows only part of it).
    std::filesystem::path root;
    std::string fileSystemType;
    std::string source;

    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// The largest table read; a larger one counts as unreadable.
constexpr std::size_t maxTableBytes = 4 * 1024 * 1024;

// The mounts of a mountinfo text, in table order. Lines that do not have the
// table's shape are skipped.
std::vector<MountEntry> parse(std::string_view text);

// False for the kernel's virtual file systems (proc, sysfs, cgroup, tmpfs,
// overlay, squashfs images, desktop FUSE bridges, …): they hold no user data
// and are not volumes.
bool isRealFileSystem(std::string_view fileSystemType);

// The mounts of real file systems, in table order. A mount point that was
// mounted over several times is listed once, at its last (visible) mount.
std::vector<MountEntry> realMounts();

// realMounts() of the table at `file` (tests).
std::vector<MountEntry> realMounts(const std::filesystem::path& file);

// Whether a file system (of any kind) is mounted at `folder`, an absolute
// path without a trailing separator, after a copy of the table read at most
// a second ago. Never waits on a file system.
bool isMountPoint(const std::filesystem::path& folder);

// How long a mount's root is waited for before the mount counts as not
// answering.
inline constexpr std::chrono::milliseconds rootLookBudget{2000};

// Whether the file system mounted at `mountPoint` answers: its root opens
// (or fails to) within rootLookBudget. A mount whose server went away (a
// dropped network mount) never answers: the look runs where the deadline
// abandons it (AbandonableWork), and while an abandoned look at that root is
// still under way the answer is no at once.
bool answers(const std::filesystem::path& mountPoint);

// False when a file system mounted on the way to `path` (an absolute path,
// itself included) does not answer; only the mount points on the way are
// looked at, each as answers() does. A path through a symbolic link is
// judged by its name as given.
bool answersOnTheWay(const std::filesystem::path& path);

} // namespace MountTable

} // namespace dravelyn
