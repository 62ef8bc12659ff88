#include "DravelynCore/LiveCacheCheck.h"

#include "DravelynCore/Scanning/BrowserCacheScanner.h"
#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/PathText.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace dravelyn {

bool RunningPrograms::usesPathAtOrBelow(const std::filesystem::path& folder) const
{
    const std::string key = standardized(folder).native();
    if (key.empty())
        return false;
    if (std::binary_search(pathsInUse.begin(), pathsInUse.end(), key))
        return true;
    // Everything below the folder sorts together right after "folder/".
    const std::string below = key == "/" ? key : key + '/';
    const auto next = std::lower_bound(pathsInUse.begin(), pathsInUse.end(), below);
    return next != pathsInUse.end() && next->starts_with(below);
}

namespace LiveCacheCheck {

namespace {

// Well-known cache folders that carry no running program's name, and the
// programs that own them (lower case); the browsers' own come from their
// table in BrowserCacheScanner.
struct Owner {
    const char* folder;
    const char* programs;
};
constexpr Owner otherOwners[] = {
    {"evolution", "evolution evolution-source-registry evolution-addressbook-factory evolution-calendar-factory "
                  "evolution-alarm-notify org.gnome.evolution"},
    {"tracker3", "tracker-miner-fs-3 tracker-extract-3 localsearch-3"},
    {"ibus", "ibus-daemon ibus-x11 ibus-ui-gtk3 ibus-extension-gtk3"},
    {"jetbrains", "idea pycharm clion goland webstorm phpstorm rider rubymine datagrip dataspell studio "
                  "jetbrains-toolbox"},
    {"vscode-cpptools", "code code-oss codium com.visualstudio.code"},
};

const QHash<QString, QStringList>& ownersByFolder()
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> owners;
        for (const BrowserCacheScanner::CacheFolderOwner& owner : BrowserCacheScanner::linuxCacheOwners())
            owners[owner.folder] += owner.programs;
        for (const Owner& owner : otherOwners)
            owners[QString::fromUtf8(owner.folder)]
                += QString::fromUtf8(owner.programs).split(u' ', Qt::SkipEmptyParts);
        return owners;
    }();
    return table;
}

// What may follow a running identity at the start of a folder's name for
// the folder to be that program's: "code.cache", "go-build", but not
// "gobject-introspection" for go.
bool isNameSeparator(QChar c)
{
    return c == u'.' || c == u'-' || c == u'_' || c == u' ' || c == u'@' || c == u'+';
}

bool nameBelongs(const QString& name, const QSet<QString>& running)
{
    if (running.contains(name))
        return true;
    for (const QString& id : running) {
        if (!id.isEmpty() && name.size() > id.size() && name.startsWith(id) && isNameSeparator(name[id.size()]))
            return true;
    }
    return false;
}

bool ownerRuns(const QString& name, const QSet<QString>& running)
{
    const auto found = ownersByFolder().constFind(name);
    if (found == ownersByFolder().constEnd())
        return false;
    return std::any_of(found->begin(), found->end(), [&](const QString& program) { return running.contains(program); });
}

// A folder inside ~/.var/app/ID/ is the Flatpak application ID's own.
bool flatpakRuns(const std::filesystem::path& url, const QSet<QString>& running)
{
    enum { start, var, app } seen = start;
    for (const std::filesystem::path& part : url) {
        if (seen == app)
            return running.contains(pathToText(part).toLower());
        seen = part == ".var" ? var : (seen == var && part == "app" ? app : start);
    }
    return false;
}

// Whether a file below `folder` is run or mapped.
bool runsFileBelow(const std::filesystem::path& folder, const RunningPrograms& running)
{
    const std::string below = standardized(folder).native() + '/';
    const auto next = std::lower_bound(running.filesRun.begin(), running.filesRun.end(), below);
    return next != running.filesRun.end() && next->starts_with(below);
}

// A folder inside ~/snap/NAME/REVISION/.cache (a revision's own caches) or
// ~/snap/NAME/common/.cache (those its revisions share) is the Snap NAME's:
// in use while a program of that Snap runs.
bool snapRuns(const std::filesystem::path& url, const RunningPrograms& running)
{
    const std::vector<std::filesystem::path> parts(url.begin(), url.end());
    for (std::size_t i = 0; i + 3 < parts.size(); ++i) {
        const std::filesystem::path& name = parts[i + 1];
        if (parts[i] != "snap" || parts[i + 3] != ".cache" || name.empty() || name == "." || name == "..")
            continue;
        if (runsFileBelow(running.snapRoot / name, running))
            return true;
    }
    return false;
}

bool cacheBelongs(const std::filesystem::path& url, const RunningPrograms& running)
{
    const std::filesystem::path folder = standardized(url);
    const QString name = pathToText(folder.filename()).toLower();
    if (name.isEmpty())
        return false;
    return nameBelongs(name, running.identities) || ownerRuns(name, running.identities)
        || flatpakRuns(folder, running.identities) || snapRuns(folder, running)
        || running.usesPathAtOrBelow(folder);
}

// An AppImage runs when a process runs or maps the file, or was started from
// one of its desktop entries (an application's related .desktop files).
bool appImageRuns(const CleanableItem& item, const RunningPrograms& running)
{
    const std::string file = standardized(item.url).native();
    if (std::binary_search(running.filesRun.begin(), running.filesRun.end(), file))
        return true;
    return std::any_of(item.relatedURLs.begin(), item.relatedURLs.end(), [&](const std::filesystem::path& related) {
        return related.extension() == ".desktop" && related.parent_path().filename() == "applications"
            && running.identities.contains(pathToText(related.stem()).toLower());
    });
}

} // namespace

bool belongsToRunningApp(const CleanableItem& item, const RunningPrograms& running)
{
    switch (item.category) {
    case ScanCategory::systemCache:
    case ScanCategory::userCache:
    case ScanCategory::logs:
    case ScanCategory::appLeftovers:
    case ScanCategory::derivedData:
        return !running.complete || cacheBelongs(item.url, running);
    case ScanCategory::application: {
        // Some process could not be read: it may be this application.
        if (!running.complete)
            return true;
        if (BundleInfo::isAppImage(item.url))
            return appImageRuns(item, running);
        const std::optional<QString> id = BundleInfo::bundleIdentifier(item.url);
        return id && running.identities.contains(id->toLower());
    }
    case ScanCategory::tempFiles:
    case ScanCategory::duplicate:
    case ScanCategory::largeFile:
    case ScanCategory::oldFile:
    case ScanCategory::downloads:
    case ScanCategory::trash:
    case ScanCategory::similarImage:
    case ScanCategory::appLanguage:
    case ScanCategory::startupItem:
    case ScanCategory::developerCache:
    case ScanCategory::buildArtifacts:
    case ScanCategory::mailAttachment:
    case ScanCategory::screenshot:
    case ScanCategory::browserCache:
    case ScanCategory::deviceBackup:
    case ScanCategory::messagesAttachment:
        return false;
    }
    return false;
}

bool belongsToRunningApp(const CleanableItem& item, const QSet<QString>& runningBundleIDs)
{
    return belongsToRunningApp(item, RunningPrograms{runningBundleIDs, {}, {}});
}

} // namespace LiveCacheCheck
} // namespace dravelyn
