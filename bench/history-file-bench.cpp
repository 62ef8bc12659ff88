// The history file's own work on long histories, the part that runs on the
// history's writer thread and that the program's end may wait for:
//   decoding a history file of N records;
//   reading a file of N records that a copy kept beside the history and
//     merging it into an empty history, and into one of N records whose
//     dates interleave with its own;
//   a model's whole first read of a history of N records with such a file of
//     N records beside it (read, decode, the kept file's read and merge).
//
//   dravelyn-bench-history-file FOLDER [ROUNDS [N...]]
//
// N is 20,000 and 60,000 by default; each record holds one entry. The files
// are written in FOLDER, which must not exist yet, and removed at the end.
// Only calls an earlier version has too are used, so that the same source
// builds against it for a side-by-side run. The main thread's cost of a save
// on a long history is dravelyn-bench-history's.

#include "EventTiming.h"
#include "HistoryModel.h"

#include "DravelynCore/Cleaning/History.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dravelyn;
using namespace dravelyn::bench;

namespace {

// Newest first, a second apart; `odd` records take the seconds between.
std::vector<CleanupRecord> makeRecords(const fs::path& trash, int count, bool odd)
{
    const QDateTime newest = QDateTime::currentDateTimeUtc();
    std::vector<CleanupRecord> records;
    records.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "old report " + std::to_string(i) + (odd ? "b" : "a") + ".pdf";
        records.emplace_back(QUuid::createUuid(), newest.addSecs(-(2 * qint64(i) + (odd ? 1 : 0))),
                             QStringLiteral("Large & Old Files"), QStringLiteral("largeFiles"), 1, 1000000,
                             std::vector<TrashedEntry>{TrashedEntry("/home/user/Documents/archive/" + name,
                                                                    trash / "files" / name)});
    }
    return records;
}

void write(const fs::path& file, const QByteArray& bytes)
{
    QFile out(QString::fromStdString(file.native()));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

QByteArray read(const fs::path& file)
{
    QFile in(QString::fromStdString(file.native()));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        std::exit(1);
    }
    return in.readAll();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures {
    std::vector<double> decode, asideRead, mergeEmpty, mergeInterleaved, open;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS [N...]]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const fs::path base = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {20000, 60000};
    if (fs::exists(base)) {
        std::fprintf(stderr, "%s exists already\n", base.c_str());
        return 2;
    }
    const fs::path trash = base / "Trash";
    const fs::path folder = base / "history";
    fs::create_directories(trash / "files");

    std::printf("median of %d rounds, ms wall/processor of the thread that does the work\n", rounds);
    for (const int count : sizes) {
        const std::vector<CleanupRecord> history = makeRecords(trash, count, false);
        const std::vector<CleanupRecord> kept = makeRecords(trash, count, true);
        const QByteArray historyBytes = encodeHistory(history);
        const QByteArray keptBytes = encodeHistory(kept);
        Figures wall, cpu;
        const auto note = [](std::vector<double>& w, std::vector<double>& c, const Milliseconds& m) {
            w.push_back(m.wall);
            c.push_back(m.cpu);
        };
        for (int round = 0; round < rounds; ++round) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            write(folder / "history.json", historyBytes);
            write(folder / "history-unsaved-0123.json", keptBytes);

            std::size_t decoded = 0;
            note(wall.decode, cpu.decode, timed([&] { decoded = decodeHistory(read(folder / "history.json"))->size(); }));
            std::vector<CleanupRecord> aside;
            note(wall.asideRead, cpu.asideRead,
                 timed([&] { aside = salvageHistory(read(folder / "history-unsaved-0123.json")); }));
            std::vector<CleanupRecord> none;
            note(wall.mergeEmpty, cpu.mergeEmpty, timed([&] { mergeKeptAside(none, aside); }));
            std::vector<CleanupRecord> both = history;
            note(wall.mergeInterleaved, cpu.mergeInterleaved, timed([&] { mergeKeptAside(both, aside); }));
            if (decoded != history.size() || none.size() != kept.size() || both.size() != history.size() + kept.size()) {
                std::fprintf(stderr, "wrong counts\n");
                return 1;
            }

            // The whole first read, on the model's writer: wall time only.
            std::size_t opened = 0;
            const Milliseconds open = timed([&] {
                HistoryModel model(folder, Cleaner(trash));
                model.waitUntilLoaded();
                opened = model.records().size();
            });
            wall.open.push_back(open.wall);
            if (opened != history.size() + kept.size()) {
                std::fprintf(stderr, "the model read %zu records\n", opened);
                return 1;
            }
        }
        std::printf("%d records (%.1f MB) and %d kept aside (%.1f MB):\n"
                    "  decode the history             %9.1f / %9.1f\n"
                    "  read the kept file             %9.1f / %9.1f\n"
                    "  merge it into no record        %9.1f / %9.1f\n"
                    "  merge it into the history      %9.1f / %9.1f\n"
                    "  a model's whole first read     %9.1f (wall)\n",
                    count, double(historyBytes.size()) / 1e6, count, double(keptBytes.size()) / 1e6,
                    median(wall.decode), median(cpu.decode), median(wall.asideRead), median(cpu.asideRead),
                    median(wall.mergeEmpty), median(cpu.mergeEmpty), median(wall.mergeInterleaved),
                    median(cpu.mergeInterleaved), median(wall.open));
        std::fflush(stdout);
    }
    fs::remove_all(base);
    return 0;
}
