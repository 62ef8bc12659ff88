#include "DravelynPlatform/PreferenceDomain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::readBytes;

namespace {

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
        EXPECT_EQ(bytes.rfind("bplist00", 0) == 0, binary);
    }
}

TEST(PreferenceDomain, AFileThatCannotBeReadIsLeftAlone)
{
    test::FixtureDir fixture;
    PreferenceDomain domain(QStringLiteral("com.example.tool"), fixture.path());
    EXPECT_FALSE(domain.copyValue(QStringLiteral("key")));

    std::ofstream(domain.fileLocation()) << "not a property list";
    EXPECT_FALSE(domain.copyValue(QStringLiteral("key")));
    EXPECT_FALSE(domain.setValue(QStringLiteral("key"), PlistPtr(plist_new_string("v"))));
    EXPECT_EQ(readBytes(domain.fileLocation()), "not a property list");
}
