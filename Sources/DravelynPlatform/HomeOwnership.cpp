#include "DravelynPlatform/HomeOwnership.h"

#include "DravelynPlatform/DescriptorLimit.h"
#include "DravelynPlatform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace dravelyn::HomeOwnership {

namespace {

// Where an entry lives: its mount when the kernel tells it, else its device
// (which also tells the usual mounted disk apart, though not a bind mount).
struct Place {
    bool byMount = false;
    std::uint64_t value = 0;
    bool operator==(const Place&) const = default;
};

// Which file an entry is.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct Facts {
    mode_t type = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint32_t links = 0;
    Place place;
    Identity identity;
};

bool readFacts(int fd, Facts& facts)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_UID | STATX_GID | STATX_NLINK | STATX_INO | STATX_MNT_ID, &sx) != 0)
        return false;
    facts.type = sx.stx_mode & S_IFMT;
    facts.uid = sx.stx_uid;
    facts.gid = sx.stx_gid;
    facts.links = sx.stx_nlink;
    facts.identity = {(std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor, sx.stx_ino};
    if (sx.stx_mask & STATX_MNT_ID)
        facts.place = {true, sx.stx_mnt_id};
    else
        facts.place = {false, (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor};
    return true;
}

// Cleared the first time the kernel answers that openat2 does not exist.
bool haveOpenat2 = true;

// `name` below the open folder `at`, opened with `flags` and resolved under
// `resolve`; where the kernel lacks openat2, a plain openat, whose checks the
// caller makes after it.
int openResolved(int at, const char* name, int flags, std::uint64_t resolve)
{
    if (haveOpenat2) {
        struct open_how how {};
        how.flags = std::uint64_t(flags);
        how.resolve = resolve;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, at, name, &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return int(fd);
        // A sandbox that filters the call answers EPERM.
        haveOpenat2 = false;
    }
    int fd;
    do {
        fd = ::openat(at, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An entry of an open folder, opened as itself (O_PATH, a link not
// followed). Where the name is a mount point, fails with EXDEV before
// anything reaches the file system mounted there: a FUSE daemon that does
// not answer cannot hold the walk. Where the kernel lacks openat2, a plain
// openat, and the mount check after it.
int openEntry(int at, const char* name)
{
    return openResolved(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC,
                        RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH);
}

// The folder at `relative` below the open folder `homeFd`, opened as
// itself; with openat2, a link on the way is followed only while it stays
// below the folder and on its mount. -1 when there is none.
int openStore(int homeFd, const std::string& relative)
{
    return openResolved(homeFd, relative.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC,
                        RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH);
}

struct Walk {
    uid_t uid;
    gid_t gid;
    Place home;
    const Containers& containers;
    // The container stores that exist, by identity.
    std::vector<Identity> stores;
    Report report;

    bool isStore(const Facts& facts) const
    {
        return S_ISDIR(facts.type) && std::find(stores.begin(), stores.end(), facts.identity) != stores.end();
    }
    bool isContainers(const Facts& facts) const
    {
        return containers.subordinateIds.holdsUid(facts.uid) || containers.subordinateIds.holdsGid(facts.gid);
    }

    void fail(const std::string& shown, const char* reason)
    {
        if (report.errors.size() < Report::maxErrors)
            report.errors.push_back(shown + ": " + reason);
        else
            ++report.moreErrors;
    }
    void fail(const std::string& shown, int error) { fail(shown, std::strerror(error)); }

    // `folder` is an open folder on the home's mount; takes it over.
    void walk(UniqueFd folder, const std::string& shown, int depth)
    {
        DIR* listing = ::fdopendir(folder.get());
        if (!listing) {
            fail(shown, errno);
            return;
        }
        folder.release();
        const int at = ::dirfd(listing);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0)
                    fail(shown, errno);
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            visit(at, name, shown + "/" + name, depth);
        }
        ::closedir(listing);
    }

    void visit(int at, const char* name, const std::string& shown, int depth)
    {
        UniqueFd entry(openEntry(at, name));
        if (!entry.valid()) {
            if (errno == EXDEV) // a mount point: its file system is never asked
                ++report.leftAlone;
            else if (errno != ENOENT) // gone since it was listed
                fail(shown, errno);
            return;
        }
        Facts facts;
        if (!readFacts(entry.get(), facts)) {
            fail(shown, errno);
            return;
        }
        if (!(facts.place == home) || S_ISCHR(facts.type) || S_ISBLK(facts.type) || isStore(facts)) {
            ++report.leftAlone;
            return;
        }
        if (facts.uid != uid) {
            // Any other name may be elsewhere: a pipe, socket or link of the
            // system's, hard-linked here. A container's own user or group
            // owns its files on purpose.
            if ((!S_ISDIR(facts.type) && facts.links > 1) || isContainers(facts))
                ++report.leftAlone;
            else if (::fchownat(entry.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0)
                ++report.changed;
            else
                fail(shown, errno);
        }
        if (!S_ISDIR(facts.type))
            return;
        if (depth >= maxDepth) {
            ++report.leftAlone;
            fail(shown, "too deep, not entered");
            return;
        }
        // "." of the descriptor judged above: the very folder, whatever its
        // name has become since.
        UniqueFd inside(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!inside.valid()) {
            fail(shown, errno);
            return;
        }
        walk(std::move(inside), shown, depth + 1);
    }
};

bool parseId(const std::string& word, unsigned long& value)
{
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(word.c_str(), nullptr, 10);
    return value < 0xFFFFFFFFul;
}

int refuse(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    return 2;
}

} // namespace

std::vector<std::string> containerStores(const std::string& home, const std::string& dataHome)
{
    std::vector<std::string> dataFolders{".local/share"};
    std::string data = dataHome;
    while (data.size() > 1 && data.back() == '/')
        data.pop_back();
    if (!data.empty() && data.front() == '/') {
        const std::filesystem::path relative = std::filesystem::path(data).lexically_normal().lexically_relative(
            std::filesystem::path(home).lexically_normal());
        // Only a folder inside the home is walked at all.
        if (!relative.empty() && *relative.begin() != ".." && relative != "."
            && relative.native() != dataFolders.front())
            dataFolders.push_back(relative.native());
    }
    std::vector<std::string> stores;
    for (const std::string& folder : dataFolders)
        for (const char* store : {"containers", "docker"})
            stores.push_back(folder + "/" + store);
    return stores;
}

Report giveBack(int homeFd, uid_t uid, gid_t gid, const std::string& shownAs, const Containers& containers)
{
    Walk walk{uid, gid, {}, containers, {}, {}};
    Facts home;
    if (!readFacts(homeFd, home)) {
        walk.fail(shownAs, errno);
        return walk.report;
    }
    walk.home = home.place;
    for (const std::string& store : containers.stores) {
        const UniqueFd opened(openStore(homeFd, store));
        Facts facts;
        if (opened.valid() && readFacts(opened.get(), facts))
            walk.stores.push_back(facts.identity);
    }
    UniqueFd own(::openat(homeFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) {
        walk.fail(shownAs, errno);
        return walk.report;
    }
    walk.walk(std::move(own), shownAs, 0);
    return walk.report;
}

int runCommand(const std::vector<std::string>& words, const SubordinateIds::Files& subIdFiles)
{
    unsigned long uid = 0;
    unsigned long gid = 0;
    if (words.size() < 2 || words.size() > 3 || !parseId(words[0], uid) || !parseId(words[1], gid))
        return refuse("usage: --give-back-home UID GID [DATA_HOME]");
    if (uid == 0)
        return refuse("The administrator's own folder is not changed.");
    // Started through pkexec: only the ids of the user who asked.
    if (const char* invoker = std::getenv("PKEXEC_UID"); invoker && std::to_string(uid) != invoker)
        return refuse("The user id is not that of the user who asked.");

    const passwd* account = ::getpwuid(uid_t(uid));
    if (!account || !account->pw_dir || account->pw_dir[0] != '/')
        return refuse("No home folder is known for this user.");
    if (account->pw_gid != gid_t(gid))
        return refuse("The group id is not the user's own group.");
    const std::string homePath = account->pw_dir;
    const std::string userName = account->pw_name ? account->pw_name : "";

    UniqueFd home(::open(homePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!home.valid() || ::fstat(home.get(), &st) != 0)
        return refuse((homePath + ": " + std::strerror(errno)).c_str());
    // A folder the user does not own (the system's root, a shared folder) is
    // never handed over.
    if (st.st_uid != uid_t(uid))
        return refuse((homePath + ": not owned by the user").c_str());

    // One descriptor per folder level is held open.
    DescriptorLimit::raiseToHardLimit();

    Containers containers;
    containers.subordinateIds = SubordinateIds::forUser(userName, uid_t(uid), subIdFiles);
    containers.stores = containerStores(homePath, words.size() == 3 ? words[2] : std::string());

    const Report report = giveBack(home.get(), uid_t(uid), gid_t(gid), homePath, containers);
    for (const std::string& error : report.errors)
        std::fprintf(stderr, "%s\n", error.c_str());
    if (report.moreErrors > 0)
        std::fprintf(stderr, "… %llu more\n", static_cast<unsigned long long>(report.moreErrors));
    std::printf("%s changed=%llu left=%llu\n", tallyPrefix, static_cast<unsigned long long>(report.changed),
                static_cast<unsigned long long>(report.leftAlone));
    std::fflush(stdout);
    return report.errors.empty() ? 0 : 1;
}

} // namespace dravelyn::HomeOwnership
