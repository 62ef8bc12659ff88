#include "DravelynPlatform/Trash.h"

#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn::Trash {

namespace {

constexpr int maxNameAttempts = 10000;

Outcome failure(int error)
{
    Outcome outcome;
    outcome.error = qt_error_string(error);
    return outcome;
}

// One Trash folder: "files/" and "info/" below `root`; relative "Path="
// values in its .trashinfo files start from `top`.
struct TrashDir {
    fs::path root;
    fs::path top;
};

// Creates `dir` with mode 0700 when missing; it must then be a real folder,
// not a link. Returns 0 or an errno value.
int ensureRealDirectory(const fs::path& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return 0;
}

// Creates every missing folder of `dir` with mode 0700; the last component
// must be a real folder.
int ensureDirectoryChain(const fs::path& dir)
{
    fs::path partial;
    for (const fs::path& part : dir) {
        partial /= part;
        if (part == "/" || part.empty())
            continue;
        struct stat st {};
        if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return ensureRealDirectory(dir);
}

int ensureFilesAndInfo(const fs::path& root)
{
    if (const int error = ensureRealDirectory(root / "files"))
        return error;
    return ensureRealDirectory(root / "info");
}

// The mount point of the file system holding `folder` (an existing folder):
// the highest ancestor still on the same device.
fs::path mountTop(const fs::path& folder, dev_t device)
{
    std::error_code ec;
    fs::path current = fs::canonical(folder, ec);
    if (ec)
        current = standardized(folder);
    while (current.has_relative_path()) {
        const fs::path parent = current.parent_path();
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        current = parent;
    }
    return current;
}

// A volume's Trash: "$top/.Trash/$uid" when ".Trash" is a real sticky folder
// (not a link), else "$top/.Trash-$uid". Each must be a real folder owned by
// this user. Returns 0 or an errno value.
int volumeTrash(const fs::path& top, dev_t device, TrashDir& out)
{
    const uid_t uid = ::geteuid();
    const std::string uidText = std::to_string(uid);

    const auto usable = [&](const fs::path& root) {
        struct stat st {};
        return ::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && st.st_dev == device
            && ensureFilesAndInfo(root) == 0;
    };

    const fs::path shared = top / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_dev == device) {
        const fs::path root = shared / uidText;
        if (::mkdir(root.c_str(), 0700) == 0 || errno == EEXIST) {
            if (usable(root)) {
                out = {root, top};
                return 0;
            }
        }
    }

    const fs::path own = top / (".Trash-" + uidText);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    if (!usable(own))
        return EACCES;
    out = {own, top};
    return 0;
}

// The device of the nearest existing folder at or above `path`.
std::optional<dev_t> deviceOfNearestExisting(fs::path path)
{
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        if (!path.has_relative_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// The Trash for an item on `device` whose parent folder is `parent`: the home
// Trash when it is (or would be) on that device, else the volume's Trash.
int chooseTrash(const fs::path& parent, dev_t device, const fs::path& homeTrash, TrashDir& out)
{
    const std::optional<dev_t> homeDevice = deviceOfNearestExisting(homeTrash);
    if (homeDevice && *homeDevice == device) {
        if (const int error = ensureDirectoryChain(homeTrash))
            return error;
        if (const int error = ensureFilesAndInfo(homeTrash))
            return error;
        struct stat st {};
        if (::stat(homeTrash.c_str(), &st) != 0)
            return errno;
        if (st.st_dev != device)
            return EXDEV;
        out = {homeTrash, homeTrash.parent_path()};
        return 0;
    }
    return volumeTrash(mountTop(parent, device), device, out);
}

// "name", then "name 2.ext", "name 3.ext", …
std::string candidateName(const fs::path& name, int attempt)
{
    if (attempt == 1)
        return name.native();
    const std::string stem = name.stem().native();
    const std::string extension = name.extension().native();
    return stem + " " + std::to_string(attempt) + extension;
}

// `original` is written as given: absolute, or relative to the Trash's top
// folder for a volume's Trash (so the entry survives another mount point).
std::string trashInfoText(const fs::path& original)
{
    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    return "[Trash Info]\nPath=" + percentEncodePath(original.native()) + "\nDeletionDate=" + date.toStdString()
        + "\n";
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Moves without replacing anything. When the file system does not support
// RENAME_NOREPLACE, anything but a folder is hard-linked to its new name
// (which fails when the name is taken) and then unlinked from the old one;
// only where that is impossible is the destination checked before a rename.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    const int original = errno;
    struct stat st {};
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fromDir, from, toDir, to, 0) == 0) {
            if (::unlinkat(fromDir, from, 0) == 0)
                return 0;
            const int error = errno;
            ::unlinkat(toDir, to, 0);
            return error;
        }
        if (errno == EEXIST)
            return EEXIST;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return errno;
    }
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return original;
    if (::renameat(fromDir, from, toDir, to) == 0)
        return 0;
    return errno;
}

// The entry name and Trash folder of a location "ROOT/files/NAME".
std::optional<TrashDir> trashOfEntry(const fs::path& trashed)
{
    const fs::path files = trashed.parent_path();
    if (trashed.filename().empty() || files.filename() != "files")
        return std::nullopt;
    TrashDir dir;
    dir.root = files.parent_path();
    const fs::path holder = dir.root.parent_path();
    dir.top = holder.filename() == ".Trash" ? holder.parent_path() : holder;
    return dir;
}

bool looksLikeTrashFolder(const fs::path& root)
{
    const std::string name = root.filename().native();
    return name == "Trash" || name.starts_with(".Trash-") || root.parent_path().filename() == ".Trash";
}

// The original path a .trashinfo names, or none.
std::optional<fs::path> readTrashInfo(const fs::path& info, const fs::path& top)
{
    const std::optional<std::string> content = readSmallFile(info, 65536, FinalLink::refuse);
    if (!content)
        return std::nullopt;
    const std::string& text = *content;

    bool inGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with('[')) {
            inGroup = line == "[Trash Info]";
            continue;
        }
        if (!inGroup || !line.starts_with("Path="))
            continue;
        std::optional<std::string> bytes = percentDecode(std::string_view(line).substr(5));
        if (!bytes || bytes->empty() || bytes->find('\0') != std::string::npos)
            return std::nullopt;
        const fs::path path(*bytes);
        return standardized(path.is_absolute() ? path : top / path);
    }
    return std::nullopt;
}

// Removes `name` inside the folder `parentFd`, and everything below it when it
// is a folder, never following a link. Returns 0 or the first errno value.
int removeTree(int parentFd, const char* name)
{
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 ? 0 : errno;

    int firstError = 0;
    UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return errno;
    fd.release();
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int error = removeTree(::dirfd(dir), entry->d_name);
        if (error && !firstError)
            firstError = error;
    }
    ::closedir(dir);
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && !firstError)
        firstError = errno;
    return firstError;
}

bool sameOrInside(const fs::path& path, const fs::path& folder)
{
    if (folder.empty())
        return false;
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

bool hasTrashComponent(const fs::path& path)
{
    for (const fs::path& part : path) {
        const std::string& name = part.native();
        if (name == ".Trash" || name.starts_with(".Trash-"))
            return true;
    }
    return false;
}

// The path with the links of its parent folders resolved (the last
// component itself is kept as it is).
fs::path resolvedParent(const fs::path& path)
{
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec || path.filename().empty())
        return path;
    return parent / path.filename();
}

} // namespace

fs::path defaultHomeTrash()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return standardized(fs::path(dataHome)) / "Trash";
    return textToPath(QDir::homePath()) / ".local/share/Trash";
}

Outcome moveToTrash(const fs::path& rawItem, const fs::path& homeTrash)
{
    const fs::path item = standardized(rawItem);
    if (item.empty() || !item.is_absolute() || !item.has_relative_path() || !homeTrash.is_absolute())
        return failure(EINVAL);
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0)
        return failure(errno);

    TrashDir trash;
    if (const int error = chooseTrash(item.parent_path(), st.st_dev, standardized(homeTrash), trash))
        return failure(error);
    if (sameOrInside(standardized(trash.root), item))
        return failure(EINVAL); // the item holds the Trash itself

    UniqueFd infoDir(::open((trash.root / "info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd filesDir(::open((trash.root / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!infoDir.valid() || !filesDir.valid())
        return failure(errno);

    // A volume's Trash names what lies below its top folder relatively.
    const fs::path top = standardized(trash.top);
    const bool relative = standardized(trash.root) != standardized(homeTrash) && item != top
        && sameOrInside(item, top);
    const std::string info = trashInfoText(relative ? item.lexically_relative(top) : item);
    const fs::path name = item.filename();
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoName = candidate + ".trashinfo";

        // The .trashinfo reserves the name before anything moves.
        UniqueFd infoFile(::openat(infoDir.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0600));
        if (!infoFile.valid()) {
            if (errno == EEXIST)
                continue;
            return failure(errno);
        }
        struct stat existing {};
        if (::fstatat(filesDir.get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            // A stray entry without its own .trashinfo keeps its name.
            ::unlinkat(infoDir.get(), infoName.c_str(), 0);
            continue;
        }
        if (!writeAll(infoFile.get(), info) || ::close(infoFile.release()) != 0) {
            const int error = errno;
            ::unlinkat(infoDir.get(), infoName.c_str(), 0);
            return failure(error);
        }

        const int error = renameNoReplace(AT_FDCWD, item.c_str(), filesDir.get(), candidate.c_str());
        if (error == 0) {
            Outcome outcome;
            outcome.ok = true;
            outcome.location = trash.root / "files" / candidate;
            return outcome;
        }
        ::unlinkat(infoDir.get(), infoName.c_str(), 0);
        if (error != EEXIST)
            return failure(error);
    }
    return failure(EEXIST);
}

bool holds(const fs::path& rawTrashed, const fs::path& original)
{
    const fs::path trashed = standardized(rawTrashed);
    const std::optional<TrashDir> trash = trashOfEntry(trashed);
    if (!trash)
        return false;
    struct stat st {};
    if (::lstat(trashed.c_str(), &st) != 0)
        return false;
    const fs::path info = trash->root / "info" / (trashed.filename().native() + ".trashinfo");
    const std::optional<fs::path> named = readTrashInfo(info, trash->top);
    return named && *named == standardized(original);
}

Outcome putBack(const fs::path& rawTrashed, const fs::path& rawOriginal)
{
    const fs::path trashed = standardized(rawTrashed);
    const fs::path original = standardized(rawOriginal);
    if (!holds(trashed, original)) {
        Outcome outcome;
        outcome.gone = true;
        return outcome;
    }
    if (const int error = renameNoReplace(AT_FDCWD, trashed.c_str(), AT_FDCWD, original.c_str()))
        return failure(error);
    const std::optional<TrashDir> trash = trashOfEntry(trashed);
    ::unlink((trash->root / "info" / (trashed.filename().native() + ".trashinfo")).c_str());
    Outcome outcome;
    outcome.ok = true;
    outcome.location = original;
    return outcome;
}

Outcome deleteForGood(const fs::path& rawPath)
{
    const fs::path path = standardized(rawPath);
    if (path.empty() || !path.is_absolute() || !path.has_relative_path())
        return failure(EINVAL);
    UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        return failure(errno);
    if (const int error = removeTree(parent.get(), path.filename().c_str()))
        return failure(error);

    // Only a real .trashinfo goes with it, never a file that merely sits
    // where one would.
    if (const std::optional<TrashDir> trash = trashOfEntry(path); trash && looksLikeTrashFolder(trash->root)) {
        const fs::path info = trash->root / "info" / (path.filename().native() + ".trashinfo");
        if (readTrashInfo(info, trash->top))
            ::unlink(info.c_str());
    }
    Outcome outcome;
    outcome.ok = true;
    outcome.location = path;
    return outcome;
}

bool isInTrash(const fs::path& path, const fs::path& homeTrash)
{
    const fs::path plain = standardized(path);
    const fs::path resolved = resolvedParent(plain);
    const fs::path trash = standardized(homeTrash);
    std::error_code ec;
    const fs::path trashResolved = fs::weakly_canonical(trash, ec);
    for (const fs::path& candidate : {plain, resolved}) {
        if (hasTrashComponent(candidate) || sameOrInside(candidate, trash)
            || (!ec && sameOrInside(candidate, trashResolved)))
            return true;
    }
    return false;
}

} // namespace dravelyn::Trash
