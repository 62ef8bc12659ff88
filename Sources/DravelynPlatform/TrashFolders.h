#pragma once
// Finding and listing the folders that hold the user's Trash entries: the
// home Trash's "files" folder and, on a mounted volume, the "files" folder of
// that volume's Trash for this user.
//
// A folder is accepted only when every step to it from the Trash's top is a
// real folder (never a symbolic link), and a volume's Trash only when it
// belongs to the user: "$top/.Trash/$uid" when ".Trash" is a real sticky
// folder owned by root or the user and "$uid" a real folder owned by the user
// that no one else may write to, and "$top/.Trash-$uid" when it is such a
// folder; every step on the volume's own device. Another user who made the
// shared ".Trash" could otherwise rename the user's folder inside it and put
// one of their own, with links, in its place. A volume's Trash is opened one
// step at a time from its top, each step relative to the folder held open
// before it, and checked on the descriptor it opened, so a step swapped
// meanwhile is never taken for the one checked. An accepted folder is
// remembered by device and inode, so a folder swapped or replaced later is no
// longer taken for it.
//
// Every function blocks on the file system, never throws and may run on any
// thread. Only openOnVolume with `create` makes folders.

#include "DravelynPlatform/UniqueFd.h"

#include <QtGlobal>

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// Which of a volume's two Trash folders for a user.
enum class VolumeTrash {
    shared, // "$top/.Trash/$uid"
    own,    // "$top/.Trash-$uid"
};

// A volume's Trash for one user, held open (O_PATH): the Trash folder, its
// "files" and its "info".
struct OpenedTrash {
    UniqueFd root;
    UniqueFd files;
    UniqueFd info;
    dev_t device = 0;
    ino_t filesInode = 0;
};

// Opens the Trash `which` of user `uid` on the volume whose top folder is
// held open as `topFd`, checking each step as above. With `create` the
// user's folder (mode 0700) and its "files" and "info" are made when
// missing; without it "info" may be missing (its descriptor is then
// invalid). 0, or an errno value: EACCES when a step fails a check.
int openOnVolume(int topFd, VolumeTrash which, uid_t uid, bool create, OpenedTrash& out);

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
    // The allocated bytes of anything but a folder, as listed; for a folder,
    // of every regular file below it.
    qint64 size = 0;
};

struct Listing {
    ListStatus status = ListStatus::unreadable;
    // Every direct entry ("." and ".." left out) in the order the system
    // lists them, names that begin with a dot included.
    std::vector<Entry> entries;
};

// The folder's direct entries, read from the folder as opened now and only
// when it is still the folder that was found, each measured. Every entry is
// examined relative to the open folder, and every folder below it relative
// to the folder that holds it, with no link followed; the work is spread
// over the shared pool. isCancelled may be asked from several threads at
// once; once it answers true the listing stops and is `unreadable`.
Listing list(const Folder& folder, const std::function<bool()>& isCancelled = {});

// True while the path names the folder that was found: a real folder with
// the same device and inode.
bool isStillTheFolder(const Folder& folder);

} // namespace dravelyn::TrashFolders
