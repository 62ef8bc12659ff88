#include "DravelynPlatform/UserFolders.h"

#include "DravelynPlatform/PathText.h"

#include <QDir>
#include <QStandardPaths>

#include <system_error>

namespace dravelyn::UserFolders {

namespace fs = std::filesystem;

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
    }
    return "";
}

static QStandardPaths::StandardLocation standardLocation(Kind kind)
{
    switch (kind) {
    case Kind::desktop: return QStandardPaths::DesktopLocation;
    case Kind::documents: return QStandardPaths::DocumentsLocation;
    case Kind::downloads: return QStandardPaths::DownloadLocation;
    case Kind::movies: return QStandardPaths::MoviesLocation;
    case Kind::music: return QStandardPaths::MusicLocation;
    case Kind::pictures: return QStandardPaths::PicturesLocation;
    case Kind::publicShare: return QStandardPaths::PublicShareLocation;
    }
    return QStandardPaths::HomeLocation;
}

static bool isHomeFolder(const fs::path& folder)
{
    const fs::path home = standardized(textToPath(QDir::homePath()));
    if (standardized(folder) == home)
        return true;
    std::error_code error;
    return fs::equivalent(folder, home, error);
}

std::optional<fs::path> xdgLocation(Kind kind)
{
    const QString text = QStandardPaths::writableLocation(standardLocation(kind));
    if (text.isEmpty())
        return std::nullopt;
    const fs::path folder = standardized(textToPath(text));
    if (!folder.is_absolute() || isHomeFolder(folder))
        return std::nullopt;
    return folder;
}

std::vector<fs::path> folders(const fs::path& home, const std::vector<Kind>& kinds, bool onlyExisting,
                              const Locator& locate)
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
    return result;
}

} // namespace dravelyn::UserFolders
