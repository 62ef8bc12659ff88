// The program stopped in the middle of a run that moves, puts back or
// deletes thousands of items (by Quit, by the signals a session's end or a
// terminal sends, or killed outright), early, half way or late: at the next
// start every item the run moved is in the history, ready to put back, and
// nothing else is; the history file reads whole and holds no record twice.
//
// Each run happens in a child process that sets up the program's end as the
// program does (AppExit) and runs the real models, cleaner and history on a
// fixture home, Trash and history folder; the cleaner takes a moment over
// each item so that the run can be stopped in the middle.

#include "AppExit.h"
#include "HistoryModel.h"
#include "ModuleTestSupport.h"
#include "ShellTestSupport.h"
#include "SingleInstance.h"
#include "SmartScanView.h"
#include "TrashView.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Cleaning/History.h"
#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/Trash.h"

#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

// The items every run works on.
constexpr int kItems = 2000;
// What the cleaner waits before each item, in microseconds.
constexpr unsigned long kPause = 1000;

void say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

fs::path homeOf(const fs::path& base) { return base / "home"; }
fs::path trashOf(const fs::path& base) { return base / "Trash"; }
fs::path historyOf(const fs::path& base) { return base / "history"; }

std::vector<CleanableItem> itemsIn(const fs::path& base)
{
    std::vector<CleanableItem> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back(test::makeItem(homeOf(base) / ("file " + std::to_string(i) + ".log"), 4096,
                                       ScanCategory::largeFile));
    return items;
}

std::size_t countIn(const fs::path& folder)
{
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

ModuleServices moduleServices(const std::vector<CleanableItem>& items, const Cleaner& cleaner)
{
    ModuleServices services;
    services.makeScanner = [items](ModuleKind kind) -> std::shared_ptr<const Scanner> {
        return std::make_shared<test::ScriptedScanner>(
            kind, [items](const ProgressCallback&, const CancellationQuery&) { return items; });
    };
    services.clean = [cleaner](std::vector<CleanableItem> chosen, ProgressCallback progress,
                               CancellationQuery isCancelled) {
        return cleaner.clean(std::move(chosen), std::move(progress), std::move(isCancelled));
    };
    services.runningPrograms = [] { return RunningPrograms{}; };
    return services;
}

} // namespace

// Runs in a child process (started by the tests below): sets up the
// program's end as the program does, starts one run and lets the event loop
// go until something stops it ("q" on its input quits, as Quit does).
TEST(StoppedRunChild, RunUntilStopped)
{
    const char* baseText = std::getenv("DRAVELYN_STOPPED_BASE");
    const char* kindText = std::getenv("DRAVELYN_STOPPED_KIND");
    const char* runtimeText = std::getenv("DRAVELYN_STOPPED_RUNTIME");
    if (!baseText || !kindText || !runtimeText)
        GTEST_SKIP() << "runs only as the child of StoppedRunTest";
    const fs::path base(baseText);
    const std::string kind(kindText);
    const test::EndsAsTheProgram program{fs::path(runtimeText)};
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0 || byte == 'q')
            QCoreApplication::quit();
    });

    Cleaner quick(trashOf(base));
    Cleaner slow(trashOf(base));
    slow.setBeforeActingHook([](const fs::path&) { QThread::usleep(kPause); });
    // Its cleaner is the one that puts back.
    HistoryModel history(historyOf(base), slow);
    const std::vector<CleanableItem> items = itemsIn(base);

    std::shared_ptr<ModuleViewModel> module;
    std::shared_ptr<SmartScanModel> smart;
    std::unique_ptr<TrashModel> trash;
    if (kind == "module") {
        module = ModuleViewModel::make(ModuleKind::largeFiles, moduleServices(items, slow));
        module->setHistory(&history);
        QObject::connect(module.get(), &ModuleViewModel::phaseChanged, [&] {
            if (!module->phase().is<ModuleViewModel::Phase::Results>())
                return;
            module->selectAll();
            module->clean();
            say("started");
        });
        module->startScan();
    } else if (kind == "smart") {
        SmartScanServices services;
        services.module = moduleServices({}, slow);
        services.module.makeScanner = [items](ModuleKind found) -> std::shared_ptr<const Scanner> {
            const std::vector<CleanableItem> mine =
                found == ModuleKind::systemJunk ? items : std::vector<CleanableItem>{};
            return std::make_shared<test::ScriptedScanner>(
                found, [mine](const ProgressCallback&, const CancellationQuery&) { return mine; });
        };
        services.measureTrash = [] { return qint64(0); };
        services.optimizationPause = std::chrono::milliseconds(0);
        smart = SmartScanModel::make(services, std::vector<SmartScanModel::Optimization>{});
        smart->setHistory(&history);
        QObject::connect(smart.get(), &SmartScanModel::phaseChanged, [&] {
            if (!smart->phase().is<SmartScanModel::Phase::Results>())
                return;
            smart->clean();
            say("started");
        });
        smart->scan();
    } else if (kind == "putBack") {
        // A clean of every item, recorded; then its Put Back.
        history.waitUntilLoaded();
        history.addRecord(QStringLiteral("Free Up Space"), QStringLiteral("largeFiles"),
                          quick.clean(items, {}).result());
        ASSERT_TRUE(history.waitUntilSaved());
        ASSERT_EQ(history.records().size(), 1u);
        QTimer::singleShot(0, [&history] {
            history.restore(history.records()[0]);
            say("started");
        });
    } else if (kind == "empty") {
        // Every item in the Trash (no record: another program put them
        // there); then the Trash screen empties it.
        ASSERT_EQ(quick.clean(items, {}).result().removedItems, kItems);
        TrashModel::Services services = TrashModel::systemServices();
        const fs::path home = trashOf(base);
        services.locations = [home] { return TrashModel::trashLocations(home, {}, ::getuid()); };
        services.cleaner = slow;
        services.notify = {};
        trash = std::make_unique<TrashModel>(services);
        trash->setHistory(&history);
        QObject::connect(trash.get(), &TrashModel::phaseChanged, [&] {
            if (!trash->is<TrashModel::Results>())
                return;
            trash->empty();
            say("started");
        });
        trash->scan();
    } else {
        FAIL() << kind;
    }
    const int status = QCoreApplication::exec();
    AppExit::leave(status == 0 ? 0 : 1);
}

namespace {

enum class Stop { quit, term, hup, intr, kill };

struct StoppedCase {
    const char* kind;
    Stop stop;
    // How far the run has come when it is stopped.
    double moment;
};

std::string stopName(Stop stop)
{
    switch (stop) {
    case Stop::quit: return "Quit";
    case Stop::term: return "SIGTERM";
    case Stop::hup: return "SIGHUP";
    case Stop::intr: return "SIGINT";
    case Stop::kill: return "SIGKILL";
    }
    return "";
}

std::string nameOf(const StoppedCase& c)
{
    const char* moment = c.moment < 0.2 ? "Early" : c.moment < 0.7 ? "HalfWay" : "Late";
    return std::string(c.kind) + "_" + stopName(c.stop) + "_" + moment;
}

std::string caseName(const testing::TestParamInfo<StoppedCase>& info) { return nameOf(info.param); }

void PrintTo(const StoppedCase& c, std::ostream* out) { *out << nameOf(c); }

class StoppedRunTest : public testing::TestWithParam<StoppedCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path();
        fs::create_directories(trashOf(base) / "files");
        fs::create_directories(trashOf(base) / "info");
        for (const CleanableItem& item : itemsIn(base))
            test::writeFile(item.url, 10);
        ASSERT_TRUE(::mkdtemp(runtime.data()));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(runtime, ec);
    }

    // How far the child's run has come, in items.
    std::size_t done(const std::string& kind) const
    {
        if (kind == "putBack")
            return countIn(homeOf(base));
        if (kind == "empty")
            return kItems - std::min<std::size_t>(kItems, countIn(trashOf(base) / "files"));
        return countIn(trashOf(base) / "files");
    }

    test::FixtureDir fixture;
    fs::path base = fixture.path();
    std::string runtime = "/tmp/dravelyn-run-XXXXXX";
};

} // namespace

TEST_P(StoppedRunTest, EveryItemTheRunMovedIsInTheHistoryAtTheNextStart)
{
    const StoppedCase& c = GetParam();
    const std::string kind = c.kind;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_STOPPED_BASE"), pathToText(base));
    environment.insert(QStringLiteral("DRAVELYN_STOPPED_KIND"), QString::fromStdString(kind));
    environment.insert(QStringLiteral("DRAVELYN_STOPPED_RUNTIME"), QString::fromStdString(runtime));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StoppedRunChild.RunUntilStopped")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    while (!output.contains("started\n") && child.waitForReadyRead(120000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("started\n")) << output.toStdString() << child.readAllStandardError().toStdString();
    // Until the run has come as far as the case says (or has ended).
    const std::size_t target = std::size_t(c.moment * kItems);
    QElapsedTimer waited;
    waited.start();
    while (done(kind) < target && child.state() == QProcess::Running && waited.elapsed() < 120000)
        QThread::msleep(5);
    const std::size_t atTheStop = done(kind);

    const qint64 pid = child.processId();
    switch (c.stop) {
    case Stop::quit: child.write("q"); child.waitForBytesWritten(); break;
    case Stop::term: ::kill(pid_t(pid), SIGTERM); break;
    case Stop::hup: ::kill(pid_t(pid), SIGHUP); break;
    case Stop::intr: ::kill(pid_t(pid), SIGINT); break;
    case Stop::kill: ::kill(pid_t(pid), SIGKILL); break;
    }
    // The bound only tells an end from none on a loaded machine.
    const bool ended = child.waitForFinished(60000);
    output += child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << output.toStdString() << errors.toStdString();
    if (c.stop != Stop::kill) {
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << errors.toStdString();
    }
    const std::size_t atTheEnd = done(kind);
    std::printf("%s: %zu of %d items done at the stop, %zu at the end\n", nameOf(c).c_str(), atTheStop, kItems,
                atTheEnd);
    if (kind != "empty") {
        EXPECT_LT(atTheEnd, std::size_t(kItems)) << "the run stopped before its end";
    }

    // The next start.
    HistoryModel next(historyOf(base), Cleaner(trashOf(base)));
    next.waitUntilLoaded();
    QCoreApplication::processEvents();
    ASSERT_TRUE(next.waitUntilSaved());
    const std::optional<std::vector<CleanupRecord>> onDisk =
        decodeHistory(QByteArray::fromStdString(test::readBytes(historyOf(base) / "history.json")));
    ASSERT_TRUE(onDisk) << "history.json reads whole";
    ASSERT_EQ(onDisk->size(), next.records().size());
    std::set<QUuid> ids;
    std::map<std::string, int> recorded; // Trash location -> times recorded
    qint64 emptied = 0;
    for (const CleanupRecord& record : *onDisk) {
        EXPECT_TRUE(ids.insert(record.id).second) << "no record twice";
        if (record.moduleKey == CleanupRecord::emptyTrashKey())
            emptied += record.itemCount;
        for (const TrashedEntry& entry : record.entries) {
            ++recorded[entry.trashed.native()];
            EXPECT_FALSE(test::existsHere(entry.original)) << "a recorded item is not back in its place: " << entry.original;
            EXPECT_TRUE(test::existsHere(entry.trashed)) << "a recorded item is in the Trash";
        }
    }
    // Every item in the Trash is in exactly one record, ready to put back.
    std::size_t inTrash = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(trashOf(base) / "files")) {
        ++inTrash;
        if (kind != "empty") {
            EXPECT_EQ(recorded[entry.path().native()], 1) << entry.path();
            EXPECT_TRUE(Trash::holds(entry.path(), homeOf(base) / entry.path().filename()));
        }
    }
    for (const auto& [location, times] : recorded)
        EXPECT_EQ(times, 1) << location;
    if (kind == "empty")
        EXPECT_EQ(emptied, qint64(kItems) - qint64(inTrash)) << "what the emptying deleted, and only that";
    else
        EXPECT_EQ(recorded.size(), inTrash);
    // Every journal is taken in, and no note of the Trash is left without
    // its entry.
    for (const fs::directory_entry& entry : fs::directory_iterator(historyOf(base))) {
        const std::string name = entry.path().filename().native();
        EXPECT_FALSE(name.starts_with("history-journal-") || name.starts_with("history-done-")) << name;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(trashOf(base) / "info")) {
        const std::string name = entry.path().filename().native();
        EXPECT_TRUE(test::existsHere(trashOf(base) / "files" / name.substr(0, name.size() - 10))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedRunTest,
    testing::Values(StoppedCase{"module", Stop::quit, 0.05}, StoppedCase{"module", Stop::quit, 0.5},
                    StoppedCase{"module", Stop::quit, 0.9}, StoppedCase{"module", Stop::term, 0.05},
                    StoppedCase{"module", Stop::term, 0.5}, StoppedCase{"module", Stop::term, 0.9},
                    StoppedCase{"module", Stop::hup, 0.05}, StoppedCase{"module", Stop::hup, 0.5},
                    StoppedCase{"module", Stop::hup, 0.9}, StoppedCase{"module", Stop::intr, 0.05},
                    StoppedCase{"module", Stop::intr, 0.5}, StoppedCase{"module", Stop::intr, 0.9},
                    StoppedCase{"module", Stop::kill, 0.05}, StoppedCase{"module", Stop::kill, 0.5},
                    StoppedCase{"module", Stop::kill, 0.9}, StoppedCase{"smart", Stop::term, 0.5},
                    StoppedCase{"smart", Stop::kill, 0.5}, StoppedCase{"putBack", Stop::term, 0.5},
                    StoppedCase{"putBack", Stop::kill, 0.5}, StoppedCase{"empty", Stop::term, 0.5},
                    StoppedCase{"empty", Stop::kill, 0.5}),
    caseName);

} // namespace dravelyn
