#pragma once
// The file systems mounted in this process's view, from
// /proc/self/mountinfo, standing in for the list of mounted volumes.
//
// Reading is bounded (the table is read whole only up to a fixed size, and
// never blocks) and never fails: an unreadable or oversized table gives no
// mounts, a malformed line is skipped. Callable from any thread.

#include <chrono>
#include <memory>
#include <cstddef>
#include <filesystem>
#include <optional>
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
// path without a trailing separator, after a copy of the table read again
// whenever the kernel says it changed (and at least once a second). Never
// waits on a file system.
bool isMountPoint(const std::filesystem::path& folder);

// Network-like file systems: their data lies behind a server (or a FUSE
// program) that may stop answering, and every look at them then waits in
// the kernel for as long as it stays away: nfs*, cifs, smb3, smbfs, 9p,
// ceph, glusterfs, davfs, afs, ncpfs, coda, lustre, beegfs, orangefs, and
// FUSE file systems ("fuse", "fuse.*": sshfs, rclone, gvfsd-fuse, …). A
// FUSE file system of a local disk ("fuseblk") is not.
bool isNetworkFileSystem(std::string_view fileSystemType);

// Every mount of the table in table order, as isMountPoint reads it
// (shared; never changed). Never waits on a file system.
std::shared_ptr<const std::vector<MountEntry>> currentMounts();

// The network-like mount on the way to `path` (an absolute path, itself
// included), judged by the path's text alone against `mounts`: the
// outermost one whose mount point is `path` or a folder above it. A mount
// on the way to `home` does not count: the home folder's own file system is
// where the program keeps its own files, and is never left out. Absent when
// there is none. Nothing is looked at on disk.
std::optional<MountEntry> networkMountOnTheWay(const std::filesystem::path& path,
                                               const std::vector<MountEntry>& mounts,
                                               const std::filesystem::path& home);
// The same against currentMounts() and realHome().
std::optional<MountEntry> networkMountOnTheWay(const std::filesystem::path& path);

// Whether `folder` (absolute, standardized) is the mount point of a
// network-like mount that counts (as networkMountOnTheWay has it, against
// realHome()), after the current table. Cheap enough to ask for every folder a walk opens.
bool isNetworkMountPoint(const std::filesystem::path& folder);

// Where a path really leads, found without entering a network-like mount.
struct Resolution {
    // The path with its symbolic links resolved, standardized; resolved as
    // far as the first network-like mount (the rest kept as written), or as
    // far as the first component that does not exist.
    std::filesystem::path path;
    // The network-like mount the path leads into; absent when none.
    std::optional<MountEntry> network;
    // ELOOP for a loop of links (or more than 40 on the way), else 0.
    int error = 0;
};

// Resolves `path` (absolute; a relative one is given back standardized)
// one component at a time: each component is examined (lstat, readlink)
// only while the path so far lies on no network-like mount of `mounts`
// (home as networkMountOnTheWay has it), so that a link into a share, or a
// share's own mount point, is recognised by the table and never stat'ed.
Resolution resolveLexically(const std::filesystem::path& path, const std::vector<MountEntry>& mounts,
                            const std::filesystem::path& home);
// The same against currentMounts() and realHome().
Resolution resolveLexically(const std::filesystem::path& path);

// The home folder ($HOME) where it really is, standardized: a home reached
// through a link (/home leading to /data/home, say) is known by the folder
// the mount table names, so that the share holding it counts as the home's
// own file system. Resolved as resolveLexically does with no home at all:
// links are followed up to the first network-like mount on the way, the
// rest kept as written, so that nothing inside a share is ever looked at
// (a home on a server that went away never holds the caller). Empty when
// $HOME is not an absolute path. Kept for each value of $HOME and copy of
// the table.
std::filesystem::path realHome();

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
