// Times the module screen's main-thread work with 100,000 found items, drawn
// offscreen: a repaint of the whole screen, scrolling (jumps and wheel
// notches), search keystrokes, each sort order, Select all / Select none, a
// row's box, and a new scan's result arriving. Each step is the change and
// everything the event loop then does for it, painting included. Prints the
// median and the slowest step of each, wall clock and main-thread CPU time
// (on a shared machine the wall clock also counts other processes' turns),
// and the memory the screen adds on top of the model that holds the items
// (resident set size, after malloc_trim). The goal: no step above 50 ms, and
// under 100 MB for the screen.
//
// Usage: dravelyn-bench-module-screen [ITEMS] [RUNS] [MODULE]   (QT_QPA_PLATFORM=offscreen)

#include "EventTiming.h"
#include "ItemRow.h"
#include "ModuleDetailView.h"
#include "ModuleViewModel.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "Theme.h"
#include "DravelynPlatform/WorkPools.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <random>
#include <vector>

using namespace dravelyn;

namespace {

constexpr int kGroups = 10;

std::vector<CleanableItem> makeItems(int count, ModuleKind kind);

// Makes the same items (with new ids) at every scan, as a real scanner
// hands over a list it no longer holds: the memory measured is the model's.
class FixedScanner final : public Scanner {
public:
    FixedScanner(ModuleKind kind, int count) : m_kind(kind), m_count(count) {}
    ModuleKind kind() const override { return m_kind; }
    std::vector<CleanableItem> scan(const ProgressCallback&, const CancellationQuery&) const override
    {
        return makeItems(m_count, m_kind);
    }

private:
    ModuleKind m_kind;
    int m_count;
};

std::vector<CleanableItem> makeItems(int count, ModuleKind kind)
{
    static const char* const words[] = {"Report", "photo", "Backup", "invoice", "cache", "Draft", "movie",
                                        "archive", "Notes", "build", "Résumé", "data", "Log", "render"};
    static const char* const extensions[] = {".pdf", ".jpg", ".zip", ".txt", ".mov", ".log", ".dat"};
    const std::vector<ScanCategory> categories = {
        ScanCategory::systemCache,  ScanCategory::userCache,   ScanCategory::logs,      ScanCategory::tempFiles,
        ScanCategory::appLeftovers, ScanCategory::derivedData, ScanCategory::largeFile, ScanCategory::oldFile,
        ScanCategory::downloads,    ScanCategory::developerCache};
    std::mt19937_64 random(12345);
    std::vector<CleanableItem> items;
    items.reserve(std::size_t(count));
    const bool bySet = kind == ModuleKind::duplicates;
    for (int i = 0; i < count; ++i) {
        const int group = int(random() % kGroups);
        const std::string name = std::string(words[random() % std::size(words)]) + "-"
            + std::to_string(random() % 100000) + extensions[random() % std::size(extensions)];
        const std::filesystem::path url
            = std::filesystem::path("/bench/home/Library/Caches") / ("folder" + std::to_string(group)) / name;
        items.emplace_back(QUuid::createUuid(), url, qint64(random() % (64 * 1024 * 1024)),
                           bySet ? ScanCategory::duplicate : categories[std::size_t(group)], random() % 3 != 0,
                           random() % 4 == 0 ? std::optional<QString>(QStringLiteral("Last opened 3 months ago"))
                                             : std::nullopt,
                           bySet ? std::optional<QString>(QStringLiteral("set-%1").arg(group)) : std::nullopt,
                           false, std::vector<std::filesystem::path>{});
    }
    return items;
}

// Resident memory of the process, in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Wall and main-thread processor time: on a busy machine the wall clock
// also counts the time other processes had the processor.
using Sample = bench::Milliseconds;

struct Figures {
    std::vector<double> times;
    std::vector<double> cpu;
    void add(Sample sample)
    {
        times.push_back(sample.wall);
        cpu.push_back(sample.cpu);
    }
    double median() const
    {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double slowest() const { return times.empty() ? 0 : *std::max_element(times.begin(), times.end()); }
    double slowestCpu() const { return cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()); }
};

double worst = 0;
double worstCpu = 0;

void print(const char* what, const Figures& figures)
{
    worst = std::max(worst, figures.slowest());
    worstCpu = std::max(worstCpu, figures.slowestCpu());
    std::printf("  %-42s median %7.2f ms  slowest %7.2f ms  (main thread busy %7.2f ms)  %zu steps\n", what,
                figures.median(), figures.slowest(), figures.slowestCpu(), figures.times.size());
}

// One step: the change and everything the event loop then does for it,
// painting what changed included, until nothing is left to do.
Sample timed(QWidget&, const std::function<void()>& step)
{
    return bench::timed([&] {
        step();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    });
}

// A repaint of the whole screen.
Sample repainted(QWidget& screen)
{
    return bench::timed([&] { screen.repaint(); });
}

void benchModule(ModuleKind kind, int count, int runs)
{
    std::printf("%s: %d items in %d groups\n", qPrintable(rawValue(kind)), count, kGroups);
    ModuleServices services;
    services.makeScanner = [count](ModuleKind k) -> std::shared_ptr<const Scanner> {
        return std::make_shared<FixedScanner>(k, count);
    };
    services.runningPrograms = [] { return RunningPrograms(); };
    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const double empty = residentMiB();
    auto model = ModuleViewModel::make(kind, services);
    model->startScan();
    while (!model->phase().is<ModuleViewModel::Phase::Results>())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    // The pool frees the previous list (if any) after the new one arrived.
    computePool().waitForDone();
    ::malloc_trim(0);
    const double before = residentMiB();
    std::printf("  memory: %.1f MiB resident before the scan, %.1f MiB with the model and its items: %.0f bytes per "
                "item (goal: at most 1,024)\n",
                empty, before, (before - empty) * 1024.0 * 1024.0 / double(count));

    ThumbnailCache thumbnails;
    auto view = std::make_unique<ModuleDetailView>(model, &thumbnails);
    view->resize(820, 700);
    view->show();
    // Laid out and polished, as on screen.
    for (int i = 0; i < 10 || view->resultsView()->verticalScrollBar()->maximum() == 0; ++i)
        QCoreApplication::processEvents();
    Figures show;
    for (int run = 0; run < runs; ++run)
        show.add(repainted(*view));
    print("repaint of the whole screen", show);

    ResultsView* list = view->resultsView();
    QScrollBar* bar = list->verticalScrollBar();
    Figures scroll;
    for (int run = 0; run < runs; ++run)
        for (int step = 0; step <= 20; ++step)
            scroll.add(timed(*view, [&] { bar->setValue(bar->maximum() * ((step * 7 + run) % 21) / 20); }));
    print("scroll to a position", scroll);
    Figures wheel;
    bar->setValue(bar->maximum() / 2);
    for (int step = 0; step < 60 * runs; ++step)
        wheel.add(timed(*view, [&] { bar->setValue(bar->value() + (step % 2 ? 3 : -2)); }));
    print("scroll by a wheel notch", wheel);

    Figures search;
    for (int run = 0; run < runs; ++run) {
        const QString word = QStringLiteral("report");
        for (int letters = 1; letters <= word.size(); ++letters)
            search.add(timed(*view, [&] { model->setSearchText(word.left(letters)); }));
        for (int letters = word.size() - 1; letters >= 0; --letters)
            search.add(timed(*view, [&] { model->setSearchText(word.left(letters)); }));
    }
    print("search keystroke (type and erase)", search);

    Figures sort;
    for (int run = 0; run < runs; ++run)
        for (const ModuleSortOrder order : model->availableSortOrders())
            sort.add(timed(*view, [&] { model->setSortOrder(order); }));
    model->setSortOrder(ModuleSortOrder::sizeDesc);
    print("sort order", sort);

    Figures selection;
    for (int run = 0; run < runs; ++run) {
        selection.add(timed(*view, [&] { model->selectAll(); }));
        selection.add(timed(*view, [&] { model->selectNone(); }));
    }
    print("Select all / Select none", selection);

    Figures toggle;
    bar->setValue(bar->maximum() / 3);
    for (int run = 0; run < runs * 5; ++run) {
        const int row = list->indexAt(QPoint(10, 120)).row();
        toggle.add(timed(*view, [&] {
            list->listModel()->activate(row);
        }));
    }
    print("toggle a row", toggle);

    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const double after = residentMiB();
    std::printf("  memory: model with its items %.1f MiB resident; the screen adds %.1f MiB\n", before,
                after - before);

    // A new scan's result arriving at the shown screen: the longest event.
    Figures arrival;
    for (int run = 0; run < std::max(1, runs / 3); ++run) {
        model->startScan();
        QCoreApplication::sendPostedEvents();
        while (!model->phase().is<ModuleViewModel::Phase::Results>()) {
            const Sample sample = bench::timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
            // Only the events that did something count as steps.
            if (sample.cpu > 0.5)
                arrival.add(sample);
        }
        arrival.add(timed(*view, [] { QCoreApplication::processEvents(); }));
    }
    print("a new scan's result arrives (longest event)", arrival);

    view.reset();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    for (const ModuleKind kind : {ModuleKind::systemJunk, ModuleKind::duplicates})
        if (only.isEmpty() || only == rawValue(kind))
            benchModule(kind, count, runs);
    std::printf("slowest step overall: %.2f ms wall clock, %.2f ms of main-thread work (goal: at most 50 ms)\n",
                worst, worstCpu);
    return 0;
}
