// The Trash manager on a large Trash, in one run:
//   listing and measuring every entry (off the main thread)  against  du -d 1
//   the longest the main thread spent on one event (its own processor time,
//   so that other load on the machine does not count) while the screen
//   listed, published and drew the listing, and while it emptied it.
//
//   dravelyn-bench-trash FOLDER [ENTRIES]
//
// FOLDER must not exist yet; a Trash of ENTRIES entries (100,000 by default:
// small files, with one folder of ten files in every hundred) is made in it
// and deleted again by the emptying run.

#include "TrashView.h"

#include "DravelynPlatform/Trash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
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

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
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
        writeSmall(trash / "info" / (name + ".trashinfo"), 0);
    }
}

// The calling thread's processor time, in nanoseconds: what it spent working,
// not what the machine's other load kept it waiting.
qint64 threadTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Notes the longest the main thread spent handling one event (its own
// processor time), events handled inside it included.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const qint64 start = threadTime();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        m_longest = std::max(m_longest, threadTime() - start);
        return handled;
    }

    // The longest since the last call, in seconds.
    double takeLongest()
    {
        const double longest = double(m_longest) / 1e9;
        m_longest = 0;
        return longest;
    }

private:
    int m_depth = 0;
    qint64 m_longest = 0;
};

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ENTRIES]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    const fs::path base = fs::absolute(argv[1]);
    const int entries = argc > 2 ? std::atoi(argv[2]) : 100000;
    if (fs::exists(base)) {
        std::fprintf(stderr, "%s exists already\n", base.c_str());
        return 2;
    }
    const fs::path trash = base / "Trash";
    std::printf("making a Trash of %d entries…\n", entries);
    makeTrash(trash, entries);
    std::printf("pool threads: %d\n", QThreadPool::globalInstance()->maxThreadCount());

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
                double(wall.nsecsElapsed()) / 1e9, model.items().size(), app.takeLongest() * 1000);
    wall.restart();
    app.takeLongest();
    model.scan();
    runUntil([&] { return model.is<TrashModel::Results>(); });
    view.grab();
    std::printf("listing again:          %.3f s wall, longest main-thread event %.1f ms\n",
                double(wall.nsecsElapsed()) / 1e9, app.takeLongest() * 1000);
    QElapsedTimer scroll;
    scroll.start();
    view.itemsList()->scrollToBottom();
    view.grab();
    std::printf("scrolling to the end:   %.1f ms\n", double(scroll.nsecsElapsed()) / 1e6);

    wall.restart();
    model.empty();
    app.takeLongest();
    runUntil([&] { return model.is<TrashModel::Done>(); });
    const auto done = std::get<TrashModel::Done>(model.phase());
    std::printf("emptying:               %.3f s wall, %lld removed, %zu failed, longest main-thread event %.1f ms\n",
                double(wall.nsecsElapsed()) / 1e9, static_cast<long long>(done.removed), model.failures().size(),
                app.takeLongest() * 1000);
    fs::remove_all(base);
    return 0;
}
