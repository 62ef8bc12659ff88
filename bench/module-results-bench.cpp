// Times what the main thread does with a module's found items: taking in a
// scan's list (grouping), each sort order, one toggle, Select all / Select
// none and a search keystroke, on 100,000 items in 10 groups. Prints the
// median and the slowest of the timed runs of each, in milliseconds, for a
// module grouped by category and one grouped by sets (duplicates). The
// per-item preparation that runs on the scan's worker thread is timed too.
//
// Usage: dravelyn-bench-module-results [ITEMS] [RUNS]

#include "ModuleResults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace dravelyn;

namespace {

constexpr int kGroups = 10;

std::vector<CleanableItem> makeItems(int count, ModuleKind kind)
{
    static const char* const words[] = {"Report", "photo", "Backup", "invoice", "cache", "Draft", "movie",
                                        "archive", "Notes", "build", "Résumé", "data", "Log", "render"};
    static const char* const extensions[] = {".pdf", ".jpg", ".zip", ".txt", ".mov", ".log", ".dat"};
    const std::vector<ScanCategory> categories = {
        ScanCategory::systemCache, ScanCategory::userCache, ScanCategory::logs,          ScanCategory::tempFiles,
        ScanCategory::appLeftovers, ScanCategory::derivedData, ScanCategory::largeFile,   ScanCategory::oldFile,
        ScanCategory::downloads,    ScanCategory::developerCache};
    std::mt19937_64 random(12345);
    std::vector<CleanableItem> items;
    items.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int group = int(random() % kGroups);
        const std::string name = std::string(words[random() % std::size(words)]) + "-"
            + std::to_string(random() % 100000) + extensions[random() % std::size(extensions)];
        const std::filesystem::path url
            = std::filesystem::path("/bench/home/Library/Caches") / ("folder" + std::to_string(group)) / name;
        const bool bySet = kind == ModuleKind::duplicates;
        items.emplace_back(QUuid::createUuid(), url, qint64(random() % (64 * 1024 * 1024)),
                           bySet ? ScanCategory::duplicate : categories[std::size_t(group)], random() % 3 != 0,
                           random() % 4 == 0 ? std::optional<QString>(QStringLiteral("Last opened 3 months ago"))
                                             : std::nullopt,
                           bySet ? std::optional<QString>(QStringLiteral("set-%1").arg(group)) : std::nullopt,
                           false, std::vector<std::filesystem::path>{});
    }
    if (kind == ModuleKind::duplicates) {
        // One kept copy per set.
        std::vector<bool> kept(kGroups, false);
        for (CleanableItem& item : items) {
            const int group = item.groupID->mid(4).toInt();
            if (!kept[std::size_t(group)]) {
                kept[std::size_t(group)] = true;
                item.isGroupKeeper = true;
                item.isSelected = false;
            }
        }
    }
    return items;
}

struct Figures {
    double median = 0;
    double slowest = 0;
};

// `prepare` runs untimed before every timed `step`.
Figures measure(int runs, const std::function<void()>& prepare, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void print(const char* what, const Figures& figures)
{
    std::printf("  %-34s median %9.3f ms   slowest %9.3f ms\n", what, figures.median, figures.slowest);
}

void benchModule(ModuleKind kind, int count, int runs)
{
    std::printf("%s: %d items in %d groups\n", qPrintable(rawValue(kind)), count, kGroups);
    const std::vector<CleanableItem> items = makeItems(count, kind);

    ModuleResults::Prepared prepared;
    print("prepare (scan worker, not main)", measure(std::max(1, runs / 3), {}, [&] {
              prepared = ModuleResults::prepare(items, kind);
          }));

    // A new scan empties the list first; the result is taken in later.
    ModuleResults results(kind);
    print("take in the list and group", measure(runs,
                                                [&] {
                                                    results.clear();
                                                    prepared = ModuleResults::prepare(items, kind);
                                                },
                                                [&] { results.setItems(std::move(prepared)); }));
    print("empty the list (scan start)", measure(runs, [&] { results.setItems(ModuleResults::prepare(items, kind)); },
                                                 [&] { results.clear(); }));
    results.setItems(ModuleResults::prepare(items, kind));
    // These modules read dates with the preparation only where they offer the
    // date orders; here they are read (and missing) once, outside the timing.
    results.setSortOrder(ModuleSortOrder::dateNewest);

    for (const ModuleSortOrder order : allCases<ModuleSortOrder>()) {
        const std::string label = "sort " + rawValue(order).toStdString();
        print(label.c_str(), measure(runs, [&] { results.setSortOrder(order == ModuleSortOrder::sizeDesc
                                                                           ? ModuleSortOrder::sizeAsc
                                                                           : ModuleSortOrder::sizeDesc); },
                                     [&] { results.setSortOrder(order); }));
    }
    results.setSortOrder(ModuleSortOrder::sizeDesc);

    std::mt19937 random(7);
    const Figures toggle = measure(runs * 100, {}, [&] {
        results.toggle(results.items()[random() % results.items().size()].id);
    });
    print("toggle one item", toggle);
    print("select all", measure(runs, [&] { results.selectNone(); }, [&] { results.selectAll(); }));
    print("select none", measure(runs, [&] { results.selectAll(); }, [&] { results.selectNone(); }));

    // Typing "report" one key at a time, then clearing it.
    const QString typed = QStringLiteral("report");
    std::vector<double> keystrokes;
    for (int run = 0; run < runs; ++run) {
        for (int length = 1; length <= typed.size(); ++length) {
            QElapsedTimer timer;
            timer.start();
            results.setSearchText(typed.left(length));
            keystrokes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        results.setSearchText(QString());
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    print("search keystroke", {keystrokes[keystrokes.size() / 2], keystrokes.back()});
    std::printf("  (%zu groups shown for \"%s\")\n", results.filteredGroups().size(), qPrintable(typed));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::printf("locale %s, %d timed runs each (toggle: %d)\n", qPrintable(QLocale().name()), runs, runs * 100);
    benchModule(ModuleKind::systemJunk, count, runs);
    benchModule(ModuleKind::duplicates, count, runs);
    return 0;
}
