#include "DravelynCore/Scanning/LoginItemsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/DesktopEntry.h"
#include "DravelynPlatform/LocalizedCompare.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PlistDictionary.h"
#include "DravelynPlatform/SystemdUnitFile.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// A launch agent is a few hundred bytes; anything near this is not one.
constexpr std::size_t maxAgentBytes = 1024 * 1024;

// The last component of a program path as text ("/a/b/agent" → "agent"),
// trailing separators ignored.
QString lastComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    const QString trimmed = path.left(end);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

// The one-line description: what is known of label, program, when it runs,
// joined by " · ".
QString describe(const std::optional<QString>& label, const std::optional<QString>& program, bool runsAtLogin,
                 bool disabled = false)
{
    QStringList parts;
    if (label && !label->isEmpty())
        parts.push_back(*label);
    if (program)
        parts.push_back(QStringLiteral("→ ") + lastComponent(*program));
    if (runsAtLogin)
        parts.push_back(S::detailRunsAtLogin());
    if (disabled)
        parts.push_back(S::detailStartupDisabled());
    return parts.join(QStringLiteral(" · "));
}

// The reminder this program schedules for itself is a user timer and its
// service; it is the user's choice in the settings, not a startup item.
bool isOwnUnit(const fs::path& name)
{
    return name == "dravelyn.reminder.timer" || name == "dravelyn.reminder.service";
}

// The unit file of the unit folder that a .wants link leads to: the entry of
// that folder named as the link's target and being the same file. None for
// anything else (a unit of the system's folders, a dangling link, a file).
std::optional<fs::path> enabledUnit(const fs::path& link, const fs::path& unitFolder)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error)))
        return std::nullopt;
    const fs::path name = fs::read_symlink(link, error).filename();
    if (error || name.empty() || name == "." || name == "..")
        return std::nullopt;
    const fs::path unit = unitFolder / name;
    struct stat reached {};
    struct stat inFolder {};
    if (::stat(link.c_str(), &reached) != 0 || ::stat(unit.c_str(), &inFolder) != 0 || !S_ISREG(reached.st_mode))
        return std::nullopt;
    if (reached.st_dev != inFolder.st_dev || reached.st_ino != inFolder.st_ino)
        return std::nullopt;
    return unit;
}

// Whether the system's autostart folders hold an entry of this name, which a
// user's entry of the same name overrides.
bool shadowsSystemEntry(const fs::path& name, const std::vector<fs::path>& configDirs)
{
    for (const fs::path& folder : configDirs) {
        if (FileSystemUtils::exists(folder / "autostart" / name))
            return true;
    }
    return false;
}

// The folders the service manager looks a service's bare program up in: its
// ExecSearchPath, else the fixed path. None when a folder there is not an
// absolute path written plainly (a specifier or escape only the service
// manager expands).
std::optional<std::vector<fs::path>> unitSearchPath(const SystemdUnitFile& service,
                                                    const std::vector<fs::path>& fixedPath)
{
    if (service.searchPath.empty())
        return fixedPath;
    std::vector<fs::path> folders;
    for (const std::string& folder : service.searchPath) {
        if (!folder.starts_with('/') || folder.find_first_of("%\\") != std::string::npos)
            return std::nullopt;
        folders.emplace_back(folder);
    }
    return folders;
}

} // namespace

std::vector<fs::path> LoginItemsScanner::DesktopPlaces::systemdSearchPath()
{
    return {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
}

LoginItemsScanner::DesktopPlaces LoginItemsScanner::DesktopPlaces::current()
{
    DesktopPlaces places{BaseFolders::configHome(), BaseFolders::configDirs(), {}, systemdSearchPath()};
    const char* path = std::getenv("PATH");
    const QString text = path ? QString::fromLocal8Bit(path) : QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    for (const QString& folder : text.split(u':', Qt::SkipEmptyParts)) {
        // A relative entry depends on where this program was started, not
        // on where the desktop starts the entry's.
        if (folder.startsWith(u'/'))
            places.programFolders.push_back(textToPath(folder));
    }
    return places;
}

LoginItemsScanner::LoginItemsScanner(bool includePrivileged, std::optional<std::vector<fs::path>> roots,
                                     std::optional<DesktopPlaces> desktop)
    : m_includePrivileged(includePrivileged), m_injectedRoots(std::move(roots)), m_injectedDesktop(std::move(desktop))
{
}

std::vector<fs::path> LoginItemsScanner::roots() const
{
    if (m_injectedRoots)
        return *m_injectedRoots;
    std::vector<fs::path> folders{FileSystemUtils::homeLibrary("LaunchAgents")};
    if (m_includePrivileged) {
        folders.emplace_back("/Library/LaunchAgents");
        folders.emplace_back("/Library/LaunchDaemons");
    }
    return folders;
}

bool LoginItemsScanner::isMissing(const QString& absolutePath)
{
    return isMissing(textToPath(absolutePath));
}

bool LoginItemsScanner::isMissing(const fs::path& absolutePath)
{
    // A NUL would cut the path short and ask about another file.
    if (absolutePath.native().find('\0') != std::string::npos)
        return false;
    struct stat facts;
    if (::stat(absolutePath.c_str(), &facts) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool LoginItemsScanner::isMissingProgram(const fs::path& program, const std::vector<fs::path>& programFolders)
{
    if (program.is_absolute())
        return isMissing(program);
    const std::string& name = program.native();
    if (name.empty() || name.find('/') != std::string::npos || name.find('=') != std::string::npos
        || programFolders.empty())
        return false;
    for (const fs::path& folder : programFolders) {
        if (!isMissing(folder / program))
            return false;
    }
    return true;
}

LoginItemsScanner::AgentInfo LoginItemsScanner::inspectAgent(const fs::path& plist)
{
    const std::optional<PlistDictionary> list = PlistDictionary::read(plist, maxAgentBytes);
    if (!list)
        return AgentInfo{S::detailStartupAgent(), false};

    const std::optional<QString> label = list->string("Label");
    std::optional<QString> program = list->string("Program");
    if (!program) {
        const std::optional<std::vector<QString>> arguments = list->strings("ProgramArguments");
        if (arguments && !arguments->empty())
            program = arguments->front();
    }
    const bool runsAtLogin = list->boolean("RunAtLoad").value_or(false);

    AgentInfo info;
    info.isBroken = program && program->startsWith(u'/') && isMissing(*program);
    info.detail = describe(label, program, runsAtLogin);
    return info;
}

std::optional<LoginItemsScanner::AgentInfo> LoginItemsScanner::inspectAutostartEntry(const fs::path& entry,
                                                                                   const DesktopPlaces& places)
{
    const std::optional<DesktopEntry> desktop = DesktopEntry::read(entry, QLocale::system().uiLanguages());
    if (!desktop)
        return AgentInfo{S::detailStartupAgent(), false};
    const bool switchedOff = desktop->hidden || !desktop->autostartEnabled;
    if (switchedOff && shadowsSystemEntry(entry.filename(), places.configDirs))
        return std::nullopt;
    const QString program = desktop->program();
    AgentInfo info;
    info.isBroken = !switchedOff && !program.isEmpty()
                    && isMissingProgram(textToPath(program), places.programFolders);
    info.detail = describe(desktop->name, program.isEmpty() ? std::nullopt : std::optional<QString>(program),
                           !switchedOff, switchedOff);
    return info;
}

LoginItemsScanner::AgentInfo LoginItemsScanner::inspectUnit(const fs::path& unit, bool startsAtLogin,
                                                            const DesktopPlaces& places)
{
    const std::optional<SystemdUnitFile> file = SystemdUnitFile::read(unit);
    if (!file)
        return AgentInfo{S::detailStartupAgent(), false};
    // A timer, path or socket unit runs the program of the service it starts:
    // Unit=, else the service of its own name, when that is in this folder.
    fs::path serviceFile = unit;
    std::optional<SystemdUnitFile> service = file;
    if (unit.extension() != ".service") {
        const QString activated = file->activates.isEmpty()
                                      ? pathToText(unit.stem()) + QStringLiteral(".service")
                                      : file->activates;
        service.reset();
        if (!activated.contains(u'/') && !activated.contains(QChar(0)) && !activated.startsWith(u'.')) {
            serviceFile = unit.parent_path() / textToPath(activated);
            service = SystemdUnitFile::read(serviceFile);
        }
    }
    std::optional<fs::path> program;
    std::optional<std::vector<fs::path>> searchPath;
    // A drop-in may replace ExecStart; the file alone then proves nothing.
    const fs::path dropIns = serviceFile.parent_path() / (serviceFile.filename().native() + ".d");
    if (service && service->command && !FileSystemUtils::exists(dropIns)) {
        program = SystemdUnitFile::program(*service->command, FileSystemUtils::home());
        searchPath = unitSearchPath(*service, places.unitProgramFolders);
    }

    AgentInfo info;
    // No folder to ask, where they can't be known: a bare name is then not missing.
    info.isBroken = program && isMissingProgram(*program, searchPath.value_or(std::vector<fs::path>{}));
    info.detail = describe(file->description, program ? std::optional<QString>(pathToText(*program)) : std::nullopt,
                           startsAtLogin);
    return info;
}

void LoginItemsScanner::addAutostartItems(const DesktopPlaces& places, std::vector<CleanableItem>& items,
                                          AccessDenials& denials) const
{
    const fs::path folder = places.configHome / "autostart";
    if (!FileSystemUtils::exists(folder))
        return;
    for (const fs::path& entry : FileSystemUtils::children(folder, false, &denials)) {
        if (entry.extension() != ".desktop")
            continue;
        const std::optional<AgentInfo> info = inspectAutostartEntry(entry, places);
        if (!info)
            continue;
        items.emplace_back(QUuid::createUuid(), entry, FileSystemUtils::size(entry), ScanCategory::startupItem,
                           info->isBroken, info->isBroken ? S::detailBrokenStartupItem() : info->detail,
                           std::nullopt, false, std::vector<fs::path>{});
    }
}

void LoginItemsScanner::addUnitItems(const DesktopPlaces& places, std::vector<CleanableItem>& items,
                                     AccessDenials& denials) const
{
    const fs::path unitFolder = places.configHome / "systemd" / "user";
    if (!FileSystemUtils::exists(unitFolder))
        return;
    // One item per unit file, however many targets want it.
    struct Enabled {
        fs::path unit;
        std::vector<fs::path> links;
        bool startsAtLogin = false;
    };
    std::vector<Enabled> enabled;
    for (const fs::path& wants : FileSystemUtils::childFolders(unitFolder, false, &denials)) {
        const std::string folderName = wants.filename().native();
        if (!folderName.ends_with(".wants"))
            continue;
        const bool atLogin = folderName == "default.target.wants" || folderName == "graphical-session.target.wants";
        for (const fs::path& link : FileSystemUtils::children(wants, false, &denials)) {
            const std::optional<fs::path> unit = enabledUnit(link, unitFolder);
            if (!unit || isOwnUnit(unit->filename()) || isOwnUnit(link.filename()))
                continue;
            auto known = std::find_if(enabled.begin(), enabled.end(),
                                      [&](const Enabled& e) { return e.unit == *unit; });
            if (known == enabled.end())
                known = enabled.insert(enabled.end(), Enabled{*unit, {}, false});
            known->links.push_back(link);
            known->startsAtLogin = known->startsAtLogin || atLogin;
        }
    }
    for (const Enabled& found : enabled) {
        const AgentInfo info = inspectUnit(found.unit, found.startsAtLogin, places);
        qint64 size = FileSystemUtils::size(found.unit);
        for (const fs::path& link : found.links)
            size += FileSystemUtils::size(link);
        items.emplace_back(QUuid::createUuid(), found.unit, size, ScanCategory::startupItem, info.isBroken,
                           info.isBroken ? S::detailBrokenStartupItem() : info.detail, std::nullopt, false,
                           found.links);
    }
}

std::vector<CleanableItem> LoginItemsScanner::scan(const ProgressCallback& progress,
                                                   const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    std::vector<CleanableItem> items;
    for (const fs::path& folder : roots()) {
        throwIfCancelled(isCancelled);
        if (!FileSystemUtils::exists(folder))
            continue;
        for (const fs::path& entry : FileSystemUtils::children(folder, false, &denials)) {
            if (entry.extension() != ".plist")
                continue;
            const AgentInfo info = inspectAgent(entry);
            items.emplace_back(QUuid::createUuid(), entry, FileSystemUtils::size(entry), ScanCategory::startupItem,
                               info.isBroken, info.isBroken ? S::detailBrokenStartupItem() : info.detail,
                               std::nullopt, false, std::vector<fs::path>{});
        }
    }
    const std::optional<DesktopPlaces> desktop =
        m_injectedDesktop ? m_injectedDesktop : (m_injectedRoots ? std::nullopt : std::optional(DesktopPlaces::current()));
    if (desktop) {
        throwIfCancelled(isCancelled);
        addAutostartItems(*desktop, items, denials);
        throwIfCancelled(isCancelled);
        addUnitItems(*desktop, items, denials);
    }

    items = finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{0, false});
    std::stable_sort(items.begin(), items.end(), [](const CleanableItem& a, const CleanableItem& b) {
        if (a.isSelected != b.isSelected)
            return a.isSelected;
        return LocalizedCompare::caseInsensitive(a.name(), b.name()) < 0;
    });
    return items;
}

} // namespace dravelyn
