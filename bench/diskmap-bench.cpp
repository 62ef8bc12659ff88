// Times the disk map's analysis, as the screen runs it (DiskMapModel: depth
// 4, children under 5 MiB left out, on the shared pool, the tree handed to
// the main thread), against du -d 4 and gdu on the same warm tree, in one
// run; then the first analysis of a process that has just started (its
// allocator not yet warmed by an earlier run), each in a process of its own,
// and the peak memory of the analysis against FileSystemUtils::size. Last,
// the floor under any such walk: the lstat of every file of the tree alone,
// spread over as many threads as the pool has, with every folder opened and
// listed beforehand; and the floor under any walk that also finds the files:
// those lstat calls together with the opening, reading to the end and
// closing of every folder, spread the same way. Beside each wall time, the
// processor time of one run.
//
//   dravelyn-bench-diskmap TREE [RUNS]
//
// Needs du and gdu (bench/install-tools).

#include "DiskMapView.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// Runs a command; its output goes to `output` (a file) or is thrown away.
// Exits on failure.
void run(std::vector<std::string> arguments, const char* output = "/dev/null")
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", arguments.front().c_str());
        std::exit(1);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Processor time of the whole process so far (every thread), in seconds.
double processorSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The wall time of `work`, and its processor time added to `processor`.
double timed(const std::function<void()>& work, double& processor)
{
    const double before = processorSeconds();
    const double wall = seconds(work);
    processor += processorSeconds() - before;
    return wall;
}

// One analysis through a new model, as the screen's Scan button starts it.
DiskNodePtr analyseThroughModel(const fs::path& tree)
{
    const std::shared_ptr<DiskMapModel> model = DiskMapModel::make();
    QEventLoop loop;
    QObject::connect(model.get(), &DiskMapModel::changed, &loop, [&] {
        if (!model->isBuilding())
            loop.quit();
    });
    model->build(tree);
    loop.exec();
    return model->root();
}

// The process's peak resident memory (VmHWM) in kB.
long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// This program again, measuring one walk in a process of its own; what it
// prints.
std::string runChild(const char* mode, const char* walk, const fs::path& tree)
{
    char output[] = "/tmp/dravelyn-bench-child-XXXXXX";
    const int fd = ::mkstemp(output);
    if (fd < 0)
        std::exit(1);
    ::close(fd);
    run({fs::read_symlink("/proc/self/exe").string(), mode, walk, tree.string()}, output);
    std::ifstream result(output);
    std::string text;
    std::getline(result, text);
    ::unlink(output);
    return text;
}

long peakOfChild(const char* walk, const fs::path& tree)
{
    return std::atol(runChild("--peak", walk, tree).c_str());
}

// Every file of a tree, by the descriptor of its folder, to stat them
// alone, and every folder by its path. The folders stay open until the end.
struct ListedFiles {
    std::vector<int> folders;
    std::vector<std::string> folderPaths;
    std::vector<std::pair<int, std::string>> files; // folder descriptor, name

    ~ListedFiles()
    {
        for (int fd : folders)
            ::close(fd);
    }

    void list(int folder, const std::string& path)
    {
        folders.push_back(folder);
        folderPaths.push_back(path);
        std::vector<char> records(32 * 1024);
        for (;;) {
            const ssize_t got = ::getdents64(folder, records.data(), records.size());
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(records.data() + at);
                at += entry->d_reclen;
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                if (entry->d_type == DT_DIR) {
                    const int child = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child < 0) {
                        std::perror(entry->d_name);
                        std::exit(1);
                    }
                    list(child, path + "/" + entry->d_name);
                } else {
                    files.emplace_back(folder, std::string(name));
                }
            }
        }
    }
};

// Opens every listed folder by its path, reads it to the end and closes it,
// taking the folders `chunk` at a time from `next`.
void readFoldersAlone(const ListedFiles& listed, std::atomic<std::size_t>& next, std::size_t chunk)
{
    std::vector<char> records(32 * 1024);
    for (;;) {
        const std::size_t from = next.fetch_add(chunk);
        if (from >= listed.folderPaths.size())
            return;
        const std::size_t to = std::min(listed.folderPaths.size(), from + chunk);
        for (std::size_t i = from; i < to; ++i) {
            const int fd = ::open(listed.folderPaths[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            while (::getdents64(fd, records.data(), records.size()) > 0) {
            }
            ::close(fd);
        }
    }
}

// The lstat of every listed file on `threads` threads, in seconds; with
// `withFolders`, every folder is first opened, read and closed on the same
// threads.
double statAlone(const ListedFiles& listed, int threads, bool withFolders = false)
{
    std::atomic<std::size_t> nextFolder{0};
    std::atomic<std::size_t> next{0};
    std::atomic<long long> blocks{0};
    return seconds([&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                if (withFolders)
                    readFoldersAlone(listed, nextFolder, 16);
                long long sum = 0;
                for (;;) {
                    const std::size_t from = next.fetch_add(256);
                    if (from >= listed.files.size())
                        break;
                    const std::size_t to = std::min(listed.files.size(), from + 256);
                    for (std::size_t i = from; i < to; ++i) {
                        struct stat st;
                        if (::fstatat(listed.files[i].first, listed.files[i].second.c_str(), &st,
                                      AT_SYMLINK_NOFOLLOW) == 0)
                            sum += st.st_blocks;
                    }
                }
                blocks += sum;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--first") == 0) {
        const double taken = seconds([&] { analyseThroughModel(argv[3]); });
        std::printf("%.6f\n", taken);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        const fs::path tree = argv[3];
        if (std::strcmp(argv[2], "model") == 0)
            analyseThroughModel(tree);
        else
            FileSystemUtils::size(tree);
        std::printf("%ld\n", peakKilobytes());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const fs::path tree = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::vector<std::string> du = {"du", "-d", "4", tree.string()};
    const std::vector<std::string> gdu = {"gdu", "-n", "-p", "-c", tree.string()};

    // Warm the caches once with each walk.
    run(du);
    run(gdu);
    const DiskNodePtr root = analyseThroughModel(tree);

    std::vector<double> ours, theirsDu, theirsGdu;
    double ourProcessor = 0;
    for (int i = 0; i < runs; ++i) {
        theirsDu.push_back(seconds([&] { run(du); }));
        theirsGdu.push_back(seconds([&] { run(gdu); }));
        ours.push_back(timed([&] { analyseThroughModel(tree); }, ourProcessor));
    }
    const double mOurs = median(ours), mDu = median(theirsDu), mGdu = median(theirsGdu);
    std::printf("tree %s: %lld bytes, %zu kept children at the top; %d runs; pool threads %d\n", tree.c_str(),
                root ? static_cast<long long>(root->size) : -1LL, root ? root->children.size() : 0, runs,
                QThreadPool::globalInstance()->maxThreadCount());
    std::printf("%-36s median %8.4f s   processor %8.4f s a run\n", "DiskMapModel (depth 4, 5 MiB)", mOurs,
                ourProcessor / runs);
    std::printf("%-36s median %8.4f s\n", "du -d 4", mDu);
    std::printf("%-36s median %8.4f s\n", "gdu -n -p -c", mGdu);
    std::printf("%-36s %8.3f\n", "ratio model / du -d 4", mOurs / mDu);
    std::printf("%-36s %8.3f\n", "ratio model / gdu", mOurs / mGdu);

    // The first analysis of a fresh process, against du's (every du run is one).
    std::vector<double> first;
    for (int i = 0; i < runs; ++i)
        first.push_back(std::atof(runChild("--first", "model", tree).c_str()));
    const double mFirst = median(first);
    std::printf("%-36s median %8.4f s\n", "first DiskMapModel of a process", mFirst);
    std::printf("%-36s %8.3f\n", "ratio first model / du -d 4", mFirst / mDu);
    std::printf("%-36s %8.3f\n", "ratio first model / gdu", mFirst / mGdu);

    const long sizePeak = peakOfChild("size", tree);
    const long modelPeak = peakOfChild("model", tree);
    std::printf("%-36s %8ld kB\n", "peak memory, FileSystemUtils::size", sizePeak);
    std::printf("%-36s %8ld kB\n", "peak memory, DiskMapModel", modelPeak);
    std::printf("%-36s %8.3f\n", "ratio model / size", double(modelPeak) / double(sizePeak));

    // Every folder of the tree is held open for the floor's run.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ListedFiles listed;
    const int top = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        std::perror(tree.c_str());
        return 1;
    }
    listed.list(top, tree.string());
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    std::vector<double> floor, walkFloor;
    double floorProcessor = 0, walkFloorProcessor = 0;
    for (int i = 0; i < runs; ++i) {
        floor.push_back(timed([&] { statAlone(listed, threads); }, floorProcessor));
        walkFloor.push_back(timed([&] { statAlone(listed, threads, true); }, walkFloorProcessor));
    }
    const double mFloor = median(floor);
    const double mWalkFloor = median(walkFloor);
    char label[64];
    std::snprintf(label, sizeof label, "lstat of %zu files alone, %d threads", listed.files.size(), threads);
    std::printf("%-36s median %8.4f s   processor %8.4f s a run\n", label, mFloor, floorProcessor / runs);
    std::printf("%-36s %8.3f\n", "ratio floor / gdu", mFloor / mGdu);
    std::printf("%-36s %8.3f\n", "ratio model / floor", mOurs / mFloor);
    std::snprintf(label, sizeof label, "and %zu folders read, %d threads", listed.folderPaths.size(), threads);
    std::printf("%-36s median %8.4f s   processor %8.4f s a run\n", label, mWalkFloor, walkFloorProcessor / runs);
    std::printf("%-36s %8.3f\n", "ratio model / floor with folders", mOurs / mWalkFloor);
    return 0;
}
