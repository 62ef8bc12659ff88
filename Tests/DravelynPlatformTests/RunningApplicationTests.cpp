// Which processes are the user's applications, and which of those are
// regular ones: the launched process of an entry that menus show.

#include "DravelynPlatform/RunningApplication.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

ProcessInfo process(pid_t pid, pid_t parent)
{
    ProcessInfo info;
    info.pid = pid;
    info.parentPid = parent;
    info.startTime = 1000 + pid;
    info.footprint = quint64(pid) * 1024;
    return info;
}

ProcessInfo launched(pid_t pid, pid_t parent, const char* file, std::optional<pid_t> launchedPid)
{
    ProcessInfo info = process(pid, parent);
    info.launchedDesktopFile = fs::path(file);
    info.launchedDesktopFilePid = launchedPid;
    return info;
}

ProcessInfo scoped(pid_t pid, pid_t parent, const char* id)
{
    ProcessInfo info = process(pid, parent);
    info.scopeAppID = QString::fromUtf8(id);
    return info;
}

// An application's entry with its name and icon, shown in menus or not.
DesktopEntry shown(const QString& name, const QString& icon)
{
    DesktopEntry entry;
    entry.type = QStringLiteral("Application");
    entry.name = name;
    entry.icon = icon;
    return entry;
}

DesktopEntry hiddenFromMenus(const QString& name)
{
    DesktopEntry entry = shown(name, QString());
    entry.noDisplay = true;
    return entry;
}

TEST(RunningApplication, RegularOnlyForTheLaunchedProcessOfAShownEntry)
{
    const std::map<QString, DesktopEntry> entries = {
        {"/apps/editor.desktop", shown(QStringLiteral("Editor"), QStringLiteral("editor"))},
        {"/apps/terminal.desktop", shown(QStringLiteral("Terminal"), QString())},
        {"/apps/agent.desktop", hiddenFromMenus(QStringLiteral("Agent"))},
        {"org.example.Viewer", shown(QString(), QStringLiteral("viewer"))},
    };
    const std::vector<ProcessInfo> processes = {
        launched(10, 1, "/apps/editor.desktop", 10),   // the editor itself
        launched(11, 10, "/apps/editor.desktop", 10),  // its helper
        launched(20, 1, "/apps/terminal.desktop", 20), // the terminal
        launched(21, 20, "/apps/terminal.desktop", 20), // a shell in it: inherits the entry
        launched(30, 1, "/apps/agent.desktop", 30),    // kept out of menus
        launched(40, 1, "/apps/gone.desktop", 40),     // no entry to read
        scoped(50, 1, "org.example.Viewer"),            // the scope's first process
        scoped(51, 50, "org.example.Viewer"),           // a child in the same scope
        launched(60, 1, "/apps/editor.desktop", std::nullopt), // no launched pid: the parent decides
        launched(61, 60, "/apps/editor.desktop", std::nullopt),
        process(70, 1),                                 // nothing names an application
    };
    const auto entryOf = [&](const ProcessInfo& info) -> std::optional<DesktopEntry> {
        const QString key = info.launchedDesktopFile ? QString::fromStdString(info.launchedDesktopFile->string())
                                                     : info.scopeAppID.value_or(QString());
        const auto found = entries.find(key);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<pid_t> handlesAsked;
    const auto handleOf = [&](const ProcessInfo& info) -> std::shared_ptr<const ProcessHandle> {
        handlesAsked.push_back(info.pid);
        return nullptr; // as for a process that has just ended
    };

    const std::vector<RunningApplication> applications
        = RunningApplication::fromProcesses(processes, entryOf, handleOf);
    struct Expected {
        pid_t pid;
        bool regular;
        std::optional<QString> name;
    };
    const std::vector<Expected> expected = {
        {10, true, QStringLiteral("Editor")},   {11, false, QStringLiteral("Editor")},
        {20, true, QStringLiteral("Terminal")}, {21, false, QStringLiteral("Terminal")},
        {30, false, QStringLiteral("Agent")},   {50, true, std::nullopt},
        {51, false, std::nullopt},              {60, true, QStringLiteral("Editor")},
        {61, false, QStringLiteral("Editor")},
    };
    ASSERT_EQ(applications.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].pid);
        EXPECT_EQ(applications[index].pid, expected[index].pid);
        EXPECT_EQ(applications[index].regular, expected[index].regular);
        EXPECT_EQ(applications[index].localizedName, expected[index].name);
        EXPECT_EQ(applications[index].footprint, quint64(expected[index].pid) * 1024);
        // Only a regular application is taken hold of; one whose handle
        // could not be taken has ended.
        EXPECT_EQ(applications[index].terminated, expected[index].regular);
    }
    EXPECT_EQ(handlesAsked, (std::vector<pid_t>{10, 20, 50, 60}));
    EXPECT_EQ(applications[0].icon, QStringLiteral("editor"));
}

} // namespace
} // namespace dravelyn
