/*
 * Tests how the user's folders are found: folders lists, for each requested kind, the plain home
 * folder and then the desktop's localised one from a locator, dropping duplicates, the home itself
 * and folders nested in others, and with its flag set it also drops folders that do not exist.
 * xdgLocation and entryIn read the desktop's user-dirs.dirs, and isUsableCacheFolder refuses cache
 * folders that would hold the user's own data. Most tests pass fakeXdg as the locator so that
 * results depend only on the fixture; those that read real configuration turn Qt's test mode off
 * around the lookup and then on again.
 */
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
using namespace std::string_view_literals;

namespace {

// Builds a locator from a fixed table; a kind missing from the table gives nullopt, as an unset
// entry would. The table is captured by value, so it outlives this call.
UserFolders::Locator fakeXdg(std::map<Kind, fs::path> table)
{
    return [table](Kind kind) -> std::optional<fs::path> {
        const auto found = table.find(kind);
        if (found == table.end())
            return std::nullopt;
        return found->second;
    };
}

// With the flag true only existing folders count: desktop, movies and music have no home folder,
// Documents/ equals the home Documents and shows once, so six paths come out in kind order.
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

    // With the flag false, folders are listed whether they exist or not, so Music, Música and
    // Public appear though none was created.
    const std::vector<fs::path> all =
        UserFolders::folders(home.path(), {Kind::music, Kind::publicShare}, false, locate);
    EXPECT_EQ(all, (std::vector<fs::path>{home / "Music", home / "Música", home / "Public"}));
}

TEST(UserFolders, TheHomeFolderItselfIsNeverAUserFolder)
{
    test::FixtureDir home;
    // Both the home path and home/. name the home itself, so nothing at all is listed.
    const auto locate = fakeXdg({{Kind::desktop, home.path()}, {Kind::downloads, home / "."}});
    EXPECT_TRUE(UserFolders::folders(home.path(), {Kind::desktop, Kind::downloads}, true, locate).empty());
}

// The desktop's own configuration: a localised entry is followed, a disabled
// one (set to the home folder) and an unset one fall back or are skipped.
TEST(UserFolders, ReadsTheDesktopsUserDirectories)
{
    // The environment must set XDG_CONFIG_HOME, because the file written there is the one the real
    // lookup reads.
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
    // $HOME/ for pictures names the home itself, which xdgLocation reports as unset, while the
    // localised videos entry is followed as written.
    const auto downloads = UserFolders::xdgLocation(Kind::downloads);
    const auto pictures = UserFolders::xdgLocation(Kind::pictures);
    const auto movies = UserFolders::xdgLocation(Kind::movies);
    QStandardPaths::setTestModeEnabled(true);
    // The file is removed before the checks, so a failing ASSERT leaves no configuration behind
    // for later tests.
    fs::remove(file);

    ASSERT_TRUE(downloads);
    EXPECT_EQ(*downloads, home / "Descargas");
    EXPECT_FALSE(pictures) << pictures->native();
    ASSERT_TRUE(movies);
    EXPECT_EQ(*movies, home / "Vídeos");
}

} // namespace

namespace {

// A folder inside another of the list is reached through the outer one.
TEST(UserFolders, AFolderInsideAnotherIsLeftOut)
{
    // Fotos lies inside Documentos and is dropped, while Documentos2 shares only a prefix of the
    // name and stays, so nesting is judged by whole path components.
    test::FixtureDir home;
    for (const char* name : {"Documentos/Fotos", "Documentos2", "Descargas"})
        fs::create_directories(home / name);
    const auto locate = fakeXdg({
        {Kind::pictures, home / "Documentos/Fotos"},
        {Kind::documents, home / "Documentos"},
        {Kind::downloads, home / "Descargas"},
        {Kind::desktop, home / "Documentos2"}, // a name that merely begins alike
    });
    EXPECT_EQ(UserFolders::folders(home.path(), {Kind::pictures, Kind::downloads, Kind::documents, Kind::desktop},
                                   true, locate),
              (std::vector<fs::path>{home / "Descargas", home / "Documentos", home / "Documentos2"}));
}

// Lines of user-dirs.dirs as the desktop writes them, and odd ones.
TEST(UserFolders, ReadsAnEntryOfUserDirsOnlyInTheFormsTheDesktopWrites)
{
    // entryIn accepts only a quoted value that is absolute or starts with $HOME followed by / or
    // the closing quote, honours escaped quotes and resolves ..; the last matching line wins, and
    // shell syntax, missing quotes, text after the value, other keys and any NUL all give nullopt.
    const fs::path home = "/home/ana";
    struct Case {
        std::string_view text;
        std::optional<fs::path> downloads;
    };
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", home / "Descargas"},
        {"# comment\n  XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n", fs::path("/data/dl")},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", home},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Mis\\\"Cosas\"", home / "Mis\"Cosas"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a/../b\"", home / "b"},
        {"XDG_DOWNLOAD_DIR=\"Descargas\"", std::nullopt},      // relative: unset
        {"XDG_DOWNLOAD_DIR=\"$HOMEBODY/x\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$(rm -rf ~)\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/sin-comillas", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/x\" trailing\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"", fs::path("/second")},
        {"XDG_DOWNLOAD_DIRECTORY=\"/x\"\nXDG_DESKTOP_DIR=\"/y\"", std::nullopt},
        {"", std::nullopt},
        // A NUL, bare or escaped, would cut the path short where the system reads it.
        {"XDG_DOWNLOAD_DIR=\"/data/\0x\""sv, std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/data/\\\0x\""sv, std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\\\0\""sv, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserFolders::entryIn(c.text, Kind::downloads, home), c.downloads) << c.text;
}

// Qt 6.4 reads user-dirs.dirs below a relative $XDG_CONFIG_HOME as given,
// misses it and loses every localised folder; a relative value counts as
// unset, so ~/.config's file is read.
TEST(UserFolders, ARelativeConfigFolderCountsAsUnset)
{
    test::FixtureDir home;
    test::writeText(home / ".config/user-dirs.dirs",
                    "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\nXDG_MUSIC_DIR=\"Música\"\n");
    // For a relative or empty XDG_CONFIG_HOME, the lookup must fall back to HOME/.config, where
    // the localised downloads entry is found.
    for (const char* configHome : {".config", "relative/elsewhere", ""}) {
        SCOPED_TRACE(configHome);
        const test::ScopedEnvironment homeVariable("HOME", home.path().string());
        const test::ScopedEnvironment config("XDG_CONFIG_HOME", std::string(configHome));
        QStandardPaths::setTestModeEnabled(false);
        const auto downloads = UserFolders::xdgLocation(Kind::downloads);
        const auto music = UserFolders::xdgLocation(Kind::music);
        QStandardPaths::setTestModeEnabled(true);
        EXPECT_EQ(downloads, home / "Descargas");
        EXPECT_EQ(music, home / "Music"); // a relative entry counts as unset too
    }
}

// A cache folder is refused when it is relative, is the home or lies above it, is or holds the
// data or config home, or is or holds a user folder, as disk does with disk/docs and Documents
// does as the home folder of its kind; a folder inside one of these, such as Documents/cache, is
// usable.
TEST(UserFolders, ACacheFolderHoldingTheUsersOwnFoldersIsNotUsable)
{
    test::FixtureDir home;
    const test::ScopedEnvironment data("XDG_DATA_HOME", (home / ".local/share").string());
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", (home / ".config").string());
    const auto locate = fakeXdg({{Kind::documents, home / "disk/docs"}});
    struct Case {
        fs::path cache;
        bool usable;
    };
    const Case cases[] = {
        {home / ".cache", true},          {home / "disk/cache", true},  {home / ".local", false},
        {home / ".local/share", false},   {home / ".config", false},    {home / "disk", false},
        {home.path(), false},             {home.path().parent_path(), false}, {"/", false},
        {"relative/cache", false},        {home / "Documents", false},  {home / "Documents/cache", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserFolders::isUsableCacheFolder(c.cache, home.path(), locate), c.usable) << c.cache;
}

} // namespace
