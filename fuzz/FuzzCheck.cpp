/*
 * Gives each harness one scratch folder, made once per process and removed at normal exit, and
 * writes fuzz input into files there; either step failing aborts through FUZZ_CHECK.
 */
#include "FuzzCheck.h"

#include <fstream>

#include <unistd.h>

namespace dravelyn::fuzz {

const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dravelyn-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        // The exit handler cannot capture, so it reads the folder name from a static copy that
        // outlives this lambda.
        static std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void writeBytes(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    FUZZ_CHECK(out.good());
}

} // namespace dravelyn::fuzz
