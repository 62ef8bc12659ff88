// The factory's table: every kind gets its own scanner with the program's
// constants, and two scanners of one kind share nothing.

#include "DravelynCore/ScannerFactory.h"

#include "DravelynCore/Scanning/AppLanguageScanner.h"
#include "DravelynCore/Scanning/AppUninstaller.h"
#include "DravelynCore/Scanning/BrowserCacheScanner.h"
#include "DravelynCore/Scanning/DeveloperJunkScanner.h"
#include "DravelynCore/Scanning/DownloadsJunkScanner.h"
#include "DravelynCore/Scanning/IOSBackupScanner.h"
#include "DravelynCore/Scanning/LoginItemsScanner.h"
#include "DravelynCore/Scanning/MailAttachmentsScanner.h"
#include "DravelynCore/Scanning/ScreenshotsScanner.h"
#include "DravelynCore/Scanning/SimilarImagesScanner.h"
#include "DravelynCore/Scanning/SystemJunkScanner.h"
#include "DravelynCore/Scanning/UnusedAppsScanner.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFuture>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// The factory's scanner of `kind` as the type it must be; null when it is
// another type.
template <typename Concrete> std::unique_ptr<const Concrete> made(ModuleKind kind)
{
    std::unique_ptr<Scanner> scanner = ScannerFactory::makeScanner(kind);
    if (!dynamic_cast<const Concrete*>(scanner.get()))
        return nullptr;
    return std::unique_ptr<const Concrete>(static_cast<const Concrete*>(scanner.release()));
}

const ModuleKind kBuilt[] = {ModuleKind::systemJunk,    ModuleKind::uninstaller,     ModuleKind::appLanguages,
                             ModuleKind::loginItems,    ModuleKind::developerJunk,   ModuleKind::mailAttachments,
                             ModuleKind::browserCaches, ModuleKind::iosBackups,      ModuleKind::unusedApps,
                             ModuleKind::similarImages, ModuleKind::screenshots,     ModuleKind::downloadsJunk};

} // namespace

TEST(ScannerFactory, EachKindGetsItsOwnScanner)
{
    for (ModuleKind kind : kBuilt) {
        const std::unique_ptr<Scanner> scanner = ScannerFactory::makeScanner(kind);
        ASSERT_TRUE(scanner) << rawValue(kind).toStdString();
        EXPECT_EQ(scanner->kind(), kind);
        EXPECT_NE(ScannerFactory::makeScanner(kind).get(), scanner.get());
    }
}

TEST(ScannerFactory, TableOfConstants)
{
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    fs::create_directories(dir / "Applications");
    const fs::path library = dir / "Library";

    // The system junk never includes the machine-wide Library folders.
    const auto junk = made<SystemJunkScanner>(ModuleKind::systemJunk);
    ASSERT_TRUE(junk);
    EXPECT_FALSE(junk->includePrivileged());
    EXPECT_EQ(junk->library(), library);

    const auto developer = made<DeveloperJunkScanner>(ModuleKind::developerJunk);
    ASSERT_TRUE(developer);
    EXPECT_EQ(developer->maxDepth(), 6);
    EXPECT_EQ(developer->home(), dir.path());

    const auto browsers = made<BrowserCacheScanner>(ModuleKind::browserCaches);
    ASSERT_TRUE(browsers);
    EXPECT_EQ(browsers->library(), library);

    const auto uninstaller = made<AppUninstaller>(ModuleKind::uninstaller);
    ASSERT_TRUE(uninstaller);
    EXPECT_EQ(uninstaller->searchDirectories(), AppUninstaller::defaultSearchDirectories());
    EXPECT_EQ(uninstaller->searchDirectories().back(), dir / "Applications");
    EXPECT_EQ(uninstaller->leftoverRoots(), AppUninstaller::defaultLeftoverRoots());

    const auto unused = made<UnusedAppsScanner>(ModuleKind::unusedApps);
    ASSERT_TRUE(unused);
    EXPECT_EQ(unused->unusedAfterDays(), 180);
    EXPECT_EQ(unused->searchDirectories(), AppUninstaller::defaultSearchDirectories());

    const auto languages = made<AppLanguageScanner>(ModuleKind::appLanguages);
    ASSERT_TRUE(languages);
    EXPECT_EQ(languages->searchDirectories(), AppUninstaller::defaultSearchDirectories());
    EXPECT_TRUE(languages->keepLanguages().contains("Base"));
    EXPECT_TRUE(languages->keepLanguages().contains("en"));

    // The startup items never include the machine-wide launch folders.
    const auto startup = made<LoginItemsScanner>(ModuleKind::loginItems);
    ASSERT_TRUE(startup);
    EXPECT_FALSE(startup->includePrivileged());
    EXPECT_EQ(startup->roots(), std::vector<fs::path>{library / "LaunchAgents"});

    ASSERT_TRUE(made<MailAttachmentsScanner>(ModuleKind::mailAttachments));
    ASSERT_TRUE(made<IOSBackupScanner>(ModuleKind::iosBackups));
    EXPECT_EQ(made<MailAttachmentsScanner>(ModuleKind::mailAttachments)->home(), dir.path());
    EXPECT_EQ(made<IOSBackupScanner>(ModuleKind::iosBackups)->backupRoot(),
              library / "Application Support" / "MobileSync" / "Backup");

    const auto similar = made<SimilarImagesScanner>(ModuleKind::similarImages);
    ASSERT_TRUE(similar);
    EXPECT_EQ(similar->threshold(), 10);
    EXPECT_EQ(similar->minimumSize(), 10'240);
    EXPECT_EQ(similar->roots(), SimilarImagesScanner::defaultRoots(dir.path()));

    ASSERT_TRUE(made<ScreenshotsScanner>(ModuleKind::screenshots));

    const auto downloads = made<DownloadsJunkScanner>(ModuleKind::downloadsJunk);
    ASSERT_TRUE(downloads);
    EXPECT_EQ(downloads->staleAfterDays(), 90);
}

TEST(ScannerFactory, TwoScannersOfOneKindRunAtTheSameTime)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Library" / "LaunchAgents" / "one.plist", 100);
    const test::ScopedHome home(dir.path());
    for (ModuleKind kind : kBuilt) {
        std::shared_ptr<const Scanner> first = ScannerFactory::makeScanner(kind);
        std::shared_ptr<const Scanner> second = ScannerFactory::makeScanner(kind);
        QFuture<ScanOutcome> a = runScan(first, {}, {});
        QFuture<ScanOutcome> b = runScan(second, {}, {});
        const ScanOutcome resultA = a.result();
        const ScanOutcome resultB = b.result();
        ASSERT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(resultA)) << rawValue(kind).toStdString();
        ASSERT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(resultB));
        EXPECT_EQ(std::get<0>(resultA).size(), std::get<0>(resultB).size());
    }
}
