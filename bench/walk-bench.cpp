// Times our walks against du on the same warm tree, in one run:
//   FileSystemUtils::size           against  du -s
//   DiskMapAnalyzer::analyze (4)    against  du -d 4
// and prints each median and the ratio (ours / du; lower is better).
//
//   dravelyn-bench-walk TREE [RUNS]

#include "DravelynCore/DiskMap.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path tree = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const dravelyn::DiskMapAnalyzer analyzer(4, 5 * 1048576);

    // Warm the caches once with each walk.
    run({"du", "-s", tree.string()});
    const qint64 bytes = dravelyn::FileSystemUtils::size(tree);
    const dravelyn::DiskNodePtr warm = analyzer.analyze(tree, {});

    std::vector<double> ourSize, duSize, ourMap, duMap;
    for (int i = 0; i < runs; ++i) {
        duSize.push_back(seconds([&] { run({"du", "-s", tree.string()}); }));
        ourSize.push_back(seconds([&] { dravelyn::FileSystemUtils::size(tree); }));
        duMap.push_back(seconds([&] { run({"du", "-d", "4", tree.string()}); }));
        ourMap.push_back(seconds([&] { analyzer.analyze(tree, {}); }));
    }

    const double mOurSize = median(ourSize), mDuSize = median(duSize);
    const double mOurMap = median(ourMap), mDuMap = median(duMap);
    std::printf("tree %s: %lld bytes in regular files; %d runs; pool threads %d\n", tree.c_str(),
                static_cast<long long>(bytes), runs, QThreadPool::globalInstance()->maxThreadCount());
    std::printf("%-34s median %8.4f s\n", "FileSystemUtils::size", mOurSize);
    std::printf("%-34s median %8.4f s\n", "du -s", mDuSize);
    std::printf("%-34s %8.3f\n", "ratio size / du -s", mOurSize / mDuSize);
    std::printf("%-34s median %8.4f s\n", "DiskMapAnalyzer::analyze (depth 4)", mOurMap);
    std::printf("%-34s median %8.4f s\n", "du -d 4", mDuMap);
    std::printf("%-34s %8.3f\n", "ratio analyze / du -d 4", mOurMap / mDuMap);
    return 0;
}
