#include "DravelynPlatform/UserFolders.h"

#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"

#include <QDir>

#include <algorithm>
#include <string>
#include <system_error>

namespace dravelyn::UserFolders {

namespace fs = std::filesystem;

namespace {

// user-dirs.dirs holds a handful of short lines.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

const char* xdgName(Kind kind)
{
    switch (kind) {
    case Kind::desktop: return "DESKTOP";
    case Kind::documents: return "DOCUMENTS";
    case Kind::downloads: return "DOWNLOAD";
    case Kind::movies: return "VIDEOS";
    case Kind::music: return "MUSIC";
    case Kind::pictures: return "PICTURES";
    case Kind::publicShare: return "PUBLICSHARE";
    case Kind::templates: return "TEMPLATES";
    }
    return "";
}

// The name the desktop gives the folder when user-dirs.dirs says nothing.
const char* desktopDefaultName(Kind kind)
{
    return kind == Kind::movies ? "Videos" : homeName(kind);
}

// The value of one line, its quotes and escapes removed; absent when it is
// not one quoted word.
std::optional<std::string> unquoted(std::string_view value)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"' || c == '`' || c == '\0')
            return std::nullopt;
        if (c == '\\') {
            if (++i == value.size())
                return std::nullopt;
            c = value[i];
            // An escaped NUL is still a NUL: no path holds one.
            if (c == '\0')
                return std::nullopt;
        }
        out.push_back(c);
    }
    return out;
}

bool isHomeFolder(const fs::path& folder)
{
    const fs::path home = standardized(textToPath(QDir::homePath()));
    if (standardized(folder) == home)
        return true;
    // Links are followed by the mount table's word: a folder on a share is
    // never stat'ed, and is never the home folder (the home's own file
    // system never counts as a share).
    const MountTable::Resolution real = MountTable::resolveLexically(folder);
    if (real.network)
        return false;
    const fs::path realHome = MountTable::resolveLexically(home).path;
    if (real.path == realHome)
        return true;
    std::error_code error;
    return fs::equivalent(real.path, realHome, error);
}

// The folder with its links resolved, without looking inside a share; as
// far as it resolves.
fs::path resolved(const fs::path& folder)
{
    return MountTable::resolveLexically(standardized(folder)).path;
}

} // namespace

const std::vector<Kind>& allKinds()
{
    static const std::vector<Kind> kinds{Kind::desktop, Kind::documents,   Kind::downloads, Kind::movies,
                                         Kind::music,   Kind::pictures,    Kind::publicShare, Kind::templates};
    return kinds;
}

const char* homeName(Kind kind)
{
    switch (kind) {
    case Kind::desktop: return "Desktop";
    case Kind::documents: return "Documents";
    case Kind::downloads: return "Downloads";
    case Kind::movies: return "Movies";
    case Kind::music: return "Music";
    case Kind::pictures: return "Pictures";
    case Kind::publicShare: return "Public";
    case Kind::templates: return "Templates";
    }
    return "";
}

std::optional<fs::path> entryIn(std::string_view text, Kind kind, const fs::path& home)
{
    const std::string key = std::string("XDG_") + xdgName(kind) + "_DIR=";
    std::optional<fs::path> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.starts_with(key))
            continue;
        const std::optional<std::string> value = unquoted(line.substr(key.size()));
        std::optional<fs::path> folder;
        if (value && (*value == "$HOME" || value->starts_with("$HOME/")))
            folder = home / fs::path(value->substr(std::min<std::size_t>(value->size(), 6)));
        else if (value && value->starts_with('/'))
            folder = fs::path(*value);
        // A later line wins, as the shell that reads this file would have it;
        // a value of another form counts as unset.
        found = folder ? std::optional<fs::path>(standardized(*folder)) : std::nullopt;
    }
    return found;
}

std::optional<fs::path> xdgLocation(Kind kind)
{
    const fs::path home = standardized(textToPath(QDir::homePath()));
    std::optional<fs::path> folder;
    if (const std::optional<std::string> text =
            readSmallFile(BaseFolders::configHome() / "user-dirs.dirs", kMaxUserDirsBytes))
        folder = entryIn(*text, kind, home);
    if (!folder)
        folder = home / desktopDefaultName(kind);
    if (!folder->is_absolute() || isHomeFolder(*folder))
        return std::nullopt;
    return folder;
}

std::vector<fs::path> folders(const fs::path& home, const std::vector<Kind>& kinds, bool onlyExisting,
                              const Locator& locate, std::vector<fs::path>* onShares)
{
    std::vector<fs::path> result;
    const fs::path homeFolder = standardized(home);
    auto add = [&](const fs::path& candidate) {
        const fs::path folder = standardized(candidate);
        if (folder.empty() || folder == homeFolder)
            return;
        for (const fs::path& known : result)
            if (known == folder)
                return;
        for (const fs::path& known : onShares ? *onShares : std::vector<fs::path>())
            if (known == folder)
                return;
        // A folder that is, or leads into, a share is left out before
        // anything looks at it.
        if (folder.is_absolute() && MountTable::resolveLexically(folder).network) {
            if (onShares)
                onShares->push_back(folder);
            return;
        }
        if (onlyExisting) {
            std::error_code error;
            if (!fs::is_directory(folder, error))
                return;
        }
        result.push_back(folder);
    };
    for (Kind kind : kinds) {
        add(homeFolder / homeName(kind));
        if (locate)
            if (const std::optional<fs::path> xdg = locate(kind))
                add(*xdg);
    }
    // Searching the outer folder reaches what is inside: listing both would
    // show each file inside twice.
    std::vector<fs::path> outer;
    for (const fs::path& folder : result) {
        const bool inside = std::any_of(result.begin(), result.end(), [&](const fs::path& other) {
            return other != folder && isSameOrInside(folder, other);
        });
        if (!inside)
            outer.push_back(folder);
    }
    return outer;
}

std::vector<fs::path> foldersToSearch(const fs::path& home, const std::vector<Kind>& kinds, bool onlyExisting,
                                      const Locator& locate)
{
    std::vector<fs::path> onShares;
    std::vector<fs::path> result = folders(home, kinds, onlyExisting, locate, &onShares);
    result.insert(result.end(), onShares.begin(), onShares.end());
    return result;
}

bool isUsableCacheFolder(const fs::path& folder, const fs::path& home, const Locator& locate)
{
    if (folder.empty() || !folder.is_absolute())
        return false;
    std::vector<fs::path> own{home, BaseFolders::dataHome(), BaseFolders::configHome()};
    for (Kind kind : allKinds()) {
        own.push_back(standardized(home) / homeName(kind));
        if (locate)
            if (const std::optional<fs::path> xdg = locate(kind))
                own.push_back(*xdg);
    }
    const fs::path given = standardized(folder);
    const fs::path real = resolved(folder);
    for (const fs::path& mine : own) {
        const fs::path mineReal = resolved(mine);
        for (const fs::path& candidate : {given, real}) {
            if (isSameOrInside(mine, candidate) || isSameOrInside(mineReal, candidate))
                return false;
        }
    }
    return true;
}

} // namespace dravelyn::UserFolders
