/*
 * Checks SystemAppGuard::isProtectedApp and isSIPRestricted against fixtures built in a
 * FixtureDir: a table of identifier and path cases, bundles whose identifier must be read from an
 * Info.plist written here, and files given the Linux immutable attribute. writeInfoPlist makes a
 * minimal bundle plist, and setImmutable turns FS_IMMUTABLE_FL on or off through the inode-flag
 * ioctls. ImmutableFile sets the flag when built and clears it when destroyed, so the fixture tree
 * can be deleted afterwards. The immutable test skips itself when the flag cannot be set.
 */
#include "DravelynCore/Scanning/SystemAppGuard.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Creates Contents first, then writes a plist whose dict holds only CFBundleIdentifier; the
// identifier is inserted as given, so callers pass plain reverse-domain strings.
void writeInfoPlist(const fs::path& app, const std::string& identifier)
{
    fs::create_directories(app / "Contents");
    // Binary mode keeps the "\n" line ends exactly as written.
    std::ofstream out(app / "Contents" / "Info.plist", std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string></dict></plist>\n";
}

// Returns true only when the open, the flag read and the flag write all succeed; a failed open
// returns false without touching anything.
bool setImmutable(const fs::path& path, bool on)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the flag is never set on a link's
    // target through the link; O_RDONLY is enough for both directories and files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Only FS_IMMUTABLE_FL changes; every other inode flag read back is written unchanged.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Sets the immutable attribute for the guard's life, so the fixture can be
// removed afterwards.
class ImmutableFile {
public:
    // m_path is declared before m_set, so it is already moved in when setImmutable reads it in the
    // initializer.
    explicit ImmutableFile(fs::path path) : m_path(std::move(path)), m_set(setImmutable(m_path, true)) {}
    // Clears the flag only if this object set it, so a failed set is never followed by a clear.
    ~ImmutableFile()
    {
        if (m_set)
            setImmutable(m_path, false);
    }
    bool isSet() const { return m_set; }

private:
    fs::path m_path;
    bool m_set;
};

// One table row: the name labels failures, and a nullopt bundleID means no identifier is passed at
// all.
struct GuardCase {
    const char* name;
    fs::path url;
    std::optional<QString> bundleID;
    bool expected;
};

} // namespace

// The rows pin two rules: an identifier equal to com.apple or starting with com.apple., in any
// case, protects unless the bundle has a receipt; and a path protects when it lies strictly below
// a listed prefix after dot-dot and links are resolved.
TEST(SystemAppGuard, ProtectsByIdentifierAndPath)
{
    test::FixtureDir dir;
    const fs::path plainApp = dir / "Plain.app";
    const fs::path storeApp = dir / "Store.app";
    fs::create_directories(plainApp / "Contents");
    // Only Store.app has Contents/_MASReceipt; the rows show this exempts an Apple identifier
    // outside the prefixes but not under /System/Applications.
    fs::create_directories(storeApp / "Contents" / "_MASReceipt");
    // A link into /usr/bin lets the rows check that links are followed, even for a missing name
    // below the link.
    fs::create_symlink("/usr/bin", dir / "tools");
    // A link whose target stays inside the fixture, to show that following links alone does not
    // protect.
    fs::create_symlink(plainApp, dir / "shortcut.app");

    const std::vector<GuardCase> cases = {
        // The identifier rule.
        {"Apple identifier, no receipt", plainApp, QStringLiteral("com.apple.Safari"), true},
        {"Apple identifier in capitals", plainApp, QStringLiteral("COM.APPLE.X"), true},
        {"the bare vendor identifier", plainApp, QStringLiteral("com.apple"), true},
        {"Apple identifier with a receipt, outside the prefixes", storeApp, QStringLiteral("com.apple.Pages"), false},
        {"a look-alike identifier", plainApp, QStringLiteral("com.applesauce.app"), false},
        {"vendor name without the dot", plainApp, QStringLiteral("com.apples"), false},
        {"another vendor", plainApp, QStringLiteral("com.example.app"), false},
        {"no identifier", plainApp, std::nullopt, false},
        // The path rules.
        {"system applications folder, no identifier", "/System/Applications/Notes.app", std::nullopt, true},
        {"prefix compared in lower case", "/SYSTEM/Library/x", std::nullopt, true},
        {"Apple app with receipt under a system prefix", "/System/Applications/Pages.app",
         QStringLiteral("com.apple.Pages"), true},
        {"/usr itself", "/usr", std::nullopt, false},
        {"/usr with a final separator", "/usr/", std::nullopt, false},
        {"below /usr", "/usr/local/bin/tool", std::nullopt, true},
        {"below /bin", "/bin/sh", std::nullopt, true},
        {"below /sbin", "/sbin/init", std::nullopt, true},
        {"below /private/var", "/private/var/db/x", std::nullopt, true},
        {"below /Library/Apple", "/Library/Apple/System/x", std::nullopt, true},
        {"/Library is not a prefix", "/Library/Caches/x", std::nullopt, false},
        {"a longer first name is not a prefix", "/usrlocal/x", std::nullopt, false},
        {"/var is not a prefix", "/var/log/x", std::nullopt, false},
        {"dot-dot leaving a prefix", "/usr/../home/user/x", std::nullopt, false},
        {"dot-dot entering a prefix", "/home/../usr/lib/x", std::nullopt, true},
        {"link into /usr", dir / "tools", std::nullopt, true},
        {"below a link into /usr, not existing", dir / "tools" / "no-such-tool", std::nullopt, true},
        {"link within the user's folder", dir / "shortcut.app", std::nullopt, false},
        {"missing path outside the prefixes", dir / "missing.app", std::nullopt, false},
    };

    for (const GuardCase& c : cases) {
        // Tags any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemAppGuard::isProtectedApp(c.url, c.bundleID), c.expected) << c.url;
    }
}

// The one-argument overload must find the identifier itself: Finder is protected, Numbers has a
// receipt, Editor is another vendor, and Bare and Missing have no plist to read.
TEST(SystemAppGuard, ReadsTheIdentifierFromTheBundle)
{
    test::FixtureDir dir;
    writeInfoPlist(dir / "Finder.app", "com.apple.finder");
    writeInfoPlist(dir / "Numbers.app", "com.apple.iWork.Numbers");
    fs::create_directories(dir / "Numbers.app" / "Contents" / "_MASReceipt");
    writeInfoPlist(dir / "Editor.app", "com.example.editor");
    // Bare.app has no Contents folder and so no identifier.
    fs::create_directories(dir / "Bare.app");

    const std::vector<std::pair<fs::path, bool>> cases = {
        {dir / "Finder.app", true},
        {dir / "Numbers.app", false},
        {dir / "Editor.app", false},
        {dir / "Bare.app", false},
        {dir / "Missing.app", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(SystemAppGuard::isProtectedApp(url), expected) << url;
}

// Compared with the link and a missing path, only the flagged folder is restricted; each case
// checks isSIPRestricted and isProtectedApp with no identifier against the same value.
TEST(SystemAppGuard, ImmutableFilesAreProtected)
{
    test::FixtureDir dir;
    const fs::path locked = dir / "Locked.app";
    const fs::path open = dir / "Open.app";
    // Locked.app carries a receipt, so an Apple identifier alone would not protect it; only the
    // flag can.
    fs::create_directories(locked / "Contents" / "_MASReceipt");
    test::writeFile(open, 16);
    fs::create_symlink(locked, dir / "to-locked");

    // Declared after dir, so it is destroyed first and the flag is cleared before the fixture tree
    // is removed.
    const ImmutableFile guard(locked);
    // On skip, m_set is false and the destructor clears nothing.
    if (!guard.isSet())
        GTEST_SKIP() << "cannot set the immutable attribute here (needs root and a supporting file system)";

    const std::vector<std::pair<fs::path, bool>> cases = {
        {locked, true},
        {open, false},
        {dir / "to-locked", false}, // the link itself carries no flag
        {dir / "missing", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(SystemAppGuard::isSIPRestricted(url), expected) << url;
        EXPECT_EQ(SystemAppGuard::isProtectedApp(url, std::nullopt), expected) << url;
    }
    // The receipt lets an Apple application past the identifier rule; the flag still protects it.
    EXPECT_TRUE(SystemAppGuard::isProtectedApp(locked, QStringLiteral("com.apple.Locked")));
}
