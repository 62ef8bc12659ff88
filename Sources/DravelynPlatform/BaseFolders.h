#pragma once
// The user's base folders for caches, configuration and data, named as the
// desktop names them: the XDG variable when it holds an absolute path, else
// the usual folder under the home folder (a relative or empty value counts
// as unset).
//
// Reads the environment on every call and keeps nothing; callable from any
// thread as long as nothing changes the environment meanwhile. Whether the
// folder exists is not asked.

#include <filesystem>
#include <vector>

namespace dravelyn::BaseFolders {

// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome();

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataHome();

// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateHome();

// $XDG_CONFIG_DIRS (its absolute entries, in order), else /etc/xdg.
std::vector<std::filesystem::path> configDirs();

// $XDG_DATA_DIRS (its absolute entries, in order), else /usr/local/share and
// /usr/share.
std::vector<std::filesystem::path> dataDirs();

} // namespace dravelyn::BaseFolders
