#pragma once
// The subordinate user and group ids of a user: the ranges that
// /etc/subuid and /etc/subgid give that user to map into user namespaces,
// which rootless containers (podman, toolbox, distrobox, rootless Docker)
// own their files under.
//
// The files are outside input: read whole only when they are regular files
// of a bounded size, opened without waiting on a FIFO, and parsed without
// ever failing (a line that cannot be read is skipped). A missing or
// unreadable file gives no range. The administrator's own id (0) is never
// anyone's subordinate id, whatever a range says. Plain POSIX, no state;
// safe from any thread and before the application exists.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace dravelyn::SubordinateIds {

// A file larger than this is not read: a system with thousands of users
// has a few hundred kilobytes.
inline constexpr std::size_t maxFileBytes = 1024 * 1024;

struct Range {
    std::uint32_t first = 0;
    // At least 1; the range ends at the largest id there is.
    std::uint64_t count = 0;

    bool contains(std::uint32_t id) const;
    bool operator==(const Range&) const = default;
};

struct Ranges {
    std::vector<Range> uids;
    std::vector<Range> gids;

    bool holdsUid(uid_t id) const;
    bool holdsGid(gid_t id) const;
};

// Where the system keeps the ranges.
struct Files {
    std::filesystem::path uids = "/etc/subuid";
    std::filesystem::path gids = "/etc/subgid";
};

// The ranges that the text of a sub-id file gives the user: lines
// "OWNER:FIRST:COUNT" whose owner is the user's name or, in decimal, its
// user id. Ranges of a count of 0 are no ranges.
std::vector<Range> parse(std::string_view text, std::string_view userName, uid_t uid);

// The same, read from a file; none when it cannot be read.
std::vector<Range> read(const std::filesystem::path& file, std::string_view userName, uid_t uid);

// Both kinds of the user's ranges, from the files given.
Ranges forUser(std::string_view userName, uid_t uid, const Files& files = {});

} // namespace dravelyn::SubordinateIds
