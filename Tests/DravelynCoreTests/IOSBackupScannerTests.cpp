// The device-backups scanner: which folders are backups, and how the detail
// line picks the device's name, its model and the backup's date.

#include "DravelynCore/Scanning/IOSBackupScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"

#include "AppScannerFixtures.h"
#include "PlistFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using test::PlistFormat;

namespace {

const QDateTime kStatusDate = QDateTime::fromSecsSinceEpoch(1709640000, Qt::UTC); // 2024-03-05T12:00:00Z
const QDateTime kInfoDate = QDateTime::fromSecsSinceEpoch(1690000000, Qt::UTC); // 2023-07-22
const QDateTime kFolderDate = QDateTime::fromSecsSinceEpoch(1650000000, Qt::UTC); // 2022-04-15

const std::string kStatus = "<key>Date</key><date>2024-03-05T12:00:00Z</date>";
const std::string kInfoLastBackup = "<key>Last Backup Date</key><date>2023-07-22T04:26:40Z</date>";

void setModified(const fs::path& path, const QDateTime& moment)
{
    // The first entry is the access time, left unchanged by UTIME_OMIT. The second sets the
    // modification time to the whole seconds of moment.
    const timespec times[2] = {{0, UTIME_OMIT}, {moment.toSecsSinceEpoch(), 0}};
    // With AT_SYMLINK_NOFOLLOW, a link has its own times changed. On failure the ASSERT returns
    // only from this helper, so the calling test keeps running.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QString dated(const QString& text, const QDateTime& moment)
{
    // An expected detail is the name part, a middle-dot separator, then the date, e.g.
    // dated("iPad", kInfoDate).
    return text + " · " + DateText::abbreviatedDate(moment);
}

} // namespace

TEST(IOSBackupScanner, DescriptionPrecedence)
{
    test::FixtureDir dir;
    // A case whose info or status is empty writes no such list at all. format applies to both
    // lists of the case.
    const struct {
        const char* name;
        std::optional<std::string> info;
        std::optional<std::string> status;
        PlistFormat format;
        QString expected;
    } cases[] = {
        {"status-date-wins",
         "<key>Device Name</key><string>Work iPhone</string><key>Product Name</key><string>iPhone 15</string>"
             + kInfoLastBackup,
         kStatus, PlistFormat::binary, dated("Work iPhone (iPhone 15)", kStatusDate)},
        {"info-date-next", "<key>Device Name</key><string>iPad</string>" + kInfoLastBackup, std::nullopt,
         PlistFormat::xml, dated("iPad", kInfoDate)},
        {"status-date-not-a-date", "<key>Device Name</key><string>iPad</string>" + kInfoLastBackup,
         "<key>Date</key><string>yesterday</string>", PlistFormat::xml, dated("iPad", kInfoDate)},
        {"display-name-when-device-name-is-no-text",
         "<key>Device Name</key><integer>7</integer><key>Display Name</key><string>Ana's Phone</string>", kStatus,
         PlistFormat::binary, dated("Ana's Phone", kStatusDate)},
        {"empty-product-keeps-parentheses",
         "<key>Device Name</key><string>Old</string><key>Product Name</key><string></string>", kStatus,
         PlistFormat::xml, dated("Old ()", kStatusDate)},
        {"product-not-text", "<key>Device Name</key><string>Old</string><key>Product Name</key><integer>1</integer>",
         kStatus, PlistFormat::xml, dated("Old", kStatusDate)},
        {"no-lists", std::nullopt, std::nullopt, PlistFormat::xml, dated(S::detailIOSDevice(), kFolderDate)},
        {"no-names", "<key>Product Name</key><string>iPhone 12</string>", std::nullopt, PlistFormat::binary,
         dated(S::detailIOSDevice() + " (iPhone 12)", kFolderDate)},
    };
    // Each case gets its own folder under dir, so lists written for one case never reach another.
    for (const auto& c : cases) {
        const fs::path backup = dir / c.name;
        fs::create_directories(backup);
        if (c.info)
            test::writePlist(backup / "Info.plist", *c.info, c.format);
        if (c.status)
            test::writePlist(backup / "Status.plist", *c.status, c.format);
        // Set after the lists are written, because creating files inside the folder updates its
        // modification time. kFolderDate appears only where neither list gives a usable date.
        setModified(backup, kFolderDate);
        EXPECT_EQ(IOSBackupScanner::describe(backup), c.expected) << c.name;
    }

    // Lists that are no lists fall back as missing ones do.
    const fs::path broken = dir / "broken";
    // Info.plist is not a plist at all, and Status.plist is a plist whose root is an array instead
    // of a dictionary.
    test::writeText(broken / "Info.plist", "garbage");
    test::writeText(broken / "Status.plist", "<plist><array/></plist>");
    setModified(broken, kFolderDate);
    EXPECT_EQ(IOSBackupScanner::describe(broken), dated(S::detailIOSDevice(), kFolderDate));
}

TEST(IOSBackupScanner, BackupsAreTheVisibleSubfoldersLargestFirst)
{
    test::FixtureDir dir;
    const fs::path root = dir / "Backup";
    // The dot folder, the plain file and the link each hold more bytes than small, yet none of
    // them is listed. The empty folder is measured but gives no item.
    test::writeFile(root / "small" / "Manifest.db", 12000);
    test::writePlist(root / "small" / "Info.plist", "<key>Device Name</key><string>Small</string>", PlistFormat::xml);
    test::writeFile(root / "large" / "00" / "0001", 40000);
    test::writeFile(root / ".hidden" / "x", 90000);
    test::writeFile(root / "plain-file", 90000);
    fs::create_directories(root / "empty");
    // The four reports below are three measured folders (small, large, empty) plus the final one,
    // so the link to large is not measured again.
    fs::create_symlink(root / "large", root / "link");

    std::vector<ScanProgress> reports;
    const std::vector<CleanableItem> items =
        IOSBackupScanner(root).scan([&](const ScanProgress& report) { reports.push_back(report); });
    ASSERT_EQ(items.size(), 2u);
    // Items come largest first.
    EXPECT_EQ(items[0].url, root / "large");
    EXPECT_EQ(items[1].url, root / "small");
    // Sizes are the allocated bytes of the whole tree.
    EXPECT_EQ(items[0].size, test::treeAllocated(root / "large"));
    EXPECT_EQ(items[1].size, test::treeAllocated(root / "small"));
    // Only small has an Info.plist, so only its detail starts with a device name.
    EXPECT_TRUE(items[1].detail->startsWith("Small · "));
    for (const CleanableItem& item : items) {
        EXPECT_FALSE(item.isSelected);
        EXPECT_EQ(item.category, ScanCategory::deviceBackup);
    }
    // A report per folder measured (the empty one too), then the final one.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].phase, S::scanMeasuringBackup());
    // Measuring reports carry no fraction, and the current path is a bare folder name without any
    // slash.
    EXPECT_FALSE(reports[0].fractionCompleted);
    EXPECT_FALSE(reports[0].currentPath->contains('/'));
    // The final report totals the two items; the empty folder adds nothing.
    EXPECT_EQ(reports.back().bytesFound, items[0].size + items[1].size);
}

TEST(IOSBackupScanner, NoBackupFolderIsAnEmptyResultWithoutAnyReport)
{
    test::FixtureDir dir;
    int reports = 0;
    // A missing root gives no items and never calls the callback.
    EXPECT_TRUE(IOSBackupScanner(dir / "Missing").scan([&](const ScanProgress&) { ++reports; }).empty());
    EXPECT_EQ(reports, 0);

    // With the home directory set to the fixture, the default root lies under that home's
    // Library/Application Support/MobileSync/Backup.
    const test::ScopedHome home(dir.path());
    EXPECT_EQ(IOSBackupScanner().backupRoot(),
              dir / "Library" / "Application Support" / "MobileSync" / "Backup");
}
