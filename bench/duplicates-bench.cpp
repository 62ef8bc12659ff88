// Times DuplicateScanner against jdupes, rmlint and fdupes on the same warm
// tree, in one run, and checks that all four find the same duplicate groups.
//
//   dravelyn-bench-duplicates TREE [RUNS]
//
// Every program, ours included, runs as its own process, so that wall time
// and peak memory (its high-water resident set, read while it runs) are
// measured alike;
// our process also reports the time of the scan call alone. Each program
// runs once untimed first, which warms the caches and gives the groups that
// are compared. Each also runs once on an empty folder: the peak there is
// its fixed cost, and what the tree adds to it, divided by the tree's files,
// is its cost per file.
//
// Make the tree with dravelyn-bench-make-duplicates, in either shape (mixed
// sizes, or many small files with few copies).
//
//   dravelyn-bench-duplicates --scan TREE OUT
//
// is the child that scans: it writes the groups to OUT and the seconds of
// the scan call to OUT.time.

#include "DravelynCore/Scanning/DuplicateScanner.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Groups = std::set<std::set<std::string>>;

struct Measure {
    double seconds = 0;
    long peakKB = 0;
};

// Runs a program with stdout into `out` (or /dev/null), stderr thrown away,
// in folder `cwd`; exits on failure.
Measure run(std::vector<std::string> arguments, const std::string& out, const std::string& cwd)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The peak is the child's own high-water mark, read while it runs: the
    // largest resident set wait4 reports starts from this process's own (the
    // child began as a copy of it), which would hide a small program's peak.
    long peakKB = 0;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    pid_t waited = 0;
    while (error == 0 && (waited = waitpid(pid, &status, WNOHANG)) == 0) {
        std::ifstream in(statusFile);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                peakKB = std::max(peakKB, std::atol(line.c_str() + 6));
        }
        usleep(1000);
    }
    if (error != 0 || waited != pid || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
        std::fprintf(stderr, "%s failed; run bench/install-tools first\n", arguments.front().c_str());
        std::exit(1);
    }
    Measure measure;
    measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measure.peakKB = peakKB;
    return measure;
}

// Groups of paths separated by blank lines (the output of all three tools).
Groups readGroups(const std::string& file)
{
    Groups groups;
    std::ifstream in(file);
    std::set<std::string> group;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (group.size() >= 2)
                groups.insert(group);
            group.clear();
        } else {
            group.insert(line);
        }
    }
    if (group.size() >= 2)
        groups.insert(group);
    return groups;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int scanChild(const fs::path& tree, const std::string& out)
{
    const dravelyn::DuplicateScanner scanner(std::vector<fs::path>{tree}, 1024);
    const Clock::time_point start = Clock::now();
    const std::vector<dravelyn::CleanableItem> items = scanner.scan({});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The items of a set come together, keeper first: a set starts at each
    // keeper.
    std::ofstream text(out);
    for (const dravelyn::CleanableItem& item : items) {
        if (item.isGroupKeeper && &item != &items.front())
            text << '\n';
        text << item.url.native() << '\n';
    }
    std::ofstream(out + ".time") << seconds << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 4 && std::string(argv[1]) == "--scan")
        return scanChild(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string tree = fs::absolute(argv[1]).lexically_normal().string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path work = fs::temp_directory_path() / ("dravelyn-bench-duplicates-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string ours = (work / "ours.txt").string();

    struct Program {
        const char* name;
        std::vector<std::string> arguments;
        std::string out; // where its groups go (stdout unless the arguments name it)
        bool toStdout;
    };
    const auto programsFor = [&](const std::string& folder) {
        return std::vector<Program>{
            {"DuplicateScanner", {self, "--scan", folder, ours}, ours, false},
            {"jdupes -r", {"jdupes", "-r", folder}, (work / "jdupes.txt").string(), true},
            {"rmlint -T df", {"rmlint", "-T", "df", "-o", "fdupes:" + (work / "rmlint.txt").string(), folder},
             (work / "rmlint.txt").string(), false},
            {"fdupes -r", {"fdupes", "-q", "-r", folder}, (work / "fdupes.txt").string(), true},
        };
    };
    const std::vector<Program> programs = programsFor(tree);

    // Each program's fixed cost: its peak on an empty folder.
    const fs::path empty = work / "empty";
    fs::create_directories(empty);
    std::vector<long> fixedKB;
    for (const Program& program : programsFor(empty.string()))
        fixedKB.push_back(run(program.arguments, program.toStdout ? program.out : std::string(), work.string()).peakKB);
    std::size_t treeFiles = 0;
    std::error_code walkError;
    for (fs::recursive_directory_iterator entry(tree, walkError), end; !walkError && entry != end;
         entry.increment(walkError)) {
        if (entry->is_regular_file(walkError))
            ++treeFiles;
    }

    // Untimed first runs: warm caches, and the groups each program finds.
    std::vector<Groups> found;
    for (const Program& program : programs) {
        run(program.arguments, program.toStdout ? program.out : std::string(), work.string());
        found.push_back(readGroups(program.out));
    }

    std::vector<std::vector<double>> wall(programs.size());
    std::vector<long> peak(programs.size(), 0);
    std::vector<double> scanCall;
    for (int r = 0; r < runs; ++r) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Measure m = run(programs[p].arguments, programs[p].toStdout ? programs[p].out : std::string(),
                                  work.string());
            wall[p].push_back(m.seconds);
            peak[p] = std::max(peak[p], m.peakKB);
            if (p == 0) {
                double seconds = 0;
                std::ifstream(ours + ".time") >> seconds;
                scanCall.push_back(seconds);
            }
        }
    }

    std::size_t files = 0;
    for (const std::set<std::string>& group : found[0])
        files += group.size();
    std::printf("tree %s; %d timed runs; %d CPUs, pool threads %d\n", tree.c_str(), runs,
                int(sysconf(_SC_NPROCESSORS_ONLN)), QThreadPool::globalInstance()->maxThreadCount());
    std::printf("DuplicateScanner finds %zu groups holding %zu files\n", found[0].size(), files);
    std::printf("%zu files in the tree\n", treeFiles);
    std::printf("%-20s %12s %12s %12s %14s %14s\n", "program", "median s", "peak MB", "fixed MB", "bytes/file",
                "same groups");
    double fastestTool = 1e100;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        const double m = median(wall[p]);
        if (p > 0)
            fastestTool = std::min(fastestTool, m);
        const double perFile = treeFiles == 0 ? 0 : double(peak[p] - fixedKB[p]) * 1024.0 / double(treeFiles);
        std::printf("%-20s %12.3f %12.1f %12.1f %14.0f %14s\n", programs[p].name, m, double(peak[p]) / 1024.0,
                    double(fixedKB[p]) / 1024.0, perFile, p == 0 ? "-" : (found[p] == found[0] ? "yes" : "NO"));
    }
    const double oursWall = median(wall[0]);
    std::printf("%-20s %12.3f\n", "(scan call alone)", median(scanCall));
    std::printf("ours / fastest tool, wall:   %.3f (target at most 0.333)\n", oursWall / fastestTool);
    std::printf("ours / jdupes, peak memory:  %.3f (target at most 2)\n", double(peak[0]) / double(peak[1]));
    std::printf("load: %.2f\n", [] {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : 0.0;
    }());
    fs::remove_all(work);
    return 0;
}
