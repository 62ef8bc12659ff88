#pragma once
// Folders held open, so that what is checked is what is acted on.
//
// A path is looked up again by every call that takes it. Between a check of
// "~/Downloads/shared/x" and its removal, anything above x may be renamed or
// swapped for a symbolic link (a shared folder, a network share, another
// program), and the removal then lands somewhere else. Here the folder is
// opened once instead: its links are resolved to the real path, that real
// path is opened with no link followed on the way (openat2 with
// RESOLVE_NO_SYMLINKS, else one O_NOFOLLOW step per component), and where the
// descriptor really is is read back from it. A swap between resolving and
// opening makes the open fail; it never lands elsewhere. Callers then check
// the folder they hold, and act inside it with *at calls, on an item whose
// device and inode they compare with what they checked.
//
// Everything blocks on the file system and may run on any thread. Errors
// are errno values.

#include "DravelynPlatform/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace dravelyn {

// Which file an entry is: compared by device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;

    bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool isDirectory() const;
};

// A folder held open (O_PATH), with the path it had when it was opened.
struct PinnedFolder {
    UniqueFd fd;
    // The folder's real path (no link in it), read back from the descriptor.
    std::filesystem::path path;
    FileIdentity identity;

    // A path that leads into this very folder whatever happens to its names
    // meanwhile ("/proc/self/fd/N"), for calls that take a path; its real
    // path when /proc is not there.
    std::filesystem::path accessPath() const;
};

// An entry of a pinned folder, with the identity it had when it was pinned.
struct PinnedItem {
    PinnedFolder folder;
    std::string name;
    FileIdentity identity;

    // The item's real path: the folder's real path and the name.
    std::filesystem::path realPath() const { return folder.path / name; }
};

// Opens `folder` (an absolute path; links in it are resolved first).
// ENOENT when it does not exist, ELOOP when a component turned into a link
// while it was being opened, ENOTDIR when it is no folder.
int pinFolder(const std::filesystem::path& folder, PinnedFolder& out);

// As pinFolder, first creating each missing folder of the chain with mode
// 0700 (whatever the umask), inside the deepest folder that exists, with no
// link followed.
int pinFolderCreating(const std::filesystem::path& folder, PinnedFolder& out);

// Pins the parent folder of `path` and notes the identity of the entry
// itself (a final link is the link). ENOENT when the entry or its folder is
// missing.
int pinItem(const std::filesystem::path& path, PinnedItem& out);

// The identity of `name` inside an open folder, not following a final link.
std::optional<FileIdentity> identityAt(int folderFd, const std::string& name);

// True while `folder`, looked up again by its path (links followed, as the
// caller named it), is still the pinned folder.
bool stillNamedBy(const PinnedFolder& pinned, const std::filesystem::path& folder);

// True when `name` inside the folder is the root of a mount (bind mounts
// included) or lies on another device than the folder.
bool isMountBoundary(int folderFd, const std::string& name, const FileIdentity& folder);

// Opens the folder `name` inside `folderFd` for listing, with no link
// followed and without entering another mount: -1 with errno ELOOP or
// ENOTDIR for anything but a folder, EXDEV for a mount boundary.
int openChildFolder(int folderFd, const std::string& name);

} // namespace dravelyn
