#include "DravelynCore/Scanning/LoginItemsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/LocalizedCompare.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PlistDictionary.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>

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

} // namespace

LoginItemsScanner::LoginItemsScanner(bool includePrivileged, std::optional<std::vector<fs::path>> roots)
    : m_includePrivileged(includePrivileged), m_injectedRoots(std::move(roots))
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
    // A NUL would cut the path short and ask about another file.
    if (absolutePath.contains(QChar(0)))
        return false;
    const fs::path path = textToPath(absolutePath);
    struct stat facts;
    if (::stat(path.c_str(), &facts) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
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
    QStringList parts;
    if (label)
        parts.push_back(*label);
    if (program)
        parts.push_back(QStringLiteral("→ ") + lastComponent(*program));
    if (runsAtLogin)
        parts.push_back(S::detailRunsAtLogin());
    info.detail = parts.join(QStringLiteral(" · "));
    return info;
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

    items = finishScan(std::move(items), denials, progress, isCancelled, ScanEnding{0, false});
    std::stable_sort(items.begin(), items.end(), [](const CleanableItem& a, const CleanableItem& b) {
        if (a.isSelected != b.isSelected)
            return a.isSelected;
        return LocalizedCompare::caseInsensitive(a.name(), b.name()) < 0;
    });
    return items;
}

} // namespace dravelyn
