/*
 * Drives BundleInfo's identifier lookup through a table of Info.plist files built on disk. The
 * table covers valid XML and binary lists, lists without a usable string identifier, damaged or
 * hostile bytes, and nodes that are not regular files. Each case gets its own numbered bundle
 * folder and writes its file at the path infoPlistPath returns. It then expects bundleIdentifier
 * on the bundle and bundleIdentifierInPlist on the file to give the same result, an identifier or
 * nothing.
 */
#include "DravelynPlatform/BundleInfo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::writeText;

namespace {

std::string xmlPlist(const std::string& body)
{
    // Wraps a body in the XML plist prologue and root element, so each case only writes the
    // dictionary or array it tests.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           + body + "\n</plist>\n";
}

// A binary property list whose root dictionary holds `key` = `value`.
std::string binaryPlist(const char* key, const char* value)
{
    // The list is built with libplist itself so the binary encoding is genuine. CFBundleName is
    // added to every list, so the tested key never stands alone in the dictionary.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleName", plist_new_string("Editor"));
    plist_dict_set_item(root, key, plist_new_string(value));
    char* data = nullptr;
    uint32_t length = 0;
    // plist_to_bin allocates the output buffer. The bytes are copied into a std::string first,
    // because plist_to_bin_free and plist_free then release the buffer and the tree.
    plist_to_bin(root, &data, &length);
    std::string bytes(data, length);
    plist_to_bin_free(data);
    plist_free(root);
    return bytes;
}

// One table row. make receives the Info.plist path and may write it, put another kind of node
// there, or create only some of the folders leading to it.
struct PlistCase {
    const char* name;
    std::function<void(const fs::path& infoPlist)> make; // builds <bundle>/Contents/Info.plist
    std::optional<QString> expected;
};

} // namespace

TEST(BundleInfo, ReadsTheIdentifierOrNothing)
{
    const std::vector<PlistCase> cases = {
        {"xml", [](const fs::path& p) {
             writeText(p, xmlPlist("<dict><key>CFBundleName</key><string>Editor</string>"
                                   "<key>CFBundleIdentifier</key><string>com.example.Editor</string></dict>"));
         }, QStringLiteral("com.example.Editor")},
        {"xml, non-ASCII identifier", [](const fs::path& p) {
             writeText(p, xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.exámple.ñ</string></dict>"));
         }, QStringLiteral(u"com.exámple.ñ")},
        {"binary", [](const fs::path& p) { writeText(p, binaryPlist("CFBundleIdentifier", "com.example.Bin")); },
         QStringLiteral("com.example.Bin")},
        {"binary, other key only", [](const fs::path& p) { writeText(p, binaryPlist("CFBundleVersion", "1.0")); },
         std::nullopt},
        {"xml without the key", [](const fs::path& p) {
             writeText(p, xmlPlist("<dict><key>CFBundleName</key><string>Editor</string></dict>"));
         }, std::nullopt},
        {"identifier that is not a string", [](const fs::path& p) {
             writeText(p, xmlPlist("<dict><key>CFBundleIdentifier</key><integer>42</integer></dict>"));
         }, std::nullopt},
        {"empty identifier", [](const fs::path& p) {
             writeText(p, xmlPlist("<dict><key>CFBundleIdentifier</key><string></string></dict>"));
         }, std::nullopt},
        {"root is an array", [](const fs::path& p) {
             writeText(p, xmlPlist("<array><string>CFBundleIdentifier</string><string>com.x</string></array>"));
         }, std::nullopt},
        {"truncated xml", [](const fs::path& p) {
             writeText(p, xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.x"));
         }, std::nullopt},
        {"truncated binary", [](const fs::path& p) {
             // Halving valid bytes gives a list that stops mid-stream; the expected result is
             // nothing, not a partial identifier.
             const std::string whole = binaryPlist("CFBundleIdentifier", "com.example.Cut");
             writeText(p, whole.substr(0, whole.size() / 2));
         }, std::nullopt},
        {"garbage", [](const fs::path& p) { writeText(p, std::string("\x00\x01garbage\xff", 11)); }, std::nullopt},
        {"empty file", [](const fs::path& p) { writeText(p, ""); }, std::nullopt},
        {"missing file", [](const fs::path& p) { fs::create_directories(p.parent_path()); }, std::nullopt},
        {"no Contents folder", [](const fs::path& p) { fs::create_directories(p.parent_path().parent_path()); },
         std::nullopt},
        {"Info.plist is a folder", [](const fs::path& p) { fs::create_directories(p); }, std::nullopt},
        // A FIFO must be refused without blocking the reader.
        {"Info.plist is a FIFO", [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             // mkfifo must succeed, or the case would quietly become a missing-file case. Opening
             // a FIFO for reading with no writer blocks by default, so the reader has to refuse it
             // by its type.
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }, std::nullopt},
        // Lists that made libplist abort or overflow the stack.
        {"identifier holding U+0000", [](const fs::path& p) { writeText(p, test::HostilePlist::nulInString()); },
         std::nullopt},
        {"100,000 nested binary arrays", [](const fs::path& p) { writeText(p, test::HostilePlist::deepBinary(100000)); },
         std::nullopt},
        {"200,000 nested XML arrays", [](const fs::path& p) { writeText(p, test::HostilePlist::deepXml(200000)); },
         std::nullopt},
        {"identifier that is not UTF-8", [](const fs::path& p) {
             writeText(p, test::HostilePlist::binaryDict("CFBundleIdentifier", "com.\xFF\xFEx"));
         }, std::nullopt},
        {"Info.plist links to a valid list", [](const fs::path& p) {
             const fs::path target = p.parent_path() / "Real.plist";
             writeText(target, xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.example.Linked</string></dict>"));
             // The link target is relative, so it resolves inside Contents. The case expects a
             // symlinked Info.plist to be followed to its valid list.
             fs::create_symlink("Real.plist", p);
         }, QStringLiteral("com.example.Linked")},
    };

    test::FixtureDir dir;
    int index = 0;
    for (const PlistCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle per case, named App0.app, App1.app and so on, keeps one case's files from
        // showing through in another.
        const fs::path bundle = dir / ("App" + std::to_string(index++) + ".app");
        const fs::path infoPlist = BundleInfo::infoPlistPath(bundle);
        // ASSERT rather than EXPECT: if infoPlistPath pointed elsewhere, every later case would
        // build its file in the wrong place.
        ASSERT_EQ(infoPlist, bundle / "Contents" / "Info.plist");
        c.make(infoPlist);
        // The bundle form finds the file itself, while the plist form reads the given path; both
        // must agree for every row.
        EXPECT_EQ(BundleInfo::bundleIdentifier(bundle), c.expected);
        EXPECT_EQ(BundleInfo::bundleIdentifierInPlist(infoPlist), c.expected);
    }
}

TEST(BundleInfo, AFileIsNoBundle)
{
    test::FixtureDir dir;
    test::writeFile(dir / "plain.txt", 10);
    // A regular file and a missing path both yield nothing, since neither has a
    // Contents/Info.plist beneath it.
    EXPECT_EQ(BundleInfo::bundleIdentifier(dir / "plain.txt"), std::nullopt);
    EXPECT_EQ(BundleInfo::bundleIdentifier(dir / "missing.app"), std::nullopt);
}
