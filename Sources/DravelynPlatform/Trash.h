#pragma once
// The user's Trash, as the freedesktop.org Trash specification lays it out.
//
// An item on the home Trash's file system goes to the home Trash
// ($XDG_DATA_HOME/Trash); an item on another file system goes to that
// volume's "$top/.Trash/$uid" (only when ".Trash" is a real, sticky folder)
// or "$top/.Trash-$uid". Each entry is "files/NAME" with its
// "info/NAME.trashinfo", which is created exclusively before the move and
// names the original path. Nothing is ever replaced and no link is followed.
//
// Every function blocks on the file system and may run on any thread.

#include <QString>

#include <filesystem>

namespace dravelyn::Trash {

// What one Trash operation did.
struct Outcome {
    bool ok = false;
    // The Trash no longer holds the entry for that original (putBack only).
    bool gone = false;
    // moveToTrash: where the item landed inside "files/"; putBack: the original.
    std::filesystem::path location;
    // The system's description of the failure; empty on success.
    QString error;
};

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that variable is unset
// or not absolute.
std::filesystem::path defaultHomeTrash();

// Moves the item itself (a final symbolic link is moved, never followed) into
// the Trash of its file system; `homeTrash` is the home Trash to use. On
// failure the item stays where it was and no .trashinfo is left behind.
Outcome moveToTrash(const std::filesystem::path& item, const std::filesystem::path& homeTrash);

// True while `trashed` is an entry in a Trash's "files/" folder whose
// .trashinfo names `original`.
bool holds(const std::filesystem::path& trashed, const std::filesystem::path& original);

// Moves the entry back to `original`, never over anything that exists there,
// then removes its .trashinfo. The parent folder of `original` must exist.
// When the Trash no longer holds the entry for that original, nothing moves
// and the outcome is `gone`.
Outcome putBack(const std::filesystem::path& trashed, const std::filesystem::path& original);

// Deletes the path and everything below it without following any link; when
// it is an entry of a Trash, its .trashinfo goes too.
Outcome deleteForGood(const std::filesystem::path& path);

// True when the path is a Trash folder or lies inside one: the given home
// Trash, a folder named ".Trash" or a folder whose name begins ".Trash-".
bool isInTrash(const std::filesystem::path& path, const std::filesystem::path& homeTrash);

} // namespace dravelyn::Trash
