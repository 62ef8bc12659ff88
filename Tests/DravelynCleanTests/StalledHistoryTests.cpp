// The history's own folder on a mount whose server has gone away: nothing
// the program does at its start or its end waits for it. The window shows,
// History says its folder does not answer, no clean starts while its record
// cannot be written, and the program ends within its bound. And a look into
// a Trash on such a mount that was given up owns what it reads: Clear may
// free the records meanwhile.

#include "AppExit.h"
#include "ConsentView.h"
#include "ContentView.h"
#include "DravelynCleanApp.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "ModuleScreenTestSupport.h"
#include "ModuleTestSupport.h"
#include "ShellTestSupport.h"
#include "SingleInstance.h"
#include "StatsModel.h"
#include "Updater.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/WorkPools.h"

#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Whether the main thread of the process has ended (or the process has).
bool mainThreadEnded(pid_t pid)
{
    const std::string stat = test::readBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

class StalledHistoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path();
        fs::create_directories(stalledTop);
        stalled.emplace(test::ScopedMount::stalled(stalledTop));
        if (!stalled->made())
            GTEST_SKIP() << "no stalled mount here: " << stalled->error();
    }
    void TearDown() override
    {
        // Every look still waiting on the mount fails at once and lets its
        // thread go.
        if (stalled)
            stalled->unstall();
        waitForWorkPools();
        EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
        stalled.reset();
    }

    test::FixtureDir fixture;
    fs::path stalledTop = fixture / "share";
    std::optional<test::ScopedMount> stalled;
};

} // namespace

// Runs in a child process (started by the test below): the program's start
// and end with its history folder on the stalled mount.
TEST(StalledHistoryChild, StartCleanAndQuit)
{
    const char* folderText = std::getenv("DRAVELYN_STALLED_HISTORY");
    const char* baseText = std::getenv("DRAVELYN_STALLED_BASE");
    const char* runtimeText = std::getenv("DRAVELYN_STALLED_RUNTIME");
    if (!folderText || !baseText || !runtimeText)
        GTEST_SKIP() << "runs only as the child of StalledHistoryTest.TheProgramStartsAndEndsWithoutItsHistoryFolder";
    const fs::path base(baseText);
    const test::EndsAsTheProgram program{fs::path(runtimeText)};

    test::ScopedDefaults defaults;
    defaults->setInteger(AppConsent::versionKey, 1);
    HistoryModel::Options options;
    options.journalBudget = std::chrono::milliseconds(500);
    HistoryModel history(fs::path(folderText), Cleaner(base / "Trash"), options);
    StatsModel stats;
    UpdaterController controller(false);
    auto* window = new MainWindow(stats, &history, controller.updater());
    window->show();
    window->contentView()->setSelection(Screen::history());
    QCoreApplication::processEvents();
    say(QStringLiteral("shown"));

    // History says what holds it up, once the look at the folder gave up.
    auto* view = window->findChild<HistoryView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return view->totalLabel()->text() != S::historyLoading(); }));
    EXPECT_FALSE(history.folderAnswers());
    say(QStringLiteral("history: ") + view->totalLabel()->text());
    test::saveGrab(*window, "history-folder-silent");

    // A clean cannot be recorded, so it does not start.
    const fs::path file = base / "home" / "a.log";
    test::writeFile(file, 4096);
    test::RecordedServices recorded;
    recorded.scripts.push_back([file](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{test::makeItem(file, 4096)};
    });
    recorded.cleaner = [&base](std::vector<CleanableItem> items, ProgressCallback progress,
                               CancellationQuery isCancelled) {
        return Cleaner(base / "Trash").clean(std::move(items), std::move(progress), std::move(isCancelled));
    };
    auto model = ModuleViewModel::make(ModuleKind::largeFiles, recorded.services());
    model->setHistory(&history);
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return model->phase().is<ModuleViewModel::Phase::Results>(); }));
    model->clean();
    ASSERT_TRUE(test::waitUntil([&] { return model->phase().is<ModuleViewModel::Phase::Failed>(); }));
    say(QStringLiteral("clean: ") + model->phase().get<ModuleViewModel::Phase::Failed>()->message);
    say(QStringLiteral("file ") + (test::existsHere(file) ? QStringLiteral("stays") : QStringLiteral("moved")));

    say(QStringLiteral("quitting"));
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    const int status = QCoreApplication::exec();
    AppExit::leave(status == 0 ? 0 : 1);
}

TEST_F(StalledHistoryTest, TheProgramStartsAndEndsWithoutItsHistoryFolder)
{
    std::string runtime = "/tmp/dravelyn-run-XXXXXX";
    ASSERT_TRUE(::mkdtemp(runtime.data()));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_STALLED_HISTORY"), pathToText(stalledTop / "Dravelyn Clean"));
    environment.insert(QStringLiteral("DRAVELYN_STALLED_BASE"), pathToText(fixture.path()));
    environment.insert(QStringLiteral("DRAVELYN_STALLED_RUNTIME"), QString::fromStdString(runtime));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StalledHistoryChild.StartCleanAndQuit")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    // The bounds only tell an end from none on a loaded machine.
    while (!output.contains("quitting\n") && child.waitForReadyRead(60000))
        output += child.readAllStandardOutput();
    // Its end waits for nothing on the mount: the process has ended once its
    // main thread has. (A thread that looked at the mount under a deadline
    // may still wait in the kernel: the process is reaped when the mount
    // answers, as it does below.)
    QElapsedTimer quitting;
    quitting.start();
    while (!mainThreadEnded(pid_t(child.processId())) && quitting.elapsed() < 60000)
        QThread::msleep(10);
    const qint64 took = quitting.elapsed();
    const bool ended = mainThreadEnded(pid_t(child.processId()));
    stalled->unstall();
    const bool reaped = child.waitForFinished(60000);
    output += child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    if (!reaped) {
        child.kill();
        child.waitForFinished();
    }
    std::error_code ec;
    fs::remove_all(runtime, ec);
    const QString said = QString::fromUtf8(output);
    EXPECT_TRUE(said.contains(QStringLiteral("shown\n"))) << output.toStdString() << errors.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("history: ") + S::historyFolderSilent() + QLatin1Char('\n')))
        << output.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("clean: ") + S::cleanNotRecordable() + QLatin1Char('\n')))
        << output.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("file stays\n"))) << output.toStdString();
    ASSERT_TRUE(said.contains(QStringLiteral("quitting\n"))) << output.toStdString() << errors.toStdString();
    ASSERT_TRUE(ended) << output.toStdString() << errors.toStdString();
    ASSERT_TRUE(reaped);
    std::printf("the child ended %lld ms after it was asked to quit\n", static_cast<long long>(took));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
}

// A history whose records' entries lie in a Trash on the stalled mount: the
// look at them is given up, then Clear frees the records, then the mount
// answers and the abandoned look goes on. It reads only what it owns (the
// sanitizer build would stop at any read of freed memory).
TEST_F(StalledHistoryTest, AnAbandonedLookIntoTheTrashOutlivesClear)
{
    const fs::path trash = stalledTop / (".Trash-" + std::to_string(::getuid())) / "files";
    std::vector<CleanupRecord> records;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int r = 0; r < 3; ++r) {
        std::vector<TrashedEntry> entries;
        for (int e = 0; e < 5; ++e) {
            const std::string name = "far " + std::to_string(r) + "-" + std::to_string(e) + ".txt";
            entries.emplace_back(stalledTop / name, trash / name);
        }
        records.emplace_back(QUuid::createUuid(), now.addSecs(-r), QStringLiteral("Far"),
                             QStringLiteral("largeFiles"), 5, 500, std::move(entries));
    }
    const fs::path folder = fixture / "history";
    test::writeText(folder / "history.json", encodeHistory(records).toStdString());
    {
        HistoryModel::Options options;
        options.trashLookBudget = std::chrono::milliseconds(300);
        HistoryModel history(folder, Cleaner(fixture / "Trash"), options);
        history.waitUntilLoaded();
        ASSERT_TRUE(test::waitUntil([&] {
            return std::all_of(history.records().begin(), history.records().end(),
                               [&](const CleanupRecord& record) { return history.isPutBackKnown(record); });
        }));
        EXPECT_GE(AbandonableWork::heldThreads(), 1u);
        history.clear();
        ASSERT_TRUE(history.waitUntilSaved());
        ASSERT_TRUE(history.records().empty());
    }
    // The records are gone; the looks still wait on the mount.
    waitForWorkPools();
    stalled->unstall();
    EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
}

} // namespace dravelyn
