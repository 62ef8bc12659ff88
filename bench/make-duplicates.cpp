// Builds the duplicates benchmark tree: files of 1 KB to 2 MB with random
// contents in nested folders, the same tree for the same seed.
//
//   dravelyn-bench-make-duplicates DESTINATION [FILES] [SEED] [SHAPE]
//
// SHAPE is `mixed` (the default), `small` or `home`. `small`: every file 4 to
// 64 KiB and few copies (about 2% of the files, in pairs), so that nearly
// every file shares its size with others and is read, and nearly none is
// kept.
//
// `home`, a home folder's mixture (made with 42,000 files): about 10% of the
// files are hidden (a name beginning with a dot, or inside a hidden folder);
// about 65% are under 4 KiB, so that they share one allocated size and
// nearly all of them share their length with another and are read; about 5%
// of the files are extra names (hard links) of another file, some of them
// with a real copy besides; about 15% are copies in groups of 2 to 4; and a
// few large sets: files of 4 to 16 MiB in 3 to 5 copies, and small files
// copied 20 to 50 times (the licence or icon every project holds).
//
// DESTINATION must not exist yet. `mixed`: about 20% of the files are members of
// groups of 2 to 4 identical copies spread over different folders; about 1%
// are pairs of large files of one size that share their first 64 KiB (so
// their first 8 KiB too) and differ only near the end. Sizes: 72% from 1 to
// 16 KiB, 25% from 16 to 128 KiB, 3% from 128 KiB to 2 MiB (about 6 GB for
// 100,000 files). No hidden files, no links, no packages.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::mt19937_64 generator;

std::uint64_t below(std::uint64_t limit)
{
    return std::uniform_int_distribution<std::uint64_t>(0, limit - 1)(generator);
}

std::uint64_t between(std::uint64_t low, std::uint64_t high)
{
    return low + below(high - low + 1);
}

bool smallShape = false;
bool homeShape = false;

std::size_t pickSize()
{
    if (smallShape)
        return between(4 * 1024, 64 * 1024);
    if (homeShape) {
        const std::uint64_t kind = below(1000);
        if (kind < 650)
            return between(16, 4095);
        if (kind < 920)
            return between(4096, 64 * 1024);
        if (kind < 995)
            return between(64 * 1024, 512 * 1024);
        return between(512 * 1024, 4 * 1024 * 1024);
    }
    const std::uint64_t kind = below(100);
    if (kind < 72)
        return between(1024, 16 * 1024);
    if (kind < 97)
        return between(16 * 1024, 128 * 1024);
    return between(128 * 1024, 2 * 1024 * 1024);
}

// Random bytes, cheap to make (splitmix64).
void fill(std::vector<char>& bytes, std::size_t size, std::uint64_t seed)
{
    bytes.resize(size);
    std::uint64_t state = seed;
    std::size_t i = 0;
    while (i < size) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        const std::size_t n = std::min<std::size_t>(8, size - i);
        std::memcpy(bytes.data() + i, &z, n);
        i += n;
    }
}

bool writeFile(const fs::path& path, const std::vector<char>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    return ::close(fd) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DESTINATION [FILES] [SEED] [mixed|small|home]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const long files = argc > 2 ? std::atol(argv[2]) : 100000;
    generator.seed(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240607);
    const std::string shape = argc > 4 ? argv[4] : "mixed";
    if (shape != "mixed" && shape != "small" && shape != "home") {
        std::fprintf(stderr, "unknown shape %s (mixed, small or home)\n", shape.c_str());
        return 2;
    }
    smallShape = shape == "small";
    homeShape = shape == "home";
    std::error_code error;
    if (fs::exists(root, error)) {
        std::fprintf(stderr, "%s already exists\n", root.c_str());
        return 1;
    }

    // Folders: 10 at the top, 10 in each, a third of those with 1 to 3 more
    // inside, then more nested at random until there are about 100 files per
    // folder.
    std::vector<fs::path> folders;
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            const fs::path folder = root / ("area" + std::to_string(a)) / ("set" + std::to_string(b));
            folders.push_back(folder);
            if (below(3) == 0) {
                for (int c = int(between(1, 3)); c > 0; --c)
                    folders.push_back(folder / ("more" + std::to_string(c)));
            }
        }
    }
    while (long(folders.size()) * 100 < files)
        folders.push_back(folders[below(folders.size())] / ("extra" + std::to_string(folders.size())));
    // Hidden folders (a home's caches and settings), one for every twenty,
    // some with folders inside.
    std::vector<fs::path> hiddenFolders;
    if (homeShape) {
        for (std::size_t i = 0, n = folders.size() / 20 + 1; i < n; ++i)
            hiddenFolders.push_back(folders[below(folders.size())] / (".hidden" + std::to_string(i)));
        for (std::size_t i = 0, n = hiddenFolders.size() / 3; i < n; ++i)
            hiddenFolders.push_back(hiddenFolders[below(hiddenFolders.size())] / ("inner" + std::to_string(i)));
        folders.insert(folders.end(), hiddenFolders.begin(), hiddenFolders.end());
    }
    for (const fs::path& folder : folders) {
        fs::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
    }

    std::vector<char> bytes;
    long made = 0;
    long duplicated = 0;
    long groups = 0;
    long lookAlikePairs = 0;
    long links = 0;
    std::uint64_t contentSeed = generator();
    // A file's place: in the home shape, one in twenty has a hidden name and
    // about as many lie in hidden folders.
    auto pickFile = [&] {
        const fs::path& folder = folders[below(folders.size())];
        const bool hiddenName = homeShape && below(20) == 0;
        return folder / ((hiddenName ? ".file" : "file") + std::to_string(made) + ".dat");
    };
    auto place = [&](const std::vector<char>& content) {
        const fs::path file = pickFile();
        if (!writeFile(file, content)) {
            std::fprintf(stderr, "cannot make %s: %s\n", file.c_str(), std::strerror(errno));
            std::exit(1);
        }
        ++made;
        return file;
    };
    auto link = [&](const fs::path& target) {
        const fs::path file = pickFile();
        if (::link(target.c_str(), file.c_str()) != 0) {
            std::fprintf(stderr, "cannot link %s: %s\n", file.c_str(), std::strerror(errno));
            std::exit(1);
        }
        ++made;
        ++links;
    };
    if (homeShape) {
        // A few large sets: big files in a few copies, small ones in many.
        for (int set = 0; set < 6 && made < files; ++set) {
            fill(bytes, std::size_t(between(4 * 1024 * 1024, 16 * 1024 * 1024)), ++contentSeed);
            const long copies = std::min<long>(long(between(3, 5)), files - made);
            for (long c = 0; c < copies; ++c)
                place(bytes);
            duplicated += copies;
            ++groups;
        }
        for (int set = 0; set < 6 && made < files; ++set) {
            fill(bytes, std::size_t(between(300, 12 * 1024)), ++contentSeed);
            const long copies = std::min<long>(long(between(20, 50)), files - made);
            for (long c = 0; c < copies; ++c)
                place(bytes);
            duplicated += copies;
            ++groups;
        }
    }
    while (made < files) {
        const std::uint64_t unit = below(1000);
        if (smallShape) {
            fill(bytes, pickSize(), ++contentSeed);
            place(bytes);
            if (unit < 10 && files - made >= 1) {
                place(bytes);
                duplicated += 2;
                ++groups;
            }
            continue;
        }
        if (homeShape) {
            fill(bytes, pickSize(), ++contentSeed);
            const fs::path first = place(bytes);
            if (unit < 150 && files - made >= 1) {
                // Copies: 2 to 4 in all.
                const long copies = std::min<long>(long(between(1, 3)), files - made);
                for (long c = 0; c < copies; ++c)
                    place(bytes);
                duplicated += copies + 1;
                ++groups;
            } else if (unit < 180 && files - made >= 1) {
                // More names of one file, and every other time a copy too.
                const long names = std::min<long>(long(between(1, 3)), files - made);
                for (long c = 0; c < names; ++c)
                    link(first);
                if (below(2) == 0 && files - made >= 1) {
                    place(bytes);
                    duplicated += 2;
                    ++groups;
                }
            }
            continue;
        }
        if (unit < 77 && files - made >= 2) {
            // A group of identical copies (7.7% of units, 3 files on average:
            // about 20% of all files).
            const long copies = std::min<long>(long(between(2, 4)), files - made);
            fill(bytes, pickSize(), ++contentSeed);
            for (long c = 0; c < copies; ++c)
                place(bytes);
            duplicated += copies;
            ++groups;
        } else if (unit < 82 && files - made >= 2) {
            // Two large files that agree for a long way and differ near the end.
            fill(bytes, std::size_t(between(256 * 1024, 2 * 1024 * 1024)), ++contentSeed);
            place(bytes);
            bytes[bytes.size() - 1 - below(4096)] ^= 0x5a;
            place(bytes);
            ++lookAlikePairs;
        } else {
            fill(bytes, pickSize(), ++contentSeed);
            place(bytes);
        }
    }
    std::printf("%ld files in %zu folders under %s: %ld in %ld duplicate groups, %ld look-alike pairs, %ld extra "
                "names (hard links)\n",
                made, folders.size(), root.c_str(), duplicated, groups, lookAlikePairs, links);
    return 0;
}
