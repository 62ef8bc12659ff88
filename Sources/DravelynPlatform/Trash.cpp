#include "DravelynPlatform/Trash.h"

#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/TrashFolders.h"
#include "DravelynPlatform/TreeRemoval.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace dravelyn::Trash {

namespace {

constexpr int maxNameAttempts = 10000;
constexpr std::size_t maxInfoBytes = 65536;

Outcome failure(int error)
{
    Outcome outcome;
    outcome.error = error;
    return outcome;
}

// One Trash folder: "files/" and "info/" below `root`; relative "Path="
// values in its .trashinfo files start from `top`. `files` and `info` are
// held once the Trash was opened.
struct TrashDir {
    fs::path root;
    fs::path top;
    PinnedFolder files;
    PinnedFolder info;
};

// A folder descriptor as a pinned folder named `path`.
int pinnedFrom(UniqueFd fd, const fs::path& path, PinnedFolder& out)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    out.fd = std::move(fd);
    out.path = path;
    out.identity = FileIdentity{st.st_dev, st.st_ino, st.st_mode};
    return 0;
}

// The user's Trash `which` on the volume whose top folder is held, opened
// (and with `create` made) step by step from there.
int openVolumeTrash(const PinnedFolder& top, TrashFolders::VolumeTrash which, bool create, TrashDir& out)
{
    const uid_t uid = ::geteuid();
    TrashFolders::OpenedTrash opened;
    if (const int error = TrashFolders::openOnVolume(top.fd.get(), which, uid, create, opened))
        return error;
    const std::string uidText = std::to_string(uid);
    out.top = top.path;
    out.root = which == TrashFolders::VolumeTrash::shared ? top.path / ".Trash" / uidText
                                                          : top.path / (".Trash-" + uidText);
    if (const int error = pinnedFrom(std::move(opened.files), out.root / "files", out.files))
        return error;
    if (opened.info.valid())
        return pinnedFrom(std::move(opened.info), out.root / "info", out.info);
    return 0;
}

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

// A volume's Trash: "$top/.Trash/$uid" when ".Trash" passes its checks,
// else "$top/.Trash-$uid". Returns 0 or an errno value.
int volumeTrash(const fs::path& top, dev_t device, TrashDir& out)
{
    PinnedFolder topFolder;
    if (const int error = pinFolder(top, topFolder))
        return error;
    if (topFolder.identity.device != device)
        return EXDEV;
    if (openVolumeTrash(topFolder, TrashFolders::VolumeTrash::shared, true, out) == 0)
        return 0;
    out.files = PinnedFolder();
    out.info = PinnedFolder();
    return openVolumeTrash(topFolder, TrashFolders::VolumeTrash::own, true, out);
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

// A Trash's "files" and "info" folders, held open; neither may be a link.
int pinTrashFolders(const fs::path& root, PinnedFolder& files, PinnedFolder& info)
{
    PinnedFolder rootFolder;
    if (const int error = pinFolder(root, rootFolder))
        return error;
    for (auto [name, out] : {std::pair<const char*, PinnedFolder*>{"files", &files}, {"info", &info}}) {
        UniqueFd fd(::openat(rootFolder.fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return errno;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return errno;
        out->fd = std::move(fd);
        out->path = rootFolder.path / name;
        out->identity = FileIdentity{st.st_dev, st.st_ino, st.st_mode};
    }
    return 0;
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
        out.root = homeTrash;
        out.top = homeTrash.parent_path();
        return pinTrashFolders(homeTrash, out.files, out.info);
    }
    return volumeTrash(mountTop(parent, device), device, out);
}

// How many bytes of `text` can be kept without ending inside a UTF-8
// sequence, at most `limit`.
std::size_t characterBoundary(const std::string& text, std::size_t limit)
{
    if (limit >= text.size())
        return text.size();
    std::size_t keep = limit;
    for (int step = 0; step < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++step)
        --keep;
    return keep;
}

// "name", then "name 2.ext", "name 3.ext", …; a name too long to carry
// ".trashinfo" keeps only as much of its stem as fits.
std::string candidateName(const fs::path& name, int attempt)
{
    std::string stem = name.stem().native();
    std::string extension = name.extension().native();
    if (extension.size() > 32 || stem.empty()) {
        stem = name.native();
        extension.clear();
    }
    const std::string suffix = attempt == 1 ? std::string() : " " + std::to_string(attempt);
    if (stem.size() + suffix.size() + extension.size() > maxEntryNameBytes) {
        const std::size_t room = maxEntryNameBytes - suffix.size() - extension.size();
        stem.resize(characterBoundary(stem, room));
    }
    return stem + suffix + extension;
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

// Where a move lands, as renameNoReplace needs to know it.
enum class Destination {
    // A name of a Trash's "files": its .trashinfo, created exclusively just
    // before, holds the name (as the Trash specification has it), so nothing
    // that keeps to the Trash's rules puts anything there meanwhile.
    reservedByInfo,
    // Any other place (putting back): the name is held by nothing.
    open,
};

// Moves without replacing anything. Where the file system refuses to be
// told not to replace (RENAME_NOREPLACE gives EINVAL on sshfs and on many
// NFS and SMB servers), a destination reserved by its .trashinfo must be
// missing right before a plain rename; any other destination is first held
// by an empty file (an empty folder, for a folder) created exclusively,
// which the rename then replaces: it replaces nothing but that.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to, Destination destination)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat st {};
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (destination == Destination::reservedByInfo) {
        if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        if (::mkdirat(toDir, to, 0700) != 0)
            return errno;
    } else {
        const int held = ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (held < 0)
            return errno;
        ::close(held);
    }
    if (::renameat(fromDir, from, toDir, to) == 0)
        return 0;
    const int error = errno;
    // The hold goes again, unless something else took its place.
    struct stat held {};
    if (::fstatat(toDir, to, &held, AT_SYMLINK_NOFOLLOW) == 0) {
        if (folder && S_ISDIR(held.st_mode))
            ::unlinkat(toDir, to, AT_REMOVEDIR); // fails unless still empty
        else if (!folder && S_ISREG(held.st_mode) && held.st_size == 0)
            ::unlinkat(toDir, to, 0);
    }
    return error;
}

// Whether the file system holding the folder keeps an item's inode number
// across a rename. A FUSE file system (sshfs and the like) numbers the items
// it shows itself and may give a moved item a new number; local file
// systems, NFS and SMB keep theirs.
bool keepsInodesAcrossRename(int folderFd)
{
    struct statfs fs {};
    constexpr long fuseMagic = 0x65735546;
    return ::fstatfs(folderFd, &fs) != 0 || long(fs.f_type) != fuseMagic;
}

// The facts of `name` in an open folder, no final link followed.
std::optional<struct stat> factsAt(int folderFd, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

// Whether `after`, found at an item's new name, is the item whose facts were
// `before`: the same file (device and inode) where the file system keeps
// inode numbers across a rename; else the same device, kind, owner, size
// and modification time, which every file system keeps across a rename. An
// item swapped in meanwhile with all of those the same could only have been
// made so on purpose by someone who may write the folder, and could remove
// the user's item anyway: moving theirs loses nothing of the user's.
bool sameAcrossRename(const struct stat& before, const struct stat& after, bool keepsInodes)
{
    if (before.st_dev != after.st_dev || (before.st_mode & S_IFMT) != (after.st_mode & S_IFMT))
        return false;
    if (before.st_ino == after.st_ino)
        return true;
    if (keepsInodes)
        return false;
    return before.st_uid == after.st_uid && before.st_gid == after.st_gid && before.st_size == after.st_size
        && before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// The entry name and Trash folder of a location "ROOT/files/NAME".
std::optional<TrashDir> trashOfEntry(const fs::path& trashed)
{
    const fs::path files = trashed.parent_path();
    const std::string name = trashed.filename().native();
    if (name.empty() || name == "." || name == ".." || files.filename() != "files")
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

// The Trash folder holding `trashed`, when it is the home Trash or a volume's
// Trash that a move into it would have used: at the top folder of its volume,
// and accepted by the same checks as a move's, on folders opened step by step
// from that top. Its "files" and "info" are held when they exist (a volume's
// "files" always is).
std::optional<TrashDir> trashHolding(const fs::path& trashed, const fs::path& homeTrash)
{
    std::optional<TrashDir> dir = trashOfEntry(trashed);
    if (!dir)
        return std::nullopt;
    const fs::path home = standardized(homeTrash);
    if (standardized(dir->root) == home) {
        TrashDir held;
        held.root = home;
        held.top = home.parent_path();
        if (pinTrashFolders(home, held.files, held.info) != 0) {
            held.files = PinnedFolder();
            held.info = PinnedFolder();
        }
        return held;
    }

    const std::string uidText = std::to_string(::geteuid());
    const bool shared = dir->root.parent_path().filename() == ".Trash";
    if (dir->root.filename() != (shared ? uidText : ".Trash-" + uidText))
        return std::nullopt;
    struct stat top {};
    if (::stat(dir->top.c_str(), &top) != 0)
        return std::nullopt;
    std::error_code ec;
    const fs::path realTop = fs::canonical(dir->top, ec);
    if (ec || mountTop(dir->top, top.st_dev) != realTop)
        return std::nullopt;
    PinnedFolder topFolder;
    if (pinFolder(realTop, topFolder) != 0 || topFolder.identity.device != top.st_dev)
        return std::nullopt;
    TrashDir held;
    if (openVolumeTrash(topFolder, shared ? TrashFolders::VolumeTrash::shared : TrashFolders::VolumeTrash::own, false,
                        held)
        != 0)
        return std::nullopt;
    // Named as the caller named it; held where it really is.
    held.root = dir->root;
    held.top = dir->top;
    return held;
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

Outcome changedOutcome()
{
    Outcome outcome = failure(ESTALE);
    outcome.changed = true;
    return outcome;
}

Outcome outcomeOf(int error)
{
    return error == ESTALE ? changedOutcome() : failure(error);
}

} // namespace

namespace {

// The value of the first `key=` line in the "[Trash Info]" group of a
// .trashinfo text.
std::optional<std::string_view> infoValue(std::string_view text, std::string_view key)
{
    bool inGroup = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            inGroup = line == "[Trash Info]";
            continue;
        }
        if (inGroup && line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> originalNamedBy(std::string_view text, const fs::path& top)
{
    const std::optional<std::string_view> value = infoValue(text, "Path");
    if (!value)
        return std::nullopt;
    std::optional<std::string> bytes = percentDecode(*value);
    if (!bytes || bytes->empty() || bytes->find('\0') != std::string::npos)
        return std::nullopt;
    const fs::path path(*bytes);
    return standardized(path.is_absolute() ? path : top / path);
}

std::optional<QDateTime> deletionDateNamedBy(std::string_view text)
{
    const std::optional<std::string_view> value = infoValue(text, "DeletionDate");
    if (!value || value->size() > 64)
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(value->data(), qsizetype(value->size())),
                                                 QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

fs::path defaultHomeTrash()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return standardized(fs::path(dataHome)) / "Trash";
    return textToPath(QDir::homePath()) / ".local/share/Trash";
}

Outcome moveToTrash(const PinnedItem& item, const fs::path& rawOriginal, const fs::path& homeTrash)
{
    const fs::path original = standardized(rawOriginal);
    if (original.empty() || !original.is_absolute() || !original.has_relative_path() || !homeTrash.is_absolute())
        return failure(EINVAL);
    const std::optional<FileIdentity> now = identityAt(item.folder.fd.get(), item.name);
    if (!now)
        return failure(errno);
    if (!now->sameFile(item.identity))
        return changedOutcome();
    // A mount point cannot go into any Trash; nothing is made for it.
    if (isMountBoundary(item.folder.fd.get(), item.name, item.folder.identity)) {
        Outcome outcome = failure(EBUSY);
        outcome.mountPoint = true;
        return outcome;
    }

    TrashDir trash;
    if (const int error = chooseTrash(item.folder.path, item.identity.device, standardized(homeTrash), trash))
        return failure(error);
    const fs::path real = item.realPath();
    if (sameOrInside(standardized(trash.root), real) || sameOrInside(standardized(trash.root), original))
        return failure(EINVAL); // the item holds the Trash itself

    const PinnedFolder& files = trash.files;
    const PinnedFolder& infoFolder = trash.info;

    // A volume's Trash names what lies below its top folder relatively.
    const fs::path top = standardized(trash.top);
    const bool relative = standardized(trash.root) != standardized(homeTrash) && original != top
        && sameOrInside(original, top);
    const std::string info = trashInfoText(relative ? original.lexically_relative(top) : original);
    const fs::path name(item.name);
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoName = candidate + ".trashinfo";

        // The .trashinfo reserves the name before anything moves.
        UniqueFd infoFile(::openat(infoFolder.fd.get(), infoName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.valid()) {
            if (errno == EEXIST)
                continue;
            return failure(errno);
        }
        if (identityAt(files.fd.get(), candidate)) {
            // A stray entry without its own .trashinfo keeps its name.
            ::unlinkat(infoFolder.fd.get(), infoName.c_str(), 0);
            continue;
        }
        if (!writeAll(infoFile.get(), info) || ::close(infoFile.release()) != 0) {
            const int error = errno;
            ::unlinkat(infoFolder.fd.get(), infoName.c_str(), 0);
            return failure(error);
        }

        // The item's facts right before it moves, to know it again after.
        const std::optional<struct stat> before = factsAt(item.folder.fd.get(), item.name);
        if (!before || !FileIdentity{before->st_dev, before->st_ino, before->st_mode}.sameFile(item.identity)) {
            ::unlinkat(infoFolder.fd.get(), infoName.c_str(), 0);
            return changedOutcome();
        }
        const int error = renameNoReplace(item.folder.fd.get(), item.name.c_str(), files.fd.get(), candidate.c_str(),
                                          Destination::reservedByInfo);
        if (error == 0) {
            // Whatever was swapped in at the last moment goes straight back.
            const std::optional<struct stat> moved = factsAt(files.fd.get(), candidate);
            if (!moved || !sameAcrossRename(*before, *moved, keepsInodesAcrossRename(files.fd.get()))) {
                if (renameNoReplace(files.fd.get(), candidate.c_str(), item.folder.fd.get(), item.name.c_str(),
                                    Destination::open)
                    == 0)
                    ::unlinkat(infoFolder.fd.get(), infoName.c_str(), 0);
                return changedOutcome();
            }
            Outcome outcome;
            outcome.ok = true;
            outcome.location = trash.root / "files" / candidate;
            return outcome;
        }
        ::unlinkat(infoFolder.fd.get(), infoName.c_str(), 0);
        if (error != EEXIST)
            return failure(error);
    }
    return failure(EEXIST);
}

Outcome moveToTrash(const fs::path& rawItem, const fs::path& homeTrash)
{
    const fs::path item = standardized(rawItem);
    PinnedItem pinned;
    if (const int error = pinItem(item, pinned))
        return outcomeOf(error);
    return moveToTrash(pinned, item, homeTrash);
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
    const std::optional<std::string> text = readSmallFile(info, maxInfoBytes, FinalLink::refuse);
    const std::optional<fs::path> named = text ? originalNamedBy(*text, trash->top) : std::nullopt;
    return named && *named == standardized(original);
}

bool isTrashEntryLocation(const fs::path& trashed, const fs::path& homeTrash)
{
    return trashHolding(standardized(trashed), homeTrash).has_value();
}

Outcome preparePutBack(const fs::path& rawTrashed, const fs::path& rawOriginal, const fs::path& homeTrash,
                       PutBackPlan& plan)
{
    const fs::path trashed = standardized(rawTrashed);
    const fs::path original = standardized(rawOriginal);
    if (!original.is_absolute() || !original.has_relative_path() || original.filename().empty())
        return failure(EINVAL);
    std::optional<TrashDir> trash = trashHolding(trashed, homeTrash);
    if (!trash) {
        Outcome outcome = failure(EINVAL);
        outcome.notInTrash = true;
        return outcome;
    }
    Outcome gone;
    gone.gone = true;

    if (!trash->files.fd.valid())
        return gone;
    PinnedFolder files = std::move(trash->files);
    plan.info = std::move(trash->info);
    const std::string name = trashed.filename().native();
    const std::optional<FileIdentity> entry = identityAt(files.fd.get(), name);
    if (!entry)
        return gone;
    const std::optional<std::string> text =
        plan.info.fd.valid() ? readSmallFileAt(plan.info.fd.get(), name + ".trashinfo", maxInfoBytes, FinalLink::refuse)
                             : std::nullopt;
    const std::optional<fs::path> named = text ? originalNamedBy(*text, trash->top) : std::nullopt;
    if (!named || *named != original)
        return gone;

    if (const int error = pinFolderCreating(original.parent_path(), plan.target))
        return outcomeOf(error);
    plan.entry.folder = std::move(files);
    plan.entry.name = name;
    plan.entry.identity = *entry;
    plan.targetName = original.filename().native();
    plan.original = original;
    Outcome outcome;
    outcome.ok = true;
    return outcome;
}

Outcome putBack(const PutBackPlan& plan)
{
    const std::optional<struct stat> entry = factsAt(plan.entry.folder.fd.get(), plan.entry.name);
    if (!entry || !FileIdentity{entry->st_dev, entry->st_ino, entry->st_mode}.sameFile(plan.entry.identity)) {
        Outcome gone;
        gone.gone = true;
        return gone;
    }
    if (const int error = renameNoReplace(plan.entry.folder.fd.get(), plan.entry.name.c_str(), plan.target.fd.get(),
                                          plan.targetName.c_str(), Destination::open))
        return failure(error);
    const std::optional<struct stat> back = factsAt(plan.target.fd.get(), plan.targetName);
    if (!back || !sameAcrossRename(*entry, *back, keepsInodesAcrossRename(plan.target.fd.get()))) {
        renameNoReplace(plan.target.fd.get(), plan.targetName.c_str(), plan.entry.folder.fd.get(),
                        plan.entry.name.c_str(), Destination::reservedByInfo);
        return changedOutcome();
    }
    ::unlinkat(plan.info.fd.get(), (plan.entry.name + ".trashinfo").c_str(), 0);
    Outcome outcome;
    outcome.ok = true;
    outcome.location = plan.original;
    return outcome;
}

Outcome putBack(const fs::path& trashed, const fs::path& original, const fs::path& homeTrash)
{
    PutBackPlan plan;
    const Outcome prepared = preparePutBack(trashed, original, homeTrash, plan);
    if (!prepared.ok)
        return prepared;
    return putBack(plan);
}

Outcome deleteForGood(const PinnedItem& item)
{
    const std::optional<FileIdentity> now = identityAt(item.folder.fd.get(), item.name);
    if (!now)
        return failure(errno);
    if (!now->sameFile(item.identity))
        return changedOutcome();
    if (isMountBoundary(item.folder.fd.get(), item.name, item.folder.identity)) {
        Outcome outcome = failure(EBUSY);
        outcome.mountPoint = true;
        return outcome;
    }
    const Removal removal = removeTree(item.folder.fd.get(), item.name, item.identity);
    if (removal.error) {
        Outcome outcome = outcomeOf(removal.error);
        outcome.mountPoint = removal.mountInside;
        return outcome;
    }

    // Only a real .trashinfo goes with it, never a file that merely sits
    // where one would.
    const fs::path real = item.realPath();
    if (const std::optional<TrashDir> trash = trashOfEntry(real); trash && looksLikeTrashFolder(trash->root)) {
        UniqueFd root(::openat(item.folder.fd.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd info(root.valid()
                          ? ::openat(root.get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : -1);
        const std::string infoName = item.name + ".trashinfo";
        const std::optional<std::string> text =
            info.valid() ? readSmallFileAt(info.get(), infoName, maxInfoBytes, FinalLink::refuse) : std::nullopt;
        if (text && originalNamedBy(*text, trash->top))
            ::unlinkat(info.get(), infoName.c_str(), 0);
    }
    Outcome outcome;
    outcome.ok = true;
    outcome.location = standardized(real);
    return outcome;
}

Outcome deleteForGood(const fs::path& rawPath)
{
    const fs::path path = standardized(rawPath);
    PinnedItem pinned;
    if (const int error = pinItem(path, pinned))
        return outcomeOf(error);
    Outcome outcome = deleteForGood(pinned);
    if (outcome.ok)
        outcome.location = path;
    return outcome;
}

int holdTrash(const TrashFolders::Folder& folder, HeldTrash& out)
{
    if (const int error = pinFolder(standardized(folder.url), out.files))
        return error;
    if (out.files.identity.device != folder.device || out.files.identity.inode != folder.inode)
        return ESTALE;
    // The real parent of the folder held, whatever its names are now.
    const UniqueFd root(::openat(out.files.fd.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return errno;
    UniqueFd info(::openat(root.get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!info.valid())
        return errno == ENOENT ? 0 : errno;
    struct stat st {};
    if (::fstat(info.get(), &st) == 0 && st.st_dev == folder.device)
        out.info = std::move(info);
    return 0;
}

Outcome deleteEntry(const HeldTrash& trash, const std::string& name, const std::optional<FileIdentity>& expected)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failure(EINVAL);
    const std::optional<FileIdentity> now = identityAt(trash.files.fd.get(), name);
    if (!now) {
        if (errno != ENOENT)
            return failure(errno);
        Outcome gone;
        gone.gone = true;
        return gone;
    }
    if (expected && !now->sameFile(*expected))
        return changedOutcome();
    // Anything but a folder goes at once, as just examined; a folder is
    // taken apart through descriptors.
    Removal removal;
    if (!now->isDirectory()) {
        if (::unlinkat(trash.files.fd.get(), name.c_str(), 0) != 0)
            removal.error = errno;
    } else {
        removal = removeTree(trash.files.fd.get(), name, *now);
    }
    if (removal.error) {
        Outcome outcome = outcomeOf(removal.error);
        outcome.mountPoint = removal.mountInside;
        return outcome;
    }
    if (trash.info.valid()) {
        std::string infoName;
        infoName.reserve(name.size() + 10);
        infoName.append(name).append(".trashinfo");
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
    }
    Outcome outcome;
    outcome.ok = true;
    return outcome;
}

std::optional<TrashFolders::Folder> trashFolderOf(const fs::path& trashed, const fs::path& homeTrash)
{
    const std::optional<TrashDir> trash = trashHolding(standardized(trashed), homeTrash);
    if (!trash || !trash->files.fd.valid())
        return std::nullopt;
    return TrashFolders::Folder{trash->root / "files", trash->files.identity.device, trash->files.identity.inode};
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
