// Giving a home folder's entries back to its user: what is changed, and what
// an administrator must never change (what a link points at, a file with a
// second name elsewhere, a device, another mount below the home, the files
// of the user's rootless containers). Changing
// an owner needs root, which CI is; elsewhere these cases skip.

#include "TestSupport.h"

#include "DravelynPlatform/HomeOwnership.h"
#include "DravelynPlatform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace dravelyn {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owner& owner)
{
    return out << owner.uid << ":" << owner.gid;
}

Owner ownerOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid};
}

void setOwner(const fs::path& path, Owner owner)
{
    ASSERT_EQ(::lchown(path.c_str(), owner.uid, owner.gid), 0) << path;
}

HomeOwnership::Report giveBack(const fs::path& home, const HomeOwnership::Containers& containers = {})
{
    UniqueFd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return HomeOwnership::giveBack(fd.get(), kUser, kGroup, home.string(), containers);
}

class HomeOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "changing owners needs root";
        fs::create_directories(home);
        setOwner(home, user);
    }

    test::FixtureDir dir;
    fs::path home = dir / "home";
    fs::path outside = dir / "system";
    const Owner root{0, 0};
    const Owner user{kUser, kGroup};
};

TEST_F(HomeOwnershipTest, EntriesNotTheUsersAreGivenBack)
{
    test::writeText(home / "left-by-sudo.txt", "x");
    fs::create_directories(home / ".cache" / "deep" / "deeper");
    test::writeText(home / ".cache" / "deep" / "deeper" / "file", "x");
    test::writeText(home / "mine.txt", "x");
    setOwner(home / "mine.txt", user);
    // The user's own file in another group is theirs: left as it is.
    test::writeText(home / "mine-shared-group.txt", "x");
    setOwner(home / "mine-shared-group.txt", {kUser, 0});
    ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);

    const HomeOwnership::Report report = giveBack(home);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();

    struct Case {
        fs::path path;
        Owner owner;
    };
    for (const Case& c : std::vector<Case>{
             {home / "left-by-sudo.txt", user},
             {home / ".cache", user},
             {home / ".cache" / "deep" / "deeper", user},
             {home / ".cache" / "deep" / "deeper" / "file", user},
             {home / "mine.txt", user},
             {home / "mine-shared-group.txt", {kUser, 0}},
             {home / "pipe", user},
         }) {
        EXPECT_EQ(ownerOf(c.path), c.owner) << c.path;
    }
    EXPECT_EQ(report.changed, 6u);
}

TEST_F(HomeOwnershipTest, NoLinkIsFollowedAtAnyDepth)
{
    test::writeText(outside / "shadow", "secret");
    fs::create_directories(outside / "etc");
    test::writeText(outside / "etc" / "passwd", "x");
    fs::create_directories(home / "a" / "b");
    fs::create_symlink(outside / "shadow", home / "top-link");
    fs::create_symlink(outside / "etc", home / "a" / "b" / "folder-link");
    fs::create_symlink(outside / "shadow", home / "a" / "b" / "file-link");

    const HomeOwnership::Report report = giveBack(home);
    EXPECT_TRUE(report.errors.empty());

    // The links themselves are the user's now; what they point at is not.
    for (const fs::path& link : {home / "top-link", home / "a" / "b" / "folder-link", home / "a" / "b" / "file-link"})
        EXPECT_EQ(ownerOf(link), user) << link;
    for (const fs::path& target : {outside / "shadow", outside / "etc", outside / "etc" / "passwd"})
        EXPECT_EQ(ownerOf(target), root) << target;
}

// Something of the system's, made outside the home: false, with the reason,
// where this system refuses to make it.
using Maker = std::function<bool(const fs::path& at, std::string& why)>;

bool made(int result, std::string& why)
{
    if (result != 0)
        why = std::strerror(errno);
    return result == 0;
}

bool makeSocket(const fs::path& at, std::string& why)
{
    const UniqueFd socket(test::bindSocket(at, false));
    return made(socket.valid() ? 0 : -1, why);
}

// Every entry but a folder with a second name elsewhere is left alone: the
// other name may be the system's (a file, a pipe, a socket, a symbolic link
// hard-linked into the home where the kernel allows it). A device node is
// left alone with one name too.
TEST_F(HomeOwnershipTest, AnythingWithASecondNameOrADeviceIsLeftAlone)
{
    fs::create_directories(outside);
    const struct {
        const char* name;
        Maker make;
    } cases[] = {
        {"file", [](const fs::path& at, std::string& why) {
             test::writeText(at, "x");
             return fs::exists(at) || (why = "no file", false);
         }},
        {"fifo", [](const fs::path& at, std::string& why) { return made(::mkfifo(at.c_str(), 0600), why); }},
        {"socket", makeSocket},
        {"symlink", [](const fs::path& at, std::string& why) {
             return made(::symlink("/etc/shadow", at.c_str()), why);
         }},
    };
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        std::string why;
        if (!c.make(outside / c.name, why)) {
            std::cout << "[ SKIPPED  ] no " << c.name << " here: " << why << std::endl;
            continue;
        }
        // The link itself, not what it points at: no AT_SYMLINK_FOLLOW.
        if (::linkat(AT_FDCWD, (outside / c.name).c_str(), AT_FDCWD, (home / c.name).c_str(), 0) != 0) {
            std::cout << "[ SKIPPED  ] no second name for a " << c.name << ": " << std::strerror(errno) << std::endl;
            continue;
        }
        ++expected;
    }
    // A container may refuse to make device nodes; the rest is still tested.
    const bool device = ::mknod((home / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (device)
        ++expected;

    const HomeOwnership::Report report = giveBack(home);
    EXPECT_TRUE(report.errors.empty());
    for (const auto& c : cases) {
        if (fs::exists(fs::symlink_status(home / c.name))) {
            EXPECT_EQ(ownerOf(outside / c.name), root) << c.name;
        }
    }
    if (device) {
        EXPECT_EQ(ownerOf(home / "null"), root);
    }
    EXPECT_EQ(report.changed, 0u);
    EXPECT_EQ(report.leftAlone, expected);
}

TEST_F(HomeOwnershipTest, AnotherFileSystemBelowTheHomeIsNotEntered)
{
    for (const bool bind : {false, true}) {
        SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
        const fs::path where = home / (bind ? "bound" : "mounted");
        fs::create_directories(where);
        fs::create_directories(outside / "bound-source");
        const test::ScopedMount mount = bind ? test::ScopedMount::bind(outside / "bound-source", where)
                                             : test::ScopedMount::tmpfs(where);
        if (!mount.made())
            GTEST_SKIP() << mount.error();
        test::writeText(where / "inside", "x");
        setOwner(where, root);

        const HomeOwnership::Report report = giveBack(home);
        EXPECT_TRUE(report.errors.empty());
        EXPECT_EQ(ownerOf(where), root);
        EXPECT_EQ(ownerOf(where / "inside"), root);
    }
}

// A FUSE file system mounted at `where` whose daemon is this object: it
// starts the connection and answers every later request with an error,
// noting each. A walk that never asks the mount anything leaves `asked()`
// empty; one that looks at the mount's root gets an error back instead of
// waiting on a daemon that never answers.
class SilentFuse {
public:
    explicit SilentFuse(const fs::path& where)
    {
        m_fd = UniqueFd(::open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!m_fd.valid()) {
            m_error = std::string("no /dev/fuse: ") + std::strerror(errno);
            return;
        }
        const std::string options = "fd=" + std::to_string(m_fd.get()) + ",rootmode=40755,user_id=0,group_id=0";
        if (::mount("dravelyn-test", where.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_error = std::string("cannot mount a FUSE file system here: ") + std::strerror(errno);
            return;
        }
        m_where = where;
        if (::pipe2(m_stop, O_CLOEXEC) != 0) {
            m_error = "no pipe";
            return;
        }
        m_daemon = std::thread([this] { serve(); });
    }
    ~SilentFuse()
    {
        if (!m_where.empty())
            ::umount2(m_where.c_str(), MNT_DETACH);
        if (m_daemon.joinable()) {
            const char stop = 0;
            EXPECT_EQ(::write(m_stop[1], &stop, 1), 1);
            m_daemon.join();
        }
        for (const int fd : m_stop)
            if (fd >= 0)
                ::close(fd);
    }

    bool made() const { return m_daemon.joinable(); }
    const std::string& error() const { return m_error; }
    // The operation codes of the requests that came after the connection's start.
    std::vector<std::uint32_t> asked()
    {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    void serve()
    {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            pollfd waits[] = {{m_fd.get(), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if (waits[1].revents != 0)
                return;
            const ssize_t got = ::read(m_fd.get(), buffer.data(), buffer.size());
            if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOENT))
                continue;
            if (got < ssize_t(sizeof(fuse_in_header)))
                return;
            fuse_in_header in {};
            std::memcpy(&in, buffer.data(), sizeof in);
            if (in.opcode == FUSE_INIT) {
                fuse_init_in init {};
                std::memcpy(&init, buffer.data() + sizeof in, std::min(sizeof init, std::size_t(got) - sizeof in));
                struct {
                    fuse_out_header header;
                    fuse_init_out init;
                } reply {};
                reply.header = {sizeof reply, 0, in.unique};
                reply.init.major = FUSE_KERNEL_VERSION;
                reply.init.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                reply.init.max_write = 4096;
                reply.init.time_gran = 1;
                static_cast<void>(::write(m_fd.get(), &reply, sizeof reply));
                continue;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_asked.push_back(in.opcode);
            }
            if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET)
                continue;
            const fuse_out_header refusal{sizeof(fuse_out_header), -EIO, in.unique};
            static_cast<void>(::write(m_fd.get(), &refusal, sizeof refusal));
        }
    }

    UniqueFd m_fd;
    fs::path m_where;
    std::string m_error;
    int m_stop[2] = {-1, -1};
    std::thread m_daemon;
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_asked;
};

// A mount below the home is left alone without asking its file system
// anything: the root of a FUSE mount whose daemon hangs would hold the
// walk for good.
TEST_F(HomeOwnershipTest, AMountBelowTheHomeIsNeverAskedAnything)
{
    fs::create_directories(home / "remote");
    fs::create_directories(home / "deeper" / "remote");
    test::writeText(home / "left-by-sudo.txt", "x");
    std::vector<std::unique_ptr<SilentFuse>> mounts;
    for (const fs::path& where : {home / "remote", home / "deeper" / "remote"}) {
        mounts.push_back(std::make_unique<SilentFuse>(where));
        if (!mounts.back()->made())
            GTEST_SKIP() << mounts.back()->error();
    }

    const HomeOwnership::Report report = giveBack(home);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    for (const auto& mount : mounts)
        EXPECT_EQ(mount->asked(), std::vector<std::uint32_t>{});
    EXPECT_EQ(report.leftAlone, 2u);
    EXPECT_EQ(report.changed, 2u); // the file and the folder holding the second mount
    EXPECT_EQ(ownerOf(home / "left-by-sudo.txt"), user);
}

// A rootless container's files belong to the user's subordinate ids on
// purpose (its database user 999, its own root owning a set-uid sudo): the
// repair leaves them as they are, and never enters the container stores of
// podman and rootless Docker, wherever the user's data folder is.
TEST_F(HomeOwnershipTest, TheContainersFilesAreLeftAsTheyAre)
{
    // The user's ranges, from files of the test's own: uids by number,
    // gids by name, among other users' lines.
    test::writeText(dir / "subuid", "ana:100000:65536\n65534:200000:65536\n");
    test::writeText(dir / "subgid", "ana:100000:65536\nnobody:300000:65536\n");
    HomeOwnership::Containers containers;
    containers.subordinateIds = SubordinateIds::forUser("nobody", kUser, {dir / "subuid", dir / "subgid"});
    fs::create_directories(home / "xdg-data-real");
    fs::create_symlink("xdg-data-real", home / "xdg-data");
    containers.stores = HomeOwnership::containerStores(home.string(), (home / "xdg-data").string());

    const Owner database{200000 + 998, 200000 + 998};
    const Owner groupOnly{0, 300000 + 5};
    const Owner pastTheRange{200000 + 65536, 0};
    const Owner otherUsersRange{100005, 100005};
    const fs::path volume = home / "projects" / "db-data";
    const fs::path storage = home / ".local/share/containers/storage/overlay/abc/diff/usr/bin";
    const fs::path docker = home / ".local/share/docker/overlay2/def/diff";
    const fs::path xdgPodman = home / "xdg-data-real/containers/storage";
    const fs::path xdgDocker = home / "xdg-data-real/docker/volumes";
    for (const fs::path& folder : {volume, storage, docker, xdgPodman, xdgDocker})
        fs::create_directories(folder);
    for (const fs::path& file : {volume / "PG_VERSION", volume / "by-group", storage / "sudo", docker / "file",
                                 xdgPodman / "db.sql", xdgDocker / "file", home / "past-the-range",
                                 home / "other-users-range", home / "left-by-sudo"})
        test::writeText(file, "x");
    setOwner(volume, database);
    setOwner(volume / "PG_VERSION", database);
    setOwner(volume / "by-group", groupOnly);
    // A keep-id container's sudo: its own root's, set-uid.
    setOwner(storage / "sudo", {200000, 200000});
    ASSERT_EQ(::chmod((storage / "sudo").c_str(), 04755), 0);
    setOwner(home / "past-the-range", pastTheRange);
    setOwner(home / "other-users-range", otherUsersRange);

    const HomeOwnership::Report report = giveBack(home, containers);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();

    struct Case {
        fs::path path;
        Owner owner;
    };
    for (const Case& c : std::vector<Case>{
             {volume, database},
             {volume / "PG_VERSION", database},
             {volume / "by-group", groupOnly},
             {home / ".local/share/containers", root},
             {storage / "sudo", {200000, 200000}},
             {home / ".local/share/docker", root},
             {docker / "file", root},
             {home / "xdg-data-real/containers", root},
             {xdgPodman / "db.sql", root},
             {home / "xdg-data-real/docker", root},
             {xdgDocker / "file", root},
             // Not the containers': given back.
             {home / "past-the-range", user},
             {home / "other-users-range", user},
             {home / "left-by-sudo", user},
             {home / ".local/share", user},
             {home / "projects", user},
         }) {
        EXPECT_EQ(ownerOf(c.path), c.owner) << c.path;
    }
    struct stat sudo {};
    ASSERT_EQ(::lstat((storage / "sudo").c_str(), &sudo), 0);
    EXPECT_EQ(sudo.st_mode & 07777, 04755u);
    // The volume's folder and its two files, and the four stores.
    EXPECT_EQ(report.leftAlone, 7u);
}

TEST(HomeOwnership, ContainerStoresAreInTheUsualAndTheUsersDataFolder)
{
    struct Case {
        const char* dataHome;
        std::vector<std::string> stores;
    };
    const std::vector<std::string> usual = {".local/share/containers", ".local/share/docker"};
    const auto with = [&](const std::string& folder) {
        std::vector<std::string> stores = usual;
        stores.push_back(folder + "/containers");
        stores.push_back(folder + "/docker");
        return stores;
    };
    const std::vector<Case> cases = {
        {"", usual},
        {"/home/ana/.local/share", usual},
        {"/home/ana/.local/share/", usual},
        {"/home/ana/./.local/share", usual},
        {"/home/ana/data", with("data")},
        {"/home/ana/data/", with("data")},
        {"/home/ana/x/../data", with("data")},
        {"/home/ana", usual},
        {"/home/anabel/data", usual},
        {"/srv/data", usual},
        {"/home/ana/../bob/data", usual},
        {"relative/data", usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome);
        EXPECT_EQ(HomeOwnership::containerStores("/home/ana", c.dataHome), c.stores);
    }
}

TEST(HomeOwnershipCommand, RefusesWhatIsNotTheAskingUsersOwnHome)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* pkexecUid;
    };
    const std::vector<Case> cases = {
        {"no ids", {}, nullptr},
        {"one id", {"1000"}, nullptr},
        {"more than the data folder", {"1000", "1000", "/home/ana/.local/share", "x"}, nullptr},
        {"not a number", {"ana", "1000"}, nullptr},
        {"a sign", {"-1", "1000"}, nullptr},
        {"the administrator", {"0", "0"}, nullptr},
        {"another user than the one who asked", {"65534", "65534"}, "1000"},
        {"an id past the range", {"99999999999", "1"}, nullptr},
    };
    const char* saved = std::getenv("PKEXEC_UID");
    const std::string restore = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pkexecUid)
            ::setenv("PKEXEC_UID", c.pkexecUid, 1);
        else
            ::unsetenv("PKEXEC_UID");
        EXPECT_EQ(HomeOwnership::runCommand(c.words), 2);
    }
    if (saved)
        ::setenv("PKEXEC_UID", restore.c_str(), 1);
    else
        ::unsetenv("PKEXEC_UID");
}

} // namespace
} // namespace dravelyn
