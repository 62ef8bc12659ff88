#pragma once
// The startup-items scanner: the launch-agent property lists of the user
// (and, when asked, the machine-wide launch folders), each described in one
// line from the keys it declares. A list whose program is an absolute path
// where nothing exists any more is broken and preselected; broken items come
// first, then everything by name.
//
// A program counts as missing only when the system says it does not exist
// (ENOENT, ENOTDIR); a folder that may not be searched proves nothing, so
// such an agent stays intact and unselected. The lists are read through the
// bounded property-list reader. Reports only its final progress. Blocking
// work for a worker thread; no state between scans.

#include "DravelynCore/Scanning/Scanner.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class LoginItemsScanner final : public Scanner {
public:
    // Given roots replace the default folders, whatever includePrivileged
    // says.
    explicit LoginItemsScanner(bool includePrivileged = false,
                               std::optional<std::vector<std::filesystem::path>> roots = std::nullopt);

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

    // True only when looking up the path fails because it, or a folder on
    // the way, does not exist.
    static bool isMissing(const QString& absolutePath);

private:
    bool m_includePrivileged;
    std::optional<std::vector<std::filesystem::path>> m_injectedRoots;
};

} // namespace dravelyn
