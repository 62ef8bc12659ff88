// What recording a large clean costs: a module's clean of FILES files (20,000
// by default) through its screen model, the real cleaner moving them into a
// Trash and the history recording them, from the confirm until the screen
// says Done, the history shows the record and its file holds it. Timed:
//   the wall time of that, against the cleaner's own run over as many files;
//   the main thread's processor time meanwhile (it sleeps while it waits),
//   and its longest event.
//
//   dravelyn-bench-clean-record FOLDER [FILES [ROUNDS]]
//
// FOLDER must not exist yet and must lie outside /tmp, /var and /private
// (the cleaner refuses to move anything there); it is removed at the end.
// Only calls that earlier versions of the application have too are used, so
// that the same source builds against one for a side-by-side run.

#include "EventTiming.h"
#include "HistoryModel.h"
#include "ModuleViewModel.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Scanning/Scanner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dravelyn;
using namespace dravelyn::bench;

namespace {

// Runs the event loop until `done` answers true, looking every 5 ms: the main
// thread sleeps in between, so that its processor time is the program's work.
void runUntil(const std::function<bool()>& done)
{
    if (done())
        return;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
        else if (clock.elapsed() > 600000) {
            std::fprintf(stderr, "gave up waiting\n");
            std::exit(1);
        }
    });
    look.start();
    loop.exec();
}

class ListScanner final : public Scanner {
public:
    explicit ListScanner(std::vector<CleanableItem> items) : m_items(std::move(items)) {}
    ModuleKind kind() const override { return ModuleKind::largeFiles; }
    std::vector<CleanableItem> scan(const ProgressCallback&, const CancellationQuery&) const override
    {
        return m_items;
    }

private:
    std::vector<CleanableItem> m_items;
};

std::vector<CleanableItem> makeFiles(const fs::path& home, int count)
{
    std::vector<CleanableItem> items;
    items.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const fs::path folder = home / ("folder " + std::to_string(i / 500));
        if (i % 500 == 0)
            fs::create_directories(folder);
        const fs::path file = folder / ("report " + std::to_string(i) + ".log");
        std::ofstream(file) << "x";
        items.emplace_back(QUuid::createUuid(), file, 4096, ScanCategory::largeFile, true, std::nullopt, std::nullopt,
                           false, std::vector<fs::path>{});
    }
    return items;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [FILES [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::absolute(argv[1]);
    const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (fs::exists(folder)) {
        std::fprintf(stderr, "%s exists already\n", folder.c_str());
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);

    std::vector<double> alone, wall, mainCpu, longest;
    for (int round = 0; round < rounds; ++round) {
        const fs::path base = folder / ("round " + std::to_string(round));
        const fs::path trash = base / "Trash";

        // The cleaner alone, over as many files.
        {
            const std::vector<CleanableItem> items = makeFiles(base / "alone", files);
            QElapsedTimer clock;
            clock.start();
            const CleanResult result = Cleaner(trash).clean(items, {}).result();
            alone.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (result.removedItems != files) {
                std::fprintf(stderr, "the cleaner moved %lld of %d\n", static_cast<long long>(result.removedItems),
                             files);
                return 1;
            }
        }

        // The module's clean, recorded.
        const std::vector<CleanableItem> items = makeFiles(base / "home", files);
        HistoryModel history(base / "history", Cleaner(trash));
        history.waitUntilLoaded();
        ModuleServices services;
        services.makeScanner = [items](ModuleKind) -> std::shared_ptr<const Scanner> {
            return std::make_shared<ListScanner>(items);
        };
        services.clean = [trash](std::vector<CleanableItem> chosen, ProgressCallback progress,
                                 CancellationQuery isCancelled) {
            return Cleaner(trash).clean(std::move(chosen), std::move(progress), std::move(isCancelled));
        };
        services.runningPrograms = [] { return RunningPrograms{}; };
        const std::shared_ptr<ModuleViewModel> model = ModuleViewModel::make(ModuleKind::largeFiles, services);
        model->setHistory(&history);
        model->startScan();
        runUntil([&] { return model->phase().is<ModuleViewModel::Phase::Results>(); });
        const std::size_t before = history.records().size();

        app.takeLongest();
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuStart = threadTime();
        model->clean();
        runUntil([&] {
            return model->phase().is<ModuleViewModel::Phase::Done>() && history.records().size() == before + 1
                && !history.hasUnsavedChanges();
        });
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        mainCpu.push_back(double(threadTime() - cpuStart) / 1e6);
        longest.push_back(app.takeLongest().cpu);
        if (history.records()[0].entries.size() != std::size_t(files)) {
            std::fprintf(stderr, "the record holds %zu entries of %d\n", history.records()[0].entries.size(), files);
            return 1;
        }
        std::printf("round %d: cleaner alone %.0f ms; module clean recorded %.0f ms, main thread %.1f ms, longest "
                    "event %.1f ms\n",
                    round + 1, alone.back(), wall.back(), mainCpu.back(), longest.back());
        std::fflush(stdout);
    }
    std::printf("median of %d rounds, %d files: cleaner alone %.0f ms; module clean recorded %.0f ms "
                "(+%.0f ms over the cleaner); main thread %.1f ms, longest event %.1f ms\n",
                rounds, files, median(alone), median(wall), median(wall) - median(alone), median(mainCpu),
                median(longest));
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
