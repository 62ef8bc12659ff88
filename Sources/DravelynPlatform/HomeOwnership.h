#pragma once
// Giving the entries of a home folder back to its user.
//
// This runs as the administrator (the program's hidden sub-command, started
// through pkexec), below a folder the user can change at will while it runs,
// so nothing is ever looked up again by path. Each entry is opened without
// following a link (O_PATH | O_NOFOLLOW), judged from that descriptor and
// changed through it (fchownat with AT_EMPTY_PATH): a name swapped for a link
// between the look and the change changes at most the link itself. A folder
// is entered only as "." of its own descriptor, never by name.
//
// Left as they are: entries on another mount than the home (a mounted disk, a
// FUSE mirror, a bind mount; a folder there is not entered, and the root of
// such a mount is never even looked at, so that a file system that does not
// answer cannot hold the walk), device nodes (giving one away would give
// away the device), and everything but folders with more than one name (one
// of the names may be a system file's, pipe's, socket's or link's). Folders deeper
// than `maxDepth` are not entered; each such folder is reported.
//
// Rootless containers keep files that belong to the user's subordinate ids
// (a database volume of the container's user 999, a container's set-uid
// `sudo`): an entry owned by one of those user or group ids is left as it
// is, and the container stores themselves (podman's and rootless Docker's
// storage folders) are not entered at all.
//
// Single-threaded, plain POSIX, no Qt: the sub-command runs before the
// application exists.

#include "DravelynPlatform/SubordinateIds.h"

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace dravelyn::HomeOwnership {

// The sub-command, followed by the numeric user id and group id.
inline constexpr const char* commandName = "--give-back-home";

inline constexpr int maxDepth = 512;

struct Report {
    std::uint64_t changed = 0;
    std::uint64_t leftAlone = 0;
    // "path: reason", the first `maxErrors` only; `moreErrors` counts the rest.
    std::vector<std::string> errors;
    std::uint64_t moreErrors = 0;
    static constexpr std::size_t maxErrors = 20;
};

// What belongs to the user's containers, left as it is.
struct Containers {
    // An entry owned by one of these user or group ids is a container's.
    SubordinateIds::Ranges subordinateIds;
    // Container stores, relative to the home folder: never entered. A link
    // on the way is followed while it stays inside the home and on its mount.
    std::vector<std::string> stores;
};

// The stores of podman (containers) and rootless Docker (docker) in the
// user's data folder: the usual ~/.local/share, and `dataHome` (the user's
// $XDG_DATA_HOME, absolute) when it lies elsewhere inside the home folder
// `home`. Relative to the home; `dataHome` may be empty.
std::vector<std::string> containerStores(const std::string& home, const std::string& dataHome);

// Gives every entry below the open folder `homeFd` whose owner is not `uid`
// to uid:gid, leaving the containers' entries alone. The folder itself is
// left as it is. `shownAs` names the folder in error texts. `homeFd` stays
// open and is not moved.
Report giveBack(int homeFd, uid_t uid, gid_t gid, const std::string& shownAs, const Containers& containers = {});

// The line the sub-command prints on standard output when it is done, with
// the counts of its report.
inline constexpr const char* tallyPrefix = "home-tally:";

// The sub-command, given the words after its name: the user id and the group
// id, in decimal, and optionally the user's data folder ($XDG_DATA_HOME).
// Refuses (status 2, a line on standard error) the
// administrator's own id, ids that are not the invoking user's (pkexec's
// PKEXEC_UID) or whose group is not the user's own group, and a home folder
// (from the password database, never from the caller) that is not a folder
// owned by the user. Otherwise gives the home back, leaving alone what
// `subIdFiles` and the data folder name as the user's containers', prints
// "home-tally: changed=N left=M" and returns 0, or 1 after printing each
// failure on standard error.
int runCommand(const std::vector<std::string>& words, const SubordinateIds::Files& subIdFiles = {});

} // namespace dravelyn::HomeOwnership
