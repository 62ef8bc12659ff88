// The identities of running programs, from a real child process, and the
// module model leaving their caches unselected.

#include "ModuleTestSupport.h"

#include "DravelynPlatform/ProcessList.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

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

    const QSet<QString> ids = RunningApps::bundleIDs();
    EXPECT_TRUE(ids.contains(child.bundleID.toLower()));
    EXPECT_TRUE(ids.contains(child.desktopID.toLower()));
    EXPECT_TRUE(ids.contains(QString::fromStdString(child.executableName).toLower()));
    EXPECT_FALSE(ids.contains(child.bundleID));
    for (const QString& id : ids)
        EXPECT_EQ(id, id.toLower());

    child.process.kill();
    child.process.waitForFinished();
    EXPECT_FALSE(RunningApps::bundleIDs().contains(child.bundleID.toLower()));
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

} // namespace
} // namespace dravelyn
