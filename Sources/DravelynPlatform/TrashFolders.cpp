#include "DravelynPlatform/TrashFolders.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// A volume Trash folder of this user: a real folder owned by `uid` on the
// volume's own device (not another file system mounted there).
std::optional<struct stat> ownedFolder(const fs::path& path, uid_t uid, dev_t device)
{
    const std::optional<struct stat> st = realFolder(path);
    if (!st || st->st_uid != uid || st->st_dev != device)
        return std::nullopt;
    return st;
}

// "<trash>/files" of a volume Trash that passed its checks.
std::optional<Folder> volumeFiles(const fs::path& trash, uid_t uid, dev_t device)
{
    const fs::path files = trash / "files";
    const std::optional<struct stat> st = ownedFolder(files, uid, device);
    if (!st)
        return std::nullopt;
    return folderOf(files, *st);
}

bool isRefusal(int error)
{
    return error == EACCES || error == EPERM;
}

} // namespace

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
    const std::optional<struct stat> topFacts = realFolder(top);
    if (top.empty() || !topFacts)
        return found;
    const dev_t device = topFacts->st_dev;
    const std::string uidText = std::to_string(uid);

    // The shared folder must be sticky, so that no user can remove or
    // replace another user's folder inside it.
    const fs::path shared = top / ".Trash";
    if (const std::optional<struct stat> st = realFolder(shared);
        st && (st->st_mode & S_ISVTX) && st->st_dev == device) {
        const fs::path own = shared / uidText;
        if (ownedFolder(own, uid, device)) {
            if (std::optional<Folder> files = volumeFiles(own, uid, device))
                found.push_back(*files);
        }
    }

    const fs::path own = top / (".Trash-" + uidText);
    if (ownedFolder(own, uid, device)) {
        if (std::optional<Folder> files = volumeFiles(own, uid, device))
            found.push_back(*files);
    }
    return found;
}

bool isStillTheFolder(const Folder& folder)
{
    const std::optional<struct stat> st = realFolder(folder.url);
    return st && st->st_dev == folder.device && st->st_ino == folder.inode;
}

Listing list(const Folder& folder)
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
    UniqueFd handle(fd);
    struct stat st {};
    if (::fstat(handle.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != folder.device
        || st.st_ino != folder.inode)
        return listing;

    DIR* dir = ::fdopendir(handle.get());
    if (!dir)
        return listing;
    handle.release();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0 && isRefusal(errno)) {
                ::closedir(dir);
                listing.entries.clear();
                listing.status = ListStatus::refused;
                return listing;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat facts {};
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(facts.st_mode);
        }
        listing.entries.push_back(Entry{folder.url / entry->d_name, isFolder});
    }
    ::closedir(dir);
    listing.status = ListStatus::listed;
    return listing;
}

} // namespace dravelyn::TrashFolders
