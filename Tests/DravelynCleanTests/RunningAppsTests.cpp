// The identities of running programs, from a real child process, and the
// module model leaving their caches unselected.

#include "ModuleTestSupport.h"

#include "DravelynPlatform/ProcessList.h"

#include "DravelynPlatform/PathText.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::waitUntilIdle;
using test::writeText;

// A copy of sleep(1) inside NAME.app/Contents/MacOS/, with an Info.plist,
// started as if from a desktop entry.
class RunningChild {
public:
    explicit RunningChild(const fs::path& base)
    {
        const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(8);
        executableName = "Dravelyn-Sleeper-" + unique.toStdString();
        bundleID = QStringLiteral("Org.Example.Sleeper") + unique;
        desktopID = QStringLiteral("Org.Example.Launcher") + unique;
        const fs::path bundle = base / "Sleeper.app";
        fs::create_directories(bundle / "Contents" / "MacOS");
        writeText(bundle / "Contents" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>"
                      + bundleID.toStdString() + "</string></dict></plist>\n");
        executable = bundle / "Contents" / "MacOS" / executableName;
        fs::copy_file("/bin/sleep", executable);
        fs::permissions(executable, fs::perms::owner_all);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                           QStringLiteral("/usr/share/applications/") + desktopID + QStringLiteral(".desktop"));
        process.setProcessEnvironment(environment);
        process.setProgram(QString::fromStdString(executable.string()));
        process.setArguments({QStringLiteral("600")});
        process.start();
        started = process.waitForStarted();
    }
    ~RunningChild()
    {
        process.kill();
        process.waitForFinished();
    }

    fs::path executable;
    std::string executableName;
    QString bundleID;
    QString desktopID;
    QProcess process;
    bool started = false;
};

TEST(RunningApps, ARunningChildGivesItsIdentitiesInLowerCase)
{
    test::FixtureDir fixture;
    RunningChild child(fixture.path());
    ASSERT_TRUE(child.started);

    const std::vector<ProcessInfo> processes = ProcessList::processesOfUser(::getuid());
    const auto found = std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& process) {
        return process.pid == pid_t(child.process.processId());
    });
    ASSERT_NE(found, processes.end());
    EXPECT_EQ(found->executable, child.executable);

    const QSet<QString> ids = RunningApps::snapshot().identities;
    EXPECT_TRUE(ids.contains(child.bundleID.toLower()));
    EXPECT_TRUE(ids.contains(child.desktopID.toLower()));
    EXPECT_TRUE(ids.contains(QString::fromStdString(child.executableName).toLower()));
    EXPECT_FALSE(ids.contains(child.bundleID));
    for (const QString& id : ids)
        EXPECT_EQ(id, id.toLower());

    child.process.kill();
    child.process.waitForFinished();
    EXPECT_FALSE(RunningApps::snapshot().identities.contains(child.bundleID.toLower()));
}

TEST(RunningApps, IdentitiesOfAProcessList)
{
    test::FixtureDir fixture;
    writeText(fixture / "Twice.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>COM.Example.Twice</string></dict></plist>");
    ProcessInfo first;
    first.executable = fixture / "Twice.app/Contents/MacOS/Twice";
    ProcessInfo second = first;
    ProcessInfo noBundle;
    noBundle.executable = fixture / "Other.app/Contents/MacOS/Other";
    ProcessInfo launched;
    launched.launchedDesktopFile = fs::path("/usr/share/applications/org.gnome.Ünïcode.desktop");
    launched.scopeAppID = QStringLiteral("Org.Gnome.Scope");
    ProcessInfo nothing;

    EXPECT_EQ(RunningApps::identities({first, second, noBundle, launched, nothing}),
              (QSet<QString>{QStringLiteral("com.example.twice"), QStringLiteral("twice"), QStringLiteral("other"),
                             QStringLiteral("org.gnome.ünïcode"), QStringLiteral("org.gnome.scope")}));
    EXPECT_TRUE(RunningApps::identities({}).isEmpty());
}

TEST(RunningApps, TheModelLeavesARunningChildsCachesUnselected)
{
    test::FixtureDir fixture;
    RunningChild child(fixture.path());
    ASSERT_TRUE(child.started);

    const std::vector<CleanableItem> found = {
        makeItem(fixture / "cache" / child.bundleID.toStdString(), 10, ScanCategory::userCache),
        makeItem(fixture / "cache" / (child.executableName + "-data"), 20, ScanCategory::derivedData),
        makeItem(fixture / "cache" / ("zq-" + QUuid::createUuid().toString(QUuid::Id128).toStdString()), 30,
                 ScanCategory::userCache),
    };
    ModuleServices services = ModuleServices::standard();
    services.makeScanner = [&](ModuleKind kind) -> std::shared_ptr<const Scanner> {
        return std::make_shared<test::ScriptedScanner>(
            kind, [&](const ProgressCallback&, const CancellationQuery&) { return found; });
    };
    auto model = ModuleViewModel::make(ModuleKind::systemJunk, services);
    model->startScan();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_EQ(model->items().size(), 3u);
    EXPECT_FALSE(model->items()[0].isSelected);
    EXPECT_FALSE(model->items()[1].isSelected);
    EXPECT_TRUE(model->items()[2].isSelected);
}

// Linux cache folders rarely carry a program's name: a folder is in use when
// a process of the user holds a file open below it, works in it or maps a
// file from it, whatever it is called. This program's own open files do not
// count: its scans open the folders they measure.
TEST(RunningApps, FoldersInUseByARunningProcessStayUnselected)
{
    test::FixtureDir fixture;
    // /proc names the real path of what a process uses.
    const fs::path cache = fs::canonical(fixture.path()) / "cache";
    const auto folder = [&](const char* name) {
        const fs::path path = cache / name;
        fs::create_directories(path / "sub");
        writeText(path / "sub" / "blob", "data");
        return path;
    };
    const fs::path openFile = folder("blob-store");
    const fs::path workingFolder = folder("scratch");
    const fs::path mappedFile = folder("runtime");
    const fs::path ownOpenFile = folder("own-use");
    const fs::path idle = folder("idle");

    // A shell that holds a file open on descriptor 3 while it sleeps.
    QProcess holder;
    holder.setProgram(QStringLiteral("/bin/sh"));
    holder.setArguments({QStringLiteral("-c"), QStringLiteral("exec sleep 600 3<\"$0\""),
                         pathToText(openFile / "sub" / "blob")});
    holder.start();
    // A program working in a folder.
    QProcess worker;
    worker.setProgram(QStringLiteral("/bin/sleep"));
    worker.setArguments({QStringLiteral("600")});
    worker.setWorkingDirectory(pathToText(workingFolder / "sub"));
    worker.start();
    // A program run from a copy inside a folder maps that file.
    fs::copy_file("/bin/sleep", mappedFile / "sub" / "runner");
    fs::permissions(mappedFile / "sub" / "runner", fs::perms::owner_all);
    QProcess mapper;
    mapper.setProgram(pathToText(mappedFile / "sub" / "runner"));
    mapper.setArguments({QStringLiteral("600")});
    mapper.start();
    ASSERT_TRUE(holder.waitForStarted() && worker.waitForStarted() && mapper.waitForStarted());
    const int ownDescriptor = ::open((ownOpenFile / "sub" / "blob").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ownDescriptor, 0);

    // The shell has replaced itself with sleep once its descriptor shows.
    ASSERT_TRUE(test::waitUntil([&] { return RunningApps::snapshot().usesPathAtOrBelow(openFile); }));
    const RunningPrograms running = RunningApps::snapshot();
    EXPECT_TRUE(running.usesPathAtOrBelow(workingFolder));
    EXPECT_TRUE(running.usesPathAtOrBelow(mappedFile));
    EXPECT_FALSE(running.usesPathAtOrBelow(ownOpenFile));
    EXPECT_FALSE(running.usesPathAtOrBelow(idle));

    const std::vector<CleanableItem> found = {
        makeItem(openFile, 10, ScanCategory::userCache),     makeItem(workingFolder, 20, ScanCategory::userCache),
        makeItem(mappedFile, 30, ScanCategory::userCache),   makeItem(ownOpenFile, 40, ScanCategory::userCache),
        makeItem(idle, 50, ScanCategory::userCache),
    };
    ModuleServices services = ModuleServices::standard();
    services.makeScanner = [&](ModuleKind kind) -> std::shared_ptr<const Scanner> {
        return std::make_shared<test::ScriptedScanner>(
            kind, [&](const ProgressCallback&, const CancellationQuery&) { return found; });
    };
    auto model = ModuleViewModel::make(ModuleKind::systemJunk, services);
    model->startScan();
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_EQ(model->items().size(), 5u);
    EXPECT_FALSE(model->items()[0].isSelected) << "a file held open below it";
    EXPECT_FALSE(model->items()[1].isSelected) << "a process working in it";
    EXPECT_FALSE(model->items()[2].isSelected) << "a file mapped from it";
    EXPECT_TRUE(model->items()[3].isSelected) << "only this program's own file open";
    EXPECT_TRUE(model->items()[4].isSelected) << "unused";

    ::close(ownDescriptor);
    for (QProcess* process : {&holder, &worker, &mapper}) {
        process->kill();
        process->waitForFinished();
    }
}

// A running AppImage is recognised by its file: the process that runs it, or
// one that maps it (here the dynamic loader runs it as a program of its own).
TEST(RunningApps, ARunningAppImageIsRunning)
{
    test::FixtureDir fixture;
    const fs::path folder = fs::canonical(fixture.path());
    const auto appImage = [&](const char* name) {
        const fs::path file = folder / name;
        fs::copy_file("/bin/sleep", file);
        fs::permissions(file, fs::perms::owner_all);
        return makeItem(file, 10, ScanCategory::application);
    };
    const CleanableItem run = appImage("Runner-1.0-x86_64.AppImage");
    const CleanableItem mapped = appImage("Mapped-2.0.AppImage");
    const CleanableItem idle = appImage("Idle.AppImage");

    QProcess runner;
    runner.setProgram(pathToText(run.url));
    runner.setArguments({QStringLiteral("600")});
    QProcess mapper;
    mapper.setProgram(QStringLiteral("/lib64/ld-linux-x86-64.so.2"));
    mapper.setArguments({pathToText(mapped.url), QStringLiteral("600")});
    runner.start();
    mapper.start();
    ASSERT_TRUE(runner.waitForStarted() && mapper.waitForStarted());

    // The loader has mapped the program once the file shows.
    ASSERT_TRUE(test::waitUntil(
        [&] { return LiveCacheCheck::belongsToRunningApp(mapped, RunningApps::snapshot()); }));
    const RunningPrograms running = RunningApps::snapshot();
    EXPECT_TRUE(LiveCacheCheck::belongsToRunningApp(run, running));
    EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(idle, running));

    for (QProcess* process : {&runner, &mapper}) {
        process->kill();
        process->waitForFinished();
    }
    const RunningPrograms after = RunningApps::snapshot();
    EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(run, after));
    EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(mapped, after));
}

// A program of a Snap runs from below the Snaps' root (here a folder of the
// test's, reached through a link as /snap may be): its Snap's caches are in
// use while it runs, another Snap's are not.
TEST(RunningApps, ARunningSnapsCachesAreInUse)
{
    test::FixtureDir fixture;
    const fs::path snaps = fs::canonical(fixture.path()) / "var-lib-snapd-snap";
    const fs::path program = snaps / "spotify" / "80" / "usr" / "share" / "spotify" / "spotify";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_symlink(snaps, fixture / "snap");
    const CleanableItem revision = makeItem("/h/snap/spotify/80/.cache/mesa_shader_cache", 1, ScanCategory::userCache);
    const CleanableItem common = makeItem("/h/snap/spotify/common/.cache/fontconfig", 1, ScanCategory::userCache);
    const CleanableItem other = makeItem("/h/snap/discord/common/.cache/x", 1, ScanCategory::userCache);

    const auto snapshot = [&] {
        return RunningApps::snapshot(ProcessList::MemoryReads::within(), ProcessList::defaultRoot(), fixture / "snap");
    };
    EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(revision, snapshot()));
    QProcess snap;
    snap.setProgram(pathToText(program));
    snap.setArguments({QStringLiteral("600")});
    snap.start();
    ASSERT_TRUE(snap.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return LiveCacheCheck::belongsToRunningApp(revision, snapshot()); }));
    const RunningPrograms running = snapshot();
    EXPECT_TRUE(LiveCacheCheck::belongsToRunningApp(common, running));
    EXPECT_FALSE(LiveCacheCheck::belongsToRunningApp(other, running));
    snap.kill();
    snap.waitForFinished();
}

// A process stuck in its memory does not hold up the snapshot, and what can
// be known of it without its memory still counts as running: a cache named
// after its program or its application scope stays unselected.
TEST(RunningApps, TheSnapshotReturnsAndKeepsAStuckProgramRunning)
{
    test::FixtureDir fixture;
    const fs::path proc = fixture / "proc";
    // A number no real process has (above the kernel's highest).
    const fs::path folder = proc / "2000000000";
    fs::create_directories(folder / "fd");
    writeText(folder / "status", "Name:\tstuck\nUid:\t" + std::to_string(::getuid()) + "\t0\t0\t0\n");
    writeText(folder / "stat", "2000000000 (stuck) S 1 1 1 0 -1 0\n");
    writeText(folder / "environ", "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/launched.desktop hang");
    writeText(folder / "maps", "7f3b6cb00000-7f3b6cb01000 r--p 00000000 fd:01 12 /h/.cache/mapped/lib.so hang\n");
    writeText(folder / "cgroup", "0::/app.slice/app-gnome-org.example.Stuck-1.scope\n");
    fs::create_symlink("/usr/bin/stuckprog", folder / "exe");

    const test::HangingProcessReads hanging;
    const RunningPrograms running = RunningApps::snapshot(hanging.within(ProcessList::memoryReadBudget), proc);
    EXPECT_EQ(running.identities, (QSet<QString>{QStringLiteral("stuckprog"), QStringLiteral("org.example.stuck")}));
    EXPECT_EQ(running.filesRun, std::vector<std::string>{"/usr/bin/stuckprog"});
    EXPECT_TRUE(LiveCacheCheck::belongsToRunningApp(makeItem("/h/.cache/stuckprog", 1, ScanCategory::userCache),
                                                    running));
    EXPECT_TRUE(LiveCacheCheck::belongsToRunningApp(
        makeItem("/h/.cache/org.example.Stuck", 1, ScanCategory::userCache), running));
    EXPECT_EQ(hanging.hung(), 1);
}

} // namespace
} // namespace dravelyn
