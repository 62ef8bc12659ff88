// Times how long the real main window's event loop goes without turning
// while a Duplicates scan runs, on a display (not offscreen): the window
// shown, the module's screen animating its gem while it scans, the results
// shown after. A timer ticks every 5 ms on the main thread; the longest gap
// between two ticks bounds the longest event-loop iteration (a gap is the
// iteration plus at most one tick). Each gap is split into the main thread's
// own processor time, its time ready to run but waiting for a processor
// (the machine's other load), and the rest: the main thread blocked, waiting
// on another thread, on the X server or on the disk (the gap's major page
// faults are counted too: code or data of the program read back from the disk).
//
// Usage (run by bench/window-scan.sh, which makes the display, the home and
// the settings):
//   dravelyn-bench-window-scan TREE [RUNS] [cold] [SECONDS_AFTER]
//
// TREE is the folder the scan goes through (the home's Documents folder by the
// settings the script writes). With `cold`, every file of TREE is dropped from
// the page cache (posix_fadvise) before each scan: the file contents are then
// read from the disk, while the folders' own entries stay in memory.
// Last it starts one more scan, and a second later quits as the program does
// (every job told to stop, then the application object destroyed, which waits
// for the work still running) and prints how long that took.
// Only calls that earlier versions have too, so that the same source builds
// against an earlier commit for a side-by-side run.

#include "ContentView.h"
#include "DravelynCleanApp.h"
#include "HistoryModel.h"
#include "ModuleStore.h"
#include "ModuleViewModel.h"
#include "WindowHeartbeat.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace dravelyn;

namespace {

using bench::Heartbeat;

struct Summary {
    bench::Gap longest;
    double longestBlocked = 0; // the most any gap spent neither running nor queued
    double p99 = 0;
    int over50 = 0;
    std::size_t ticks = 0;
    double phaseMs = 0;
};

Summary summarize(const std::vector<bench::Gap>& gaps)
{
    Summary summary;
    summary.ticks = gaps.size();
    std::vector<double> walls;
    for (const bench::Gap& gap : gaps) {
        if (gap.wallMs > summary.longest.wallMs)
            summary.longest = gap;
        summary.longestBlocked = std::max(summary.longestBlocked, gap.wallMs - gap.cpuMs - gap.queuedMs);
        if (gap.wallMs > 50)
            ++summary.over50;
        walls.push_back(gap.wallMs);
        summary.phaseMs = gap.atMs;
    }
    std::sort(walls.begin(), walls.end());
    if (!walls.empty())
        summary.p99 = walls[std::min(walls.size() - 1, walls.size() * 99 / 100)];
    return summary;
}

void print(const char* what, const Summary& summary)
{
    std::printf("  %-18s %6.0f ms: longest gap %6.1f ms (busy %5.1f, queued %5.1f, %ld faults, at %5.0f ms)  "
                "p99 %5.1f ms  gaps > 50 ms: %d  longest blocked %6.1f ms\n",
                what, summary.phaseMs, summary.longest.wallMs, summary.longest.cpuMs, summary.longest.queuedMs,
                summary.longest.faults, summary.longest.atMs, summary.p99, summary.over50, summary.longestBlocked);
    std::fflush(stdout);
}

// Runs the event loop, with the heartbeat, until `done` or `limitMs`.
std::vector<bench::Gap> watch(Heartbeat& heartbeat, const std::function<bool()>& done, int limitMs)
{
    heartbeat.begin();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return heartbeat.end();
}

std::vector<bench::Gap> settle(Heartbeat& heartbeat, int ms)
{
    return watch(heartbeat, [] { return false; }, ms);
}

// Drops the contents of every file under `tree` from the page cache.
int dropFromCache(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type != FTW_F)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return 0;
}

std::string loadAverage()
{
    char text[64] = {};
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, file))
            text[0] = 0;
        std::fclose(file);
    }
    std::string line(text);
    std::size_t cut = 0;
    for (int field = 0; field < 3 && cut != std::string::npos; ++field)
        cut = line.find(' ', cut + 1);
    return line.substr(0, cut);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS] [cold] [SECONDS_AFTER]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool cold = argc > 3 && std::strcmp(argv[3], "cold") == 0;
    const int secondsAfter = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

    int appArgc = 1;
    auto application = std::make_unique<DravelynCleanApp>(appArgc, argv);
    DravelynCleanApp& app = *application;
    std::printf("window scan: %s, %d runs, %s, %d processors, load %s\n", tree.c_str(), runs,
                cold ? "files dropped from the page cache before each scan" : "warm page cache",
                QThread::idealThreadCount(), loadAverage().c_str());
    MainWindow* window = app.openMainWindow();
    ContentView* content = window->contentView();
    Heartbeat heartbeat;
    print("start, window shown", summarize(settle(heartbeat, 2000)));

    content->setSelection(Screen::module(ModuleKind::duplicates));
    print("Duplicates screen", summarize(settle(heartbeat, 1000)));
    const std::shared_ptr<ModuleViewModel> model =
        content->moduleStore().viewModel(ModuleKind::duplicates, &app.history());

    double worst = 0;
    for (int run = 0; run < runs; ++run) {
        if (cold) {
            ::sync();
            ::nftw(tree.c_str(), dropFromCache, 64, FTW_PHYS);
        }
        std::printf("run %d (load %s)\n", run + 1, loadAverage().c_str());
        QElapsedTimer scan;
        heartbeat.begin();
        scan.start();
        model->startScan();
        std::vector<bench::Gap> gaps = watch(
            heartbeat, [&] { return !model->phase().is<ModuleViewModel::Phase::Scanning>(); }, 600000);
        const double scanMs = double(scan.nsecsElapsed()) / 1e6;
        const Summary during = summarize(gaps);
        print("during the scan", during);
        const Summary after = summarize(settle(heartbeat, secondsAfter * 1000));
        print("after it", after);
        std::printf("  scan %.0f ms, %zu items found\n", scanMs, model->items().size());
        worst = std::max({worst, during.longest.wallMs, after.longest.wallMs});
    }
    std::printf("longest gap over all runs: %.1f ms (target: no iteration above 50 ms); load %s\n", worst,
                loadAverage().c_str());
    std::fflush(stdout);

    model->startScan();
    settle(heartbeat, 1000);
    QElapsedTimer quitting;
    quitting.start();
    content->moduleStore().cancelAll();
    window->close();
    application.reset();
    std::printf("quit during a scan: %.0f ms\n", double(quitting.nsecsElapsed()) / 1e6);
    return 0;
}
