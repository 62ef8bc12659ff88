#pragma once
// The user's standard folders (Downloads, Documents, …) as the scanners look
// for them: the folder of that name directly in the home folder, and the
// desktop's own folder for the same purpose (the XDG user directory, which
// may be localised, "Descargas" or "Imágenes").
//
// The desktop's folders are read from user-dirs.dirs in the configuration
// folder (BaseFolders::configHome, so a relative $XDG_CONFIG_HOME counts as
// unset) on every call, at most 64 KiB of it; safe to call from any thread.
// Links are resolved only against the mount table (MountTable::
// resolveLexically): nothing here ever looks inside a network share, so a
// user folder that is, or links to, a share that stopped answering never
// holds the caller.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelyn::UserFolders {

enum class Kind { desktop, documents, downloads, movies, music, pictures, publicShare, templates };

// Every kind, in the order above.
const std::vector<Kind>& allKinds();

// The folder's name directly in the home folder: "Desktop", "Documents",
// "Downloads", "Movies", "Music", "Pictures", "Public", "Templates".
const char* homeName(Kind kind);

// The desktop's folder for this purpose (XDG_DOWNLOAD_DIR, …; Movies is
// XDG_VIDEOS_DIR). Without a usable entry, the desktop's usual name in the
// home folder ("Videos" for Movies, else homeName). Absent when the entry
// names the home folder itself, which is how a disabled entry reads.
std::optional<std::filesystem::path> xdgLocation(Kind kind);

// The entry for `kind` in the text of a user-dirs.dirs file: the last line
// `XDG_<NAME>_DIR="…"` whose value is "$HOME", "$HOME/…" or absolute ("\"
// escapes the next character). Absent when there is none, or when the value
// is relative or holds anything but those forms (it then counts as unset).
std::optional<std::filesystem::path> entryIn(std::string_view text, Kind kind, const std::filesystem::path& home);

using Locator = std::function<std::optional<std::filesystem::path>(Kind)>;

// For each kind in order: home/homeName(kind), then its XDG location. Each
// folder appears once (compared standardized; the first place wins), a
// folder inside another one of the list is left out (the outer one holds
// it; compared without resolving links), and with onlyExisting only folders
// that exist now are kept. A folder that is, or leads through a link into, a
// network share (MountTable::resolveLexically) is left out before anything
// looks at it, and added to `onShares` when given. `locate` stands in for
// xdgLocation in tests.
std::vector<std::filesystem::path> folders(const std::filesystem::path& home, const std::vector<Kind>& kinds,
                                           bool onlyExisting, const Locator& locate = xdgLocation,
                                           std::vector<std::filesystem::path>* onShares = nullptr);

// A scan's roots: folders(), followed by the folders it left out as shares
// (each once), which the scan then leaves out and names.
std::vector<std::filesystem::path> foldersToSearch(const std::filesystem::path& home, const std::vector<Kind>& kinds,
                                                   bool onlyExisting, const Locator& locate = xdgLocation);

// Whether `folder` may serve as a cache folder: it is not the home folder
// nor a folder above it, and holds none of the user's own folders (the data
// and configuration folders, the desktop's folders of every kind). Compared
// as given and with links resolved.
bool isUsableCacheFolder(const std::filesystem::path& folder, const std::filesystem::path& home,
                         const Locator& locate = xdgLocation);

} // namespace dravelyn::UserFolders
