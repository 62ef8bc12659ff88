#pragma once
// Finding and listing the folders that hold the user's Trash entries: the
// home Trash's "files" folder and, on a mounted volume, the "files" folder of
// that volume's Trash for this user.
//
// A folder is accepted only when every step to it from the Trash's top is a
// real folder (never a symbolic link), and a volume's Trash only when it
// belongs to the user: "$top/.Trash/$uid" when ".Trash" is a real sticky
// folder and "$uid" a real folder owned by the user on the same device, and
// "$top/.Trash-$uid" when it is a real folder owned by the user on the same
// device. An accepted folder is remembered by device and inode, so a folder
// swapped or replaced later is no longer taken for it.
//
// Every function blocks on the file system, creates nothing, never throws and
// may run on any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn::TrashFolders {

// A Trash's "files" folder as it was found.
struct Folder {
    std::filesystem::path url;
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const Folder&) const = default;
};

// "<homeTrash>/files", when homeTrash and files are real folders.
std::optional<Folder> home(const std::filesystem::path& homeTrash);

// The accepted Trash folders of the volume mounted at `top` for user `uid`:
// "$top/.Trash/$uid/files", then "$top/.Trash-$uid/files".
std::vector<Folder> onVolume(const std::filesystem::path& top, uid_t uid);

enum class ListStatus {
    listed,     // entries holds every direct entry (possibly none)
    refused,    // the system refused to open or read the folder
    unreadable, // gone, not a folder, a link, or no longer the folder found
};

struct Entry {
    // folder.url / name
    std::filesystem::path url;
    // A real folder (a link to one is not).
    bool isFolder = false;
};

struct Listing {
    ListStatus status = ListStatus::unreadable;
    // Every direct entry ("." and ".." left out) in the order the system
    // lists them, names that begin with a dot included.
    std::vector<Entry> entries;
};

// The folder's direct entries, read from the folder as opened now and only
// when it is still the folder that was found.
Listing list(const Folder& folder);

// True while the path names the folder that was found: a real folder with
// the same device and inode.
bool isStillTheFolder(const Folder& folder);

} // namespace dravelyn::TrashFolders
