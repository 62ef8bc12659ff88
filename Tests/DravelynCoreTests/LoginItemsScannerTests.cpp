// The startup-items scanner over launch agents written by the test, in XML
// and in binary form: details, broken programs, order, and a program behind
// a folder that may not be searched.

#include "DravelynCore/Scanning/LoginItemsScanner.h"

#include "DravelynCore/Strings.h"

#include "AppScannerFixtures.h"
#include "PlistFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using test::PlistFormat;

namespace {

std::string program(const fs::path& path)
{
    return "<key>Program</key><string>" + path.string() + "</string>";
}

std::string arguments(const std::vector<std::string>& values)
{
    std::string body = "<key>ProgramArguments</key><array>";
    for (const std::string& value : values)
        body += "<string>" + value + "</string>";
    return body + "</array>";
}

const std::string kLabel = "<key>Label</key><string>com.maker.agent</string>";
const std::string kAtLoad = "<key>RunAtLoad</key><true/>";

class AgentTable : public testing::TestWithParam<PlistFormat> {};

} // namespace

TEST_P(AgentTable, DetailsBrokenProgramsAndOrder)
{
    test::FixtureDir dir;
    const fs::path agents = dir / "LaunchAgents";
    const fs::path intact = dir / "Tool.app" / "Contents" / "MacOS" / "agent";
    test::writeFile(intact, 100);
    test::writeFile(dir / "plainfile", 10);
    fs::create_symlink(dir / "gone", dir / "dangling");
    const fs::path missing = dir / "Removed.app" / "Contents" / "MacOS" / "agent";

    const struct {
        const char* file;
        std::string body;
        bool broken;
        QString detail; // when not broken
    } cases[] = {
        {"b-program.plist", kLabel + program(missing) + kAtLoad, true, {}},
        {"a-arguments.plist", arguments({missing.string(), "--flag"}), true, {}},
        {"c-notdir.plist", program(dir / "plainfile" / "agent"), true, {}},
        {"d-dangling.plist", program(dir / "dangling"), true, {}},
        {"intact.plist", kLabel + program(intact) + kAtLoad,
         false, "com.maker.agent · → agent · " + S::detailRunsAtLogin()},
        {"Nolabel.plist", program(intact) + kAtLoad, false, "→ agent · " + S::detailRunsAtLogin()},
        {"arguments-intact.plist", arguments({intact.string()}), false, "→ agent"},
        {"relative.plist", arguments({"missing-agent", "-v"}), false, "→ missing-agent"},
        {"program-not-text.plist", "<key>Program</key><integer>3</integer>", false, ""},
        {"args-not-texts.plist", "<key>ProgramArguments</key><array><integer>1</integer></array>", false, ""},
        {"text-runatload.plist", kLabel + "<key>RunAtLoad</key><string>true</string>", false, "com.maker.agent"},
        {"program-wins.plist", program(intact) + arguments({missing.string()}), false, "→ agent"},
    };
    for (const auto& c : cases)
        test::writePlist(agents / c.file, c.body, GetParam());
    test::writeText(agents / "garbage.plist", "not a property list");
    test::writeFile(agents / "folder.plist" / "inside", 5000);
    test::writePlist(agents / ".hidden.plist", program(missing), GetParam());
    test::writePlist(agents / "SHOUT.PLIST", program(missing), GetParam());
    test::writeText(agents / "notes.txt", "x");

    std::vector<ScanProgress> reports;
    const std::vector<CleanableItem> items = LoginItemsScanner(false, {{agents, dir / "Missing"}})
                                                 .scan([&](const ScanProgress& report) { reports.push_back(report); });

    // Broken first, each group in name order (letter case aside).
    std::vector<QString> order;
    for (const CleanableItem& item : items)
        order.push_back(item.name());
    EXPECT_EQ(order, (std::vector<QString>{"a-arguments.plist", "b-program.plist", "c-notdir.plist",
                                           "d-dangling.plist", "args-not-texts.plist", "arguments-intact.plist",
                                           "folder.plist", "garbage.plist", "intact.plist", "Nolabel.plist",
                                           "program-not-text.plist", "program-wins.plist", "relative.plist",
                                           "text-runatload.plist"}));

    for (const auto& c : cases) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CleanableItem& item) { return item.url == agents / c.file; });
        ASSERT_NE(found, items.end()) << c.file;
        EXPECT_EQ(found->isSelected, c.broken) << c.file;
        EXPECT_EQ(found->detail, c.broken ? S::detailBrokenStartupItem() : c.detail) << c.file;
        EXPECT_EQ(found->category, ScanCategory::startupItem);
        EXPECT_EQ(found->size, test::allocated(agents / c.file));
        EXPECT_TRUE(found->relatedURLs.empty());
    }
    for (const char* unreadable : {"garbage.plist", "folder.plist"}) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CleanableItem& item) { return item.url == agents / unreadable; });
        ASSERT_NE(found, items.end());
        EXPECT_EQ(found->detail, S::detailStartupAgent());
        EXPECT_FALSE(found->isSelected);
        EXPECT_EQ(found->size, test::treeAllocated(agents / unreadable));
    }

    // Only the final report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, S::scanDone());
    EXPECT_EQ(reports[0].itemsFound, qint64(items.size()));
    EXPECT_EQ(reports[0].bytesFound, 0);
    EXPECT_EQ(reports[0].fractionCompleted, 1.0);
}

INSTANTIATE_TEST_SUITE_P(LoginItemsScanner, AgentTable, testing::Values(PlistFormat::xml, PlistFormat::binary),
                         [](const auto& info) { return std::string(test::formatName(info.param)); });

TEST(LoginItemsScanner, AProgramBehindAFolderThatMayNotBeSearchedIsNotBroken)
{
    test::FixtureDir dir;
    const fs::path hidden = dir / "locked" / "agent";
    test::writeFile(hidden, 100);
    test::writePlist(dir / "agents" / "refused.plist", program(hidden), PlistFormat::binary);
    test::writePlist(dir / "agents" / "removed.plist", program("/nonexistent-dravelyn-folder/agent"),
                     PlistFormat::xml);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "agents").c_str(), 0755);
    ::chmod((dir / "agents" / "refused.plist").c_str(), 0644);
    ::chmod((dir / "agents" / "removed.plist").c_str(), 0644);
    ::chmod((dir / "locked").c_str(), 0);

    // Run as an unprivileged user, looking up the program fails with a
    // refusal, which says nothing about whether it exists.
    const std::string out = test::runUnprivileged(dir.path(), [hidden] {
        std::string lines;
        lines += "refusedMissing " + std::to_string(LoginItemsScanner::isMissing(QString::fromStdString(hidden)))
                 + "\n";
        for (const CleanableItem& item : LoginItemsScanner(false, {{"agents"}}).scan({}))
            lines += item.name().toStdString() + " " + std::to_string(item.isSelected) + "\n";
        return lines;
    });
    EXPECT_EQ(out, "refusedMissing 0\nremoved.plist 1\nrefused.plist 0\n");
}

TEST(LoginItemsScanner, MissingWhenTheSystemSaysSo)
{
    test::FixtureDir dir;
    test::writeFile(dir / "file", 10);
    EXPECT_FALSE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "file").string())));
    EXPECT_TRUE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "nothing").string())));
    EXPECT_TRUE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "file" / "below").string())));
    EXPECT_FALSE(LoginItemsScanner::isMissing(QString::fromStdString((dir / "file").string()) + QChar(0) + "x"));
}

TEST(LoginItemsScanner, FoldersRead)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    EXPECT_EQ(LoginItemsScanner(false).roots(), std::vector<fs::path>{dir / "Library" / "LaunchAgents"});
    EXPECT_EQ(LoginItemsScanner(true).roots(),
              (std::vector<fs::path>{dir / "Library" / "LaunchAgents", "/Library/LaunchAgents",
                                     "/Library/LaunchDaemons"}));
    EXPECT_EQ(LoginItemsScanner(true, {{dir / "x"}}).roots(), std::vector<fs::path>{dir / "x"});

    // No LaunchAgents folder: nothing found, nothing refused.
    std::vector<ScanProgress> reports;
    EXPECT_TRUE(LoginItemsScanner(false).scan([&](const ScanProgress& report) { reports.push_back(report); }).empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].blockedFolders, 0);
    EXPECT_EQ(reports[0].phase, S::scanDone());
}
