// Times how long the real main window's event loop goes without turning
// while a network share's server is stopped (a share that went away), on a
// display (not offscreen), with the heartbeat of WindowHeartbeat.h: Scan in
// Free Up Space, Duplicates and Similar Images with ~/Pictures linked to the
// share; System Junk, Developer Junk and the smart scan with ~/Projects
// linked into it; Stop of a scan; the Trash screen's listing with a Trash on
// the share; and Put Back of a record whose entry lies in the share's Trash.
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

#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

    signalServer(SIGSTOP);
    std::printf("  server stopped\n");

    for (const ModuleKind kind : {ModuleKind::largeFiles, ModuleKind::duplicates, ModuleKind::similarImages,
                                  ModuleKind::systemJunk, ModuleKind::developerJunk}) {
        content->setSelection(Screen::module(kind));
        const std::shared_ptr<ModuleViewModel> model = content->moduleStore().viewModel(kind, &app.history());
        std::string what = "Scan: ";
        what += title(kind).toStdString();
        print(what.c_str(), step(
                                heartbeat, [&] { model->startScan(); }, [&] { return !model->phase().isBusy(); }));
        std::printf("    %zu items; %zu folders left out\n", model->items().size(), model->leftOutFolders().size());
    }

    content->setSelection(Screen::module(ModuleKind::duplicates));
    const std::shared_ptr<ModuleViewModel> stopped =
        content->moduleStore().viewModel(ModuleKind::duplicates, &app.history());
    print("Scan then Stop: Duplicates", step(
                                            heartbeat,
                                            [&] {
                                                stopped->startScan();
                                                stopped->cancel();
                                            },
                                            [&] { return !stopped->phase().isBusy(); }));

    SmartScanModel* smart = &content->smartScanModel();
    content->setSelection(Screen::smartScan());
    print("Smart Scan", step(
                            heartbeat, [&] { smart->scan(); },
                            [&] { return smart->phase().is<SmartScanModel::Phase::Results>(); }));

    TrashModel* trash = content->trashModel();
    print("Trash screen, listing", step(
                                       heartbeat,
                                       [&] {
                                           content->setSelection(Screen::trash());
                                           trash->scan();
                                       },
                                       [&] { return trash->is<TrashModel::Results>(); }));
    std::printf("    %zu entries listed; %zu volumes not answering\n", trash->items().size(),
                trash->unansweredVolumes().size());

    QFuture<RestoreResult> putBack;
    print("Put Back from the share", step(
                                         heartbeat,
                                         [&] {
                                             content->setSelection(Screen::history());
                                             putBack = app.history().restore(app.history().records()[0]);
                                         },
                                         [&] { return putBack.isFinished(); }));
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
