/*
 * Tests that a preference domain, kept as its name plus .plist under a folder, reads single keys
 * and rewrites one key while keeping the other keys and the file's XML or binary form. Files that
 * cannot be read, are not regular files, nest too deeply, or would not be written back unchanged
 * are left as they were, and setValue returns false for them. Two local helpers build fixtures and
 * read strings back through libplist directly.
 */
#include "DravelynPlatform/PreferenceDomain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::readBytes;

namespace {

// Gives the text of a string node, or empty for null or any other kind; plist_get_string_val hands
// back a malloc'd copy, which is freed here.
std::string stringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* raw = nullptr;
    plist_get_string_val(node, &raw);
    std::string text = raw ? raw : "";
    std::free(raw);
    return text;
}

// Serialises root in either form and writes the bytes, creating the parent folder first because
// the Preferences subfolder does not exist in a fresh fixture.
void writePlist(const fs::path& file, plist_t root, bool binary)
{
    char* data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(data, length);
    std::free(data);
}

} // namespace

TEST(PreferenceDomain, SetsOneKeyKeepingTheOthersAndTheFormat)
{
    // Runs once per form, so setValue is seen to keep a binary file binary and an XML file XML.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        test::FixtureDir fixture;
        PreferenceDomain domain(QStringLiteral("com.example.tool"), fixture / "Preferences");
        ASSERT_EQ(domain.fileLocation(), fixture / "Preferences" / "com.example.tool.plist");

        PlistPtr root(plist_new_dict());
        plist_dict_set_item(root.get(), "keep", plist_new_string("kept"));
        plist_dict_set_item(root.get(), "change", plist_new_string("old"));
        writePlist(domain.fileLocation(), root.get(), binary);

        ASSERT_TRUE(domain.setValue(QStringLiteral("change"), PlistPtr(plist_new_string("new"))));
        EXPECT_EQ(stringValue(domain.copyValue(QStringLiteral("change")).get()), "new");
        EXPECT_EQ(stringValue(domain.copyValue(QStringLiteral("keep")).get()), "kept");
        EXPECT_FALSE(domain.copyValue(QStringLiteral("absent")));

        const std::string bytes = readBytes(domain.fileLocation());
        // rfind at position 0 tests only for a prefix: a binary list starts with bplist00, an XML
        // one does not.
        EXPECT_EQ(bytes.rfind("bplist00", 0) == 0, binary);
    }
}

TEST(PreferenceDomain, AFileThatCannotBeReadIsLeftAlone)
{
    test::FixtureDir fixture;
    // No file exists yet, so this first read covers the missing-file case before the text file is
    // written.
    PreferenceDomain domain(QStringLiteral("com.example.tool"), fixture.path());
    EXPECT_FALSE(domain.copyValue(QStringLiteral("key")));

    std::ofstream(domain.fileLocation()) << "not a property list";
    EXPECT_FALSE(domain.copyValue(QStringLiteral("key")));
    EXPECT_FALSE(domain.setValue(QStringLiteral("key"), PlistPtr(plist_new_string("v"))));
    EXPECT_EQ(readBytes(domain.fileLocation()), "not a property list");
}

TEST(PreferenceDomain, WhatIsNoRegularFileReadsAsNothingAndStays)
{
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        // Opening a FIFO for reading used to wait for a writer forever.
        {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        // Reading /dev/zero never ends.
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"folder", [](const fs::path& file) { fs::create_directory(file); }},
        {"100,000 nested arrays", [](const fs::path& file) {
             test::writeText(file, test::HostilePlist::deepBinary(100000));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FixtureDir fixture;
        PreferenceDomain domain(QStringLiteral("com.apple.dock"), fixture.path());
        c.make(domain.fileLocation());
        // symlink_status does not follow the link to /dev/zero, so the link itself is recorded and
        // must be unchanged after both calls.
        const auto before = fs::symlink_status(domain.fileLocation()).type();

        EXPECT_FALSE(domain.copyValue(QStringLiteral("persistent-apps")));
        EXPECT_FALSE(domain.setValue(QStringLiteral("persistent-apps"), PlistPtr(plist_new_array())));
        EXPECT_EQ(fs::symlink_status(domain.fileLocation()).type(), before);
    }
}

TEST(PreferenceDomain, AListThatWouldNotReadBackIsNotReplaced)
{
    test::FixtureDir fixture;
    PreferenceDomain domain(QStringLiteral("com.example.tool"), fixture.path());
    // libplist reads this key but would write it back as "ab".
    const std::string original = test::HostilePlist::binaryDict("ab\xFF" "cd", "value");
    test::writeText(domain.fileLocation(), original);
    // The read succeeds, so the later refusal comes from the check that the list would read back
    // the same, not from an unreadable file.
    ASSERT_EQ(stringValue(domain.copyValue(QStringLiteral("other")).get()), "kept");

    EXPECT_FALSE(domain.setValue(QStringLiteral("other"), PlistPtr(plist_new_string("changed"))));
    EXPECT_EQ(readBytes(domain.fileLocation()), original);
}
