/*
 * Turns the user's processes into the applications they belong to. Each process gets a key from
 * its launched entry file, else its scope. Processes with no key or no readable entry are dropped.
 * `list` reads the processes under `procRoot` and passes `fromProcesses` two callbacks: one reads
 * entries, caching them by key, and one opens process handles. `fromProcesses` calls them in
 * process order.
 */
#include "DravelynPlatform/RunningApplication.h"

#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/PathText.h"

#include <QHash>
#include <QSet>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// What names the application a process belongs to: the entry file it was
// launched from, else its application scope; empty for neither.
QString applicationKey(const ProcessInfo& process)
{
    // The launched file wins over the scope, and the prefixes keep a file path and a scope ID from
    // ever sharing a key.
    if (process.launchedDesktopFile)
        return QStringLiteral("file:") + pathToText(*process.launchedDesktopFile);
    if (process.scopeAppID)
        return QStringLiteral("scope:") + *process.scopeAppID;
    return {};
}

} // namespace

std::vector<RunningApplication> RunningApplication::fromProcesses(
    const std::vector<ProcessInfo>& processes,
    const std::function<std::optional<DesktopEntry>(const ProcessInfo&)>& entryOf,
    const std::function<std::shared_ptr<const ProcessHandle>(const ProcessInfo&)>& handleOf)
{
    // All keys are computed before the main loop, so a parent's key can be looked up. A parent
    // outside the list yields an empty key, which differs from any real key.
    QHash<pid_t, QString> keyOfPid;
    for (const ProcessInfo& process : processes)
        keyOfPid.insert(process.pid, applicationKey(process));

    std::vector<RunningApplication> applications;
    for (const ProcessInfo& process : processes) {
        const QString key = keyOfPid.value(process.pid);
        if (key.isEmpty())
            continue;
        bool launchedItself;
        // Say a terminal with pid 100 has key file:T and its shell with pid 101 has parent 100 and
        // the same key. The shell then does not count as launching itself, so it is never regular.
        if (process.launchedDesktopFile && process.launchedDesktopFilePid)
            launchedItself = *process.launchedDesktopFilePid == process.pid;
        else
            launchedItself = keyOfPid.value(process.parentPid) != key;
        const std::optional<DesktopEntry> entry = entryOf(process);
        if (!entry)
            continue;
        RunningApplication application;
        application.pid = process.pid;
        if (!entry->name.isEmpty())
            application.localizedName = entry->name;
        application.icon = entry->icon;
        application.regular = launchedItself && entry->isShownApplication();
        application.footprint = process.footprint;
        if (application.regular) {
            // With no `handleOf`, or when it returns null, a regular application is marked
            // terminated.
            application.handle = handleOf ? handleOf(process) : nullptr;
            application.terminated = !application.handle;
        }
        applications.push_back(std::move(application));
    }
    return applications;
}

std::vector<RunningApplication> RunningApplication::list(uid_t uid, const QStringList& languages,
                                                         const fs::path& procRoot)
{
    std::vector<fs::path> dataFolders{BaseFolders::dataHome()};
    for (fs::path& folder : BaseFolders::dataDirs())
        dataFolders.push_back(std::move(folder));

    // One application's processes share one entry: each file is read once.
    QHash<QString, std::optional<DesktopEntry>> entries;
    const auto entryOf = [&](const ProcessInfo& process) -> std::optional<DesktopEntry> {
        const QString key = applicationKey(process);
        // Absent entries are cached too, so an unreadable or unfound entry is looked up only once
        // per key.
        if (const auto found = entries.constFind(key); found != entries.constEnd())
            return found.value();
        std::optional<DesktopEntry> entry;
        // A relative launched path falls through to the scope ID. With neither, the entry stays
        // absent.
        if (process.launchedDesktopFile && process.launchedDesktopFile->is_absolute())
            entry = DesktopEntry::read(*process.launchedDesktopFile, languages);
        else if (process.scopeAppID)
            if (const std::optional<fs::path> file = DesktopEntry::find(*process.scopeAppID, dataFolders))
                entry = DesktopEntry::read(*file, languages);
        entries.insert(key, entry);
        return entry;
    };
    const auto handleOf = [&](const ProcessInfo& process) -> std::shared_ptr<const ProcessHandle> {
        return ProcessHandle::open(process, procRoot);
    };
    return fromProcesses(ProcessList::processesOfUser(uid, procRoot), entryOf, handleOf);
}

} // namespace dravelyn
