// Systemd unit files: the keys the startup-items scanner reads, the ExecStart
// list's rules, continuations, and the program a command line names.

#include "DravelynPlatform/SystemdUnitFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace dravelyn {
namespace {

// Each case parses a unit text and checks three results. Description and activates compare as
// QString, so an empty C string stands for a key that is absent or left out. Command is an
// optional: nullopt means no ExecStart survived. For example "/first", then an empty "ExecStart=",
// then "/third" leaves "/third" alone, because the empty assignment clears the list before the
// third line adds to it.
TEST(SystemdUnitFile, ReadsTheDescriptionTheFirstCommandAndTheActivatedUnit)
{
    struct Case {
        // A string_view, so a literal with the sv suffix keeps the bytes after an embedded NUL;
        // built from a plain const char* it would end at the first zero byte.
        std::string_view text;
        const char* description;
        std::optional<std::string> command;
        const char* activates;
    } const cases[] = {
        {"[Unit]\nDescription = Notes sync\n[Service]\nExecStart=/opt/notes --daemon\n", "Notes sync",
         "/opt/notes --daemon", ""},
        // The first of several commands; an empty assignment empties the list.
        {"[Service]\nExecStart=/first\nExecStart=/second\n", "", "/first", ""},
        {"[Service]\nExecStart=/first\nExecStart=\nExecStart=/third\n", "", "/third", ""},
        {"[Service]\nExecStart=/first\nExecStart=\n", "", std::nullopt, ""},
        // Prefixes go, in any combination.
        {"[Service]\nExecStart=-@/opt/tool tool-name\n", "", "/opt/tool tool-name", ""},
        {"[Service]\nExecStart=!!/opt/tool\n", "", "/opt/tool", ""},
        {"[Service]\nExecStart=:+/opt/tool\n", "", "/opt/tool", ""},
        // Keys count only in their own section, with case.
        {"[Unit]\nExecStart=/wrong\n[Install]\nDescription=wrong\n", "", std::nullopt, ""},
        {"[Service]\nexecstart=/wrong\n", "", std::nullopt, ""},
        // Continuations join lines; comments between them are skipped.
        {"[Service]\nExecStart=/opt/tool \\\n# note\n  --flag\n", "", "/opt/tool  --flag", ""},
        {"[Service]\nExecStart=/opt/tool \\", "", "/opt/tool", ""},
        // Comments and lines holding a NUL are not read.
        {"[Service]\n#ExecStart=/commented\n;ExecStart=/also\nExecStart=/kept\n", "", "/kept", ""},
        {"[Service]\nExecStart=/a\0b\nExecStart=/c\n"sv, "", "/c", ""},
        {"[Timer]\nOnCalendar=daily\nUnit=backup.service\n", "", std::nullopt, "backup.service"},
        {"[Path]\nUnit=watch.service\n", "", std::nullopt, "watch.service"},
        {"[Service]\nUnit=not-here.service\n", "", std::nullopt, ""},
        {"", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Built from the view, the std::string keeps the full length, so the NUL case is traced
        // with both of its lines.
        SCOPED_TRACE(std::string(c.text));
        // parse works on text alone; reading from a path is done by read, tested further down.
        const SystemdUnitFile unit = SystemdUnitFile::parse(c.text);
        EXPECT_EQ(unit.description, QString::fromUtf8(c.description));
        EXPECT_EQ(unit.command, c.command);
        EXPECT_EQ(unit.activates, QString::fromUtf8(c.activates));
    }
}

// ExecSearchPath is split on colons and empty pieces are dropped, so "/opt/b::/opt/c:" gives three
// entries. Each assignment appends to the list and an empty one clears it. Entries are kept
// exactly as written.
TEST(SystemdUnitFile, ReadsTheExecSearchPath)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> searchPath;
    } const cases[] = {
        {"[Service]\nExecStart=tool\n", {}},
        {"[Service]\nExecSearchPath=/opt/a:/opt/b\n", {"/opt/a", "/opt/b"}},
        // Assignments add up; an empty one empties the list.
        {"[Service]\nExecSearchPath=/opt/a\nExecSearchPath=/opt/b::/opt/c:\n", {"/opt/a", "/opt/b", "/opt/c"}},
        {"[Service]\nExecSearchPath=/opt/a\nExecSearchPath=\nExecSearchPath=/opt/c\n", {"/opt/c"}},
        {"[Service]\nExecSearchPath=/opt/a\nExecSearchPath=\n", {}},
        // As written: the reader of the list judges relative folders and specifiers.
        {"[Service]\nExecSearchPath=bin:%h/bin\n", {"bin", "%h/bin"}},
        {"[Unit]\nExecSearchPath=/wrong\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(SystemdUnitFile::parse(c.text).searchPath, c.searchPath);
    }
}

// program takes only the first word of the command line, undoing quotes and backslash escapes,
// replacing %h with the given home and %% with %. Any other specifier, a $ variable, a trailing
// lone % or backslash, an unclosed quote or an empty word gives nullopt. For example
// "%h/.local/bin/sync" with home "/home/ana" becomes "/home/ana/.local/bin/sync".
TEST(SystemdUnitFile, TheProgramIsTheFirstWordWithQuotesEscapesAndHomeUndone)
{
    // Home is passed in rather than looked up, so %h expands the same way wherever the test runs.
    const fs::path home = "/home/ana";
    struct Case {
        const char* command;
        std::optional<fs::path> program;
    } const cases[] = {
        {"/opt/tool --flag", fs::path("/opt/tool")},
        {"tool", fs::path("tool")},
        {"\"/opt/My Tool/bin/tool\" -x", fs::path("/opt/My Tool/bin/tool")},
        {"'/opt/single quoted' -x", fs::path("/opt/single quoted")},
        {"/opt/My\\ Tool", fs::path("/opt/My Tool")},
        {"/opt/\\x41b", fs::path("/opt/Ab")},
        {"%h/.local/bin/sync", fs::path("/home/ana/.local/bin/sync")},
        {"/opt/100%%/tool", fs::path("/opt/100%/tool")},
        // Only the service manager knows these values.
        {"/opt/%i/tool", std::nullopt},
        {"%U", std::nullopt},
        {"$HOME/bin/tool", std::nullopt},
        {"/opt/tool%", std::nullopt},
        // Damaged command lines.
        {"\"/opt/unclosed", std::nullopt},
        {"/opt/tool\\", std::nullopt},
        {"/opt/\\xZZ", std::nullopt},
        {"", std::nullopt},
        {"\"\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(SystemdUnitFile::program(c.command, home), c.program);
    }
}

// read takes a path and yields an empty optional for a folder, a missing file or a file too large.
// The huge file starts with a valid service, so it is refused for its 300 KiB size alone, not for
// its content.
TEST(SystemdUnitFile, ReadingIsBoundedToRegularFiles)
{
    test::FixtureDir dir;
    test::writeText(dir / "a.service", "[Service]\nExecStart=/opt/a\n");
    fs::create_directories(dir / "folder.service");
    test::writeText(dir / "huge.service", "[Service]\nExecStart=/opt/a\n" + std::string(300 * 1024, '#'));
    // Each read call reads the file again; the second one checks the parsed command.
    ASSERT_TRUE(SystemdUnitFile::read(dir / "a.service"));
    EXPECT_EQ(SystemdUnitFile::read(dir / "a.service")->command, std::optional<std::string>("/opt/a"));
    EXPECT_FALSE(SystemdUnitFile::read(dir / "folder.service"));
    EXPECT_FALSE(SystemdUnitFile::read(dir / "huge.service"));
    EXPECT_FALSE(SystemdUnitFile::read(dir / "missing.service"));
}

} // namespace
} // namespace dravelyn
