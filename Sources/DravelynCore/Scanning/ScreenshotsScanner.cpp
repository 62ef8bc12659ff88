/*
 * Finds screenshots and screen recordings at the top level of a list of folders, by name beginning
 * and extension, and builds that list from the home folder, the capture preferences and the
 * desktop's user folders. scan() takes the injected list or defaultLocations(), resolves each
 * folder and lists its entries. It keeps those isScreenshotName() accepts and drops a file already
 * listed under another name. The items then go through finishScan's common ending.
 */
#include "DravelynCore/Scanning/ScreenshotsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PreferenceDomain.h"

#include <set>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// The name folders and files are compared under: lower-case, precomposed.
QString comparable(const QString& text)
{
    // Both the tables and the names on disk go through this. A decomposed accented letter, such as
    // an o followed by a combining accent, therefore matches the precomposed one in a prefix.
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// "~" and "~/…" name the home folder, "~user/…" that user's home folder.
std::optional<fs::path> expandTilde(const QString& text, const fs::path& home)
{
    if (!text.startsWith(QLatin1Char('~')))
        return textToPath(text);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // Example: "~/Pictures/Shots" has its slash at index 1, so user is empty and rest is
    // "Pictures/Shots", giving home/Pictures/Shots. "~name" has no slash, so user is "name", rest
    // is empty and the result is that user's home folder.
    const QString user = text.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : text.mid(slash + 1);
    fs::path base;
    if (user.isEmpty()) {
        base = home;
    } else {
        const QByteArray name = user.toUtf8();
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // A failed look-up, an unknown user or an entry without a home folder all yield no path,
        // so no capture folder is added.
        if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
            || !found->pw_dir)
            return std::nullopt;
        base = found->pw_dir;
    }
    return rest.isEmpty() ? base : base / textToPath(rest);
}

void addOnce(std::vector<fs::path>& list, const fs::path& folder)
{
    // Entries are compared in standardized form but the folder is stored as given. Two spellings
    // of one folder are kept once, under the first spelling.
    const fs::path candidate = standardized(folder);
    for (const fs::path& known : list)
        if (standardized(known) == candidate)
            return;
    list.push_back(folder);
}

} // namespace

ScreenshotsScanner::ScreenshotsScanner(std::optional<std::vector<fs::path>> locations)
    : m_injectedLocations(std::move(locations))
{
}

const QStringList& ScreenshotsScanner::prefixes()
{
    static const QStringList list{
        // The system capture tool, in English and Spanish.
        QStringLiteral("screenshot"),
        QStringLiteral("screen recording"),
        QStringLiteral("captura de pantalla"),
        QStringLiteral("grabación de pantalla"),
        QStringLiteral("grabacion de pantalla"),
        // GNOME's recordings ("Screencast from …") and its Spanish
        // screenshots ("Captura desde …"); KDE names its captures
        // "Screenshot_…" in every language.
        QStringLiteral("screencast"),
        QStringLiteral("captura desde"),
    };
    return list;
}

const QSet<QString>& ScreenshotsScanner::extensions()
{
    static const QSet<QString> set{
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("gif"),  QStringLiteral("tiff"), QStringLiteral("mov"),
        QStringLiteral("webm"), // GNOME's and KDE's screen recordings
    };
    return set;
}

const QStringList& ScreenshotsScanner::mp4Prefixes()
{
    static const QStringList list{
        // GNOME ("Screencast from …", "Screencast From …" since GNOME 45)
        // and KDE Spectacle ("Screencast_…").
        QStringLiteral("screencast"),
        // GNOME in Spanish.
        QStringLiteral("grabación de pantalla desde "),
        QStringLiteral("grabación de pantalla de "),
        QStringLiteral("grabacion de pantalla desde "),
        QStringLiteral("grabacion de pantalla de "),
    };
    return list;
}

bool ScreenshotsScanner::isScreenshotName(const fs::path& entry)
{
    const auto comparableAll = [](const QStringList& list) {
        QStringList comparables;
        for (const QString& prefix : list)
            comparables.append(comparable(prefix));
        return comparables;
    };
    const QString extension = lowercasedExtension(entry);
    // GNOME records to .mp4 as well as .webm, and so does KDE's Spectacle;
    // no other tool's .mp4 is taken for a capture, so an .mp4 counts only
    // under the names the desktops give recordings.
    static const QStringList mp4Comparable = comparableAll(mp4Prefixes());
    static const QStringList comparablePrefixes = comparableAll(prefixes());
    // Example: "Captura desde x.mp4" is refused, because "captura desde" is only among the general
    // prefixes. "Screencast_1.mp4" and "Screen Recording 1.mov" are accepted.
    const QStringList* accepted = &comparablePrefixes;
    if (extension == QLatin1String("mp4"))
        accepted = &mp4Comparable;
    else if (!extensions().contains(extension))
        return false;
    const QString stem = comparable(nameWithoutExtension(entry));
    for (const QString& prefix : *accepted)
        if (stem.startsWith(prefix))
            return true;
    return false;
}

std::optional<fs::path> ScreenshotsScanner::captureFolder(const fs::path& home)
{
    const PreferenceDomain domain(QStringLiteral("com.apple.screencapture"), home / "Library" / "Preferences");
    const PlistPtr value = domain.copyValue(QStringLiteral("location"));
    const std::optional<QString> text = PropertyList::stringValue(value.get());
    // An absent or empty location gives no capture folder.
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<fs::path> folder = expandTilde(*text, home);
    // Only an absolute path is taken. Text that expands to a relative path, or a tilde naming an
    // unknown user, gives no folder.
    if (!folder || !folder->is_absolute())
        return std::nullopt;
    return folder;
}

std::vector<fs::path> ScreenshotsScanner::defaultLocations(const fs::path& home, const UserFolders::Locator& locate)
{
    using Kind = UserFolders::Kind;
    std::vector<fs::path> list{home / "Desktop"};
    // This is added without addOnce, so it stays even when it repeats the Desktop. The scan's
    // listed set keeps each file from being reported twice.
    if (const std::optional<fs::path> capture = captureFolder(home))
        list.push_back(*capture);

    // A folder on a network share is listed as it is, once: the scan leaves
    // it out and says so.
    std::vector<fs::path> onShares;
    // onShares collects network-share folders from all three calls, and they are appended last,
    // each once.
    for (const fs::path& desktop : UserFolders::folders(home, {Kind::desktop}, false, locate, &onShares))
        addOnce(list, desktop);
    for (const fs::path& pictures : UserFolders::folders(home, {Kind::pictures}, false, locate, &onShares)) {
        // Listed separately from Pictures because the scan never enters subfolders. The subfolder
        // is placed before Pictures itself.
        addOnce(list, pictures / "Screenshots");
        addOnce(list, pictures / "Capturas de pantalla");
        addOnce(list, pictures);
    }
    for (const fs::path& videos : UserFolders::folders(home, {Kind::movies}, false, locate, &onShares)) {
        addOnce(list, videos / "Screencasts");
        addOnce(list, videos / "Grabaciones de la pantalla");
        addOnce(list, videos);
    }
    for (const fs::path& share : onShares)
        addOnce(list, share);
    return list;
}

std::vector<CleanableItem> ScreenshotsScanner::scan(const ProgressCallback& progress,
                                                    const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    std::vector<CleanableItem> items;
    std::set<fs::path> listed;
    // The default list is worked out afresh on every scan, so the next scan sees a change to the
    // preferences or the user folders.
    const std::vector<fs::path> locations =
        m_injectedLocations ? *m_injectedLocations : defaultLocations(FileSystemUtils::home());

    for (const fs::path& location : locations) {
        throwIfCancelled(isCancelled);
        // A linked folder is looked at where it really is.
        const std::optional<fs::path> real = FileSystemUtils::resolvedRoot(location, &denials);
        if (!real)
            continue;
        const fs::path& folder = *real;
        if (progress) {
            ScanProgress report;
            report.phase = S::scanCheckingScreenshots();
            report.currentPath = pathToText(folder);
            progress(report);
        }
        for (const fs::path& entry : FileSystemUtils::children(folder, false, &denials)) {
            throwIfCancelled(isCancelled);
            if (!isScreenshotName(entry))
                continue;
            // Deduplication is by standardized path across all folders. A file reached through
            // both the Desktop and a capture folder naming the Desktop is listed once.
            if (!listed.insert(standardized(entry)).second)
                continue;
            // Refusals met while measuring are not the scan's to report.
            const qint64 size = FileSystemUtils::size(entry);
            std::optional<QString> detail;
            // The detail is the modification date as formatted by DateText. When the facts or the
            // date cannot be read, the item has no detail.
            if (const std::optional<FileFacts> facts = readFileFacts(entry)) {
                if (const std::optional<QDateTime> modified = fileDate(facts->modifiedMSecs))
                    detail = DateText::format(*modified, DateText::Style::abbreviated, DateText::Style::shortened);
            }
            items.emplace_back(QUuid::createUuid(), entry, size, ScanCategory::screenshot, false, detail,
                               std::nullopt, false, std::vector<fs::path>{});
        }
    }
    // The default ending reports the sum of item sizes and sorts items largest first.
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn
