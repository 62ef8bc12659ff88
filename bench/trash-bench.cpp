// The Trash manager on a large Trash, in one run:
//   listing and measuring every entry (off the main thread)  against  du -d 1
//   emptying it  against  rm -rf  and  trash-empty (trash-cli), each on its
//     own copy of the same Trash, on FOLDER's file system and, where a mount
//     namespace of its own allows it (root), on a tmpfs
//   the whole Trash screen's emptying (with a history holding the clean that
//   filled the Trash) against the cleaner's alone, each on its own copy
//   written out to the disk, taking turns, and the longest main-thread event
//   while the screen emptied
//   the longest the main thread spent on one event (its own processor time,
//   so that other load on the machine does not count) while the screen
//   listed, published and drew the listing.
//
//   dravelyn-bench-trash FOLDER [ENTRIES [ROUNDS]]
//
// FOLDER must not exist yet; a Trash of ENTRIES entries (100,000 by default:
// small files, with one folder of ten files in every hundred, each with a
// valid .trashinfo) is made in it, copied for each tool and deleted again.
// trash-empty empties the user's volume Trash folders too: it is run only
// when no mounted volume has one.

#include "EventTiming.h"
#include "HistoryModel.h"
#include "TrashView.h"

#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/TrashFolders.h"
#include "DravelynPlatform/WorkPools.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace dravelyn;
using namespace dravelyn::bench;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(std::vector<std::string> arguments, char** environment = environ)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

void writeSmall(const fs::path& path, std::size_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::string block(bytes, 'x');
    if (::write(fd, block.data(), block.size()) != ssize_t(block.size()))
        std::exit(1);
    ::close(fd);
}

std::string trashInfo(int i)
{
    return "[Trash Info]\nPath=/home/user/old%20stuff/entry%20" + std::to_string(i)
        + "\nDeletionDate=2024-03-04T15:07:42\n";
}

void makeTrash(const fs::path& trash, int entries)
{
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    for (int i = 0; i < entries; ++i) {
        const std::string name = "entry " + std::to_string(i);
        const fs::path entry = trash / "files" / name;
        if (i % 100 == 0) {
            fs::create_directory(entry);
            for (int k = 0; k < 10; ++k)
                writeSmall(entry / std::to_string(k), 100 + std::size_t(k) * 50);
        } else {
            writeSmall(entry, 1 + std::size_t(i % 7000));
        }
        const std::string info = trashInfo(i);
        const int fd = ::open((trash / "info" / (name + ".trashinfo")).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, info.data(), info.size()) != ssize_t(info.size()))
            std::exit(1);
        ::close(fd);
    }
}

// Runs the event loop until `done`.
void runUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        if (::access((rest.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// trash-empty empties every volume's Trash of the user as well: only run it
// where there is none to lose.
bool volumeTrashesAbsent()
{
    const std::string uid = std::to_string(::getuid());
    for (const MountEntry& mount : MountTable::realMounts()) {
        std::error_code ec;
        if (fs::exists(mount.mountPoint / ".Trash" / uid, ec) || fs::exists(mount.mountPoint / (".Trash-" + uid), ec))
            return false;
    }
    return true;
}

// A tmpfs at `where`, seen only by this process (a mount namespace of its
// own); false where that is not allowed.
bool mountTmpfs(const fs::path& where)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    fs::create_directories(where);
    return ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=3g,mode=0755") == 0;
}

// The cleaner alone on a Trash: its entries listed and checked as the screen
// does it, then only the cleaner's deletion timed.
double engineEmptying(const fs::path& trash, qint64& removed)
{
    const std::vector<TrashLocation> locations = TrashModel::trashLocations(trash, {}, ::getuid());
    const TrashModel::Services services = TrashModel::systemServices();
    const TrashModel::Listing listing = TrashModel::list(locations, services.list, {});
    std::vector<std::string> urls;
    std::vector<qint64> sizes;
    for (const CleanableItem& item : listing.items) {
        urls.push_back(item.url.native());
        sizes.push_back(item.size);
    }
    std::vector<CleanFailure> gone;
    std::vector<TrashEntries> kept = TrashModel::stillListed(urls, sizes, locations, services.isStillThere, gone);
    // The screen follows the progress; so does this, at the same cost.
    std::size_t reports = 0;
    return seconds([&] {
        removed =
            Cleaner(trash).emptyTrash(std::move(kept), [&reports](const ScanProgress&) { ++reports; }).result().removedItems;
    });
}

// Copies of the same Trash, emptied by us, rm -rf and trash-empty in turn.
void compareEmptying(const char* title, const fs::path& base, int entries, bool withTrashEmpty)
{
    const fs::path original = base / "original" / "Trash";
    makeTrash(original, entries);
    const auto copy = [&](const char* name) {
        const fs::path data = base / name;
        fs::create_directories(data);
        run({"cp", "-a", original.native(), data.native()});
        return data;
    };

    // Listing and measuring, best of three, against du on the same folder.
    const std::vector<TrashLocation> locations = TrashModel::trashLocations(original, {}, ::getuid());
    TrashModel::ListFolder list = TrashModel::systemServices().list;
    TrashModel::list(locations, list, {});
    double listing = 1e9;
    double du = 1e9;
    for (int i = 0; i < 3; ++i) {
        listing = std::min(listing, seconds([&] { TrashModel::list(locations, list, {}); }));
        du = std::min(du, seconds([&] { run({"du", "-d", "1", (original / "files").native()}); }));
    }

    // The engine alone: the listed entries handed to the cleaner as the
    // screen hands them over, without the screen's own work around it.
    qint64 engineRemoved = 0;
    const double engineTime = engineEmptying(copy("engine") / "Trash", engineRemoved);

    const fs::path ours = copy("ours") / "Trash";
    TrashModel::Services services = TrashModel::systemServices();
    services.locations = [ours] { return TrashModel::trashLocations(ours, {}, ::getuid()); };
    services.cleaner = Cleaner(ours);
    services.notify = [](const QString&, const QString&) {};
    TrashModel model(services);
    model.scan();
    runUntil([&] { return model.is<TrashModel::Results>(); });
    const double oursTime = seconds([&] {
        model.empty();
        runUntil([&] { return model.is<TrashModel::Done>(); });
    });
    const qint64 removed = std::get<TrashModel::Done>(model.phase()).removed;

    const fs::path rm = copy("rm") / "Trash";
    const double rmTime = seconds([&] { run({"rm", "-rf", rm.native()}); });

    double trashEmptyTime = -1;
    if (withTrashEmpty) {
        const fs::path data = copy("trash-empty");
        const std::string dataHome = "XDG_DATA_HOME=" + data.native();
        std::vector<char*> environment;
        for (char** variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "XDG_DATA_HOME=", 14) != 0)
                environment.push_back(*variable);
        environment.push_back(const_cast<char*>(dataHome.c_str()));
        environment.push_back(nullptr);
        trashEmptyTime = seconds([&] { run({"trash-empty"}, environment.data()); });
        std::error_code ec;
        if (!fs::is_empty(data / "Trash" / "files", ec))
            std::printf("  (trash-empty left entries behind)\n");
    }
    std::printf("%s\n  listing and measuring (best of 3): ours %.3f s   du -d 1 %.3f s   ratio %.2f\n", title,
                listing, du, listing / du);
    std::printf("  emptying %d entries, the cleaner alone: %.3f s (%lld removed)   ours / rm -rf %.2f\n", entries,
                engineTime, static_cast<long long>(engineRemoved), engineTime / rmTime);
    std::printf("  emptying %d entries:  ours %.3f s (%lld removed)   rm -rf %.3f s   ", entries, oursTime,
                static_cast<long long>(removed), rmTime);
    if (trashEmptyTime >= 0)
        std::printf("trash-empty %.3f s   ", trashEmptyTime);
    else
        std::printf("trash-empty not run   ");
    std::printf("ours / rm -rf %.2f\n", oursTime / rmTime);
    fs::remove_all(base);
}

// The median of some timings.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The whole Trash screen on a Trash: the model, its view shown and a history
// to record into, as the application has them. Timed from the question's
// answer until the finished screen is drawn.
double screenEmptying(const fs::path& trash, int entries, const fs::path& historyFolder, TimingApplication& app,
                      double& longest, qint64& removed, std::size_t& failed)
{
    TrashModel::Services services = TrashModel::systemServices();
    services.locations = [trash] { return TrashModel::trashLocations(trash, {}, ::getuid()); };
    services.cleaner = Cleaner(trash);
    services.notify = [](const QString&, const QString&) {};
    // The history holds the clean that moved these entries to the Trash, as
    // when a module's clean filled it.
    std::vector<TrashedEntry> moved;
    for (int i = 0; i < entries; ++i)
        moved.emplace_back("/home/user/old stuff/entry " + std::to_string(i),
                           trash / "files" / ("entry " + std::to_string(i)));
    fs::create_directories(historyFolder);
    const QByteArray written = encodeHistory({CleanupRecord(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                            QStringLiteral("System Junk"), QStringLiteral("systemJunk"),
                                                            entries, entries, std::move(moved))});
    QFile file(QString::fromStdString((historyFolder / "history.json").native()));
    if (!file.open(QIODevice::WriteOnly) || file.write(written) != written.size())
        std::exit(1);
    file.close();
    HistoryModel history(historyFolder, Cleaner(trash));
    TrashModel model(services);
    model.setHistory(&history);
    TrashView view(model);
    view.resize(900, 640);
    view.show();
    model.scan();
    runUntil([&] { return model.is<TrashModel::Results>(); });
    view.grab();
    app.takeLongest();
    const double wall = seconds([&] {
        model.empty();
        runUntil([&] { return model.is<TrashModel::Done>(); });
        view.grab();
    });
    longest = app.takeLongest().cpu / 1000;
    removed = std::get<TrashModel::Done>(model.phase()).removed;
    failed = model.failures().size();
    return wall;
}

// The screen's emptying against the engine's and rm -rf, each on its own copy
// of the same Trash (written out before timing), taking turns; medians of ROUNDS.
void compareScreenEmptying(const char* title, const fs::path& base, int entries, int rounds, TimingApplication& app)
{
    const fs::path original = base / "original" / "Trash";
    makeTrash(original, entries);
    std::vector<double> engine;
    std::vector<double> screen;
    std::vector<double> rm;
    double longest = 0;
    qint64 engineRemoved = 0;
    qint64 screenRemoved = 0;
    std::size_t failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            const fs::path data = base / "copy";
            fs::create_directories(data);
            run({"cp", "-a", original.native(), data.native()});
            ::sync();
            switch ((round + turn) % 3) {
            case 0:
                engine.push_back(engineEmptying(data / "Trash", engineRemoved));
                break;
            case 1: {
                double eventTime = 0;
                screen.push_back(
                    screenEmptying(data / "Trash", entries, base / "history", app, eventTime, screenRemoved, failed));
                longest = std::max(longest, eventTime);
                break;
            }
            default:
                rm.push_back(seconds([&] { run({"rm", "-rf", (data / "Trash").native()}); }));
                break;
            }
            fs::remove_all(data);
            fs::remove_all(base / "history");
        }
    }
    std::printf("%s, emptying %d entries written out to the disk first (median of %d):\n"
                "  the cleaner alone %.3f s (%lld removed)   the Trash screen %.3f s (%lld removed, %zu failed)"
                "   rm -rf %.3f s\n"
                "  screen / cleaner %.2f   cleaner / rm -rf %.2f   screen / rm -rf %.2f   longest main-thread event %.1f ms\n",
                title, entries, rounds, median(engine), static_cast<long long>(engineRemoved), median(screen),
                static_cast<long long>(screenRemoved), failed, median(rm), median(screen) / median(engine),
                median(engine) / median(rm), median(screen) / median(rm), longest * 1000);
    fs::remove_all(base);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ENTRIES [ROUNDS]]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path base = fs::absolute(argv[1]);
    const int entries = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    if (fs::exists(base)) {
        std::fprintf(stderr, "%s exists already\n", base.c_str());
        return 2;
    }
    // Before any thread starts: the namespace is the process's own.
    const fs::path tmpfs = base / "tmpfs";
    const bool haveTmpfs = mountTmpfs(tmpfs);
    TimingApplication app(argc, argv);
    std::printf("pool threads: %d\n", computePool().maxThreadCount());
    const bool withTrashEmpty = onPath("trash-empty") && volumeTrashesAbsent();
    if (!withTrashEmpty)
        std::printf("trash-empty is not installed, or a volume holds a Trash of this user: not run\n");
    compareEmptying("on the folder's file system", base / "disk", entries, withTrashEmpty);
    compareScreenEmptying("on the folder's file system", base / "screen", entries, rounds, app);
    if (haveTmpfs) {
        compareEmptying("on a tmpfs", tmpfs / "bench", entries, withTrashEmpty);
        compareScreenEmptying("on a tmpfs", tmpfs / "screen", entries, rounds, app);
        ::umount2(tmpfs.c_str(), MNT_DETACH);
    } else {
        std::printf("no tmpfs (needs root for a mount namespace of its own): skipped\n");
    }

    const fs::path trash = base / "Trash";
    std::printf("making a Trash of %d entries…\n", entries);
    makeTrash(trash, entries);

    TrashModel::Services services = TrashModel::systemServices();
    services.locations = [trash] { return TrashModel::trashLocations(trash, {}, ::getuid()); };
    services.cleaner = Cleaner(trash);
    services.notify = [](const QString&, const QString&) {};

    // Warm the caches once, then time the background work against du.
    const auto locations = services.locations();
    TrashModel::list(locations, services.list, {});
    double listing = 1e9;
    double du = 1e9;
    for (int i = 0; i < 3; ++i) {
        listing = std::min(listing, seconds([&] { TrashModel::list(locations, services.list, {}); }));
        du = std::min(du, seconds([&] { run({"du", "-d", "1", (trash / "files").native()}); }));
    }
    std::printf("listing and measuring (best of 3):  ours %.3f s   du -d 1 %.3f s   ratio %.2f\n", listing, du,
                listing / du);

    // The screen: listing, publishing and drawing the list.
    TrashModel model(services);
    TrashView view(model);
    view.resize(900, 640);
    view.show();
    QElapsedTimer wall;
    wall.start();
    app.takeLongest();
    runUntil([&] { return model.is<TrashModel::Results>(); });
    view.grab();
    std::printf("screen listing:         %.3f s wall, %zu rows, longest main-thread event %.1f ms\n",
                double(wall.nsecsElapsed()) / 1e9, model.items().size(), app.takeLongest().cpu);
    wall.restart();
    app.takeLongest();
    model.scan();
    runUntil([&] { return model.is<TrashModel::Results>(); });
    view.grab();
    std::printf("listing again:          %.3f s wall, longest main-thread event %.1f ms\n",
                double(wall.nsecsElapsed()) / 1e9, app.takeLongest().cpu);
    QElapsedTimer scroll;
    scroll.start();
    view.itemsList()->scrollToBottom();
    view.grab();
    std::printf("scrolling to the end:   %.1f ms\n", double(scroll.nsecsElapsed()) / 1e6);

    fs::remove_all(base);
    return 0;
}
