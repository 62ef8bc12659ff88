/*
 * Deletes a folder tree without recursion, working only through descriptors relative to an open
 * parent. An explicit stack holds one frame per folder on the way down: its name, its identity and
 * the names listed when it was opened, plus a cursor into them. A single descriptor, `current`,
 * follows the walk. Every child is checked against the identity seen before it is opened, and
 * every step up is checked against the frame above. `note` keeps the first error met while the
 * walk goes on.
 */
#include "DravelynPlatform/TreeRemoval.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace dravelyn {

namespace {

// The names in an open folder, without "." and "..".
std::vector<std::string> namesIn(int folderFd, int& error)
{
    std::vector<std::string> names;
    error = 0;
    // Reopening "." gives fdopendir a descriptor of its own, which closedir then closes, so the
    // caller's folderFd stays open.
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        error = errno;
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        error = errno;
        ::close(listing);
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on error; only a nonzero errno marks an error.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

Removal removeTree(int parentFd, const std::string& name, const FileIdentity& expected)
{
    Removal removal;
    // Only the first nonzero error is kept; later ones are dropped.
    const auto note = [&removal](int error) {
        if (error && !removal.error)
            removal.error = error;
    };
    const std::optional<FileIdentity> top = identityAt(parentFd, name);
    if (!top) {
        removal.error = errno;
        return removal;
    }
    // The entry was replaced since the caller saw it, so nothing is touched.
    if (!top->sameFile(expected)) {
        removal.error = ESTALE;
        return removal;
    }
    if (!top->isDirectory()) {
        if (::unlinkat(parentFd, name.c_str(), 0) != 0)
            removal.error = errno;
        return removal;
    }

    struct Frame {
        std::string name;
        FileIdentity identity;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    const auto open = [&](int folderFd, const std::string& child, const FileIdentity& seen, UniqueFd& fd,
                          Frame& frame) {
        fd.reset(openChildFolder(folderFd, child));
        if (!fd.valid()) {
            if (errno == EXDEV)
                removal.mountInside = true;
            else
                note(errno);
            return false;
        }
        const std::optional<FileIdentity> opened = identityAt(fd.get(), ".");
        if (!opened || !opened->sameFile(seen)) {
            note(ESTALE);
            return false;
        }
        int error = 0;
        // The names are read once, here; a listing error is noted, but the names read so far are
        // still walked.
        frame = Frame{child, *opened, namesIn(fd.get(), error)};
        note(error);
        return true;
    };

    UniqueFd current;
    std::vector<Frame> stack(1);
    if (!open(parentFd, name, *top, current, stack.back())) {
        if (removal.mountInside)
            removal.error = EBUSY;
        return removal;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.names.size()) {
            // A copy, not a reference: push_back below may move the frames.
            const std::string child = frame.names[frame.next++];
            const std::optional<FileIdentity> facts = identityAt(current.get(), child);
            if (!facts) {
                // ENOENT means the entry vanished since the listing, which is not an error.
                if (errno != ENOENT)
                    note(errno);
                continue;
            }
            if (!facts->isDirectory()) {
                if (::unlinkat(current.get(), child.c_str(), 0) != 0 && errno != ENOENT)
                    note(errno);
                continue;
            }
            UniqueFd childFd;
            Frame childFrame;
            // A child that cannot be opened is skipped. Its parent then stays non-empty, and its
            // own removal fails.
            if (!open(current.get(), child, *facts, childFd, childFrame))
                continue;
            stack.push_back(std::move(childFrame));
            current = std::move(childFd);
            continue;
        }
        // Everything inside was tried: leave the folder, then remove it.
        const Frame done = std::move(frame);
        stack.pop_back();
        if (stack.empty()) {
            current.reset();
            // A failure is not noted while a mount was left inside, since the folder still holds
            // it.
            if (::unlinkat(parentFd, done.name.c_str(), AT_REMOVEDIR) != 0 && !removal.mountInside)
                note(errno);
            break;
        }
        UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const std::optional<FileIdentity> upFacts = up.valid() ? identityAt(up.get(), ".") : std::nullopt;
        // The folder reached by ".." must be the parent frame recorded on the way down; otherwise
        // the walk stops.
        if (!upFacts || !upFacts->sameFile(stack.back().identity)) {
            note(ESTALE);
            break;
        }
        current = std::move(up);
        if (::unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT
            && !removal.mountInside)
            note(errno);
    }
    // When a mount was left inside, ENOTEMPTY from the folders above it reads as EBUSY.
    if (removal.mountInside && (!removal.error || removal.error == ENOTEMPTY))
        removal.error = EBUSY;
    return removal;
}

} // namespace dravelyn
