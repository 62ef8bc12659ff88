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
// Single-threaded, plain POSIX, no Qt: the sub-command runs before the
// application exists.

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

// Gives every entry below the open folder `homeFd` whose owner is not `uid`
// to uid:gid. The folder itself is left as it is. `shownAs` names the folder
// in error texts. `homeFd` stays open and is not moved.
Report giveBack(int homeFd, uid_t uid, gid_t gid, const std::string& shownAs);

// The sub-command, given the words after its name: the user id and the group
// id, in decimal. Refuses (status 2, a line on standard error) the
// administrator's own id, ids that are not the invoking user's (pkexec's
// PKEXEC_UID) or whose group is not the user's own group, and a home folder
// (from the password database, never from the caller) that is not a folder
// owned by the user. Otherwise gives the home back and returns 0, or 1 after
// printing each failure on standard error.
int runCommand(const std::vector<std::string>& words);

} // namespace dravelyn::HomeOwnership
