// Times SimilarImagesScanner against findimagedupes on the same warm set of
// photos, in one run, and checks the scanner's groups against the plain
// algorithm (one picture after another, each joining the first matching
// seed) and against the set's truth.
//
//   dravelyn-bench-similar SET [RUNS] [--skip-findimagedupes]
//
// SET is what dravelyn-bench-make-photos made (SET/photos, SET/truth.tsv).
// Prints the median wall time of RUNS scans (3 by default), the sequential
// reference's time, findimagedupes' time (one run: it takes minutes), the
// CPU time and peak memory of each, the ratio, and whether the groups agree.

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Scanning/PerceptualHash.h"
#include "DravelynCore/Scanning/SimilarImagesScanner.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

using Clock = std::chrono::steady_clock;
using Groups = std::vector<std::vector<std::string>>; // paths relative to the set, in result order

// The same Hamming-distance limit and minimum size in bytes go to the scanner and to the
// sequential reference, so both apply the same rule and their groups can be compared with ==.
constexpr int kThreshold = 10;
constexpr qint64 kMinimum = 10'240;

// Sums user and system time, seconds plus microseconds. RUSAGE_SELF covers every thread of this
// process, including pool threads. RUSAGE_CHILDREN covers only children already reaped by waitpid.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ru_maxrss is a high-water mark for the process's whole life, not for one phase. On Linux it is
// in KiB, which is why the callers divide by 1024 to print MiB.
long peakKiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Takes the vector by value so the caller's order is kept. An even count averages the two middle
// values: {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Purely lexical, so the file system is not touched. A photo yields "photos/name", the same form
// as the truth keys built in main.
std::string relativeText(const fs::path& path, const fs::path& set)
{
    return path.lexically_relative(set).string();
}

// Rebuilds groups from the flat result by starting a new group whenever groupID changes, so it
// relies on the scanner listing each group's members next to each other. An item without a groupID
// compares unequal to any QString and so always starts a group of its own.
Groups scannerGroups(const std::vector<CleanableItem>& items, const fs::path& set)
{
    Groups groups;
    QString current;
    for (const CleanableItem& item : items) {
        if (groups.empty() || item.groupID != current) {
            groups.emplace_back();
            current = item.groupID.value_or(QString());
        }
        groups.back().push_back(relativeText(item.url, set));
    }
    return groups;
}

// The algorithm as plainly written: decode one picture after another, then
// let each join the first group whose seed lies within the threshold.
Groups sequentialReference(const fs::path& photos, const fs::path& set)
{
    // Keeps the FileInfo next to the hash because the size is needed later to order each group.
    struct Hashed {
        FileInfo info;
        quint64 hash;
    };
    std::vector<Hashed> hashed;
    // Files under kMinimum bytes or not recognised as images are skipped. Files whose hash fails
    // are dropped without a group.
    FileSystemUtils::enumerateRegularFiles(photos, false, false, nullptr, {}, [&](const FileInfo& info) {
        if (info.size < kMinimum || !PerceptualHash::isImage(info.url))
            return;
        if (const std::optional<quint64> hash = PerceptualHash::dHash(info.url))
            hashed.push_back({info, *hash});
    });
    // Holds pointers into hashed; hashed is not resized after enumeration, so they keep pointing
    // at the same elements.
    std::vector<std::vector<const Hashed*>> groups;
    for (const Hashed& image : hashed) {
        bool joined = false;
        for (auto& group : groups) {
            // Compares only with each group's seed, its first member, and takes the first group
            // within the limit. Enumeration order therefore decides grouping: if B is 8 from seed
            // A it joins A, while C at 12 from A starts its own group even when it is 3 from B.
            if (PerceptualHash::hammingDistance(group.front()->hash, image.hash) <= kThreshold) {
                group.push_back(&image);
                joined = true;
                break;
            }
        }
        if (!joined)
            groups.push_back({&image});
    }
    Groups out;
    for (auto& group : groups) {
        // Groups of one image are not reported.
        if (group.size() < 2)
            continue;
        // Largest file first; stable_sort keeps enumeration order among equal sizes. This member
        // order must match the scanner's, since the comparison in main is exact.
        std::stable_sort(group.begin(), group.end(),
                         [](const Hashed* a, const Hashed* b) { return a->info.size > b->info.size; });
        out.emplace_back();
        for (const Hashed* member : group)
            out.back().push_back(relativeText(member->info.url, set));
    }
    return out;
}

// Runs findimagedupes on the folder; each output line is one group.
Groups findimagedupes(const fs::path& photos, const fs::path& set)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::exit(1);
    // The child's stdout is redirected into the pipe. The parent closes its own write end so that
    // read returns 0 once the child exits.
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execlp("findimagedupes", "findimagedupes", "-R", "-q", photos.c_str(), static_cast<char*>(nullptr));
        // Exit status 127 marks a failed exec; the parent treats that status as "could not run".
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[65536];
    ssize_t n;
    // The whole output is read before waitpid, so the child never stalls on a full pipe.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "findimagedupes could not run (install it: apt-get install findimagedupes)\n");
        std::exit(1);
    }
    Groups groups;
    std::istringstream lines(out);
    std::string line;
    // Each line is split on whitespace into paths. A line naming fewer than two files is
    // discarded.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        groups.emplace_back();
        while (words >> word)
            groups.back().push_back(relativeText(word, set));
        if (groups.back().size() < 2)
            groups.pop_back();
    }
    return groups;
}

// Pairs of files in one group, against pairs that show the same original.
struct PairScore {
    long found = 0;
    long right = 0;
    long truthPairs = 0;
};

// truthPairs is the sum of n(n-1)/2 over the originals: an original with 4 files gives 6 pairs.
// Every pair inside a group counts as found. A pair counts as right only when both paths are in
// the truth with the same original, so files missing from the truth are found but never right.
PairScore score(const Groups& groups, const std::map<std::string, int>& truth)
{
    PairScore result;
    std::map<int, long> perOriginal;
    for (const auto& entry : truth)
        ++perOriginal[entry.second];
    for (const auto& entry : perOriginal)
        result.truthPairs += entry.second * (entry.second - 1) / 2;
    for (const auto& group : groups)
        for (std::size_t i = 0; i < group.size(); ++i)
            for (std::size_t j = i + 1; j < group.size(); ++j) {
                ++result.found;
                const auto a = truth.find(group[i]);
                const auto b = truth.find(group[j]);
                if (a != truth.end() && b != truth.end() && a->second == b->second)
                    ++result.right;
            }
    return result;
}

void printScore(const char* who, const Groups& groups, const std::map<std::string, int>& truth)
{
    const PairScore s = score(groups, truth);
    // Precision is shown as 1.0 when no pairs were found, and recall as 1.0 when the truth holds
    // no pairs.
    std::printf("  %-22s %5zu groups, %6ld pairs, %6ld of them true (precision %.3f), recall %.3f of %ld\n", who,
                groups.size(), s.found, s.right, s.found ? double(s.right) / double(s.found) : 1.0,
                s.truthPairs ? double(s.right) / double(s.truthPairs) : 1.0, s.truthPairs);
}

std::string loadAverage()
{
    // The first three fields are the 1-, 5- and 15-minute load averages.
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering lets earlier figures appear while findimagedupes runs for minutes.
    setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SET [RUNS] [--skip-findimagedupes]\n", argv[0]);
        return 2;
    }
    const fs::path set = fs::absolute(argv[1]);
    const fs::path photos = set / "photos";
    int runs = 3;
    bool skipOther = false;
    // Any argument other than the flag is read as RUNS, and the last one wins. Non-numbers give 0
    // from atoi, which is clamped to 1.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--skip-findimagedupes") == 0)
            skipOther = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    std::map<std::string, int> truth;
    {
        std::ifstream in(set / "truth.tsv");
        std::string path;
        int original = 0;
        int kind = 0;
        // Each row is path, original, kind. Reading stops at the first row that does not parse.
        // Keys get the "photos/" prefix to match relativeText.
        while (in >> path >> original >> kind)
            truth[(fs::path("photos") / path).string()] = original;
    }
    std::printf("%zu photos; pool of %d threads on %ld CPUs; load average %s\n", truth.size(),
                computePool().maxThreadCount(), sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str());

    const SimilarImagesScanner scanner(std::vector<fs::path>{photos}, kThreshold, kMinimum);
    // Warm the page cache and the image plugins once.
    std::vector<CleanableItem> items = scanner.scan({});
    std::vector<double> walls;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        items = scanner.scan({});
        walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double ours = median(walls);
    // Unlike the wall time, the CPU figure is a mean over the runs, not a median.
    const double oursCpu = (cpuSeconds(RUSAGE_SELF) - cpuBefore) / runs;
    const Groups ourGroups = scannerGroups(items, set);

    const Clock::time_point referenceStart = Clock::now();
    const Groups reference = sequentialReference(photos, set);
    const double referenceWall = std::chrono::duration<double>(Clock::now() - referenceStart).count();
    // Read after the reference has run, so it is the peak over the scanner runs and the reference
    // together.
    const long ourPeak = peakKiB(RUSAGE_SELF);

    std::printf("SimilarImagesScanner   median %.2f s of %d runs (CPU %.2f s per run), peak %ld MiB\n", ours, runs,
                oursCpu, ourPeak / 1024);
    std::printf("sequential reference   %.2f s (one picture after another, same hash)\n", referenceWall);
    // Requires the same groups in the same order, with members in the same order.
    std::printf("groups equal to the sequential reference: %s\n", ourGroups == reference ? "yes" : "NO");

    Groups theirs;
    double theirsWall = 0;
    if (!skipOther) {
        // findimagedupes is the only child reaped here, so the difference in child CPU time is its
        // own.
        const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        const Clock::time_point start = Clock::now();
        theirs = findimagedupes(photos, set);
        theirsWall = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("findimagedupes         %.2f s (CPU %.2f s), peak %ld MiB\n", theirsWall,
                    cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore, peakKiB(RUSAGE_CHILDREN) / 1024);
        std::printf("ratio findimagedupes / ours: %.1f (target at least 20)\n", theirsWall / ours);
    }
    std::printf("against the set's truth (pairs of files showing the same original):\n");
    printScore("SimilarImagesScanner", ourGroups, truth);
    if (!skipOther)
        printScore("findimagedupes", theirs, truth);
    std::printf("load average at the end %s\n", loadAverage().c_str());
    // The exit status reflects only agreement with the sequential reference, not the truth scores
    // or findimagedupes.
    return ourGroups == reference ? 0 : 1;
}
