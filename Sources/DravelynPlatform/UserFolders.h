#pragma once
// The user's standard folders (Downloads, Documents, …) as the scanners look
// for them: the folder of that name directly in the home folder, and the
// desktop's own folder for the same purpose (the XDG user directory, which
// may be localised, "Descargas" or "Imágenes").
//
// Reads the XDG configuration through QStandardPaths on every call; safe to
// call from any thread. Nothing here follows or resolves links beyond asking
// whether a folder exists.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace dravelyn::UserFolders {

enum class Kind { desktop, documents, downloads, movies, music, pictures, publicShare };

// The folder's name directly in the home folder: "Desktop", "Documents",
// "Downloads", "Movies", "Music", "Pictures", "Public".
const char* homeName(Kind kind);

// The desktop's folder for this purpose (XDG_DOWNLOAD_DIR, …; Movies is
// XDG_VIDEOS_DIR). Absent when it is not set or when it is the home folder
// itself, which is how a disabled entry reads.
std::optional<std::filesystem::path> xdgLocation(Kind kind);

using Locator = std::function<std::optional<std::filesystem::path>(Kind)>;

// For each kind in order: home/homeName(kind), then its XDG location. Each
// folder appears once (compared standardized; the first place wins), and
// with onlyExisting only folders that exist now are kept. `locate` stands in
// for xdgLocation in tests.
std::vector<std::filesystem::path> folders(const std::filesystem::path& home, const std::vector<Kind>& kinds,
                                           bool onlyExisting, const Locator& locate = xdgLocation);

} // namespace dravelyn::UserFolders
