// Builds the benchmark tree: a fixed number of files of mixed sizes in nested
// folders, the same tree for the same seed.
//
//   dravelyn-bench-make-tree DESTINATION [FILES] [SEED]
//
// DESTINATION must not exist yet. Sizes: about 10% empty, 65% up to 4 KB,
// 24% from 4 KB to 64 KB (written), 1% from 64 KB to 1 MB (allocated with
// posix_fallocate, so the tree is quick to make). Folders nest four to six
// levels deep with a few files at every level.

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

bool makeFile(const fs::path& path, const std::vector<char>& block)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::uint64_t kind = below(100);
    bool ok = true;
    if (kind < 10) {
        // empty
    } else if (kind < 99) {
        const std::size_t size = kind < 75 ? 1 + below(4096) : 4096 + below(60 * 1024);
        ok = ::write(fd, block.data(), size) == ssize_t(size);
    } else {
        const off_t size = off_t(64 * 1024 + below(960 * 1024));
        ok = ::posix_fallocate(fd, 0, size) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DESTINATION [FILES] [SEED]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const long files = argc > 2 ? std::atol(argv[2]) : 200000;
    generator.seed(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240601);
    std::error_code error;
    if (fs::exists(root, error)) {
        std::fprintf(stderr, "%s already exists\n", root.c_str());
        return 1;
    }

    // Folders: 8 at the top, 8 in each, 6 in each of those, then leaves that
    // sometimes nest one or two levels more.
    std::vector<fs::path> folders{root};
    for (int a = 0; a < 8; ++a) {
        const fs::path pa = root / ("dir" + std::to_string(a));
        folders.push_back(pa);
        for (int b = 0; b < 8; ++b) {
            const fs::path pb = pa / ("sub" + std::to_string(b));
            folders.push_back(pb);
            for (int c = 0; c < 6; ++c) {
                const fs::path pc = pb / ("part" + std::to_string(c));
                folders.push_back(pc);
                const int leaves = 2 + int(below(5));
                for (int d = 0; d < leaves; ++d) {
                    fs::path pd = pc / ("leaf" + std::to_string(d));
                    folders.push_back(pd);
                    for (int extra = int(below(3)); extra > 0; --extra) {
                        pd /= "deeper";
                        folders.push_back(pd);
                    }
                }
            }
        }
    }
    for (const fs::path& folder : folders) {
        fs::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
    }

    std::vector<char> block(64 * 1024, 'x');
    for (long i = 0; i < files; ++i) {
        const fs::path& folder = folders[std::size_t(below(folders.size()))];
        const fs::path file = folder / ("file" + std::to_string(i) + (i % 7 == 0 ? ".dat" : ".txt"));
        if (!makeFile(file, block)) {
            std::fprintf(stderr, "cannot make %s: %s\n", file.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%ld files in %zu folders under %s\n", files, folders.size(), root.c_str());
    return 0;
}
