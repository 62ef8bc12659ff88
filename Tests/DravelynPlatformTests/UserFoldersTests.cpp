#include "DravelynPlatform/UserFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include <fstream>
#include <map>

using namespace dravelyn;
using Kind = UserFolders::Kind;
namespace fs = std::filesystem;

namespace {

UserFolders::Locator fakeXdg(std::map<Kind, fs::path> table)
{
    return [table](Kind kind) -> std::optional<fs::path> {
        const auto found = table.find(kind);
        if (found == table.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(UserFolders, EachKindGivesItsHomeFolderThenItsDesktopFolderOnce)
{
    test::FixtureDir home;
    for (const char* name : {"Downloads", "Descargas", "Documents", "Imágenes", "Pictures", "Videos"})
        fs::create_directories(home / name);
    const auto locate = fakeXdg({
        {Kind::downloads, home / "Descargas"},
        {Kind::documents, home / "Documents/"}, // the same folder as the home one
        {Kind::pictures, home / "Imágenes"},
        {Kind::movies, home / "Videos"},
        {Kind::music, home / "Música"}, // does not exist
    });
    const std::vector<fs::path> found = UserFolders::folders(
        home.path(), {Kind::downloads, Kind::documents, Kind::desktop, Kind::pictures, Kind::movies, Kind::music},
        true, locate);
    const std::vector<fs::path> expected{home / "Downloads", home / "Descargas", home / "Documents",
                                         home / "Pictures",  home / "Imágenes",  home / "Videos"};
    EXPECT_EQ(found, expected);

    const std::vector<fs::path> all =
        UserFolders::folders(home.path(), {Kind::music, Kind::publicShare}, false, locate);
    EXPECT_EQ(all, (std::vector<fs::path>{home / "Music", home / "Música", home / "Public"}));
}

TEST(UserFolders, TheHomeFolderItselfIsNeverAUserFolder)
{
    test::FixtureDir home;
    const auto locate = fakeXdg({{Kind::desktop, home.path()}, {Kind::downloads, home / "."}});
    EXPECT_TRUE(UserFolders::folders(home.path(), {Kind::desktop, Kind::downloads}, true, locate).empty());
}

// The desktop's own configuration: a localised entry is followed, a disabled
// one (set to the home folder) and an unset one fall back or are skipped.
TEST(UserFolders, ReadsTheDesktopsUserDirectories)
{
    const fs::path configHome = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
    ASSERT_FALSE(configHome.empty());
    fs::create_directories(configHome);
    const fs::path file = configHome / "user-dirs.dirs";
    {
        std::ofstream out(file);
        out << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n"
               "XDG_PICTURES_DIR=\"$HOME/\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/Vídeos\"\n";
    }
    // Qt's test mode answers fixed folders; the real lookup is what is tested.
    QStandardPaths::setTestModeEnabled(false);
    const fs::path home = QDir::homePath().toStdString();
    const auto downloads = UserFolders::xdgLocation(Kind::downloads);
    const auto pictures = UserFolders::xdgLocation(Kind::pictures);
    const auto movies = UserFolders::xdgLocation(Kind::movies);
    QStandardPaths::setTestModeEnabled(true);
    fs::remove(file);

    ASSERT_TRUE(downloads);
    EXPECT_EQ(*downloads, home / "Descargas");
    EXPECT_FALSE(pictures) << pictures->native();
    ASSERT_TRUE(movies);
    EXPECT_EQ(*movies, home / "Vídeos");
}

} // namespace
