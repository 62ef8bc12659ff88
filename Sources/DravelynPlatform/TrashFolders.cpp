#include "DravelynPlatform/TrashFolders.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/TaskGroup.h"
#include "DravelynPlatform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn::TrashFolders {

namespace {

// The facts of a real folder at the path itself (a link is not one).
std::optional<struct stat> realFolder(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return st;
}

Folder folderOf(const fs::path& url, const struct stat& st)
{
    return Folder{url, st.st_dev, st.st_ino};
}

bool isRefusal(int error)
{
    return error == EACCES || error == EPERM;
}

// Opens the folder `name` inside `dirFd`, never through a link; with
// `create` it is made first (mode 0700, whatever the umask) when missing.
int openStep(int dirFd, const char* name, bool create, UniqueFd& out, struct stat& st)
{
    if (create && ::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST)
        return errno;
    int fd;
    do {
        fd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? EACCES : errno;
    out.reset(fd);
    if (::fstat(out.get(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : EACCES;
}

// A folder of the user's own Trash: theirs, on the volume's device, and
// writable by no one else.
bool ownedByUser(const struct stat& st, uid_t uid, dev_t device)
{
    return st.st_uid == uid && st.st_dev == device && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

int openOnVolume(int topFd, VolumeTrash which, uid_t uid, bool create, OpenedTrash& out)
{
    struct stat top {};
    if (::fstat(topFd, &top) != 0)
        return errno;
    const std::string uidText = std::to_string(uid);
    UniqueFd root;
    struct stat st {};
    if (which == VolumeTrash::shared) {
        // Made by an administrator (or the user) and sticky, so that no one
        // else may rename or replace the user's folder inside it.
        UniqueFd shared;
        if (const int error = openStep(topFd, ".Trash", false, shared, st))
            return error;
        if (!(st.st_mode & S_ISVTX) || (st.st_uid != 0 && st.st_uid != uid) || st.st_dev != top.st_dev)
            return EACCES;
        if (const int error = openStep(shared.get(), uidText.c_str(), create, root, st))
            return error;
    } else {
        const std::string name = ".Trash-" + uidText;
        if (const int error = openStep(topFd, name.c_str(), create, root, st))
            return error;
    }
    if (!ownedByUser(st, uid, top.st_dev))
        return EACCES;

    UniqueFd files;
    if (const int error = openStep(root.get(), "files", create, files, st))
        return error;
    if (!ownedByUser(st, uid, top.st_dev))
        return EACCES;
    const ino_t filesInode = st.st_ino;
    UniqueFd info;
    if (const int error = openStep(root.get(), "info", create, info, st); error && (create || error != ENOENT))
        return error;
    if (info.valid() && !ownedByUser(st, uid, top.st_dev))
        return EACCES;
    out.root = std::move(root);
    out.files = std::move(files);
    out.info = std::move(info);
    out.device = top.st_dev;
    out.filesInode = filesInode;
    return 0;
}

std::optional<Folder> home(const fs::path& homeTrash)
{
    const fs::path trash = standardized(homeTrash);
    if (trash.empty() || !realFolder(trash))
        return std::nullopt;
    const fs::path files = trash / "files";
    const std::optional<struct stat> st = realFolder(files);
    if (!st)
        return std::nullopt;
    return folderOf(files, *st);
}

std::vector<Folder> onVolume(const fs::path& rawTop, uid_t uid)
{
    std::vector<Folder> found;
    const fs::path top = standardized(rawTop);
    if (top.empty() || !top.is_absolute())
        return found;
    const UniqueFd topFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!topFd.valid())
        return found;
    const std::string uidText = std::to_string(uid);
    for (const VolumeTrash which : {VolumeTrash::shared, VolumeTrash::own}) {
        OpenedTrash trash;
        if (openOnVolume(topFd.get(), which, uid, false, trash) != 0)
            continue;
        const fs::path root = which == VolumeTrash::shared ? top / ".Trash" / uidText : top / (".Trash-" + uidText);
        found.push_back(Folder{root / "files", trash.device, trash.filesInode});
    }
    return found;
}

bool isStillTheFolder(const Folder& folder)
{
    const std::optional<struct stat> st = realFolder(folder.url);
    return st && st->st_dev == folder.device && st->st_ino == folder.inode;
}

namespace {

qint64 allocatedBytes(const struct stat& st)
{
    return std::max<qint64>(saturatingMultiply(qint64(st.st_blocks), 512), 0);
}

// Adds to a total that other threads add to as well.
void addBytes(qint64& total, qint64 bytes)
{
    std::atomic_ref<qint64> shared(total);
    qint64 seen = shared.load(std::memory_order_relaxed);
    while (!shared.compare_exchange_weak(seen, saturatingAdd(seen, bytes), std::memory_order_relaxed)) {
    }
}

bool asked(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

// The folder `name` of the open folder `parent`, measured into `total`: the
// allocated bytes of every regular file below it, links not followed. Each
// folder is a task of `group`, opened relative to the folder that listed it,
// which is held only until its subfolders are open.
struct TreeCount {
    TaskGroup& group;
    const std::function<bool()>& isCancelled;

    void measure(std::shared_ptr<const UniqueFd> parent, const std::string& name, qint64& total) const
    {
        if (asked(isCancelled))
            return;
        int fd;
        do {
            fd = ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        parent.reset();
        if (fd < 0)
            return; // gone, refused or not a folder: nothing to count
        const auto folder = std::make_shared<const UniqueFd>(fd);
        qint64 sum = 0;
        alignas(8) char buffer[16384];
        for (;;) {
            const ssize_t read = ::getdents64(fd, buffer, sizeof buffer);
            if (read <= 0)
                break;
            for (ssize_t at = 0; at < read;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* child = entry->d_name;
                if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0')))
                    continue;
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    if (S_ISREG(st.st_mode))
                        sum = saturatingAdd(sum, allocatedBytes(st));
                    isFolder = S_ISDIR(st.st_mode);
                }
                if (isFolder)
                    group.spawn([this, folder, next = std::string(child), &total] { measure(folder, next, total); });
            }
            if (asked(isCancelled))
                break;
        }
        addBytes(total, sum);
    }
};

} // namespace

Listing list(const Folder& folder, const std::function<bool()>& isCancelled)
{
    Listing listing;
    int fd = -1;
    do {
        fd = ::open(folder.url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        listing.status = isRefusal(errno) ? ListStatus::refused : ListStatus::unreadable;
        return listing;
    }
    const auto handle = std::make_shared<const UniqueFd>(fd);
    struct stat st {};
    if (::fstat(handle->get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != folder.device
        || st.st_ino != folder.inode)
        return listing;

    // The names as bytes, one after another; the entries are examined after
    // the folder was read, relative to it.
    std::string names;
    std::vector<std::size_t> starts;
    {
        const int listed = ::openat(handle->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!dir) {
            if (listed >= 0)
                ::close(listed);
            return listing;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                const int error = errno;
                ::closedir(dir);
                if (error != 0 && isRefusal(error)) {
                    listing.status = ListStatus::refused;
                    return listing;
                }
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            starts.push_back(names.size());
            names.append(name);
            names.push_back('\0');
        }
    }

    // Each entry is examined relative to the open folder and a folder
    // measured below it, its path made on the same thread; the kernel
    // answers fstatat on one folder from several threads at once, and the
    // paths' memory is touched side by side as well.
    std::string prefix = folder.url.native();
    if (prefix.empty() || prefix.back() != '/')
        prefix.push_back('/');
    listing.entries.resize(starts.size());
    {
        TaskGroup group;
        const TreeCount count{group, isCancelled};
        spawnChunks(group, starts.size(), 2048, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to && !asked(isCancelled); ++i) {
                const char* name = names.data() + starts[i];
                struct stat entry {};
                if (::fstatat(handle->get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone since it was listed: left out below
                Entry& listed = listing.entries[i];
                std::string url;
                url.reserve(prefix.size() + std::strlen(name));
                url.append(prefix).append(name);
                listed.url = fs::path(std::move(url));
                listed.isFolder = S_ISDIR(entry.st_mode);
                if (listed.isFolder)
                    group.spawn([&count, &handle, name, &listed] { count.measure(handle, name, listed.size); });
                else
                    listed.size = allocatedBytes(entry);
            }
        });
        group.wait();
    }
    std::erase_if(listing.entries, [](const Entry& entry) { return entry.url.empty(); });
    listing.status = asked(isCancelled) ? ListStatus::unreadable : ListStatus::listed;
    return listing;
}

} // namespace dravelyn::TrashFolders
