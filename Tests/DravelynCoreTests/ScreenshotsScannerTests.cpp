// The screenshots scanner: the name and extension tables (accented names
// stored either way), the capture-folder preference, the places it looks,
// and a scan of a small Desktop.

#include "DravelynCore/Scanning/ScreenshotsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/PreferenceDomain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Tests ScreenshotsScanner's static helpers and its scan. isScreenshotName judges a file name by
// its prefix and extension, ignoring case and the way accents are stored. captureFolder reads the
// capture "location" preference under the home's Library/Preferences. defaultLocations builds the
// ordered list of places to search, and scan lists matching entries found at the top level of each
// place. Fixtures live in a temporary home. setCaptureLocation writes the preference, setModified
// pins a file's timestamps so its date text can be predicted, and Recorder keeps every progress
// report. The refusal test runs its scans through test::runUnprivileged so that a folder with mode
// 0 cannot be listed.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

void setCaptureLocation(const fs::path& home, const char* text)
{
    // Writes to the same domain and Preferences folder under home that captureFolder(home) reads
    // in the tests below. The ASSERT only leaves this helper, not the calling test.
    PreferenceDomain domain(QStringLiteral("com.apple.screencapture"), home / "Library" / "Preferences");
    ASSERT_TRUE(domain.setValue(QStringLiteral("location"), PlistPtr(plist_new_string(text))));
}

void setModified(const fs::path& path, time_t seconds)
{
    // Sets both the access and the modification time. With AT_SYMLINK_NOFOLLOW a symlink's own
    // times are changed, not its target's.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps only file names, so expectations do not depend on the fixture's temporary folder.
std::vector<std::string> names(const std::vector<CleanableItem>& items)
{
    std::vector<std::string> out;
    for (const CleanableItem& item : items)
        out.push_back(item.url.filename().string());
    return out;
}

} // namespace

TEST(ScreenshotsScanner, NamesAreMatchedByPrefixAndExtensionUnderCanonicalEquivalence)
{
    struct Case {
        const char* name; // UTF-8
        bool matches;
    };
    // A name must match a known prefix and an allowed extension. .mp4 is accepted only with the
    // dated "from/desde/de" recording forms and the Screencast_ form, not after "Screenshot",
    // "Screen Recording" or "Captura de pantalla". The unaccented spelling "Grabacion" is matched
    // as well.
    const Case cases[] = {
        {"Screenshot 2024-03-05 at 15.07.12.png", true},
        {"SCREENSHOT 2024-03-05.PNG", true},
        {"Screenshot.png", true},
        {"My screenshot.png", false},
        {"Screen Recording 2024-03-05 at 15.07.12.mov", true},
        {"Screen Recording 2024-03-05.mp4", false},
        {"Screenshot 2024.pdf", false},
        {"Screenshot 2024.webp", false},
        {"Screenshot 2024", false},
        {"Captura de pantalla 2024-03-05 a las 15.07.12.png", true},
        {"Grabación de pantalla 2024-03-05.mov", true},          // precomposed ó
        {"Grabacio\xCC\x81n de pantalla 2024-03-05.mov", true},  // o + combining acute
        {"GRABACIO\xCC\x81N DE PANTALLA 2024.MOV", true},
        {"Grabacion de pantalla 2024-03-05.mov", true},
        {"Grabación de audio.mov", false},
        // The desktops' own names.
        {"Screenshot from 2024-03-05 15-07-12.png", true},          // GNOME
        {"Screencast from 2024-03-05 15-07-12.webm", true},         // GNOME
        {"Screencast From 2024-03-05 15-07-12.webm", true},         // GNOME 45 and later
        {"Captura desde 2024-03-05 15-07-12.png", true},            // GNOME in Spanish
        {"Grabación de pantalla desde 2024-03-05 15-07-12.webm", true},
        // GNOME's recordings in .mp4 (its H.264 pipeline), in both languages.
        {"Screencast from 2024-03-05 15-07-12.mp4", true},
        {"Screencast From 2024-03-05 15-07-12.mp4", true},
        {"Grabación de pantalla desde 2024-03-05 15-07-12.mp4", true},
        {"Grabacio\xCC\x81n de pantalla desde 2024-03-05 15-07-12.mp4", true},
        {"GRABACIÓN DE PANTALLA DESDE 2024-03-05 15-07-12.MP4", true},
        {"Grabacion de pantalla desde 2024-03-05 15-07-12.mp4", true},
        {"Grabación de pantalla de 2024-03-05 15-07-12.mp4", true},
        {"Grabación de pantalla de 2024-03-05 15-07-12.webm", true},
        // Other programs' .mp4 under the capture words: not a recording.
        {"Grabación de pantalla 2024-03-05.mp4", false},
        {"Grabación de pantalla del curso.mp4", false},
        {"Captura de pantalla 2024-03-05.mp4", false},
        {"Screenshot from 2024-03-05 15-07-12.mp4", false},
        {"Captura de pantalla de 2024-03-05 15-07-12.png", true},   // gnome-screenshot in Spanish
        {"Screenshot_20240305_150712.png", true},                   // KDE
        {"Screenshot_20240305_150712.jpeg", true},
        {"Screencast_20240305_150712.mp4", true},                   // KDE Spectacle
        {"Screencast_20240305_150712.webm", true},
        {"SCREENCAST_20240305_150712.MP4", true},
        {"Screenshot_20240305_150712.mp4", false},
        {"holiday screencast.mp4", false},
        {"holiday.jpg", false},
        {"screenshot.tiff", true},
        {"screenshot.gif", true},
        {"screenshot.heic", true},
        {"screenshot.jpg", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotsScanner::isScreenshotName(fs::path("/d") / c.name), c.matches) << c.name;

    // The first five prefixes come lowercased in this order, with the accented and plain spellings
    // of the recording prefix both listed.
    EXPECT_EQ(ScreenshotsScanner::prefixes().mid(0, 5),
              (QStringList{QStringLiteral("screenshot"), QStringLiteral("screen recording"),
                           QStringLiteral("captura de pantalla"), QStringLiteral("grabación de pantalla"),
                           QStringLiteral("grabacion de pantalla")}));
}

TEST(ScreenshotsScanner, TheCaptureFolderComesFromThePreferencesWithTheTildeExpanded)
{
    test::FixtureDir home;
    // No preference written yet: no capture folder.
    EXPECT_FALSE(ScreenshotsScanner::captureFolder(home.path()));

    struct Case {
        const char* location;
        std::optional<fs::path> folder;
    };
    // A leading "~" alone or "~/" expands to the given home. "~name" expands to that user's home,
    // and the test expects /root for root. An unknown user, a relative path or an empty value
    // names no folder.
    const Case cases[] = {
        {"~/Pictures/Captures", home / "Pictures/Captures"},
        {"~", home.path()},
        {"/srv/shots", fs::path("/srv/shots")},
        {"~root/shots", fs::path("/root/shots")},
        {"~no-such-user-here/shots", std::nullopt},
        {"relative/shots", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        setCaptureLocation(home.path(), c.location);
        EXPECT_EQ(ScreenshotsScanner::captureFolder(home.path()), c.folder);
    }

    // A value that is not text names no folder.
    PreferenceDomain domain(QStringLiteral("com.apple.screencapture"), home / "Library" / "Preferences");
    ASSERT_TRUE(domain.setValue(QStringLiteral("location"), PlistPtr(plist_new_uint(7))));
    EXPECT_FALSE(ScreenshotsScanner::captureFolder(home.path()));
}

TEST(ScreenshotsScanner, DefaultPlacesAreTheDesktopTheCaptureFolderThenTheDesktopsOwn)
{
    test::FixtureDir home;
    setCaptureLocation(home.path(), "~/Desktop");
    // Maps the desktop, pictures and movies kinds to localised folder names and answers nothing
    // for the other kinds.
    const auto locate = [&](UserFolders::Kind kind) -> std::optional<fs::path> {
        switch (kind) {
        case UserFolders::Kind::desktop: return home / "Escritorio";
        case UserFolders::Kind::pictures: return home / "Imágenes";
        case UserFolders::Kind::movies: return home / "Vídeos";
        default: return std::nullopt;
        }
    };
    // The Part's pair is kept as it is (the Desktop twice); the added places
    // come once each.
    EXPECT_EQ(ScreenshotsScanner::defaultLocations(home.path(), locate),
              (std::vector<fs::path>{
                  home / "Desktop",
                  home / "Desktop",
                  home / "Escritorio",
                  home / "Pictures" / "Screenshots",
                  home / "Pictures" / "Capturas de pantalla",
                  home / "Pictures",
                  home / "Imágenes" / "Screenshots",
                  home / "Imágenes" / "Capturas de pantalla",
                  home / "Imágenes",
                  home / "Movies" / "Screencasts",
                  home / "Movies" / "Grabaciones de la pantalla",
                  home / "Movies",
                  home / "Vídeos" / "Screencasts",
                  home / "Vídeos" / "Grabaciones de la pantalla",
                  home / "Vídeos",
              }));

    // No preference, and the desktop's Desktop is the home one.
    test::FixtureDir plain;
    // "Desktop/" with its trailing slash counts as the home Desktop and is not added again, so the
    // second place is already Pictures/Screenshots.
    const auto same = [&](UserFolders::Kind kind) -> std::optional<fs::path> {
        if (kind == UserFolders::Kind::desktop)
            return plain / "Desktop/";
        return std::nullopt;
    };
    const std::vector<fs::path> places = ScreenshotsScanner::defaultLocations(plain.path(), same);
    ASSERT_GE(places.size(), 2u);
    EXPECT_EQ(places[0], plain / "Desktop");
    EXPECT_EQ(places[1], plain / "Pictures" / "Screenshots");
}

TEST(ScreenshotsScanner, ListsTopLevelMatchesLargestFirstWithTheirDate)
{
    test::FixtureDir home;
    const fs::path desktop = home / "Desktop";
    // Expected outcome: the hidden file, the match inside "old" and "My screenshot.png" are left
    // out. The zero-byte capture is kept, and the folder named "Screenshot bundle.png" counts as
    // one item.
    test::writeFile(desktop / "Screenshot 2024-03-05 at 15.07.12.png", 5'000);
    test::writeFile(desktop / "Screen Recording 2024-03-05 at 15.10.00.mov", 90'000);
    test::writeFile(desktop / "Captura de pantalla vacía.png", 0);
    test::writeFile(desktop / "My screenshot.png", 50'000);
    test::writeFile(desktop / ".Screenshot hidden.png", 50'000);
    test::writeFile(desktop / "old" / "Screenshot inside.png", 50'000);
    test::writeFile(desktop / "Screenshot bundle.png" / "inside" / "a", 30'000);
    test::writeFile(desktop / "Screenshot bundle.png" / "b", 30'000);
    // Pins the modification time so the detail text at items[2] can be computed exactly.
    setModified(desktop / "Screenshot 2024-03-05 at 15.07.12.png", 1709651232);

    Recorder recorder;
    // "missing" does not exist; it adds no report and causes no error.
    const ScreenshotsScanner scanner(std::vector<fs::path>{desktop, home / "missing"});
    const std::vector<CleanableItem> items = scanner.scan(recorder.callback());
    // Largest first by size: the 90,000-byte recording, then the bundle (two 30,000-byte files),
    // then the 5,000-byte screenshot, then the empty capture.
    EXPECT_EQ(names(items), (std::vector<std::string>{"Screen Recording 2024-03-05 at 15.10.00.mov",
                                                      "Screenshot bundle.png", "Screenshot 2024-03-05 at 15.07.12.png",
                                                      "Captura de pantalla vacía.png"}));
    ASSERT_EQ(items.size(), 4u);
    // Sizes are allocated sizes, and a folder's size sums every file inside it, nested ones
    // included.
    EXPECT_EQ(items[1].size, test::allocated(desktop / "Screenshot bundle.png" / "inside" / "a")
                                 + test::allocated(desktop / "Screenshot bundle.png" / "b"));
    EXPECT_EQ(items[2].size, test::allocated(desktop / "Screenshot 2024-03-05 at 15.07.12.png"));
    EXPECT_EQ(items[3].size, 0);
    // detail is the modification time formatted in UTC with an abbreviated date and a shortened
    // time.
    EXPECT_EQ(items[2].detail,
              DateText::format(QDateTime::fromSecsSinceEpoch(1709651232, Qt::UTC), DateText::Style::abbreviated,
                               DateText::Style::shortened));
    qint64 total = 0;
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::screenshot);
        EXPECT_FALSE(item.isSelected);
        EXPECT_FALSE(item.groupID);
        EXPECT_FALSE(item.isGroupKeeper);
        ASSERT_TRUE(item.detail);
        EXPECT_FALSE(item.detail->isEmpty());
        total += item.size;
    }

    // One report per folder that exists, then the final one.
    ASSERT_EQ(recorder.reports.size(), 2u);
    // The per-folder report shows the folder being checked, counts 0 items found so far, and has
    // no fraction, so progress is indeterminate.
    EXPECT_EQ(recorder.reports[0].phase, S::scanCheckingScreenshots());
    EXPECT_EQ(recorder.reports[0].currentPath, pathToText(desktop));
    EXPECT_EQ(recorder.reports[0].itemsFound, 0);
    EXPECT_FALSE(recorder.reports[0].fractionCompleted);
    EXPECT_EQ(recorder.reports[1].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[1].itemsFound, 4);
    EXPECT_EQ(recorder.reports[1].bytesFound, total);
}

// A KDE home: Spectacle's recordings in the Videos folder's Screencasts and
// in the Videos folder itself, .mp4 and .webm, found through the default
// places; other videos there are left alone.
TEST(ScreenshotsScanner, SpectacleRecordingsInTheVideosFolderAreFound)
{
    test::FixtureDir home;
    const fs::path videos = home / "Videos";
    // The nested Old folder is not searched and "Holiday 2024.mp4" does not match, so three
    // recordings remain, ordered by size: 70,000, 40,000, 20,000.
    test::writeFile(videos / "Screencasts" / "Screencast_20240305_150712.mp4", 70'000);
    test::writeFile(videos / "Screencasts" / "Screencast_20240306_090000.webm", 40'000);
    test::writeFile(videos / "Screencast_20240301_120000.mp4", 20'000);
    test::writeFile(videos / "Holiday 2024.mp4", 90'000);
    test::writeFile(videos / "Screencasts" / "Old" / "Screencast_20230101_000000.mp4", 10'000);
    // Only the movies kind is located, so the Videos folder enters the list through that base, and
    // its Screencasts subfolder through the base's named subfolders.
    const auto locate = [&](UserFolders::Kind kind) -> std::optional<fs::path> {
        if (kind == UserFolders::Kind::movies)
            return videos;
        return std::nullopt;
    };
    const ScreenshotsScanner scanner(ScreenshotsScanner::defaultLocations(home.path(), locate));
    EXPECT_EQ(names(scanner.scan({})),
              (std::vector<std::string>{"Screencast_20240305_150712.mp4", "Screencast_20240306_090000.webm",
                                        "Screencast_20240301_120000.mp4"}));
}

// The capture preference naming the Desktop: searched twice, listed once.
TEST(ScreenshotsScanner, AFolderSearchedTwiceListsEachFileOnce)
{
    test::FixtureDir home;
    test::writeFile(home / "Desktop" / "Screenshot 1.png", 4'000);
    test::writeFile(home / "Desktop" / "Screenshot 2.png", 8'000);
    Recorder recorder;
    // Three spellings of one folder: it is checked three times (three checking reports plus the
    // final one), yet each file is listed once, 8,000 bytes before 4,000.
    const ScreenshotsScanner scanner(std::vector<fs::path>{home / "Desktop", home / "Desktop/", home / "./Desktop"});
    const std::vector<CleanableItem> items = scanner.scan(recorder.callback());
    EXPECT_EQ(names(items), (std::vector<std::string>{"Screenshot 2.png", "Screenshot 1.png"}));
    ASSERT_EQ(recorder.reports.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(recorder.reports[std::size_t(i)].phase, S::scanCheckingScreenshots());
}

TEST(ScreenshotsScanner, NoFolderOrNothingFoundEndsDone)
{
    Recorder recorder;
    // An empty location list still ends with one done report carrying zero counts.
    EXPECT_TRUE(ScreenshotsScanner(std::vector<fs::path>{}).scan(recorder.callback()).empty());
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[0].itemsFound, 0);
    EXPECT_EQ(recorder.reports[0].bytesFound, 0);

    test::FixtureDir home;
    test::writeFile(home / "Desktop" / "notes.txt", 100);
    // A folder without matches and a missing folder give an empty result, not an error, because
    // nothing was refused.
    EXPECT_TRUE(ScreenshotsScanner(std::vector<fs::path>{home / "Desktop", home / "gone"}).scan({}).empty());
}

TEST(ScreenshotsScanner, CancellationIsAskedBeforeEachFolderAndEachEntry)
{
    test::FixtureDir home;
    for (int i = 0; i < 5; ++i)
        test::writeFile(home / "Desktop" / ("Screenshot " + std::to_string(i) + ".png"), 100);
    // With five entries, answerFrom 1 stops at the question asked before the folder, 2 at the
    // first entry and 4 at the third. asked ending equal to answerFrom shows the scan asks nothing
    // after the first true answer.
    for (int answerFrom : {1, 2, 4}) {
        SCOPED_TRACE(answerFrom);
        int asked = 0;
        Recorder recorder;
        try {
            ScreenshotsScanner(std::vector<fs::path>{home / "Desktop"})
                .scan(recorder.callback(), [&] { return ++asked >= answerFrom; });
            ADD_FAILURE() << "not cancelled";
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_EQ(asked, answerFrom);
        for (const ScanProgress& report : recorder.reports)
            EXPECT_NE(report.phase, S::scanDone());
    }
}

// A Desktop the user cannot list counts as empty and is recorded: with a
// screenshot elsewhere the scan ends asking for access, with none it fails.
TEST(ScreenshotsScanner, ARefusedFolderIsRecorded)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Desktop" / "Screenshot 1.png", 1000);
    test::writeFile(dir / "Shots" / "Screenshot 2.png", 1000);
    fs::create_directories(dir / "Empty");
    ::chmod(dir.path().c_str(), 0755);
    for (const char* folder : {"Shots", "Empty"})
        ::chmod((dir / folder).c_str(), 0755);
    ::chmod((dir / "Shots" / "Screenshot 2.png").c_str(), 0644);
    ::chmod((dir / "Desktop").c_str(), 0);

    // Locations are relative, so the denied URL comes back as exactly "Desktop".
    const std::string outcome = test::runUnprivileged(dir.path(), [] {
        std::string out;
        Recorder recorder;
        const std::vector<CleanableItem> items =
            ScreenshotsScanner(std::vector<fs::path>{"Desktop", "Shots"}).scan(recorder.callback());
        out += "items " + std::to_string(items.size()) + "\n";
        out += "blocked " + std::to_string(recorder.reports.back().blockedFolders) + "\n";
        out += "asks access " + std::to_string(recorder.reports.back().phase == S::fdaTitle()) + "\n";
        try {
            // The refused Desktop plus an empty folder find nothing, so this scan throws
            // access-denied naming Desktop.
            ScreenshotsScanner(std::vector<fs::path>{"Desktop", "Empty"}).scan({});
            out += "no error\n";
        } catch (const ScanError& error) {
            out += "refused " + error.deniedURL().string() + "\n";
        }
        return out;
    });
    ::chmod((dir / "Desktop").c_str(), 0755);
    EXPECT_EQ(outcome, "items 1\nblocked 1\nasks access 1\nrefused Desktop\n");
}
