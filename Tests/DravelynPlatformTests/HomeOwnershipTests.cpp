// Giving a home folder's entries back to its user: what is changed, and what
// an administrator must never change (what a link points at, a file with a
// second name elsewhere, a device, another mount below the home). Changing
// an owner needs root, which CI is; elsewhere these cases skip.

#include "TestSupport.h"

#include "DravelynPlatform/HomeOwnership.h"
#include "DravelynPlatform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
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

HomeOwnership::Report giveBack(const fs::path& home)
{
    UniqueFd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return HomeOwnership::giveBack(fd.get(), kUser, kGroup, home.string());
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

TEST_F(HomeOwnershipTest, AFileWithASecondNameOrADeviceIsLeftAlone)
{
    test::writeText(outside / "system-file", "x");
    ASSERT_EQ(::link((outside / "system-file").c_str(), (home / "hard-link").c_str()), 0);
    // A container may refuse to make device nodes; the hard link is still
    // tested then.
    const bool device = ::mknod((home / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    const HomeOwnership::Report report = giveBack(home);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(ownerOf(outside / "system-file"), root);
    if (device)
        EXPECT_EQ(ownerOf(home / "null"), root);
    EXPECT_EQ(report.changed, 0u);
    EXPECT_EQ(report.leftAlone, device ? 2u : 1u);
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
