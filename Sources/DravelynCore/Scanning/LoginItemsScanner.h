#pragma once
// The startup-items scanner: the launch-agent property lists of the user
// (and, when asked, the machine-wide launch folders), each described in one
// line from the keys it declares. A list whose program is an absolute path
// where nothing exists any more is broken and preselected; broken items come
// first, then everything by name.
//
// On Linux the user's desktop starts programs from two more places, read
// after the launch agents: the XDG autostart entries
// ($XDG_CONFIG_HOME/autostart/*.desktop) and the systemd user units the user
// enabled (links in $XDG_CONFIG_HOME/systemd/user/*.wants/ to unit files of
// that folder). Their program (TryExec, else Exec's first word; ExecStart's
// for a unit) is looked for when it is a bare name: an entry's through PATH,
// a unit's where the service manager looks (the unit's ExecSearchPath, else
// systemd's fixed path, never this process's PATH); a unit whose search path
// cannot be known (a relative folder, a specifier) is never broken. An entry
// switched off (Hidden, X-GNOME-Autostart-enabled=false) is never broken,
// and is not offered at all when it switches off an entry of the system's
// autostart folders: removing it would start that program again. A unit's
// item is its unit file, with its .wants links as related paths; this
// program's own reminder units are never offered.
//
// A program counts as missing only when the system says it does not exist
// (ENOENT, ENOTDIR); a folder that may not be searched proves nothing, so
// such an agent stays intact and unselected. Lists, entries and units are
// read through bounded readers. Reports only its final progress. Blocking
// work for a worker thread; no state between scans.

#include "DravelynCore/Scanning/Scanner.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class LoginItemsScanner final : public Scanner {
public:
    // Where the desktop keeps what starts at login.
    struct DesktopPlaces {
        std::filesystem::path configHome; // its autostart/ and systemd/user/ are read
        std::vector<std::filesystem::path> configDirs; // the system's, whose autostart/ entries the user's may switch off
        std::vector<std::filesystem::path> programFolders; // where an entry's bare program name is looked for
        // Where a unit's bare program name is looked for when the unit sets
        // no ExecSearchPath.
        std::vector<std::filesystem::path> unitProgramFolders;
        // This session's: $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, the absolute
        // entries of $PATH, and systemd's fixed search path.
        static DesktopPlaces current();
        // The service manager's own search path for a unit's bare program.
        static std::vector<std::filesystem::path> systemdSearchPath();
    };

    // Given roots replace the default folders, whatever includePrivileged
    // says, and then the desktop's places are read only when given too.
    // Absent roots and places mean the Library's folders and
    // DesktopPlaces::current() at the start of each scan.
    explicit LoginItemsScanner(bool includePrivileged = false,
                               std::optional<std::vector<std::filesystem::path>> roots = std::nullopt,
                               std::optional<DesktopPlaces> desktop = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::loginItems; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    bool includePrivileged() const { return m_includePrivileged; }
    // The folders a scan reads: the given roots, else the user's
    // Library/LaunchAgents, then, when privileged, "/Library/LaunchAgents"
    // and "/Library/LaunchDaemons".
    std::vector<std::filesystem::path> roots() const;

    // What one property list says.
    struct AgentInfo {
        QString detail;
        bool isBroken = false;
    };
    static AgentInfo inspectAgent(const std::filesystem::path& plist);

    // What one autostart entry or enabled unit says; isBroken as above. No
    // entry info when the entry is not to be offered.
    static std::optional<AgentInfo> inspectAutostartEntry(const std::filesystem::path& entry, const DesktopPlaces& places);
    static AgentInfo inspectUnit(const std::filesystem::path& unit, bool startsAtLogin, const DesktopPlaces& places);

    // True only when looking up the path fails because it, or a folder on
    // the way, does not exist.
    static bool isMissing(const QString& absolutePath);
    static bool isMissing(const std::filesystem::path& absolutePath);

    // An absolute program is missing as above; a bare name when every folder
    // says so (and there is one to ask). A relative path, or a word that is
    // no program name (an assignment), is never missing.
    static bool isMissingProgram(const std::filesystem::path& program,
                                 const std::vector<std::filesystem::path>& programFolders);

private:
    void addAutostartItems(const DesktopPlaces& places, std::vector<CleanableItem>& items,
                           AccessDenials& denials) const;
    void addUnitItems(const DesktopPlaces& places, std::vector<CleanableItem>& items, AccessDenials& denials) const;

    bool m_includePrivileged;
    std::optional<std::vector<std::filesystem::path>> m_injectedRoots;
    std::optional<DesktopPlaces> m_injectedDesktop;
};

} // namespace dravelyn
