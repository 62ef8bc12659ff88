// Times how long the real main window's event loop goes without turning
// while a network share's server is stopped (a share that went away), on a
// display (not offscreen), with the heartbeat of WindowHeartbeat.h: Scan in
// Free Up Space, Duplicates and Similar Images with ~/Pictures linked to the
// share; System Junk, Developer Junk and the smart scan with ~/Projects
// linked into it; Stop of a scan; the Trash screen's listing with a Trash on
// the share; and Put Back of a record whose entry lies in the share's Trash.
//
// Each step is bounded: a step that has not ended STEP_BOUND seconds after
// its click (30 by default, DRAVELYN_BENCH_STEP_BOUND) has its server
// resumed from a thread of the bench's own, so that a program whose window
// waits on the share shows the wait as a gap of that length instead of
// holding the bench for ever; the server is stopped again before the next
// step. Before the server is stopped, first and again after each resume,
// the share's own caches are let expire (sshfs keeps what it saw for 20 s;
// DRAVELYN_BENCH_CACHE_SECONDS, 21 by default), as with a server that went
// away a while ago: an answer from the cache would hide the wait. Only calls
// that earlier versions have too, so that the same source
// builds against an earlier commit for a side-by-side run.
//
// Usage (run by bench/window-share.sh, which makes the display, the home, the
// private ssh server and the sshfs mount):
//   dravelyn-bench-window-share SHARE SERVER_PIDS...
// SHARE is the share's mount point; the server's processes are stopped with
// SIGSTOP once the window is up and resumed at the end.

#include "ContentView.h"
#include "DravelynCleanApp.h"
#include "HistoryModel.h"
#include "ModuleStore.h"
#include "ModuleViewModel.h"
#include "SmartScanView.h"
#include "TrashView.h"
#include "WindowHeartbeat.h"

#include "DravelynCore/Cleaning/Cleaner.h"

#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

using namespace dravelyn;
using namespace dravelyn::bench;
namespace fs = std::filesystem;

namespace {

std::vector<pid_t> g_server;

void signalServer(int signal)
{
    for (const pid_t pid : g_server)
        ::kill(pid, signal);
}

int stepBoundSeconds()
{
    const char* text = std::getenv("DRAVELYN_BENCH_STEP_BOUND");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 30;
}

// Resumes the server from a thread of its own once the step has run for its
// bound, unless the step ended first: a main thread waiting in the kernel on
// the share cannot end the wait itself.
class StepBound {
public:
    explicit StepBound(int seconds) : m_state(std::make_shared<State>())
    {
        QThread* thread = QThread::create([state = m_state, seconds] {
            std::unique_lock<std::mutex> locker(state->lock);
            if (state->wake.wait_for(locker, std::chrono::seconds(seconds), [&] { return state->ended; }))
                return;
            state->fired = true;
            signalServer(SIGCONT);
        });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
    ~StepBound() { end(); }

    // The step ended; true when the server had to be resumed first.
    bool end()
    {
        const std::lock_guard<std::mutex> locker(m_state->lock);
        m_state->ended = true;
        m_state->wake.notify_all();
        return m_state->fired;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool ended = false;
        bool fired = false;
    };
    std::shared_ptr<State> m_state;
};

// Keeps the window's loop turning, with the server answering, until the
// share's caches have expired, then stops the server.
void stopServerOnceCachesExpire()
{
    const char* text = std::getenv("DRAVELYN_BENCH_CACHE_SECONDS");
    const int seconds = text ? std::atoi(text) : 21;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < qint64(seconds) * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    signalServer(SIGSTOP);
}

// A step of the bench under its bound: prints its gaps and how it ended, and
// stops the server again when the bound had to resume it.
void boundedStep(Heartbeat& heartbeat, const char* what, const std::function<void()>& start,
                 const std::function<bool()>& done)
{
    const int bound = stepBoundSeconds();
    QElapsedTimer since;
    since.start();
    qint64 endedAt = -1;
    StepBound guard(bound);
    const std::vector<Gap> gaps = step(heartbeat, start, [&] {
        if (endedAt < 0 && done())
            endedAt = since.elapsed();
        return endedAt >= 0;
    }, 1000, (bound + 120) * 1000);
    const bool resumed = guard.end();
    print(what, gaps);
    if (resumed) {
        std::printf("    did not end within %d s: the server was resumed; %s\n", bound,
                    endedAt >= 0 ? ("it then ended at " + std::to_string(endedAt) + " ms").c_str() : "it never ended");
        stopServerOnceCachesExpire();
    } else {
        std::printf("    ended at %lld ms with the server stopped\n", static_cast<long long>(endedAt));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SHARE SERVER_PIDS...\n", argv[0]);
        return 2;
    }
    const fs::path share = argv[1];
    for (int i = 2; i < argc; ++i)
        g_server.push_back(pid_t(std::atoi(argv[i])));

    int appArgc = 1;
    auto application = std::make_unique<DravelynCleanApp>(appArgc, argv);
    DravelynCleanApp& app = *application;
    std::printf("window with a stopped share: %d processors, load %s\n", QThread::idealThreadCount(),
                loadAverage().c_str());
    MainWindow* window = app.openMainWindow();
    ContentView* content = window->contentView();
    Heartbeat heartbeat;
    print("start, window shown", step(heartbeat, [] {}, [] { return true; }, 2000));

    // A record whose entry lies in the share's Trash (the script put it there).
    const uid_t uid = ::getuid();
    const fs::path trashed = share / (".Trash-" + std::to_string(uid)) / "files" / "far.txt";
    CleanResult moved;
    moved.removedItems = 1;
    moved.reclaimedBytes = 4096;
    moved.restorable.emplace_back(share / "far.txt", trashed);
    app.history().addRecord(QStringLiteral("Bench"), QStringLiteral("largeFiles"), moved);

    stopServerOnceCachesExpire();
    std::printf("  server stopped\n");

    for (const ModuleKind kind : {ModuleKind::largeFiles, ModuleKind::duplicates, ModuleKind::similarImages,
                                  ModuleKind::systemJunk, ModuleKind::developerJunk}) {
        content->setSelection(Screen::module(kind));
        const std::shared_ptr<ModuleViewModel> model = content->moduleStore().viewModel(kind, &app.history());
        std::string what = "Scan: ";
        what += title(kind).toStdString();
        boundedStep(heartbeat, what.c_str(), [&] { model->startScan(); }, [&] { return !model->phase().isBusy(); });
        const std::optional<QString> warning = model->partialScanWarning();
        std::printf("    %zu items; %s\n", model->items().size(),
                    warning ? warning->toStdString().c_str() : "no folder said to be left out");
    }

    content->setSelection(Screen::module(ModuleKind::duplicates));
    const std::shared_ptr<ModuleViewModel> stopped =
        content->moduleStore().viewModel(ModuleKind::duplicates, &app.history());
    boundedStep(
        heartbeat, "Scan then Stop: Duplicates",
        [&] {
            stopped->startScan();
            stopped->cancel();
        },
        [&] { return !stopped->phase().isBusy(); });

    SmartScanModel* smart = &content->smartScanModel();
    content->setSelection(Screen::smartScan());
    boundedStep(heartbeat, "Smart Scan", [&] { smart->scan(); },
                [&] { return smart->phase().is<SmartScanModel::Phase::Results>(); });

    TrashModel* trash = content->trashModel();
    boundedStep(
        heartbeat, "Trash screen, listing",
        [&] {
            content->setSelection(Screen::trash());
            trash->scan();
        },
        [&] { return trash->is<TrashModel::Results>(); });
    std::printf("    %zu entries listed; %zu volumes not answering\n", trash->items().size(),
                trash->unansweredVolumes().size());

    QFuture<RestoreResult> putBack;
    boundedStep(
        heartbeat, "Put Back from the share",
        [&] {
            content->setSelection(Screen::history());
            putBack = app.history().restore(app.history().records()[0]);
        },
        [&] { return putBack.isFinished(); });
    if (putBack.isFinished() && !putBack.result().failures.empty())
        std::printf("    said: %s\n", putBack.result().failures.front().reason.toStdString().c_str());

    std::printf("longest gap over all steps: %.1f ms (target: no iteration above 50 ms); load %s\n", worst,
                loadAverage().c_str());
    std::fflush(stdout);
    signalServer(SIGCONT);
    content->moduleStore().cancelAll();
    window->close();
    application.reset();
    return 0;
}
