// Times how long the real main window's event loop goes without turning
// during the clicks whose work grows with the number of items, on a display
// (not offscreen): the first visit of module screens, emptying a Trash of
// many entries, and a Duplicates clean of many copies. A timer ticks every
// 5 ms on the main thread; the longest gap between two ticks bounds the
// longest event-loop iteration (a gap is the iteration plus at most one
// tick), split into the main thread's own processor time, its time ready to
// run but waiting for a processor (the machine's other load) and the rest.
//
// Usage (run by bench/window-steps.sh, which makes the display, the home and
// the settings):
//   dravelyn-bench-window-steps TREE TRASH_ENTRIES SETS
//
// Before the window opens it fills the home Trash ($XDG_DATA_HOME/Trash)
// with TRASH_ENTRIES empty entries, each with its .trashinfo, and writes SETS
// sets of three equal 4 KiB files under TREE (the home's Documents folder by
// the settings the script writes): a Duplicates scan offers 2 × SETS copies.
// Then, in this order: the first visit of four module screens; the Trash
// screen, its listing, and Empty permanently; the Duplicates scan, Select
// all, and the clean (moved to the Trash).
// Only calls that earlier versions have too, so that the same source builds
// against an earlier commit for a side-by-side run.

#include "ContentView.h"
#include "DravelynCleanApp.h"
#include "HistoryModel.h"
#include "ModuleStore.h"
#include "ModuleViewModel.h"
#include "TrashView.h"
#include "WindowHeartbeat.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dravelyn;
using namespace dravelyn::bench;
namespace fs = std::filesystem;

namespace {

void writeSmallFile(const fs::path& path, const std::string& contents)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (!contents.empty() && ::write(fd, contents.data(), contents.size()) != ssize_t(contents.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

void fillTrash(const fs::path& trash, int entries)
{
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    for (int i = 0; i < entries; ++i) {
        std::string name = "entry-";
        name += std::to_string(i);
        writeSmallFile(trash / "files" / name, {});
        writeSmallFile(trash / "info" / (name + ".trashinfo"),
                       "[Trash Info]\nPath=/home/bench/" + name + "\nDeletionDate=2024-01-01T00:00:00\n");
    }
}

void writeSets(const fs::path& tree, int sets)
{
    for (int set = 0; set < sets; ++set) {
        std::string folderName = "d";
        folderName += std::to_string(set / 100);
        const fs::path folder = tree / folderName;
        fs::create_directories(folder);
        std::string contents(4096, ' ');
        std::string tag = "set ";
        tag += std::to_string(set);
        tag += '\n';
        std::copy(tag.begin(), tag.end(), contents.begin());
        for (const char* copy : {"a", "b", "c"}) {
            std::string name = "s";
            name += std::to_string(set);
            name += copy;
            writeSmallFile(folder / name, contents);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TREE TRASH_ENTRIES SETS\n", argv[0]);
        return 2;
    }
    const fs::path tree = argv[1];
    const int trashEntries = std::max(1, std::atoi(argv[2]));
    const int sets = std::max(1, std::atoi(argv[3]));
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (!dataHome) {
        std::fprintf(stderr, "XDG_DATA_HOME is not set: run bench/window-steps.sh\n");
        return 2;
    }
    std::printf("writing %d Trash entries and %d sets of three files...\n", trashEntries, sets);
    std::fflush(stdout);
    fillTrash(fs::path(dataHome) / "Trash", trashEntries);
    writeSets(tree, sets);

    int appArgc = 1;
    auto application = std::make_unique<DravelynCleanApp>(appArgc, argv);
    DravelynCleanApp& app = *application;
    std::printf("window steps: %d processors, load %s\n", QThread::idealThreadCount(), loadAverage().c_str());
    MainWindow* window = app.openMainWindow();
    ContentView* content = window->contentView();
    Heartbeat heartbeat;
    print("start, window shown", step(heartbeat, [] {}, [] { return true; }, 2000));

    // The first visit of module screens that were never shown.
    for (const ModuleKind kind :
         {ModuleKind::largeFiles, ModuleKind::systemJunk, ModuleKind::developerJunk, ModuleKind::duplicates}) {
        std::string what = "first visit: ";
        what += title(kind).toStdString();
        print(what.c_str(), step(heartbeat, [&] { content->setSelection(Screen::module(kind)); }, [] { return true; }));
    }

    // The Trash: listed, then emptied for good.
    TrashModel* trash = content->trashModel();
    print("Trash screen, listing", step(
                                       heartbeat,
                                       [&] {
                                           content->setSelection(Screen::trash());
                                           if (trash->is<TrashModel::Idle>())
                                               trash->scan();
                                       },
                                       [&] { return trash->is<TrashModel::Results>(); }));
    std::printf("  %zu entries listed\n", trash->items().size());
    QElapsedTimer emptying;
    emptying.start();
    print("Empty permanently", step(
                                   heartbeat, [&] { trash->empty(); },
                                   [&] { return trash->is<TrashModel::Done>(); }, 2000));
    std::printf("  emptied in %.1f s\n", double(emptying.elapsed()) / 1000);

    // Duplicates: scanned, every copy selected, cleaned.
    content->setSelection(Screen::module(ModuleKind::duplicates));
    const std::shared_ptr<ModuleViewModel> model =
        content->moduleStore().viewModel(ModuleKind::duplicates, &app.history());
    print("Duplicates scan", step(
                                 heartbeat, [&] { model->startScan(); },
                                 [&] { return !model->phase().is<ModuleViewModel::Phase::Scanning>(); }));
    print("Select all", step(heartbeat, [&] { model->selectAll(); }, [] { return true; }));
    std::printf("  %zu items found, %lld selected\n", model->items().size(),
                static_cast<long long>(model->selectedCount()));
    QElapsedTimer cleaning;
    cleaning.start();
    print("clean (Move to Trash)", step(
                                       heartbeat, [&] { model->clean(); },
                                       [&] { return model->phase().is<ModuleViewModel::Phase::Done>(); }, 2000));
    std::printf("  cleaned in %.1f s\n", double(cleaning.elapsed()) / 1000);

    std::printf("longest gap over all steps: %.1f ms (target: no iteration above 50 ms); load %s\n", worst,
                loadAverage().c_str());
    std::fflush(stdout);
    content->moduleStore().cancelAll();
    window->close();
    application.reset();
    return 0;
}
