#pragma once
// The scanner of the screenshots module: screenshots and screen recordings
// left at the top level of the Desktop and of the screen-capture folders,
// recognised by their name's beginning and their extension. Nothing is
// selected; items come back largest first.
//
// Without injected folders each scan looks, in order, at the home folder's
// Desktop, the folder the screen-capture preferences name (even when it is
// the Desktop itself), and then at the desktop environment's own places:
// the desktop's Desktop folder, the Pictures folder's "Screenshots" (GNOME
// and KDE; "Capturas de pantalla" in Spanish GNOME), the Pictures folder
// itself (KDE's default), the Videos folder's "Screencasts" ("Grabaciones de
// la pantalla") and the Videos folder itself (GNOME's recordings). Those
// added places are skipped when already in the list; a file reached twice is
// listed once.
//
// scan() blocks; run it through runScan(). Subfolders are never entered and
// hidden entries never listed; a matching entry that is a folder is listed
// with the size of everything below it.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/UserFolders.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class ScreenshotsScanner : public Scanner {
public:
    // locations absent: defaultLocations() of the home folder, worked out
    // afresh at the start of every scan. An empty list searches nothing.
    explicit ScreenshotsScanner(std::optional<std::vector<std::filesystem::path>> locations = std::nullopt);

    // Lower-case name beginnings, in the order they are tried: the system
    // capture tool's in English and Spanish, then GNOME's and KDE's.
    static const QStringList& prefixes();
    // Lower-case extensions of screenshots and screen recordings.
    static const QSet<QString>& extensions();
    // Lower-case name beginnings of screen recordings in .mp4, which other
    // programs write too: the desktops' own recording names, in English and
    // Spanish.
    static const QStringList& mp4Prefixes();

    // Whether an entry's name is that of a screenshot or screen recording:
    // its lower-cased extension is one of extensions() and its lower-cased
    // name without the extension begins with one of prefixes(), precomposed
    // and decomposed accented letters counting as equal. A screen recording
    // in .mp4 (GNOME's "Screencast From …", "Grabación de pantalla desde …",
    // KDE Spectacle's "Screencast_…") matches only when its name begins with
    // one of mp4Prefixes().
    static bool isScreenshotName(const std::filesystem::path& entry);

    // The folder the screen-capture preferences ("com.apple.screencapture",
    // key "location") of this home name, a leading "~" expanded; absent when
    // they name none or not an absolute folder.
    static std::optional<std::filesystem::path> captureFolder(const std::filesystem::path& home);

    // Where a scan without injected locations looks (see above).
    static std::vector<std::filesystem::path> defaultLocations(const std::filesystem::path& home,
                                                               const UserFolders::Locator& locate = UserFolders::xdgLocation);

    ModuleKind kind() const override { return ModuleKind::screenshots; }
    const std::optional<std::vector<std::filesystem::path>>& injectedLocations() const { return m_injectedLocations; }

    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    std::optional<std::vector<std::filesystem::path>> m_injectedLocations;
};

} // namespace dravelyn
