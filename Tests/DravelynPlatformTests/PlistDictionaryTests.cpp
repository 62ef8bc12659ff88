// Reading other programs' property lists: both forms, every value checked
// for its kind, and files that are not lists read as nothing.

#include "DravelynPlatform/PlistDictionary.h"

#include "PlistFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using test::PlistFormat;

namespace {

// One dictionary body, wrapped by writePlist in XML or binary form, with one key of each kind read
// below plus decoys: an array mixing a string and an integer, an empty array, and a nested
// dictionary whose inner Label must not be found from the top.
const std::string kBody = "<key>Label</key><string>com.maker.agent</string>"
                          "<key>Accents</key><string>Mañana · ünïcode</string>"
                          "<key>RunAtLoad</key><true/>"
                          "<key>KeepAlive</key><false/>"
                          "<key>Count</key><integer>3</integer>"
                          "<key>Date</key><date>2024-03-05T12:00:00Z</date>"
                          "<key>ProgramArguments</key><array><string>/opt/agent</string><string>-v</string></array>"
                          "<key>Mixed</key><array><string>/opt/agent</string><integer>1</integer></array>"
                          "<key>Empty</key><array/>"
                          "<key>Nested</key><dict><key>Label</key><string>inner</string></dict>";

// Parameterised over PlistFormat so every check runs once for the XML form and once for the binary
// form.
class BothForms : public testing::TestWithParam<PlistFormat> {};

} // namespace

TEST_P(BothForms, ValuesAreReadOnlyWhenTheirKindMatches)
{
    test::FixtureDir dir;
    const fs::path file = dir / "agent.plist";
    test::writePlist(file, kBody, GetParam());

    // 1 << 20 is a 1 MiB size cap, far above this small fixture, so the cap plays no part here.
    const std::optional<PlistDictionary> list = PlistDictionary::read(file, 1 << 20);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->string("Label"), QStringLiteral("com.maker.agent"));
    EXPECT_EQ(list->string("Accents"), QStringLiteral("Mañana · ünïcode"));
    EXPECT_EQ(list->boolean("RunAtLoad"), true);
    EXPECT_EQ(list->boolean("KeepAlive"), false);
    // 2024-03-05T12:00:00Z, whatever the time zone of the machine.
    EXPECT_EQ(list->date("Date"), QDateTime::fromSecsSinceEpoch(1709640000, Qt::UTC));
    // strings gives a value only when every element is a string: an empty array gives an empty
    // vector, while Mixed, holding one integer, reads as missing.
    EXPECT_EQ(list->strings("ProgramArguments"), (std::vector<QString>{"/opt/agent", "-v"}));
    EXPECT_EQ(list->strings("Empty"), std::vector<QString>{});

    // Another kind, or a key only nested deeper, reads as missing.
    EXPECT_FALSE(list->string("Count"));
    EXPECT_FALSE(list->string("RunAtLoad"));
    EXPECT_FALSE(list->boolean("Label"));
    EXPECT_FALSE(list->date("Label"));
    EXPECT_FALSE(list->strings("Label"));
    EXPECT_FALSE(list->strings("Mixed"));
    EXPECT_FALSE(list->string("Nested"));
    EXPECT_FALSE(list->string("Missing"));
}

// formatName turns each format into the test name suffix, so a failure shows which form it came
// from.
INSTANTIATE_TEST_SUITE_P(PlistDictionary, BothForms, testing::Values(PlistFormat::xml, PlistFormat::binary),
                         [](const auto& info) { return std::string(test::formatName(info.param)); });

TEST(PlistDictionary, WhatIsNoDictionaryReadsAsNothing)
{
    test::FixtureDir dir;
    test::writeText(dir / "array.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    test::writeText(dir / "garbage.plist", "this is not a property list");
    // Starts with the binary header but ends two bytes later, so parsing must fail on the short
    // data.
    test::writeText(dir / "truncated.plist", "bplist00\x01\x02");
    test::writeText(dir / "empty.plist", "");
    // The folder and the FIFO carry a .plist name but are not regular files; opening a FIFO for
    // reading can block waiting for a writer, so read must return without opening it that way.
    fs::create_directories(dir / "folder.plist");
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0600), 0);
    // The 4000-character string makes this file larger than 1000 bytes but far below 1 MiB, so
    // only the cap decides the two reads at the end.
    test::writePlist(dir / "large.plist", "<key>Label</key><string>" + std::string(4000, 'x') + "</string>",
                     PlistFormat::xml);

    for (const char* name : {"array.plist", "garbage.plist", "truncated.plist", "empty.plist", "folder.plist",
                             "fifo.plist", "missing.plist"}) {
        EXPECT_FALSE(PlistDictionary::read(dir / name, 1 << 20)) << name;
    }
    // Over the caller's cap: not read at all.
    EXPECT_FALSE(PlistDictionary::read(dir / "large.plist", 1000));
    EXPECT_TRUE(PlistDictionary::read(dir / "large.plist", 1 << 20));
}

// A launch agent or a backup's Info.plist shaped to crash libplist: it reads
// as no list, and the process goes on.
TEST(PlistDictionary, HostileListsReadAsNothing)
{
    test::FixtureDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nul.plist", test::HostilePlist::nulInString("Label")},
        {"deep-binary.plist", test::HostilePlist::deepBinary(100000)},
        {"deep-xml.plist", test::HostilePlist::deepXml(200000)},
    };
    for (const auto& c : cases) {
        test::writeText(dir / c.name, c.bytes);
        // A 16 MiB cap lets every hostile file past the size check, so each rejection must come
        // from parsing itself.
        EXPECT_FALSE(PlistDictionary::read(dir / c.name, 16 << 20)) << c.name;
    }
}
