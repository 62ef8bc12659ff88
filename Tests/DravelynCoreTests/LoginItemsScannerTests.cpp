// The startup-items scanner over launch agents written by the test, in XML
// and in binary form: details, broken programs, order, and a program behind
// a folder that may not be searched.

#include "DravelynCore/Scanning/LoginItemsScanner.h"

#include "DravelynCore/Strings.h"

#include "AppScannerFixtures.h"
#include "PlistFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using test::PlistFormat;

namespace {

// Names the agent's program through the Program key. The path is inserted without XML escaping, so
// fixture paths must not contain markup characters.
std::string program(const fs::path& path)
{
    return "<key>Program</key><string>" + path.string() + "</string>";
}

// Builds a ProgramArguments array. Rows expect its first element to be judged as the program when
// no Program key is present.
std::string arguments(const std::vector<std::string>& values)
{
    std::string body = "<key>ProgramArguments</key><array>";
    for (const std::string& value : values)
        body += "<string>" + value + "</string>";
    return body + "</array>";
}

// The rows show the label leading the detail line and RunAtLoad adding the runs-at-login text.
const std::string kLabel = "<key>Label</key><string>com.maker.agent</string>";
const std::string kAtLoad = "<key>RunAtLoad</key><true/>";

// Parameterised over PlistFormat, so every row is checked once as XML and once as a binary
// property list.
class AgentTable : public testing::TestWithParam<PlistFormat> {};

} // namespace

TEST_P(AgentTable, DetailsBrokenProgramsAndOrder)
{
    test::FixtureDir dir;
    const fs::path agents = dir / "LaunchAgents";
    const fs::path intact = dir / "Tool.app" / "Contents" / "MacOS" / "agent";
    // An existing program file. A 100-byte size leaves it a real, non-empty regular file.
    test::writeFile(intact, 100);
    // A regular file, so "plainfile/agent" fails to resolve because a path component is not a
    // folder.
    test::writeFile(dir / "plainfile", 10);
    // A symbolic link whose target never exists, so the program it names counts as gone.
    fs::create_symlink(dir / "gone", dir / "dangling");
    // Never created, so every row naming it is broken.
    const fs::path missing = dir / "Removed.app" / "Contents" / "MacOS" / "agent";

    // Broken rows expect the broken-item detail and a preselected item. Intact rows expect "label
    // · → program file name · runs at login", with absent parts left out. A relative program is
    // not looked up, so it is never broken. A Program or argument that is not text gives an empty
    // detail. RunAtLoad counts only as a boolean, not as the string "true". Program wins over
    // ProgramArguments.
    const struct {
        const char* file;
        std::string body;
        bool broken;
        QString detail; // when not broken
    } cases[] = {
        {"b-program.plist", kLabel + program(missing) + kAtLoad, true, {}},
        {"a-arguments.plist", arguments({missing.string(), "--flag"}), true, {}},
        {"c-notdir.plist", program(dir / "plainfile" / "agent"), true, {}},
        {"d-dangling.plist", program(dir / "dangling"), true, {}},
        {"intact.plist", kLabel + program(intact) + kAtLoad,
         false, "com.maker.agent · → agent · " + S::detailRunsAtLogin()},
        {"Nolabel.plist", program(intact) + kAtLoad, false, "→ agent · " + S::detailRunsAtLogin()},
        {"arguments-intact.plist", arguments({intact.string()}), false, "→ agent"},
        {"relative.plist", arguments({"missing-agent", "-v"}), false, "→ missing-agent"},
        {"program-not-text.plist", "<key>Program</key><integer>3</integer>", false, ""},
        {"args-not-texts.plist", "<key>ProgramArguments</key><array><integer>1</integer></array>", false, ""},
        {"text-runatload.plist", kLabel + "<key>RunAtLoad</key><string>true</string>", false, "com.maker.agent"},
        {"program-wins.plist", program(intact) + arguments({missing.string()}), false, "→ agent"},
    };
    for (const auto& c : cases)
        test::writePlist(agents / c.file, c.body, GetParam());
    // Unreadable as a property list, yet still listed with the generic agent detail.
    test::writeText(agents / "garbage.plist", "not a property list");
    // A folder named like a plist is listed too, sized by its whole tree.
    test::writeFile(agents / "folder.plist" / "inside", 5000);
    // A hidden file, an upper-case extension and a non-plist file must all stay out of the result,
    // as the expected order shows.
    test::writePlist(agents / ".hidden.plist", program(missing), GetParam());
    test::writePlist(agents / "SHOUT.PLIST", program(missing), GetParam());
    test::writeText(agents / "notes.txt", "x");

    std::vector<ScanProgress> reports;
    // The second root does not exist. It must add nothing and raise no error.
    const std::vector<CleanableItem> items = LoginItemsScanner(false, {{agents, dir / "Missing"}})
                                                 .scan([&](const ScanProgress& report) { reports.push_back(report); });

    // Broken first, each group in name order (letter case aside).
    std::vector<QString> order;
    for (const CleanableItem& item : items)
        order.push_back(item.name());
    // Broken items come first, and each group is sorted with letter case ignored, so
    // "Nolabel.plist" falls between "intact.plist" and "program-not-text.plist".
    EXPECT_EQ(order, (std::vector<QString>{"a-arguments.plist", "b-program.plist", "c-notdir.plist",
                                           "d-dangling.plist", "args-not-texts.plist", "arguments-intact.plist",
                                           "folder.plist", "garbage.plist", "intact.plist", "Nolabel.plist",
                                           "program-not-text.plist", "program-wins.plist", "relative.plist",
                                           "text-runatload.plist"}));

    for (const auto& c : cases) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CleanableItem& item) { return item.url == agents / c.file; });
        ASSERT_NE(found, items.end()) << c.file;
        EXPECT_EQ(found->isSelected, c.broken) << c.file;
        EXPECT_EQ(found->detail, c.broken ? S::detailBrokenStartupItem() : c.detail) << c.file;
        EXPECT_EQ(found->category, ScanCategory::startupItem);
        // The size is the space the plist file allocates on disk, not its byte length.
        EXPECT_EQ(found->size, test::allocated(agents / c.file));
        EXPECT_TRUE(found->relatedURLs.empty());
    }
    for (const char* unreadable : {"garbage.plist", "folder.plist"}) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CleanableItem& item) { return item.url == agents / unreadable; });
        ASSERT_NE(found, items.end());
        EXPECT_EQ(found->detail, S::detailStartupAgent());
        EXPECT_FALSE(found->isSelected);
        EXPECT_EQ(found->size, test::treeAllocated(agents / unreadable));
    }

    // Only the final report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, S::scanDone());
    EXPECT_EQ(reports[0].itemsFound, qint64(items.size()));
    EXPECT_EQ(reports[0].bytesFound, 0);
    EXPECT_EQ(reports[0].fractionCompleted, 1.0);
}

// The name generator puts the format into each instantiated test's name.
INSTANTIATE_TEST_SUITE_P(LoginItemsScanner, AgentTable, testing::Values(PlistFormat::xml, PlistFormat::binary),
                         [](const auto& info) { return std::string(test::formatName(info.param)); });

TEST(LoginItemsScanner, AProgramBehindAFolderThatMayNotBeSearchedIsNotBroken)
{
    test::FixtureDir dir;
    const fs::path hidden = dir / "locked" / "agent";
    test::writeFile(hidden, 100);
    // The program lies in "locked", which is later set to mode 0, so looking it up from an
    // unprivileged user is refused.
    test::writePlist(dir / "agents" / "refused.plist", program(hidden), PlistFormat::binary);
    // A program under a root-level folder that does not exist gives a plain "not found" rather
    // than a refusal.
    test::writePlist(dir / "agents" / "removed.plist", program("/nonexistent-dravelyn-folder/agent"),
                     PlistFormat::xml);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "agents").c_str(), 0755);
    ::chmod((dir / "agents" / "refused.plist").c_str(), 0644);
    ::chmod((dir / "agents" / "removed.plist").c_str(), 0644);
    ::chmod((dir / "locked").c_str(), 0);

    // Run as an unprivileged user, looking up the program fails with a
    // refusal, which says nothing about whether it exists.
    const std::string out = test::runUnprivileged(dir.path(), [hidden] {
        std::string lines;
        lines += "refusedMissing " + std::to_string(LoginItemsScanner::isMissing(QString::fromStdString(hidden)))
                 + "\n";
        // The relative root "agents" finds the plists only if the child runs with dir as its
        // working folder.
        for (const CleanableItem& item : LoginItemsScanner(false, {{"agents"}}).scan({}))
            lines += item.name().toStdString() + " " + std::to_string(item.isSelected) + "\n";
        return lines;
    });
    // A refused lookup is not missing, so refused.plist stays unselected, while removed.plist is
    // broken and sorted first.
    EXPECT_EQ(out, "refusedMissing 0\nremoved.plist 1\nrefused.plist 0\n");
}

// isMissing is true for a path that does not exist and for one below a regular file. It is false
// for an existing file, and also for a name with an embedded NUL character, whose lookup fails for
// another reason.
TEST(LoginItemsScanner, MissingWhenTheSystemSaysSo)
{
    test::FixtureDir dir;
    test::writeFile(dir / "file", 10);
    EXPECT_FALSE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "file").string())));
    EXPECT_TRUE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "nothing").string())));
    EXPECT_TRUE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "file" / "below").string())));
    EXPECT_FALSE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "file").string()) + QChar(0) + "x"));
}

TEST(LoginItemsScanner, FoldersRead)
{
    test::FixtureDir dir;
    // ScopedHome moves the home folder to dir, so the default user root becomes
    // dir/Library/LaunchAgents.
    const test::ScopedHome home(dir.path());
    EXPECT_EQ(LoginItemsScanner(false).roots(), std::vector<fs::path>{dir / "Library" / "LaunchAgents"});
    // With true, the two system-wide folders follow the user's folder. An explicit root list
    // replaces all defaults whatever the flag says.
    EXPECT_EQ(LoginItemsScanner(true).roots(),
              (std::vector<fs::path>{dir / "Library" / "LaunchAgents", "/Library/LaunchAgents",
                                     "/Library/LaunchDaemons"}));
    EXPECT_EQ(LoginItemsScanner(true, {{dir / "x"}}).roots(), std::vector<fs::path>{dir / "x"});

    // No LaunchAgents folder (and no desktop places): nothing found, nothing
    // refused.
    std::vector<ScanProgress> reports;
    const LoginItemsScanner::DesktopPlaces empty{dir / ".config", {dir / "xdg"}, {}, {}};
    EXPECT_TRUE(LoginItemsScanner(false, std::nullopt, empty)
                    .scan([&](const ScanProgress& report) { reports.push_back(report); })
                    .empty());
    ASSERT_EQ(reports.size(), 1u);
    // A folder that is absent is not counted as blocked.
    EXPECT_EQ(reports[0].blockedFolders, 0);
    EXPECT_EQ(reports[0].phase, S::scanDone());
}

namespace {

// A desktop entry in the autostart folder.
void writeEntry(const fs::path& folder, const char* file, const std::string& lines)
{
    // Prepends the group header and Type line that every entry below shares, so each row gives
    // only its own keys.
    test::writeText(folder / file, "[Desktop Entry]\nType=Application\n" + lines);
}

// Returns nullptr when no item has the path, so a test can assert presence before dereferencing.
const CleanableItem* itemAt(const std::vector<CleanableItem>& items, const fs::path& url)
{
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const CleanableItem& item) { return item.url == url; });
    return found == items.end() ? nullptr : &*found;
}

} // namespace

// A Linux home's autostart folder: entries whose program is there or gone,
// found by path or through PATH, switched off, and switching off a system
// entry.
TEST(LoginItemsScanner, AutostartEntriesAreBrokenExactlyWhenTheirProgramIsGone)
{
    test::FixtureDir dir;
    const fs::path autostart = dir / "config" / "autostart";
    const fs::path bin = dir / "bin";
    test::writeFile(bin / "tool", 100);
    test::writeFile(bin / "in-path", 100);
    test::writeFile(bin / "env", 100);
    // System entries in dir/etc/autostart. A user entry with the same file name overrides one of
    // them.
    test::writeFile(dir / "etc" / "autostart" / "orca.desktop", 10);
    test::writeFile(dir / "etc" / "autostart" / "tracker.desktop", 10);
    const std::string tool = (bin / "tool").string();
    const std::string gone = (dir / "gone" / "app").string();

    // Several rules show here. A bare Exec name is looked up in the PATH folders. TryExec, when
    // present, decides brokenness and names the program. A relative path or an assignment-like
    // word is not judged. For env, options and VAR=value words are skipped to reach the program,
    // but "env -S" leaves the program unknown, so env itself is judged. Hidden=true or the
    // desktop's enabled=false key marks the entry disabled and never broken. An entry without Exec
    // shows only its name.
    const struct {
        const char* file;
        std::string lines;
        bool broken;
        QString detail; // when not broken
    } cases[] = {
        {"sound.desktop", "Name=Tool\nExec=" + tool + " --minimized %U\n", false,
         "Tool · → tool · " + S::detailRunsAtLogin()},
        {"broken.desktop", "Name=Gone\nExec=" + gone + " --minimized\n", true, {}},
        {"quoted.desktop", "Exec=\"" + gone + "\"\n", true, {}},
        {"path-sound.desktop", "Exec=in-path -a\n", false, "→ in-path · " + S::detailRunsAtLogin()},
        {"path-broken.desktop", "Exec=nowhere-to-be-found -a\n", true, {}},
        {"tryexec.desktop", "TryExec=" + gone + "\nExec=" + tool + "\n", true, {}},
        {"tryexec-sound.desktop", "TryExec=" + tool + "\nExec=" + gone + "\n", false,
         "→ tool · " + S::detailRunsAtLogin()},
        {"relative.desktop", "Exec=bin/gone\n", false, "→ gone · " + S::detailRunsAtLogin()},
        {"assignment.desktop", "Exec=A=1\n", false, "→ A=1 · " + S::detailRunsAtLogin()},
        // A removed Snap's entry as snapd writes it: env is there, the
        // program it runs is not.
        {"snap-removed.desktop",
         "Exec=env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/x_x.desktop " + gone + " %U\n", true,
         {}},
        {"snap-sound.desktop", "Exec=env BAMF_DESKTOP_FILE_HINT=/x.desktop " + tool + " %U\n", false,
         "→ tool · " + S::detailRunsAtLogin()},
        {"env-path-broken.desktop", "Exec=env -u DISPLAY A=1 nowhere-to-be-found\n", true, {}},
        // What env runs cannot be known: left alone.
        {"env-split.desktop", "Exec=env -S \"nowhere-to-be-found -a\"\n", false,
         "→ env · " + S::detailRunsAtLogin()},
        {"no-exec.desktop", "Name=Nothing\n", false, "Nothing · " + S::detailRunsAtLogin()},
        // Switched off: never broken, even with the program gone.
        {"hidden.desktop", "Name=Old\nHidden=true\nExec=" + gone + "\n", false,
         "Old · → app · " + S::detailStartupDisabled()},
        {"gnome-off.desktop", "X-GNOME-Autostart-enabled=false\nExec=" + gone + "\n", false,
         "→ app · " + S::detailStartupDisabled()},
        // Overriding a system entry while on: offered like any other.
        {"tracker.desktop", "Exec=" + tool + "\n", false, "→ tool · " + S::detailRunsAtLogin()},
    };
    for (const auto& c : cases)
        writeEntry(autostart, c.file, c.lines);
    // Switching a system entry off: removing it would turn it back on.
    writeEntry(autostart, "orca.desktop", "Hidden=true\nExec=" + gone + "\n");
    // A file with no group is still listed with the generic agent detail. The hidden entry and the
    // non-.desktop file are not listed.
    test::writeText(autostart / "garbage.desktop", "no group here");
    writeEntry(autostart, ".hidden.desktop", "Exec=" + gone + "\n");
    writeEntry(autostart, "notes.txt", "Exec=" + gone + "\n");

    // The first PATH folder does not exist and is passed over. The program is then found in bin.
    const LoginItemsScanner::DesktopPlaces places{dir / "config", {dir / "etc"}, {dir / "nothing-here", bin}, {}};
    // An empty root list reads no launch agents, so only the desktop places are scanned.
    const std::vector<CleanableItem> items = LoginItemsScanner(false, std::vector<fs::path>{}, places).scan({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CleanableItem* item = itemAt(items, autostart / c.file);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->isSelected, c.broken);
        EXPECT_EQ(item->detail, c.broken ? S::detailBrokenStartupItem() : c.detail);
        EXPECT_EQ(item->size, test::allocated(autostart / c.file));
        EXPECT_TRUE(item->relatedURLs.empty());
    }
    ASSERT_TRUE(itemAt(items, autostart / "garbage.desktop"));
    EXPECT_EQ(itemAt(items, autostart / "garbage.desktop")->detail, S::detailStartupAgent());
    EXPECT_FALSE(itemAt(items, autostart / "orca.desktop"));
    // The rows plus garbage.desktop, which confirms that orca.desktop, .hidden.desktop and
    // notes.txt add nothing.
    EXPECT_EQ(items.size(), std::size(cases) + 1);
    // Broken first.
    EXPECT_TRUE(items.front().isSelected);
    EXPECT_FALSE(items.back().isSelected);
}

// Enabled systemd user units: one item per unit file with its .wants links,
// the program of a timer's service, drop-ins, and what is not offered.
TEST(LoginItemsScanner, EnabledUserUnitsAreOfferedWithTheirWantsLinks)
{
    test::FixtureDir dir;
    // %h in unit files expands to this home, so the sync unit's program under home/.local/bin does
    // not exist.
    const test::ScopedHome home(dir / "home");
    const fs::path units = dir / "config" / "systemd" / "user";
    const fs::path bin = dir / "bin";
    test::writeFile(bin / "tool", 100);
    const std::string tool = (bin / "tool").string();
    const auto unit = [&](const char* name, const std::string& text) { test::writeText(units / name, text); };
    // Enables a unit by a symbolic link in a .wants folder. The scanner reports these links as the
    // item's related paths.
    const auto enable = [&](const char* target, const char* name, const fs::path& to) {
        fs::create_directories(units / target);
        fs::create_symlink(to, units / target / name);
    };

    unit("sync.service", "[Unit]\nDescription=Notes sync\n[Service]\nExecStart=%h/.local/bin/notes-sync --daemon\n");
    enable("default.target.wants", "sync.service", units / "sync.service");
    // The leading "-" of ExecStart is stripped before the program is judged.
    unit("panel.service", "[Unit]\nDescription=Panel\n[Service]\nExecStart=-" + tool + " --panel\n");
    enable("default.target.wants", "panel.service", units / "panel.service");
    enable("graphical-session.target.wants", "panel.service", "../panel.service"); // relative link
    // The timer names no program. It is judged by the program of backup.service, which shares its
    // stem and is gone.
    unit("backup.timer", "[Unit]\nDescription=Nightly backup\n[Timer]\nOnCalendar=daily\n");
    unit("backup.service", "[Service]\nExecStart=/nonexistent-dravelyn/backup\n");
    enable("timers.target.wants", "backup.timer", units / "backup.timer");
    // The path unit starts watcher.service, whose bare "tool" is found in the unit program
    // folders. The detail lacks the runs-at-login text.
    unit("watch.path", "[Path]\nPathChanged=/x\nUnit=watcher.service\n");
    unit("watcher.service", "[Service]\nExecStart=tool\n");
    enable("paths.target.wants", "watch.path", units / "watch.path");
    unit("dropped.service", "[Service]\nExecStart=/nonexistent-dravelyn/dropped\n");
    // The drop-in first clears ExecStart, then sets it to the existing tool, so the unit is not
    // broken. Its detail is only the runs-at-login text.
    test::writeText(units / "dropped.service.d" / "override.conf", "[Service]\nExecStart=\nExecStart=" + tool + "\n");
    enable("default.target.wants", "dropped.service", units / "dropped.service");
    unit("instance@.service", "[Service]\nExecStart=/opt/%i/run\n");
    // An instance link is offered under its template file. "/opt/%i/run" holds a specifier and is
    // not judged broken.
    enable("default.target.wants", "instance@one.service", units / "instance@.service");
    // Not offered: this program's reminder, a unit of the system's folders,
    // a unit that is not enabled, a plain file where a link belongs.
    unit("dravelyn.reminder.timer", "[Timer]\nOnCalendar=Mon\n");
    unit("dravelyn.reminder.service", "[Service]\nExecStart=/nonexistent-dravelyn/busctl\n");
    enable("timers.target.wants", "dravelyn.reminder.timer", units / "dravelyn.reminder.timer");
    // A link into the system's unit folders, a link to a unit outside the user folder, an unlinked
    // unit and a plain file in a .wants folder are all left out.
    enable("default.target.wants", "pipewire.service", "/usr/lib/systemd/user/pipewire.service");
    test::writeFile(dir / "elsewhere" / "other.service", 10);
    enable("default.target.wants", "other.service", dir / "elsewhere" / "other.service");
    unit("idle.service", "[Service]\nExecStart=/nonexistent-dravelyn/idle\n");
    test::writeText(units / "default.target.wants" / "file.service", "[Service]\nExecStart=/x\n");

    const LoginItemsScanner::DesktopPlaces places{dir / "config", {}, {bin}, {bin}};
    const std::vector<CleanableItem> items = LoginItemsScanner(false, std::vector<fs::path>{}, places).scan({});
    std::vector<QString> order;
    for (const CleanableItem& item : items)
        order.push_back(item.name());
    // Broken units come first. Every file that is not a unit file is left out.
    EXPECT_EQ(order, (std::vector<QString>{"backup.timer", "sync.service", "dropped.service", "instance@.service",
                                           "panel.service", "watch.path"}));

    const CleanableItem* panel = itemAt(items, units / "panel.service");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isSelected);
    EXPECT_EQ(panel->detail, "Panel · → tool · " + S::detailRunsAtLogin());
    // Both links are reported, the relative one resolved against its .wants folder. The set
    // comparison ignores their order.
    EXPECT_EQ(std::set<fs::path>(panel->relatedURLs.begin(), panel->relatedURLs.end()),
              (std::set<fs::path>{units / "default.target.wants" / "panel.service",
                                  units / "graphical-session.target.wants" / "panel.service"}));
    const CleanableItem* sync = itemAt(items, units / "sync.service");
    ASSERT_TRUE(sync);
    EXPECT_TRUE(sync->isSelected);
    EXPECT_EQ(sync->detail, S::detailBrokenStartupItem());
    EXPECT_EQ(sync->relatedURLs, std::vector<fs::path>{units / "default.target.wants" / "sync.service"});
    const CleanableItem* backup = itemAt(items, units / "backup.timer");
    ASSERT_TRUE(backup);
    EXPECT_TRUE(backup->isSelected); // its service's program is gone
    EXPECT_EQ(backup->relatedURLs, std::vector<fs::path>{units / "timers.target.wants" / "backup.timer"});
    EXPECT_EQ(itemAt(items, units / "watch.path")->detail, QStringLiteral("→ tool")); // found, not at login
    EXPECT_FALSE(itemAt(items, units / "dropped.service")->isSelected);
    EXPECT_EQ(itemAt(items, units / "dropped.service")->detail, S::detailRunsAtLogin());
    EXPECT_FALSE(itemAt(items, units / "instance@.service")->isSelected);
}

// A unit's bare program is looked up where the service manager looks it up
// (the unit's ExecSearchPath, else systemd's own fixed path), an autostart
// entry's through PATH: a daemon in an sbin folder that the user's PATH
// lacks is no broken unit.
TEST(LoginItemsScanner, AUnitsBareProgramIsLookedUpWhereTheServiceManagerLooks)
{
    test::FixtureDir dir;
    const fs::path units = dir / "config" / "systemd" / "user";
    const fs::path sbin = dir / "sbin";
    const fs::path bin = dir / "bin";
    const fs::path opt = dir / "opt";
    test::writeFile(sbin / "privoxy", 100);
    test::writeFile(bin / "tool", 100);
    test::writeFile(opt / "special", 100);

    // A bare name is searched in the unit program folders unless ExecSearchPath is set. Each
    // assignment adds folders, and an empty assignment clears them, falling back to the fixed
    // folders. So "emptied" finds a program in sbin, while "emptied-gone" cannot find "special",
    // which only opt holds. A relative or specifier-bearing search folder leaves a bare name
    // unjudged, but an absolute program is still checked.
    const struct {
        const char* name;
        std::string service; // the [Service] lines
        bool broken;
    } cases[] = {
        {"privoxy.service", "ExecStart=privoxy --no-daemon\n", false},
        {"in-path.service", "ExecStart=tool\n", false},
        {"gone.service", "ExecStart=nowhere-dravelyn\n", true},
        {"absolute-gone.service", "ExecStart=/nonexistent-dravelyn/tool\n", true},
        // Its own search path replaces the fixed one.
        {"own-path.service", "ExecSearchPath=" + opt.string() + "\nExecStart=special\n", false},
        {"own-path-only.service", "ExecSearchPath=" + opt.string() + "\nExecStart=privoxy\n", true},
        {"two-assignments.service",
         "ExecSearchPath=" + opt.string() + "\nExecSearchPath=" + sbin.string() + "\nExecStart=privoxy\n", false},
        {"emptied.service", "ExecSearchPath=" + opt.string() + "\nExecSearchPath=\nExecStart=privoxy\n", false},
        {"emptied-gone.service", "ExecSearchPath=" + opt.string() + "\nExecSearchPath=\nExecStart=special\n",
         true},
        // Folders only the service manager can place: the program is not missing.
        {"relative-path.service", "ExecSearchPath=opt\nExecStart=nowhere-dravelyn\n", false},
        {"specifier-path.service", "ExecSearchPath=%h/bin\nExecStart=nowhere-dravelyn\n", false},
        {"unknown-path-absolute.service", "ExecSearchPath=%h/bin\nExecStart=/nonexistent-dravelyn/x\n", true},
    };
    fs::create_directories(units / "default.target.wants");
    for (const auto& c : cases) {
        test::writeText(units / c.name, "[Service]\n" + c.service);
        // Each unit is enabled through default.target.wants, because only enabled units are
        // offered.
        fs::create_symlink(units / c.name, units / "default.target.wants" / c.name);
    }
    // The same program started by an autostart entry is looked for in PATH.
    writeEntry(dir / "config" / "autostart", "privoxy.desktop", "Exec=privoxy --no-daemon\n");
    writeEntry(dir / "config" / "autostart", "tool.desktop", "Exec=tool\n");

    // Autostart entries search only bin, the PATH folders, while units search sbin and bin. The
    // same program is therefore found for a unit but missing for an entry.
    const LoginItemsScanner::DesktopPlaces places{dir / "config", {}, {bin}, {sbin, bin}};
    const std::vector<CleanableItem> items = LoginItemsScanner(false, std::vector<fs::path>{}, places).scan({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanableItem* item = itemAt(items, units / c.name);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->isSelected, c.broken);
    }
    ASSERT_TRUE(itemAt(items, dir / "config" / "autostart" / "privoxy.desktop"));
    EXPECT_TRUE(itemAt(items, dir / "config" / "autostart" / "privoxy.desktop")->isSelected);
    EXPECT_FALSE(itemAt(items, dir / "config" / "autostart" / "tool.desktop")->isSelected);

    // This session's places: systemd's fixed path for units, whatever PATH says.
    const test::ScopedEnvironment path("PATH", std::string("/nonexistent-dravelyn/bin"));
    const LoginItemsScanner::DesktopPlaces current = LoginItemsScanner::DesktopPlaces::current();
    EXPECT_EQ(current.programFolders, std::vector<fs::path>{"/nonexistent-dravelyn/bin"});
    EXPECT_EQ(current.unitProgramFolders, (std::vector<fs::path>{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                                 "/usr/bin", "/sbin", "/bin"}));
}

// A PATH folder that may not be searched proves nothing about a bare
// program name, there or not: such entries stay intact.
TEST(LoginItemsScanner, ABareProgramBehindARefusedPathFolderIsNotBroken)
{
    test::FixtureDir dir;
    test::writeFile(dir / "locked" / "tool", 100);
    test::writeFile(dir / "open" / "other", 100);
    writeEntry(dir / "config" / "autostart", "tool.desktop", "Exec=tool\n");
    writeEntry(dir / "config" / "autostart", "gone.desktop", "Exec=nowhere-dravelyn\n");
    writeEntry(dir / "config" / "autostart", "absolute.desktop", "Exec=/nonexistent-dravelyn/tool\n");
    // Every file is opened to other users so that the unprivileged child can read the entries.
    // Only "locked" is then closed to searching.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "locked").c_str(), 0);

    const std::string out = test::runUnprivileged(dir.path(), [&dir] {
        // The relative config folder resolves against the child's working folder, dir.
        const LoginItemsScanner::DesktopPlaces places{"config", {}, {dir / "locked", dir / "open"}, {}};
        std::string lines;
        for (const CleanableItem& item : LoginItemsScanner(false, std::vector<fs::path>{}, places).scan({}))
            lines += item.name().toStdString() + " " + std::to_string(item.isSelected) + "\n";
        return lines;
    });
    // The absolute program is provably gone and broken. Both bare names stay intact, because the
    // refused PATH folder might hold them, even the name that exists nowhere.
    EXPECT_EQ(out, "absolute.desktop 1\ngone.desktop 0\ntool.desktop 0\n");
}
