#pragma once
// What every harness shares: a check that ends the run loudly (libFuzzer
// keeps the input), and a private folder for harnesses that read files.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                                         \
    do {                                                                                                              \
        if (!(condition)) {                                                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                     \
            std::abort();                                                                                             \
        }                                                                                                             \
    } while (false)

namespace dravelyn::fuzz {

// A folder of this process's own, made on first use under $TMPDIR (or /tmp)
// and removed when the process exits normally.
const std::filesystem::path& scratchFolder();

// Replaces the file with exactly these bytes.
void writeBytes(const std::filesystem::path& file, std::string_view bytes);

} // namespace dravelyn::fuzz
