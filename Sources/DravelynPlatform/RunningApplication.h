#pragma once
// The applications the user runs, as a desktop sees them: processes started
// from a desktop entry (by a launcher that sets GIO_LAUNCHED_DESKTOP_FILE, or
// in an app-…-ID-….scope unit), with the entry's name and icon, the memory
// each holds, and a handle to ask it to quit.
//
// An application is "regular" when it is what a user opens from a menu and
// sees in the task bar: started from an entry that menus show, and the very
// process that was started (its own helper processes, and programs run from
// it, such as the shells of a terminal, inherit the entry but are not
// applications of their own). Entries hidden from menus stand for
// background services.
//
// Reads /proc and desktop entries (bounded, see ProcessList and
// DesktopEntry); never fails. Safe from any thread; keeps no state.

#include "DravelynPlatform/DesktopEntry.h"
#include "DravelynPlatform/ProcessList.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace dravelyn {

struct RunningApplication {
    pid_t pid = 0;
    // The entry's Name in the user's languages; none when it has none.
    std::optional<QString> localizedName;
    // The entry's Icon: a theme icon's name or an absolute path; empty: none.
    QString icon;
    bool regular = false;
    // RssAnon + VmSwap in bytes; none when it could not be read.
    std::optional<quint64> footprint;
    // Taken, for a regular application, when the list was read.
    std::shared_ptr<const ProcessHandle> handle;
    // A regular application whose process had ended by the time its handle
    // was taken.
    bool terminated = false;

    // The applications among a list of processes, in the list's order.
    // `entryOf` gives the desktop entry a process was started from; `handleOf`
    // takes the handle of a regular application (others get none).
    static std::vector<RunningApplication> fromProcesses(
        const std::vector<ProcessInfo>& processes,
        const std::function<std::optional<DesktopEntry>(const ProcessInfo&)>& entryOf,
        const std::function<std::shared_ptr<const ProcessHandle>(const ProcessInfo&)>& handleOf);

    // This user's applications now: /proc read at `procRoot`, entries found
    // in the "applications" folders of the data folders (XDG_DATA_HOME, then
    // XDG_DATA_DIRS), names in the preferred languages.
    static std::vector<RunningApplication> list(uid_t uid, const QStringList& languages,
                                                const std::filesystem::path& procRoot = ProcessList::defaultRoot());
};

} // namespace dravelyn
