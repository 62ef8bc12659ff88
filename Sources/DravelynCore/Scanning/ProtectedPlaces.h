#pragma once
// The places the system never touches, by location: the system's own trees
// (everything below them), a few folders themselves (the root, /home, …),
// and the home folder's own structure — the home folder, its standard and
// desktop folders (localised ones included), its configuration, data, state
// and cache folders and its Trash, each itself only: what lies inside them
// may be cleaned.
//
// Comparisons ignore letter case. The home folder's places are worked out
// once for the current $HOME, XDG variables and user-dirs.dirs (a change to
// any of them is noticed) and then shared, so a check costs a few look-ups
// and one stat. Safe to call from any thread.

#include <filesystem>

namespace dravelyn::ProtectedPlaces {

// Whether the path (absolute, standardized) is a protected place, as given
// or with the links of its parent folders resolved.
bool isProtectedLocation(const std::filesystem::path& path);

// Whether the path lies in one of the system's protected trees (or is one),
// where nothing can ever be cleaned; links in the path as given are not
// resolved.
bool isInProtectedTree(const std::filesystem::path& path);

} // namespace dravelyn::ProtectedPlaces
