/*
 * Finds the installed applications, meaning ".app" bundles and AppImage files directly inside the
 * search folders, and makes one cleanable item per application that also covers its leftovers.
 * scan first calls installedApps, which reads the desktop entries of the data folder lazily, once,
 * and only for AppImages, so it can attach launchers, icons and a bundle identifier. It then calls
 * relatedPaths, which runs assignLeftovers (AppMatching::assignOwners over every direct child of
 * each leftover root), trims name-only matches and appends desktop files. Every list it returns is
 * indexed like the apps vector. Items are sized, finished and sorted by name.
 */
#include "DravelynCore/Scanning/AppUninstaller.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/SystemAppGuard.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/DesktopEntry.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/LocalizedCompare.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UserFolders.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// One desktop entry of the data folder's applications/.
struct Launcher {
    fs::path file;
    DesktopEntry entry;
};

// Desktop entries are few; a folder holding more than this is not read
// further.
constexpr std::size_t maxLaunchers = 4096;

// Lists only applications/ directly under the given data folder, keeping files named "*.desktop"
// that DesktopEntry::read accepts, in listing order.
std::vector<Launcher> readLaunchers(const fs::path& desktopData)
{
    std::vector<Launcher> found;
    for (const fs::path& file : FileSystemUtils::children(desktopData / "applications", false)) {
        // The cap counts kept launchers, not listed files: skipped and unreadable files never
        // bring the loop closer to stopping.
        if (found.size() == maxLaunchers)
            break;
        if (file.extension() != ".desktop")
            continue;
        if (std::optional<DesktopEntry> entry = DesktopEntry::read(file, {}))
            found.push_back(Launcher{file, std::move(*entry)});
    }
    return found;
}

// The entry's id as a bundle identifier: its file name without ".desktop"
// and without the "appimagekit_<hash>-" that AppImage integrators put in
// front, when that is a reverse-domain name of three or more parts. The
// names integrators make up ("appimagekit_…-obsidian") identify nothing.
std::optional<QString> reverseDomainID(const fs::path& file)
{
    QString id = nameWithoutExtension(file);
    static const QRegularExpression integrator(QStringLiteral("^appimagekit_[0-9a-fA-F]+-"));
    // The expression is anchored, so only a leading integrator prefix is removed. For example,
    // "appimagekit_ab12-org.example.Editor" becomes "org.example.Editor".
    id.remove(integrator);
    // Needs three or more dot-separated parts of letters, digits, "_" or "-": "org.example.Editor"
    // passes, while "example.Editor" and "obsidian" give nothing.
    static const QRegularExpression reverseDomain(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+){2,}$"));
    if (!reverseDomain.match(id).hasMatch())
        return std::nullopt;
    return id;
}

// Whether the entry starts this AppImage: its TryExec or a word of its Exec
// names the file, as written or as the same file reached another way.
bool startsAppImage(const DesktopEntry& entry, const fs::path& appImage, const FileFacts& facts)
{
    // TryExec is put first, so it is compared before the Exec words.
    QStringList words = DesktopEntry::execArguments(entry.exec);
    if (!entry.tryExec.isEmpty())
        words.prepend(entry.tryExec);
    const fs::path wanted = standardized(appImage);
    for (const QString& word : words) {
        // Only absolute words can name the file: relative words such as field codes or bare
        // program names are never compared, and neither are words with a NUL.
        if (!word.startsWith(u'/') || word.contains(QChar(0)))
            continue;
        const fs::path named = standardized(textToPath(word));
        if (named == wanted)
            return true;
        // stat follows links, so a word naming a link or a path through a linked folder still
        // matches when it has the same file name and reaches the same device and inode as the
        // AppImage.
        struct stat reached {};
        if (named.filename() == wanted.filename() && ::stat(named.c_str(), &reached) == 0
            && std::uint64_t(reached.st_dev) == facts.device && std::uint64_t(reached.st_ino) == facts.inode)
            return true;
    }
    return false;
}

// Compares path components, not characters, and is strict: "/a/b" is below "/a", but "/ab" and
// "/a" itself are not.
bool isBelow(const fs::path& path, const fs::path& folder)
{
    const auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch.first == folder.end() && mismatch.second != path.end();
}

// A path that cannot be read gives false, just as a folder or other non-regular kind does.
bool isRegularFile(const fs::path& path)
{
    const std::optional<FileFacts> facts = readFileFacts(path);
    return facts && facts->kind == FileKind::regular;
}

// The files of an entry's Icon in the data folder's icons/: an absolute path
// there, or a theme icon's name at the top of icons/ or in the hicolor theme
// that integrators install into.
std::vector<fs::path> iconFiles(const QString& icon, const fs::path& desktopData)
{
    const fs::path icons = standardized(desktopData / "icons");
    std::vector<fs::path> files;
    // An empty Icon, or one holding a NUL, yields no files.
    if (icon.isEmpty() || icon.contains(QChar(0)))
        return files;
    if (icon.startsWith(u'/')) {
        const fs::path path = standardized(textToPath(icon));
        static const QStringList pictures{"png", "svg", "svgz", "xpm"};
        // The absolute path must lie strictly below icons/, carry one of the picture extensions,
        // and be a regular file before its real location is checked.
        if (!isBelow(path, icons) || !pictures.contains(lowercasedExtension(path)) || !isRegularFile(path))
            return files;
        // A linked folder on the way could lead anywhere: the file must
        // really be inside the icons folder.
        std::error_code error;
        const fs::path realFolder = fs::weakly_canonical(path.parent_path(), error);
        const fs::path realIcons = fs::weakly_canonical(icons, error);
        // The parent folder, with links resolved, must be icons/ itself or lie below it; if
        // resolving reports an error, nothing is added.
        if (!error && (realFolder == realIcons || isBelow(realFolder, realIcons)))
            files.push_back(path);
        return files;
    }
    // A theme name with "/" or a leading "." (such as "../x") could point outside the searched
    // folders, so it is refused.
    if (icon.contains(u'/') || icon.startsWith(u'.'))
        return files;
    // Searches icons/ and each icons/hicolor/<size>/apps. For the name "editor" it checks
    // icons/editor.png, icons/hicolor/48x48/apps/editor.svg and so on, keeping every match that
    // exists, not just the first.
    std::vector<fs::path> folders{icons};
    for (const fs::path& size : FileSystemUtils::childFolders(icons / "hicolor", false))
        folders.push_back(size / "apps");
    for (const fs::path& folder : folders) {
        for (const char* extension : {".png", ".svg", ".svgz", ".xpm"}) {
            const fs::path file = folder / textToPath(icon + QLatin1String(extension));
            if (isRegularFile(file))
                files.push_back(file);
        }
    }
    return files;
}

// The AppImage's bundle identifier and the desktop files that go with it.
void addDesktopIntegration(AppUninstaller::InstalledApp& app, const FileFacts& facts,
                           const std::vector<Launcher>& launchers, const fs::path& desktopData)
{
    // Splits the launchers into those that start this AppImage and those that do not; only the
    // Icon texts of the second group are remembered.
    std::vector<const Launcher*> own;
    QSet<QString> othersIcons;
    for (const Launcher& launcher : launchers) {
        if (startsAppImage(launcher.entry, app.url, facts))
            own.push_back(&launcher);
        else
            othersIcons.insert(launcher.entry.icon);
    }
    for (const Launcher* launcher : own) {
        // The first own launcher whose file name gives a reverse-domain identifier sets it; a
        // later launcher never replaces it.
        if (!app.identity.bundleID)
            app.identity.bundleID = reverseDomainID(launcher->file);
        app.desktopFiles.push_back(launcher->file);
    }
    // An icon another entry names too is not this application's to take.
    for (const Launcher* launcher : own) {
        // Icons are compared by their Icon text exactly, not by the files they resolve to.
        if (othersIcons.contains(launcher->entry.icon))
            continue;
        for (fs::path& icon : iconFiles(launcher->entry.icon, desktopData)) {
            if (std::find(app.desktopFiles.begin(), app.desktopFiles.end(), icon) == app.desktopFiles.end())
                app.desktopFiles.push_back(std::move(icon));
        }
    }
}

// True for a word that starts with a digit ("1", "2024"), for "v" or "V" followed by a digit
// ("v3"), or for a known architecture name in any case; "v" alone is false.
bool isVersionOrArchitecture(const QString& word)
{
    if (word.isEmpty())
        return false;
    if (word[0].isDigit() || ((word[0] == u'v' || word[0] == u'V') && word.size() > 1 && word[1].isDigit()))
        return true;
    static const QSet<QString> architectures{
        "x86", "x64", "amd64", "i386", "i686", "aarch64", "arm64", "armhf", "armv7l", "linux", "linux64", "linux32",
    };
    return architectures.contains(word.toLower());
}

} // namespace

// Each absent argument is replaced by its default, computed when the scanner is built.
AppUninstaller::AppUninstaller(std::optional<std::vector<fs::path>> searchDirectories,
                               std::optional<std::vector<fs::path>> leftoverRoots,
                               std::optional<fs::path> desktopData,
                               std::optional<SystemPrograms::Places> systemPrograms)
    : m_searchDirectories(searchDirectories ? std::move(*searchDirectories) : defaultSearchDirectories()),
      m_leftoverRoots(leftoverRoots ? std::move(*leftoverRoots) : defaultLeftoverRoots()),
      m_desktopData(desktopData ? std::move(*desktopData) : BaseFolders::dataHome()),
      m_systemPrograms(systemPrograms ? std::move(*systemPrograms) : SystemPrograms::defaultPlaces())
{
}

// Keeps the candidates that exist now, in order, skipping any whose standardized path equals that
// of one already kept.
std::vector<fs::path> AppUninstaller::defaultSearchDirectories()
{
    const fs::path home = FileSystemUtils::home();
    // Downloads folders are searched too, since AppImages are often left where they were
    // downloaded.
    std::vector<fs::path> candidates{"/Applications", home / "Applications", home / ".local" / "bin"};
    for (const fs::path& downloads : UserFolders::folders(home, {UserFolders::Kind::downloads}, false))
        candidates.push_back(downloads);
    std::vector<fs::path> folders;
    for (const fs::path& folder : candidates) {
        const bool known = std::any_of(folders.begin(), folders.end(), [&](const fs::path& taken) {
            return standardized(taken) == standardized(folder);
        });
        if (!known && FileSystemUtils::exists(folder))
            folders.push_back(folder);
    }
    return folders;
}

// The Library folders are listed whether they exist or not; the desktop base folders are added
// after them, in config, data, cache, state order.
std::vector<fs::path> AppUninstaller::defaultLeftoverRoots()
{
    std::vector<fs::path> roots{
        FileSystemUtils::homeLibrary("Application Support"),
        FileSystemUtils::homeLibrary("Caches"),
        FileSystemUtils::homeLibrary("Preferences"),
        FileSystemUtils::homeLibrary("Containers"),
        FileSystemUtils::homeLibrary("Logs"),
        FileSystemUtils::homeLibrary("Saved Application State"),
        FileSystemUtils::homeLibrary("HTTPStorages"),
        FileSystemUtils::homeLibrary("WebKit"),
    };
    // A base folder set to the home folder would hand out the user's own
    // folders by name.
    for (const fs::path& base : {BaseFolders::configHome(), BaseFolders::dataHome(), BaseFolders::cacheHome(),
                                 BaseFolders::stateHome()}) {
        if (!FileSystemUtils::holdsHome(base))
            roots.push_back(base);
    }
    return roots;
}

// Cuts the stem at the first separator followed by a version or architecture word. Trace
// "Editor-Pro-1.2.0-x86_64": the word after the '-' at 6 is "Pro", so scanning goes on; the word
// after the '-' at 10 is "1", so "Editor-Pro" is returned. Scanning starts at 1, so the result is
// never empty unless the stem is.
QString AppUninstaller::appImageName(const fs::path& file)
{
    const QString stem = nameWithoutExtension(file);
    static const QString separators = QStringLiteral("-_ .");
    for (qsizetype at = 1; at < stem.size(); ++at) {
        if (!separators.contains(stem[at]))
            continue;
        qsizetype end = at + 1;
        while (end < stem.size() && !separators.contains(stem[end]))
            ++end;
        if (isVersionOrArchitecture(stem.mid(at + 1, end - at - 1)))
            return stem.left(at);
    }
    return stem;
}

// Results follow the search folders' order and then their listing order. Protected applications
// are left out, and for AppImages this is decided only after desktop integration, because the
// bundle identifier comes from a launcher.
std::vector<AppUninstaller::InstalledApp> AppUninstaller::installedApps(const std::vector<fs::path>& searchDirectories,
                                                                        AccessDenials* denials,
                                                                        const fs::path& desktopData)
{
    std::vector<InstalledApp> apps;
    std::optional<std::vector<Launcher>> launchers; // read once, when the first AppImage is met
    for (const fs::path& folder : searchDirectories) {
        for (const fs::path& entry : FileSystemUtils::children(folder, false, denials)) {
            if (entry.extension() == ".app") {
                std::optional<QString> bundleID = BundleInfo::bundleIdentifier(entry);
                if (SystemAppGuard::isProtectedApp(entry, bundleID))
                    continue;
                AppMatching::AppIdentity identity{pathToText(entry.stem()), std::move(bundleID)};
                apps.push_back(InstalledApp{entry, std::move(identity), {}});
                continue;
            }
            if (!BundleInfo::isAppImage(entry))
                continue;
            const std::optional<FileFacts> facts = readFileFacts(entry);
            // Only a regular AppImage file gets an item; its device and inode are used to
            // recognise launchers.
            if (!facts || facts->kind != FileKind::regular)
                continue;
            if (!launchers)
                launchers = readLaunchers(desktopData);
            // An AppImage's name comes from its file name with version and architecture words cut
            // off, and it starts with no bundle identifier.
            InstalledApp app{entry, AppMatching::AppIdentity{appImageName(entry), std::nullopt}, {}};
            addDesktopIntegration(app, *facts, *launchers, desktopData);
            if (SystemAppGuard::isProtectedApp(entry, app.identity.bundleID))
                continue;
            apps.push_back(std::move(app));
        }
    }
    return apps;
}

// Result i belongs to apps[i]. Leftovers matched by bundle identifier always stay; desktop files
// are appended last.
std::vector<std::vector<fs::path>> AppUninstaller::relatedPaths(const std::vector<fs::path>& roots,
                                                                const std::vector<InstalledApp>& apps,
                                                                AccessDenials* denials,
                                                                const SystemPrograms::Places& systemPrograms)
{
    std::vector<AppMatching::AppIdentity> identities;
    identities.reserve(apps.size());
    for (const InstalledApp& app : apps)
        identities.push_back(app.identity);
    std::vector<std::vector<fs::path>> related = assignLeftovers(roots, identities, denials);
    // An AppImage is often a second copy of a program installed for the
    // system, which has the same name and keeps its data in the same
    // folders: what the name alone hands the AppImage is then not its own.
    std::optional<SystemPrograms::Index> installed; // read when first needed
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (!BundleInfo::isAppImage(apps[i].url))
            continue;
        const auto byNameOnly = [&](const fs::path& leftover) {
            return AppMatching::strength(pathToText(leftover.filename()), apps[i].identity.name,
                                         apps[i].identity.bundleID)
                == AppMatching::MatchStrength::byName;
        };
        // The system program index is built only when some AppImage actually has a name-only
        // leftover, and at most once per call.
        if (std::none_of(related[i].begin(), related[i].end(), byNameOnly))
            continue;
        if (!installed)
            installed.emplace(systemPrograms);
        // Name-only leftovers are removed only when a system program has the same name; leftovers
        // matched by bundle identifier are kept.
        if (installed->contains(apps[i].identity.name))
            std::erase_if(related[i], byNameOnly);
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        for (const fs::path& file : apps[i].desktopFiles) {
            // Desktop files already among the leftovers are not added twice.
            if (std::find(related[i].begin(), related[i].end(), file) == related[i].end())
                related[i].push_back(file);
        }
    }
    return related;
}

// Lists the direct children of every root, in root order, and hands their file names to
// assignOwners together. Each entry goes to at most one application, and an entry with no owner or
// a tie is dropped.
std::vector<std::vector<fs::path>> AppUninstaller::assignLeftovers(const std::vector<fs::path>& roots,
                                                                   const std::vector<AppMatching::AppIdentity>& apps,
                                                                   AccessDenials* denials)
{
    std::vector<fs::path> entries;
    for (const fs::path& root : roots) {
        std::vector<fs::path> listed = FileSystemUtils::children(root, false, denials);
        entries.insert(entries.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    }
    std::vector<QString> names;
    names.reserve(entries.size());
    for (const fs::path& entry : entries)
        names.push_back(pathToText(entry.filename()));

    const std::vector<std::optional<std::size_t>> owners = AppMatching::assignOwners(names, apps);
    std::vector<std::vector<fs::path>> leftovers(apps.size());
    // owners has one slot per entry, in the same order as entries.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (owners[i])
            leftovers[*owners[i]].push_back(entries[i]);
    }
    return leftovers;
}

std::vector<CleanableItem> AppUninstaller::scan(const ProgressCallback& progress,
                                                const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    const std::vector<InstalledApp> apps = installedApps(m_searchDirectories, &denials, m_desktopData);
    const std::vector<std::vector<fs::path>> leftovers =
        relatedPaths(m_leftoverRoots, apps, &denials, m_systemPrograms);

    std::vector<CleanableItem> items;
    const std::size_t count = apps.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Cancellation is checked once per application before any sizing.
        throwIfCancelled(isCancelled);
        const fs::path& url = apps[i].url;
        if (progress) {
            ScanProgress report;
            report.phase = S::scanScanningApps();
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(url.filename());
            // Reports the share of applications already sized: with 4 applications, the third
            // reports 2/4 = 0.5.
            report.fractionCompleted = double(i) / double(std::max<std::size_t>(count, 1));
            progress(report);
        }
        // Sizing records access denials and can stop early on cancellation.
        const qint64 bundleBytes = FileSystemUtils::size(url, &denials, isCancelled);
        qint64 leftoverBytes = 0;
        for (const fs::path& leftover : leftovers[i])
            leftoverBytes += FileSystemUtils::size(leftover, &denials, isCancelled);
        const QString detail = leftovers[i].empty()
                                   ? S::detailNoRelatedFiles()
                                   : S::detailIncludesRelated(qint64(leftovers[i].size()),
                                                              ByteFormatter::string(leftoverBytes));
        // The item's size adds the bundle and all its leftovers, and the leftover paths travel
        // with the item.
        items.emplace_back(QUuid::createUuid(), url, bundleBytes + leftoverBytes, ScanCategory::application, false,
                           detail, std::nullopt, false, leftovers[i]);
    }

    items = finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{0, false});
    // The sort is stable and locale-aware without regard to case, so applications whose names
    // compare equal keep their order from the scan.
    std::stable_sort(items.begin(), items.end(), [](const CleanableItem& a, const CleanableItem& b) {
        return LocalizedCompare::caseInsensitive(a.name(), b.name()) < 0;
    });
    return items;
}

} // namespace dravelyn
