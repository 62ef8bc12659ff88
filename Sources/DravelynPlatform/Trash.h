#pragma once
// The user's Trash, as the freedesktop.org Trash specification lays it out.
//
// An item on the home Trash's file system goes to the home Trash
// ($XDG_DATA_HOME/Trash); an item on another file system goes to that
// volume's "$top/.Trash/$uid" (only when ".Trash" is a real, sticky folder
// of root or the user) or "$top/.Trash-$uid", opened step by step from the
// volume's top and checked on the descriptors (TrashFolders.h). Each entry is "files/NAME" with its
// "info/NAME.trashinfo", which is created exclusively before the move and
// names the original path. A name too long to carry ".trashinfo" gets a
// shorter unique one inside the Trash. Nothing is ever replaced and no link
// is followed.
//
// Every move, put-back and deletion acts inside folders held open
// (PinnedItem.h) on an entry whose device and inode are compared with those
// the caller checked; when they differ the outcome is `changed` and nothing
// outside the chosen item is touched. A file system that refuses
// RENAME_NOREPLACE (sshfs, many NFS and SMB servers) still never has
// anything replaced: a Trash name is held by its .trashinfo, created
// exclusively, and a place an entry goes back to by an empty file or folder
// created exclusively, which the move then replaces. Where such a file
// system numbers a moved item anew (FUSE), the item is known again after the
// move by what every file system keeps across a rename (device, kind, owner,
// size, modification time). Mount points are never moved, and a
// deletion never enters one. Deep trees are deleted holding a few
// descriptors, whatever their depth.
//
// Every function blocks on the file system and may run on any thread.

#include "DravelynPlatform/PinnedItem.h"
#include "DravelynPlatform/TrashFolders.h"

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravelyn::Trash {

// What one Trash operation did.
struct Outcome {
    bool ok = false;
    // The Trash no longer holds the entry for that original (put-back only).
    bool gone = false;
    // The location is no entry of a home or volume Trash (put-back only).
    bool notInTrash = false;
    // The item, or a folder held for it, is no longer what was checked.
    bool changed = false;
    // The item is a mount point (moving), or one was met inside it and left
    // alone (deleting).
    bool mountPoint = false;
    // moveToTrash: where the item landed inside "files/"; putBack: the original.
    std::filesystem::path location;
    // The system's error number (errno) of the failure; 0 on success. The
    // caller words it in the interface's language.
    int error = 0;
};

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that variable is unset
// or not absolute.
std::filesystem::path defaultHomeTrash();

// Moves the pinned item itself (a final symbolic link is moved, never
// followed) into the Trash of its file system; its .trashinfo names
// `original`, the path the caller chose. `homeTrash` is the home Trash to
// use. On failure the item stays where it was and no .trashinfo is left.
Outcome moveToTrash(const PinnedItem& item, const std::filesystem::path& original,
                    const std::filesystem::path& homeTrash);
// The same for a path, pinned here.
Outcome moveToTrash(const std::filesystem::path& item, const std::filesystem::path& homeTrash);

// True while `trashed` is an entry in a Trash's "files/" folder whose
// .trashinfo names `original`.
bool holds(const std::filesystem::path& trashed, const std::filesystem::path& original);

// The home Trash `homeTrash`, or a volume's Trash that passes the checks a
// move into it passes, holds `trashed` as "files/NAME" (it need not exist).
bool isTrashEntryLocation(const std::filesystem::path& trashed, const std::filesystem::path& homeTrash);

// A put-back, checked and ready: the entry in the Trash and the folder it
// goes back into (created when it was missing), both held open.
struct PutBackPlan {
    PinnedItem entry;
    PinnedFolder info;
    PinnedFolder target;
    std::string targetName;
    std::filesystem::path original;
};

// Checks that `trashed` is an entry of a Trash (else `notInTrash`) that is
// still there and whose .trashinfo names `original` (else `gone`), then
// holds the folder of `original`, creating each missing folder of it with
// mode 0700.
Outcome preparePutBack(const std::filesystem::path& trashed, const std::filesystem::path& original,
                       const std::filesystem::path& homeTrash, PutBackPlan& plan);
// Moves the entry back, never over anything that exists there, then removes
// its .trashinfo.
Outcome putBack(const PutBackPlan& plan);
// Both steps at once.
Outcome putBack(const std::filesystem::path& trashed, const std::filesystem::path& original,
                const std::filesystem::path& homeTrash);

// Deletes the pinned item and everything below it without following any link
// or entering another mount; when it is an entry of a Trash, its .trashinfo
// goes too.
Outcome deleteForGood(const PinnedItem& item);
// The same for a path, pinned here.
Outcome deleteForGood(const std::filesystem::path& path);

// A Trash's "files" folder held open for deleting its entries, and the
// "info" folder beside it (invalid when there is none).
struct HeldTrash {
    PinnedFolder files;
    UniqueFd info;
};

// Holds the "files" folder found as `folder`: opened with no link followed
// and still that very folder (else ESTALE), with its "info". 0 or an errno
// value.
int holdTrash(const TrashFolders::Folder& folder, HeldTrash& out);

// Deletes the entry `name` of a held Trash and everything below it (no link
// followed, no other mount entered), then its .trashinfo. With `expected`
// the entry must still be that file (else `changed`); an entry that is gone
// gives `gone`. Nothing is looked up by path.
Outcome deleteEntry(const HeldTrash& trash, const std::string& name,
                    const std::optional<FileIdentity>& expected = std::nullopt);

// The "files" folder of the Trash that holds `trashed` as "files/NAME": the
// home Trash `homeTrash`, or a volume's Trash that passes the checks a move
// into it passes. Absent when it is neither or the folder is missing.
std::optional<TrashFolders::Folder> trashFolderOf(const std::filesystem::path& trashed,
                                                  const std::filesystem::path& homeTrash);

// True when the path is a Trash folder or lies inside one: the given home
// Trash, a folder named ".Trash" or a folder whose name begins ".Trash-".
bool isInTrash(const std::filesystem::path& path, const std::filesystem::path& homeTrash);

// The original path a .trashinfo text names ("Path=" in its "[Trash Info]"
// group, percent-decoded; relative paths start from `top`); absent when it
// names none or a malformed one.
std::optional<std::filesystem::path> originalNamedBy(std::string_view infoText, const std::filesystem::path& top);

// When a .trashinfo text says its entry was trashed ("DeletionDate=" in its
// "[Trash Info]" group, local time to the second), in UTC; absent when it
// says nothing or nothing readable.
std::optional<QDateTime> deletionDateNamedBy(std::string_view infoText);

// The longest name of an entry in "files/": its .trashinfo must fit in the
// 255 bytes of a file name.
inline constexpr std::size_t maxEntryNameBytes = 255 - 10;

} // namespace dravelyn::Trash
