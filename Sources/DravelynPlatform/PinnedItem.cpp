/*
 * Holds folders by descriptor so that later checks and actions reach the same inode. pinFolder
 * resolves links with realpath, then opens that real path with openat2 refusing every link. When
 * openat2 is missing or refused, it opens one O_NOFOLLOW component at a time instead. finishPin
 * reads the identity with fstat and reads the descriptor's location back, preferring /proc's
 * answer. pinFolderCreating pins the deepest existing ancestor and creates each missing level with
 * mkdirat below its descriptor. openChildFolder and isMountBoundary compare devices and the
 * mount-root attribute, and the only shared state is the openat2 flag.
 */
#include "DravelynPlatform/PinnedItem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef STATX_ATTR_MOUNT_ROOT
// The attribute is trusted only after stx_attributes_mask says the kernel reports it.
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Cleared the first time the kernel answers that openat2 does not exist.
std::atomic<bool> haveOpenat2{true};

// openat2 with the given resolve flags; -1 with errno ENOSYS when the
// kernel (or a sandbox) does not offer it.
int openat2Retrying(int dirFd, const char* path, int flags, unsigned long long resolve)
{
    // Once ENOSYS has been seen, later calls answer ENOSYS without trying the syscall, so callers
    // go straight to their fallback. A stale true costs only one more failing call, so relaxed
    // ordering is enough.
    if (!haveOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = unsigned(flags | O_CLOEXEC);
    how.resolve = resolve;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    // EPERM, which callers also treat as unavailability, leaves the flag set, so openat2 is tried
    // again on the next call.
    if (fd < 0 && errno == ENOSYS)
        haveOpenat2.store(false, std::memory_order_relaxed);
    return int(fd);
}

int openatRetrying(int dirFd, const char* path, int flags)
{
    int fd;
    do {
        fd = ::openat(dirFd, path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mode};
}

std::optional<FileIdentity> identityOfPath(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mode};
}

// Opens an absolute real path one component at a time, refusing every link.
int openRealPathStepwise(const fs::path& real)
{
    // O_PATH needs no read permission on the folders along the way, only the right to look them
    // up.
    UniqueFd current(openatRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    if (!current.valid())
        return -1;
    for (const fs::path& part : real.relative_path()) {
        const std::string& name = part.native();
        if (name.empty())
            continue;
        // A path from realpath holds no "." or "..". Meeting one means the path is not what was
        // resolved, which is reported as ESTALE.
        if (name == "." || name == "..") {
            errno = ESTALE;
            return -1;
        }
        UniqueFd next(openatRetrying(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!next.valid())
            return -1;
        // Whatever the open returned must be a folder by fstat. Anything else, including a link,
        // gives ENOTDIR, which pinFolder turns into ESTALE.
        const std::optional<FileIdentity> facts = identityOf(next.get());
        if (!facts || !facts->isDirectory()) {
            errno = ENOTDIR;
            return -1;
        }
        current = std::move(next);
    }
    return current.release();
}

// Where a descriptor is: what /proc says it is, else the path it was opened
// by, whichever still leads to that very folder.
std::optional<fs::path> pathOf(int fd, const FileIdentity& identity, const fs::path& openedAs)
{
    std::vector<fs::path> candidates;
    char link[PATH_MAX + 1];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(proc.c_str(), link, PATH_MAX);
    // readlink adds no terminating zero, so the returned length bounds the text. An answer that
    // does not start with "/" names no path and is skipped.
    if (length > 0 && link[0] == '/')
        candidates.emplace_back(std::string(link, std::size_t(length)));
    candidates.push_back(openedAs);
    // A candidate counts only when stat through it, following links, reaches the same device and
    // inode. If the folder was renamed since, its /proc text fails and openedAs is tried; when
    // neither matches, the result is empty.
    for (const fs::path& candidate : candidates) {
        const std::optional<FileIdentity> there = identityOfPath(candidate);
        if (there && there->sameFile(identity))
            return candidate;
    }
    return std::nullopt;
}

// Fills `out` from an open folder descriptor.
int finishPin(UniqueFd fd, const fs::path& openedAs, PinnedFolder& out)
{
    // out is written only after every check passes, so a failure leaves the caller's PinnedFolder
    // as it was.
    const std::optional<FileIdentity> identity = identityOf(fd.get());
    if (!identity)
        return errno;
    if (!identity->isDirectory())
        return ENOTDIR;
    const std::optional<fs::path> path = pathOf(fd.get(), *identity, openedAs);
    if (!path)
        return ESTALE;
    out.fd = std::move(fd);
    out.path = *path;
    out.identity = *identity;
    return 0;
}

} // namespace

bool FileIdentity::isDirectory() const
{
    return S_ISDIR(mode);
}

fs::path PinnedFolder::accessPath() const
{
    // stat through the /proc entry follows it to the descriptor's own folder. When /proc is absent
    // or shows another file, the stored path is returned.
    const fs::path viaProc = "/proc/self/fd/" + std::to_string(fd.get());
    const std::optional<FileIdentity> there = identityOfPath(viaProc);
    return there && there->sameFile(identity) ? viaProc : path;
}

int pinFolder(const fs::path& folder, PinnedFolder& out)
{
    if (!folder.is_absolute())
        return EINVAL;
    // realpath resolves every link once, so the open below can refuse all of them. A missing
    // component already fails here with ENOENT. With a null buffer, realpath allocates the result,
    // which is why it is freed with free.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return errno;
    const fs::path real(resolved);
    std::free(resolved);

    int fd = openat2Retrying(AT_FDCWD, real.c_str(), O_PATH | O_DIRECTORY,
                             RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    // ENOSYS means openat2 is missing. EPERM, as a sandbox may answer, also falls back to the
    // stepwise walk over the same real path.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = openRealPathStepwise(real);
    if (fd < 0) {
        // The path held no link a moment ago: one appeared meanwhile.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
            return ESTALE;
        return errno;
    }
    // The real path is passed as openedAs so that pathOf can fall back to it when /proc gives
    // nothing usable.
    return finishPin(UniqueFd(fd), real, out);
}

int pinFolderCreating(const fs::path& folder, PinnedFolder& out)
{
    if (!folder.is_absolute())
        return EINVAL;
    // The deepest folder that exists, and the names below it to create.
    fs::path existing = folder;
    std::vector<std::string> missing;
    // Walks up until stat finds something. For "/a/b/c" with only "/a" present, existing ends as
    // "/a" and missing as {"c", "b"}, which are created in reverse. Any error but ENOENT, or
    // reaching the root, returns that errno.
    for (;;) {
        struct stat st {};
        if (::stat(existing.c_str(), &st) == 0)
            break;
        if (errno != ENOENT || !existing.has_relative_path())
            return errno;
        // A trailing separator yields an empty name here. The creation loop refuses empty, "." and
        // ".." names with EINVAL.
        missing.push_back(existing.filename().native());
        existing = existing.parent_path();
    }
    PinnedFolder current;
    if (const int error = pinFolder(existing, current))
        return error;
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        if (name->empty() || *name == "." || *name == "..")
            return EINVAL;
        // EEXIST means something appeared under the name meanwhile. It is then opened as an
        // existing folder, and the O_NOFOLLOW and folder checks still apply.
        const bool made = ::mkdirat(current.fd.get(), name->c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
            return errno;
        // A folder made here is opened readable, because fchmod fails on an O_PATH descriptor. A
        // folder found existing is only pinned with O_PATH and keeps its mode.
        UniqueFd next(openatRetrying(current.fd.get(), name->c_str(),
                                     (made ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW));
        if (!next.valid())
            return errno == ELOOP || errno == ENOTDIR ? ESTALE : errno;
        // Owner only, whatever the process's umask.
        if (made && ::fchmod(next.get(), 0700) != 0)
            return errno;
        const std::optional<FileIdentity> identity = identityOf(next.get());
        if (!identity || !identity->isDirectory())
            return ENOTDIR;
        current.fd = std::move(next);
        current.path /= *name;
        current.identity = *identity;
    }
    // current.path, built from the resolved ancestor and the created names, is only the fallback
    // for pathOf. finishPin re-checks the last descriptor itself.
    return finishPin(std::move(current.fd), current.path, out);
}

int pinItem(const fs::path& path, PinnedItem& out)
{
    // A path with no relative part is the root, which has no parent folder to pin.
    if (!path.is_absolute() || !path.has_relative_path())
        return EINVAL;
    const std::string name = path.filename().native();
    // "." and ".." would name the folder or its parent rather than an entry of it.
    if (name.empty() || name == "." || name == "..")
        return EINVAL;
    if (const int error = pinFolder(path.parent_path(), out.folder))
        return error;
    // On this failure out.folder stays pinned, but name and identity are not set.
    const std::optional<FileIdentity> identity = identityAt(out.folder.fd.get(), name);
    if (!identity)
        return errno;
    out.name = name;
    out.identity = *identity;
    return 0;
}

std::optional<FileIdentity> identityAt(int folderFd, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mode};
}

bool stillNamedBy(const PinnedFolder& pinned, const fs::path& folder)
{
    const std::optional<FileIdentity> now = identityOfPath(folder);
    return now && now->sameFile(pinned.identity);
}

bool isMountBoundary(int folderFd, const std::string& name, const FileIdentity& folder)
{
    struct statx facts {};
    // AT_NO_AUTOMOUNT keeps the check from triggering an automount. A failed statx answers false,
    // so a vanished entry is not called a boundary.
    if (::statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &facts) != 0)
        return false;
    // A bind mount of the same file system keeps the folder's device, so only the mount-root
    // attribute catches it.
    if ((facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    return makedev(facts.stx_dev_major, facts.stx_dev_minor) != folder.device;
}

int openChildFolder(int folderFd, const std::string& name)
{
    const std::optional<FileIdentity> folder = identityOf(folderFd);
    if (!folder)
        return -1;
    // RESOLVE_BENEATH keeps the lookup inside folderFd, and RESOLVE_NO_XDEV fails with EXDEV on
    // crossing a mount. The plain openat fallback has neither rule, which is why the device check
    // follows the open.
    int fd = openat2Retrying(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                             RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = openatRetrying(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    UniqueFd child(fd);
    // Also where openat2 is missing, and for a file system (a btrfs
    // subvolume) that is no mount but another device all the same.
    struct statx facts {};
    // AT_EMPTY_PATH with "" examines the opened descriptor itself, so the check applies to exactly
    // what will be listed.
    if (::statx(child.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &facts) != 0)
        return -1;
    const bool mountRoot =
        (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (mountRoot || makedev(facts.stx_dev_major, facts.stx_dev_minor) != folder->device) {
        errno = EXDEV;
        return -1;
    }
    return child.release();
}

} // namespace dravelyn
