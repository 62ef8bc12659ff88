#pragma once
// What a systemd unit file (systemd.unit(5)) says about the program it
// starts: its description, the first command of its ExecStart list, the
// folders its bare program is looked up in, and, for a timer, path or socket
// unit, the unit it starts instead.
//
// Unit files are outside input: read whole only when they are regular files
// of a bounded size, and parsed without ever failing (a line that cannot be
// read is skipped). Drop-in folders are not read. No state; safe from any
// thread.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelyn {

struct SystemdUnitFile {
    QString description; // [Unit] Description=
    // The first command of the [Service] ExecStart= list as written (an
    // empty assignment empties the list), its prefixes ("-", "@", ":", "+",
    // "!") taken off; absent when the list is empty.
    std::optional<std::string> command;
    // The [Service] ExecSearchPath= folders as written, in order: where the
    // service manager looks a bare program up instead of its own fixed path.
    // Assignments add up, an empty one empties the list; empty when unset.
    std::vector<std::string> searchPath;
    // Unit= of [Timer], [Path] or [Socket]: the unit started in its place.
    QString activates;

    static SystemdUnitFile parse(std::string_view text);

    // The same, read from a file; none when it cannot be read.
    static std::optional<SystemdUnitFile> read(const std::filesystem::path& file);

    // The program a command starts: its first word, quotes and C escapes
    // undone, with the specifiers %h (the home folder) and %% expanded.
    // Absent when the word holds any other specifier or a variable, whose
    // value only the service manager knows, or when a quote is left open.
    static std::optional<std::filesystem::path> program(std::string_view command,
                                                        const std::filesystem::path& home);
};

} // namespace dravelyn
