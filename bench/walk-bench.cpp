// Times our walks against du and gdu on the same warm tree, in one run, and
// measures the peak memory of each of ours in a fresh process:
//   FileSystemUtils::size                 against  du -s
//   DiskMapAnalyzer::analyze (4, 5 MiB)   against  du -d 4  and  gdu -n -p -c
//   DiskMapAnalyzer::analyze (4, 0)       the same walk keeping every entry
// and prints each median, the ratios (ours / theirs; lower is better) and the
// peak resident memory of each walk (ours against FileSystemUtils::size).
//
//   dravelyn-bench-walk TREE [RUNS]
//
// gdu is left out, with a note, when it is not installed (bench/install-tools).

#include "DravelynCore/DiskMap.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kMinNodeSize = 5 * 1048576; // the disk map's minimum block

double seconds(const std::function<void()>& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a command with its output thrown away; exits on failure.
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
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", arguments.front().c_str());
        std::exit(1);
    }
}

bool installed(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// This process's peak resident memory in KiB (VmHWM). A process started by
// another inherits its parent's figure in getrusage's ru_maxrss, so each walk
// reports its own.
long ownPeakKiB()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// One walk of ours, alone in this process; prints its peak memory.
int walkOnce(const std::string& which, const std::filesystem::path& tree)
{
    if (which == "size") {
        dravelyn::FileSystemUtils::size(tree);
    } else {
        const qint64 minimum = which == "map0" ? 0 : kMinNodeSize;
        const dravelyn::DiskNodePtr root = dravelyn::DiskMapAnalyzer(4, minimum).analyze(tree, {});
        if (!root)
            return 1;
    }
    std::printf("%ld\n", ownPeakKiB());
    return 0;
}

// Runs one walk of ours in a process of its own and returns its peak memory in KiB.
long peakOf(const std::string& program, const std::string& which, const std::filesystem::path& tree)
{
    const std::string command = "'" + program + "' --once " + which + " '" + tree.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    long kib = 0;
    if (!pipe || std::fscanf(pipe, "%ld", &kib) != 1 || ::pclose(pipe) != 0) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(1);
    }
    return kib;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0)
        return walkOnce(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path tree = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const bool haveGdu = installed("gdu");
    const dravelyn::DiskMapAnalyzer analyzer(4, kMinNodeSize);
    const dravelyn::DiskMapAnalyzer everything(4, 0);

    // Warm the caches once with each walk.
    run({"du", "-s", tree.string()});
    const qint64 bytes = dravelyn::FileSystemUtils::size(tree);
    const dravelyn::DiskNodePtr warm = analyzer.analyze(tree, {});
    if (haveGdu)
        run({"gdu", "-n", "-p", "-c", tree.string()});

    std::vector<double> ourSize, duSize, ourMap, ourMap0, duMap, gduMap;
    for (int i = 0; i < runs; ++i) {
        duSize.push_back(seconds([&] { run({"du", "-s", tree.string()}); }));
        ourSize.push_back(seconds([&] { dravelyn::FileSystemUtils::size(tree); }));
        duMap.push_back(seconds([&] { run({"du", "-d", "4", tree.string()}); }));
        ourMap.push_back(seconds([&] { analyzer.analyze(tree, {}); }));
        ourMap0.push_back(seconds([&] { everything.analyze(tree, {}); }));
        if (haveGdu)
            gduMap.push_back(seconds([&] { run({"gdu", "-n", "-p", "-c", tree.string()}); }));
    }

    // Peak memory: each walk in a process of its own, the same way.
    const std::string self = "/proc/self/exe";
    char resolved[4096] = {};
    const ssize_t length = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
    const std::string program = length > 0 ? std::string(resolved, std::size_t(length)) : std::string(argv[0]);
    const long peakSize = peakOf(program, "size", tree);
    const long peakMap = peakOf(program, "map", tree);
    const long peakMap0 = peakOf(program, "map0", tree);

    const double mOurSize = median(ourSize), mDuSize = median(duSize);
    const double mOurMap = median(ourMap), mOurMap0 = median(ourMap0), mDuMap = median(duMap);
    std::printf("tree %s: %lld bytes in regular files; %d runs; pool threads %d\n", tree.c_str(),
                static_cast<long long>(bytes), runs, dravelyn::computePool().maxThreadCount());
    std::printf("%-40s median %8.4f s\n", "FileSystemUtils::size", mOurSize);
    std::printf("%-40s median %8.4f s\n", "du -s", mDuSize);
    std::printf("%-40s %8.3f\n", "ratio size / du -s", mOurSize / mDuSize);
    std::printf("%-40s median %8.4f s\n", "DiskMapAnalyzer::analyze (4, 5 MiB)", mOurMap);
    std::printf("%-40s median %8.4f s\n", "DiskMapAnalyzer::analyze (4, 0)", mOurMap0);
    std::printf("%-40s median %8.4f s\n", "du -d 4", mDuMap);
    std::printf("%-40s %8.3f   (target <= 0.25)\n", "ratio analyze (5 MiB) / du -d 4", mOurMap / mDuMap);
    if (haveGdu) {
        const double mGdu = median(gduMap);
        std::printf("%-40s median %8.4f s\n", "gdu -n -p -c", mGdu);
        std::printf("%-40s %8.3f   (target < 1)\n", "ratio analyze (5 MiB) / gdu", mOurMap / mGdu);
    } else {
        std::printf("gdu is not installed: run bench/install-tools to compare with it\n");
    }
    std::printf("peak memory (VmHWM), one walk per process:\n");
    std::printf("%-40s %8.1f MiB\n", "FileSystemUtils::size", peakSize / 1024.0);
    std::printf("%-40s %8.1f MiB\n", "DiskMapAnalyzer::analyze (4, 5 MiB)", peakMap / 1024.0);
    std::printf("%-40s %8.1f MiB\n", "DiskMapAnalyzer::analyze (4, 0)", peakMap0 / 1024.0);
    std::printf("%-40s %8.3f   (target <= 2)\n", "ratio analyze (5 MiB) / size", double(peakMap) / double(peakSize));
    return 0;
}
