#pragma once
// The running processes of one user, read from the kernel's /proc tree:
// what each runs, the desktop entry it was launched from and the
// application scope it runs in.
//
// Every read is bounded and non-blocking in the sense that matters here: a
// process's memory (its environment) is read only while the process is
// neither exiting nor in uninterruptible sleep, because the kernel makes such
// a read wait for the process; zombies and dead processes are left out.
// Never fails: a process that vanishes or cannot be read is skipped or keeps
// what could be read. Safe from any thread; keeps no state.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace dravelyn {

struct ProcessInfo {
    pid_t pid = 0;
    uid_t realUid = 0;
    // The kernel's one-letter state (R, S, D, T, …).
    char state = '?';
    // Where the program was loaded from (the target of /proc/PID/exe, without
    // the kernel's " (deleted)" mark); empty when it cannot be read.
    std::filesystem::path executable;
    // GIO_LAUNCHED_DESKTOP_FILE of its environment, when set and readable.
    std::optional<std::filesystem::path> launchedDesktopFile;
    // The application id of the app-…-<id>-….scope unit it runs in.
    std::optional<QString> scopeAppID;
};

namespace ProcessList {

// "/proc".
std::filesystem::path defaultRoot();

// Every process whose real user id is `uid`, read from the /proc tree at
// `root`, in the order the tree lists them.
std::vector<ProcessInfo> processesOfUser(uid_t uid, const std::filesystem::path& root = defaultRoot());

// The parts of the readers, for tests.

struct StatFields {
    char state = '?';
    unsigned long flags = 0;
};
// State and flags from the text of /proc/PID/stat (the command name may hold
// blanks and parentheses).
std::optional<StatFields> parseStat(std::string_view text);

// The real user id from the "Uid:" line of /proc/PID/status.
std::optional<uid_t> parseRealUid(std::string_view text);

// The value of NAME in a NUL-separated NAME=VALUE block (/proc/PID/environ).
std::optional<std::string> environmentValue(std::string_view block, std::string_view name);

// The application id of the deepest app-[LAUNCHER-]ID-RANDOM.scope unit in
// the text of /proc/PID/cgroup, with systemd's \xNN escapes undone.
std::optional<QString> scopeAppID(std::string_view text);

} // namespace ProcessList

} // namespace dravelyn
