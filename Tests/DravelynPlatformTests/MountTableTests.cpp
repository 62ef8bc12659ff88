// The mount table: its lines, the file systems that count as volumes, and
// the bounded read of the table itself.

#include "DravelynPlatform/MountTable.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace dravelyn;

TEST(MountTable, ReadsEachLineOfTheTable)
{
    struct Case {
        const char* line;
        bool read;
        const char* mountPoint = "";
        const char* root = "";
        const char* type = "";
        const char* source = "";
    };
    const Case cases[] = {
        {"27 1 254:0 / / rw,relatime - ext4 /dev/vda rw", true, "/", "/", "ext4", "/dev/vda"},
        // Optional fields before the separator.
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue", true, "/mnt2",
         "/mnt1", "ext3", "/dev/root"},
        // Spaces, tabs, newlines and backslashes in paths are written as octal.
        {"40 27 8:17 / /media/me/USB\\040Stick rw - vfat /dev/sdb1 rw", true, "/media/me/USB Stick", "/", "vfat",
         "/dev/sdb1"},
        {"41 27 8:18 / /media/a\\011b\\012c\\134d rw - exfat /dev/sdb2 rw", true, "/media/a\tb\nc\\d", "/", "exfat",
         "/dev/sdb2"},
        // Bytes that are not UTF-8 stay as they are.
        {"42 27 8:19 / /media/caf\xE9 rw - ntfs3 /dev/sdb3 rw", true, "/media/caf\xE9", "/", "ntfs3", "/dev/sdb3"},
        {"43 27 0:50 / /net rw - nfs4 server:/export rw", true, "/net", "/", "nfs4", "server:/export"},
        // Not the table's shape.
        {"", false},
        {"27 1 254:0 / / rw,relatime ext4 /dev/vda rw", false},       // no separator
        {"27 1 254:0 / / rw - ext4", false},                           // too short
        {"27 1 254:0 / relative rw - ext4 /dev/vda rw", false},        // mount point not absolute
        {"27 1 254:0 / /a\\04 rw - ext4 /dev/vda rw", false},          // cut escape
        {"27 1 254:0 / /a\\09x rw - ext4 /dev/vda rw", false},         // not octal
        {"27 1 254:0 / /a\\000b rw - ext4 /dev/vda rw", false},        // NUL
        {"27 1 254:0 / /a\\777 rw - ext4 /dev/vda rw", false},         // past a byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<MountEntry> entries = MountTable::parse(c.line);
        ASSERT_EQ(entries.size(), c.read ? 1u : 0u);
        if (!c.read)
            continue;
        EXPECT_EQ(entries[0].mountPoint.native(), c.mountPoint);
        EXPECT_EQ(entries[0].root.native(), c.root);
        EXPECT_EQ(entries[0].fileSystemType, c.type);
        EXPECT_EQ(entries[0].source, c.source);
    }
}

TEST(MountTable, KeepsTableOrderAndSkipsBrokenLines)
{
    const std::string text = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "garbage\n"
                             "2 1 8:2 / /home rw - btrfs /dev/sda2 rw\r\n"
                             "\n"
                             "3 1 8:3 / /boot rw - vfat /dev/sda3 rw";
    const std::vector<MountEntry> entries = MountTable::parse(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[1].mountPoint, "/home");
    EXPECT_EQ(entries[2].mountPoint, "/boot");
}

TEST(MountTable, OnlyRealFileSystemsAreVolumes)
{
    for (const char* type : {"ext4", "btrfs", "xfs", "vfat", "exfat", "ntfs3", "fuseblk", "zfs", "nfs4", "cifs",
                             "fuse.sshfs", "iso9660"})
        EXPECT_TRUE(MountTable::isRealFileSystem(type)) << type;
    for (const char* type : {"proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "overlay",
                             "squashfs", "autofs", "mqueue", "fuse.gvfsd-fuse", "fuse.portal", "bpf", ""})
        EXPECT_FALSE(MountTable::isRealFileSystem(type)) << type;
}

TEST(MountTable, RealMountsOfATableFile)
{
    test::FixtureDir dir;
    const fs::path table = dir / "mountinfo";
    test::writeText(table, "21 27 0:20 / /proc rw - proc proc rw\n"
                           "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                           "28 27 0:25 / /run rw - tmpfs tmpfs rw\n"
                           "40 27 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
                           "41 27 8:33 / /mnt/disk rw - ext4 /dev/sdc1 rw\n"
                           // Mounted over: only the newest mount at a point is visible.
                           "42 41 0:60 / /mnt/disk rw - tmpfs tmpfs rw\n"
                           "43 40 8:18 / /media/usb rw - exfat /dev/sdb2 rw\n");
    const std::vector<MountEntry> mounts = MountTable::realMounts(table);
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[1].mountPoint, "/media/usb");
    EXPECT_EQ(mounts[1].fileSystemType, "exfat");
}

TEST(MountTable, AnUnreadableOrOversizedTableGivesNoMounts)
{
    test::FixtureDir dir;
    EXPECT_TRUE(MountTable::realMounts(dir / "missing").empty());
    EXPECT_TRUE(MountTable::realMounts(dir.path()).empty()); // a folder

    const std::string line = "27 1 254:0 / / rw - ext4 /dev/vda rw\n";
    std::string big;
    while (big.size() <= MountTable::maxTableBytes)
        big += line;
    test::writeText(dir / "big", big);
    EXPECT_TRUE(MountTable::realMounts(dir / "big").empty());
    test::writeText(dir / "small", line);
    EXPECT_EQ(MountTable::realMounts(dir / "small").size(), 1u);
}

TEST(MountTable, NetworkLikeFileSystemsAreKnownByType)
{
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "davfs", "afs",
                             "fuse", "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse", "fuse.glusterfs"})
        EXPECT_TRUE(MountTable::isNetworkFileSystem(type)) << type;
    for (const char* type : {"ext4", "btrfs", "xfs", "vfat", "exfat", "ntfs3", "fuseblk", "tmpfs", "overlay",
                             "nfsd", "proc", ""})
        EXPECT_FALSE(MountTable::isNetworkFileSystem(type)) << type;
}

// Judged by the text of the path alone, against the table.
TEST(MountTable, TheShareOnTheWayToAPathIsFoundByItsText)
{
    const std::vector<MountEntry> mounts = {
        {"/", "/", "ext4", "/dev/vda"},
        {"/mnt/nas", "/", "nfs4", "server:/export"},
        {"/mnt/nas/inner", "/", "ext4", "/dev/sdb1"},
        {"/home/me/Music", "/", "fuse.sshfs", "me@host:"},
        {"/mnt/usb", "/", "vfat", "/dev/sdc1"},
        // Mounted over by a local disk: the share is not what is seen there.
        {"/mnt/hidden", "/", "cifs", "//host/x"},
        {"/mnt/hidden", "/", "ext4", "/dev/sdd1"},
        // The home folder's own file system is never a share to leave out.
        {"/net/home", "/", "nfs", "server:/home"},
    };
    struct Case {
        const char* path;
        const char* share; // "" for none
    };
    const Case cases[] = {
        {"/mnt/nas", "/mnt/nas"},
        {"/mnt/nas/", "/mnt/nas"},
        {"/mnt/nas/a/b", "/mnt/nas"},
        {"/mnt/nas/inner/x", "/mnt/nas"}, // reached through the share
        {"/mnt/nasty", ""},
        {"/mnt", ""},
        {"/home/me/Music/song.ogg", "/home/me/Music"},
        {"/home/me/Pictures", ""},
        {"/mnt/usb/x", ""},
        {"/mnt/hidden/x", ""},
        {"/net/home/me/Documents", ""},
        {"relative/mnt/nas", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<MountEntry> share = MountTable::networkMountOnTheWay(c.path, mounts, "/net/home/me");
        if (std::string_view(c.share).empty()) {
            EXPECT_FALSE(share.has_value());
        } else {
            ASSERT_TRUE(share.has_value());
            EXPECT_EQ(share->mountPoint, c.share);
        }
    }
}

// Links are followed on the home's own disk and never into a share: the
// share is known by the table before anything looks at it (a stat there
// would wait on its server).
TEST(MountTable, LinksAreResolvedWithoutLookingInsideAShare)
{
    test::FixtureDir dir;
    const fs::path base = dir.path();
    const fs::path share = base / "nas";
    fs::create_directories(share);
    fs::create_directories(base / "disk" / "photos");
    fs::create_directories(base / "home");
    fs::create_symlink(share, base / "home" / "Pictures");
    fs::create_symlink("../nas/music", base / "home" / "Music");
    fs::create_symlink(base / "disk", base / "home" / "Documents");
    fs::create_symlink("Documents/photos", base / "home" / "Photos");
    fs::create_symlink("loop", base / "home" / "loop");
    // The share's "root" here is a plain folder: a link met inside it would
    // be followed if it were looked at.
    fs::create_symlink(base / "disk", share / "inside");
    const std::vector<MountEntry> mounts = {{"/", "/", "ext4", "/dev/vda"}, {share, "/", "fuse.sshfs", "me@host:"}};
    struct Case {
        fs::path path;
        fs::path resolved;
        bool onShare;
        int error = 0;
    };
    const Case cases[] = {
        {base / "home" / "Pictures", share, true},
        {base / "home" / "Pictures" / "inside" / "x", share / "inside" / "x", true},
        {base / "home" / "Music", share / "music", true},
        {base / "home" / "Documents", base / "disk", false},
        {base / "home" / "Photos", base / "disk" / "photos", false},
        {base / "home" / "Documents" / ".." / "nas", share, true},
        {base / "home" / "missing" / "x", base / "home" / "missing" / "x", false},
        {share, share, true},
        {base / "home" / "loop", base / "home" / "loop", false, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.native());
        const MountTable::Resolution resolution = MountTable::resolveLexically(c.path, mounts, "/nowhere");
        EXPECT_EQ(resolution.path, c.resolved);
        EXPECT_EQ(resolution.network.has_value(), c.onShare);
        EXPECT_EQ(resolution.error, c.error);
    }
}

// A home reached through a link (/home leading to /data/home, where an NFS
// share is mounted): the table names the share by where it really is, so
// the home is known there too, and its share is the home's own.
TEST(MountTable, AHomeReachedThroughALinkIsKnownWhereItReallyIs)
{
    test::FixtureDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "data" / "home" / "me" / "Pictures");
    fs::create_directories(base / "data" / "other");
    fs::create_symlink(base / "data" / "home", base / "home");
    const std::vector<MountEntry> mounts = {{"/", "/", "ext4", "/dev/vda"},
                                            {base / "data", "/", "nfs4", "server:/export"}};
    {
        const test::ScopedEnvironment home("HOME", (base / "home" / "me").native());
        EXPECT_EQ(MountTable::realHome(), base / "data" / "home" / "me");
        const MountTable::Resolution pictures =
            MountTable::resolveLexically(base / "home" / "me" / "Pictures", mounts, MountTable::realHome());
        EXPECT_FALSE(pictures.network.has_value());
        EXPECT_EQ(pictures.path, base / "data" / "home" / "me" / "Pictures");
        // Known by the home's name only, the home's own share would be left out.
        EXPECT_TRUE(MountTable::resolveLexically(base / "home" / "me" / "Pictures", mounts, base / "home" / "me")
                        .network.has_value());
    }
    struct Case {
        const char* name;
        std::optional<std::string> home;
        fs::path real;
    };
    const Case cases[] = {
        {"a home with no link", (base / "data" / "other").native(), base / "data" / "other"},
        {"written with a trailing separator", (base / "data" / "other/").native(), base / "data" / "other"},
        {"missing: resolved as far as it exists", (base / "home" / "gone" / ".." / "gone").native(),
         base / "data" / "home" / "gone"},
        {"relative", std::string("relative/home"), fs::path()},
        {"unset", std::nullopt, fs::path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(MountTable::realHome(), c.real);
    }
}
