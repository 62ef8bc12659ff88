// A systemd user unit that another program (or the user) wrote: its
// description, its first ExecStart command and the program that names, and
// the folders that program is looked up in.

#include "FuzzCheck.h"

#include "DravelynPlatform/SystemdUnitFile.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SystemdUnitFile unit = SystemdUnitFile::parse(text);
    FUZZ_CHECK(!unit.description.contains(QChar(0)));
    if (unit.command) {
        FUZZ_CHECK(unit.command->size() <= size);
        FUZZ_CHECK(unit.command->find('\0') == std::string::npos);
        if (const std::optional<std::filesystem::path> program = SystemdUnitFile::program(*unit.command, "/home/u")) {
            FUZZ_CHECK(!program->empty());
            FUZZ_CHECK(program->native().find('\0') == std::string::npos);
        }
    }
    std::size_t searched = 0;
    for (const std::string& folder : unit.searchPath) {
        FUZZ_CHECK(!folder.empty());
        FUZZ_CHECK(folder.find_first_of(std::string_view(":\0", 2)) == std::string::npos);
        searched += folder.size() + 1;
    }
    FUZZ_CHECK(searched <= size + 1);
    // The same bytes as a command line on their own.
    (void)SystemdUnitFile::program(text, "/home/u");
    return 0;
}
