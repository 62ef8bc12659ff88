// The history's saves and first read, on a long history, as the main thread
// feels them:
//   opening the History screen just after start: the main thread's time
//     until the screen is shown, and until its rows are there
//   a save (a clean recorded, then Clear): the main thread's time in the
//     call, and the longest event it ran after it until the file on disk
//     held the save and the look into the Trash that follows had ended.
//
//   dravelyn-bench-history FOLDER [ENTRIES [RECORDS [ROUNDS]]]
//
// A history of RECORDS records (1,000 by default) holding ENTRIES entries
// (100,000 by default) is written in FOLDER, which must not exist yet, and
// removed at the end. Only the model's and the screen's public calls are
// used, so that the same source builds against an earlier version of the
// application for a side-by-side run (history.sh).

#include "EventTiming.h"
#include "HistoryModel.h"
#include "HistoryView.h"

#include "DravelynCore/Cleaning/History.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace dravelyn;
using namespace dravelyn::bench;

namespace {

// Runs the event loop until `done`, in short slices, so that every event is
// one the notify hook sees.
void runUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000) {
            std::fprintf(stderr, "gave up waiting\n");
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// What stands at the file now: a new write replaces it under a new inode.
std::string fileState(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec)
        + "." + std::to_string(st.st_mtim.tv_nsec);
}

QByteArray makeHistory(const fs::path& trash, int entries, int records)
{
    std::vector<CleanupRecord> list;
    int made = 0;
    for (int r = 0; r < records; ++r) {
        const int count = entries / records + (r < entries % records ? 1 : 0);
        std::vector<TrashedEntry> moved;
        for (int i = 0; i < count; ++i, ++made) {
            const std::string name = "old report " + std::to_string(made) + ".pdf";
            moved.emplace_back("/home/user/Documents/Projects/archive " + std::to_string(r) + "/" + name,
                               trash / "files" / name);
        }
        list.emplace_back(QUuid::createUuid(), QDateTime::currentDateTimeUtc().addSecs(-3600 * (r + 1)),
                          QStringLiteral("Large & Old Files"), QStringLiteral("largeFiles"), count,
                          qint64(count) * 1000000, std::move(moved));
    }
    return encodeHistory(list);
}

struct Round {
    Milliseconds open;   // until the screen is shown
    double filled = 0;                // until its rows are there (wall)
    Milliseconds save;   // the save's call
    Milliseconds after;  // the longest event after it
    Milliseconds clear;  // Clear's call
    Milliseconds afterClear;
};

Round round(const fs::path& folder, const fs::path& trash, const QByteArray& history, TimingApplication& app)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "history.json";
    {
        QFile out(QString::fromStdString(file.native()));
        if (!out.open(QIODevice::WriteOnly) || out.write(history) != history.size())
            std::exit(1);
    }
    Round result;
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::unique_ptr<HistoryModel> model;
    std::unique_ptr<HistoryView> view;
    int checked = 0;
    result.open = timed([&] {
        model = std::make_unique<HistoryModel>(folder, Cleaner(trash));
        QObject::connect(model.get(), &HistoryModel::trashChecked, [&] { ++checked; });
        view = std::make_unique<HistoryView>(*model);
        view->resize(900, 640);
        view->show();
        QCoreApplication::processEvents();
    });
    runUntil([&] { return view->list()->model()->rowCount() > 0; });
    result.filled = double(sinceStart.nsecsElapsed()) / 1e6;
    runUntil([&] { return checked > 0; });

    // A save: a clean recorded, then Clear.
    const auto measureSave = [&](const std::function<void()>& change, Milliseconds& call,
                                 Milliseconds& after) {
        QCoreApplication::processEvents();
        app.takeLongest();
        const std::string before = fileState(file);
        const int checks = checked;
        call = timed(change);
        // A history left without records (after Clear) has nothing to look
        // for in the Trash, and no look answers.
        runUntil([&] { return fileState(file) != before && (checked > checks || model->records().empty()); });
        // Whatever the save posted still runs now.
        QElapsedTimer settle;
        settle.start();
        runUntil([&] { return settle.elapsed() > 200; });
        after = app.takeLongest();
    };
    CleanResult cleaned;
    cleaned.removedItems = 10;
    cleaned.reclaimedBytes = 10000;
    for (int i = 0; i < 10; ++i)
        cleaned.restorable.emplace_back("/home/user/new/" + std::to_string(i), trash / "files" / std::to_string(i));
    measureSave([&] { model->addRecord(QStringLiteral("Large & Old Files"), QStringLiteral("largeFiles"), cleaned); },
                result.save, result.after);
    measureSave([&] { model->clear(); }, result.clear, result.afterClear);
    view.reset();
    model.reset();
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ENTRIES [RECORDS [ROUNDS]]]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    const fs::path base = fs::absolute(argv[1]);
    const int entries = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int records = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    if (fs::exists(base)) {
        std::fprintf(stderr, "%s exists already\n", base.c_str());
        return 2;
    }
    const fs::path trash = base / "Trash";
    fs::create_directories(trash / "files");
    const QByteArray history = makeHistory(trash, entries, records);

    std::vector<double> openWall, openCpu, filled, saveWall, saveCpu, afterWall, afterCpu, clearWall, clearCpu,
        afterClearWall, afterClearCpu;
    for (int i = 0; i < rounds; ++i) {
        const Round r = round(base / "history", trash, history, app);
        openWall.push_back(r.open.wall);
        openCpu.push_back(r.open.cpu);
        filled.push_back(r.filled);
        saveWall.push_back(r.save.wall);
        saveCpu.push_back(r.save.cpu);
        afterWall.push_back(r.after.wall);
        afterCpu.push_back(r.after.cpu);
        clearWall.push_back(r.clear.wall);
        clearCpu.push_back(r.clear.cpu);
        afterClearWall.push_back(r.afterClear.wall);
        afterClearCpu.push_back(r.afterClear.cpu);
    }
    std::printf("history of %d entries in %d records (%.1f MB), median of %d rounds, ms wall/processor:\n"
                "  opening History at start: shown %.1f/%.1f, rows there %.1f\n"
                "  a clean recorded: the call %.1f/%.1f, longest event after it %.1f/%.1f (largest %.1f/%.1f)\n"
                "  Clear: the call %.1f/%.1f, longest event after it %.1f/%.1f (largest %.1f/%.1f)\n",
                entries, records, double(history.size()) / 1e6, rounds, median(openWall), median(openCpu),
                median(filled), median(saveWall), median(saveCpu), median(afterWall), median(afterCpu),
                largest(afterWall), largest(afterCpu), median(clearWall), median(clearCpu), median(afterClearWall),
                median(afterClearCpu), largest(afterClearWall), largest(afterClearCpu));
    fs::remove_all(base);
    return 0;
}
