// Times DuplicateScanner against jdupes, rmlint and fdupes on the same warm
// tree, in one run, and checks that all four find the same duplicate groups.
//
//   dravelyn-bench-duplicates TREE [RUNS] [--before OTHER] [--jdupes-only]
//
// Every program, ours included, runs as its own process, so that wall time,
// processor time (user and system, of the process and its threads) and peak
// memory (its high-water resident set, read while it runs) are measured
// alike;
// our process also reports the time of the scan call alone. Each program
// runs once untimed first, which warms the caches and gives the groups that
// are compared. Each also runs once on an empty folder: the peak there is
// its fixed cost, and what the tree adds to it, divided by the tree's files,
// is its cost per file.
//
// Hidden files are never compared by us, so the tools are told to leave
// them out too. Tools differ in what they report of a file's second name
// (a hard link), so a set is compared as the set of files it names, each
// file by its identity (device and inode).
//
// --before OTHER runs OTHER, another build of this program (say, of the
// previous commit), as one more program in the same turns: its scan must
// give our scan's very items, in the same order.
// --jdupes-only leaves out rmlint and fdupes, the slow ones.
//
// Make the tree with dravelyn-bench-make-duplicates, in any of its shapes.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Groups = std::set<std::set<std::string>>;

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user and system
    long peakKB = 0;
};

double secondsOf(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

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
    rusage usage{};
    while (error == 0 && (waited = wait4(pid, &status, WNOHANG, &usage)) == 0) {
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
    measure.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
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

// The same groups, each file named by its identity, so that tools that keep
// different names of one file still agree.
using Identities = std::set<std::set<std::pair<dev_t, ino_t>>>;
Identities identitiesOf(const Groups& groups)
{
    Identities identities;
    for (const std::set<std::string>& group : groups) {
        std::set<std::pair<dev_t, ino_t>> files;
        for (const std::string& path : group) {
            struct stat status;
            if (::lstat(path.c_str(), &status) == 0)
                files.emplace(status.st_dev, status.st_ino);
        }
        if (files.size() >= 2)
            identities.insert(files);
    }
    return identities;
}

std::string contentsOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
    std::vector<std::string> positional;
    std::string before;
    bool jdupesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--before" && i + 1 < argc)
            before = fs::absolute(argv[++i]).string();
        else if (argument == "--jdupes-only")
            jdupesOnly = true;
        else
            positional.push_back(argument);
    }
    if (positional.empty()) {
        std::fprintf(stderr, "usage: %s TREE [RUNS] [--before OTHER] [--jdupes-only]\n", argv[0]);
        return 2;
    }
    const std::string tree = fs::absolute(positional[0]).lexically_normal().string();
    const int runs = positional.size() > 1 ? std::max(1, std::atoi(positional[1].c_str())) : 5;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path work = fs::temp_directory_path() / ("dravelyn-bench-duplicates-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string ours = (work / "ours.txt").string();
    const std::string theirs = (work / "before.txt").string();

    struct Program {
        const char* name;
        std::vector<std::string> arguments;
        std::string out; // where its groups go (stdout unless the arguments name it)
        bool toStdout;
        bool isOurs;
    };
    // Ours first, then the other build of ours, then jdupes.
    const std::size_t jdupes = before.empty() ? 1 : 2;
    const auto programsFor = [&](const std::string& folder) {
        std::vector<Program> programs{{"DuplicateScanner", {self, "--scan", folder, ours}, ours, false, true}};
        if (!before.empty())
            programs.push_back({"(before)", {before, "--scan", folder, theirs}, theirs, false, true});
        programs.push_back({"jdupes -r -A", {"jdupes", "-r", "-A", folder}, (work / "jdupes.txt").string(), true, false});
        if (!jdupesOnly) {
            programs.push_back({"rmlint -T df",
                                {"rmlint", "-T", "df", "-o", "fdupes:" + (work / "rmlint.txt").string(), folder},
                                (work / "rmlint.txt").string(), false, false});
            programs.push_back(
                {"fdupes -r -A", {"fdupes", "-q", "-r", "-A", folder}, (work / "fdupes.txt").string(), true, false});
        }
        return programs;
    };
    const std::vector<Program> programs = programsFor(tree);
    const auto runProgram = [&](const Program& program) {
        return run(program.arguments, program.toStdout ? program.out : std::string(), work.string());
    };

    // Each program's fixed cost: its peak on an empty folder.
    const fs::path empty = work / "empty";
    fs::create_directories(empty);
    std::vector<long> fixedKB;
    for (const Program& program : programsFor(empty.string()))
        fixedKB.push_back(runProgram(program).peakKB);
    std::size_t treeFiles = 0;
    std::error_code walkError;
    for (fs::recursive_directory_iterator entry(tree, walkError), end; !walkError && entry != end;
         entry.increment(walkError)) {
        if (entry->is_regular_file(walkError))
            ++treeFiles;
    }

    // Untimed first runs: warm caches, and the groups each program finds.
    std::vector<Identities> found;
    Groups ourGroups;
    bool sameItems = true;
    for (const Program& program : programs) {
        runProgram(program);
        const Groups groups = readGroups(program.out);
        if (&program == &programs.front())
            ourGroups = groups;
        found.push_back(identitiesOf(groups));
    }
    if (!before.empty())
        sameItems = contentsOf(ours) == contentsOf(theirs);

    std::vector<std::vector<double>> wall(programs.size());
    std::vector<std::vector<double>> cpu(programs.size());
    std::vector<long> peak(programs.size(), 0);
    std::vector<std::vector<double>> scanCall(programs.size());
    for (int r = 0; r < runs; ++r) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Measure m = runProgram(programs[p]);
            wall[p].push_back(m.seconds);
            cpu[p].push_back(m.cpuSeconds);
            peak[p] = std::max(peak[p], m.peakKB);
            if (programs[p].isOurs) {
                double seconds = 0;
                std::ifstream(programs[p].out + ".time") >> seconds;
                scanCall[p].push_back(seconds);
            }
        }
        if (!before.empty())
            sameItems = sameItems && contentsOf(ours) == contentsOf(theirs);
    }

    std::size_t files = 0;
    for (const std::set<std::string>& group : ourGroups)
        files += group.size();
    const auto load = [] {
        double values[1] = {0};
        return getloadavg(values, 1) == 1 ? values[0] : 0.0;
    };
    std::printf("tree %s; %d timed runs; %d CPUs, pool threads %d\n", tree.c_str(), runs,
                int(sysconf(_SC_NPROCESSORS_ONLN)), QThreadPool::globalInstance()->maxThreadCount());
    std::printf("DuplicateScanner finds %zu groups holding %zu files\n", ourGroups.size(), files);
    std::printf("%zu files in the tree\n", treeFiles);
    std::printf("%-20s %10s %10s %10s %10s %12s %12s\n", "program", "median s", "CPU s", "peak MB", "fixed MB",
                "bytes/file", "same groups");
    double fastestTool = 1e100;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        const double m = median(wall[p]);
        if (!programs[p].isOurs)
            fastestTool = std::min(fastestTool, m);
        const double perFile = treeFiles == 0 ? 0 : double(peak[p] - fixedKB[p]) * 1024.0 / double(treeFiles);
        std::printf("%-20s %10.3f %10.3f %10.1f %10.1f %12.0f %12s\n", programs[p].name, m, median(cpu[p]),
                    double(peak[p]) / 1024.0, double(fixedKB[p]) / 1024.0, perFile,
                    p == 0 ? "-" : (found[p] == found[0] ? "yes" : "NO"));
    }
    for (std::size_t p = 0; p < programs.size(); ++p) {
        if (programs[p].isOurs)
            std::printf("%-20s %10.3f  (scan call alone, %s)\n", "", median(scanCall[p]), programs[p].name);
    }
    const double jdupesWall = median(wall[jdupes]);
    const double jdupesCPU = median(cpu[jdupes]);
    std::printf("ours / jdupes, wall:         %.3f\n", median(wall[0]) / jdupesWall);
    std::printf("ours / jdupes, CPU:          %.3f\n", median(cpu[0]) / jdupesCPU);
    if (!before.empty()) {
        std::printf("before / jdupes, wall:       %.3f\n", median(wall[1]) / jdupesWall);
        std::printf("before / jdupes, CPU:        %.3f\n", median(cpu[1]) / jdupesCPU);
        std::printf("before's items are ours, in order: %s\n", sameItems ? "yes" : "NO");
    }
    std::printf("ours / fastest tool, wall:   %.3f (target at most 0.333)\n", median(wall[0]) / fastestTool);
    std::printf("ours / jdupes, peak memory:  %.3f (target at most 2)\n", double(peak[0]) / double(peak[jdupes]));
    std::printf("ours / jdupes, peak above the fixed cost: %.3f (target at most 2)\n",
                double(peak[0] - fixedKB[0]) / double(std::max(1L, peak[jdupes] - fixedKB[jdupes])));
    if (!before.empty())
        std::printf("before / jdupes, peak above the fixed cost: %.3f\n",
                    double(peak[1] - fixedKB[1]) / double(std::max(1L, peak[jdupes] - fixedKB[jdupes])));
    std::printf("load: %.2f\n", load());
    fs::remove_all(work);
    return sameItems ? 0 : 1;
}
