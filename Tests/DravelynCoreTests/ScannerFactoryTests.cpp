// The factory's table: every kind gets its own scanner with the program's
// constants, and two scanners of one kind share nothing.

#include "DravelynCore/ScannerFactory.h"

#include "DravelynCore/Scanning/AppLanguageScanner.h"
#include "DravelynCore/Scanning/AppUninstaller.h"
#include "DravelynCore/Scanning/BrowserCacheScanner.h"
#include "DravelynCore/Scanning/DeveloperJunkScanner.h"
#include "DravelynCore/Scanning/DownloadsJunkScanner.h"
#include "DravelynCore/Scanning/DuplicateScanner.h"
#include "DravelynCore/Scanning/IOSBackupScanner.h"
#include "DravelynCore/Scanning/LargeFilesScanner.h"
#include "DravelynCore/Scanning/LoginItemsScanner.h"
#include "DravelynCore/Scanning/MailAttachmentsScanner.h"
#include "DravelynCore/Scanning/MessagesAttachmentsScanner.h"
#include "DravelynCore/Scanning/ScreenshotsScanner.h"
#include "DravelynCore/Scanning/SimilarImagesScanner.h"
#include "DravelynCore/Scanning/SystemJunkScanner.h"
#include "DravelynCore/Scanning/UnusedAppsScanner.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFuture>

#include <algorithm>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// The factory's scanner of `kind` as the type it must be; null when it is
// another type.
template <typename Concrete> std::unique_ptr<const Concrete> made(ModuleKind kind)
{
    // A fresh scanner from the factory for each call.
    std::unique_ptr<Scanner> scanner = ScannerFactory::makeScanner(kind);
    // On a type mismatch the scanner is destroyed as the local unique_ptr goes out of scope, and
    // null is returned.
    if (!dynamic_cast<const Concrete*>(scanner.get()))
        return nullptr;
    // The dynamic_cast above has already checked the type, so static_cast is enough. release()
    // hands ownership to the returned pointer.
    return std::unique_ptr<const Concrete>(static_cast<const Concrete*>(scanner.release()));
}

// The fifteen kinds the factory must build. The loop tests run over each of them.
const ModuleKind kBuilt[] = {ModuleKind::systemJunk,    ModuleKind::uninstaller,     ModuleKind::appLanguages,
                             ModuleKind::loginItems,    ModuleKind::developerJunk,   ModuleKind::mailAttachments,
                             ModuleKind::browserCaches, ModuleKind::iosBackups,      ModuleKind::unusedApps,
                             ModuleKind::similarImages, ModuleKind::screenshots,     ModuleKind::downloadsJunk,
                             ModuleKind::duplicates,    ModuleKind::largeFiles,      ModuleKind::messagesAttachments};

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    // Keeps the old value from qgetenv before overwriting it. Only the pointer to the name is
    // stored, so the name must outlive the object; a string literal does.
    ScopedVariable(const char* name, const fs::path& value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, QByteArray::fromStdString(value.string()));
    }
    // Puts the saved value back.
    ~ScopedVariable() { qputenv(m_name, m_old); }
    // Copying is deleted, so the value is put back by one object only.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
};

} // namespace

// Each kind yields a non-null scanner that reports that kind. A second call yields a different
// object.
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
    // Points the home at the fixture for the scope of the test, so all home-based defaults land in
    // dir.
    const test::ScopedHome home(dir.path());
    // Created so that the home's Applications folder is among the default search directories, as
    // the last entry.
    fs::create_directories(dir / "Applications");
    const fs::path library = dir / "Library";

    // The system junk never includes the machine-wide Library folders.
    const auto junk = made<SystemJunkScanner>(ModuleKind::systemJunk);
    ASSERT_TRUE(junk);
    EXPECT_FALSE(junk->includePrivileged());
    EXPECT_EQ(junk->library(), library);

    const auto developer = made<DeveloperJunkScanner>(ModuleKind::developerJunk);
    ASSERT_TRUE(developer);
    // The developer scan goes six levels deep from the home.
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
    // The only root is the user's own LaunchAgents folder.
    EXPECT_EQ(startup->roots(), std::vector<fs::path>{library / "LaunchAgents"});

    ASSERT_TRUE(made<MailAttachmentsScanner>(ModuleKind::mailAttachments));
    ASSERT_TRUE(made<IOSBackupScanner>(ModuleKind::iosBackups));
    // made() returns a new scanner on each call, so these are separate objects from the ones
    // checked just above.
    EXPECT_EQ(made<MailAttachmentsScanner>(ModuleKind::mailAttachments)->home(), dir.path());
    EXPECT_EQ(made<IOSBackupScanner>(ModuleKind::iosBackups)->backupRoot(),
              library / "Application Support" / "MobileSync" / "Backup");

    const auto similar = made<SimilarImagesScanner>(ModuleKind::similarImages);
    ASSERT_TRUE(similar);
    EXPECT_EQ(similar->threshold(), 10);
    EXPECT_EQ(similar->minimumSize(), 10'240);
    // A threshold of 10 and a minimum size of 10,240 bytes; the roots are the defaults for this
    // home.
    EXPECT_EQ(similar->roots(), SimilarImagesScanner::defaultRoots(dir.path()));

    ASSERT_TRUE(made<ScreenshotsScanner>(ModuleKind::screenshots));

    const auto downloads = made<DownloadsJunkScanner>(ModuleKind::downloadsJunk);
    ASSERT_TRUE(downloads);
    EXPECT_EQ(downloads->staleAfterDays(), 90);
}

TEST(ScannerFactory, TableOfConstantsOfTheFileScanners)
{
    // A home with some of the standard folders: each scanner keeps those
    // that exist when it is made, in its own order.
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    // Only these four standard folders exist when the scanners are made.
    for (const char* name : {"Public", "Music", "Documents", "Downloads"})
        fs::create_directories(dir / name);

    const auto duplicates = made<DuplicateScanner>(ModuleKind::duplicates);
    ASSERT_TRUE(duplicates);
    EXPECT_EQ(duplicates->minimumSize(), 1024);
    EXPECT_EQ(duplicates->roots(), DuplicateScanner::defaultRoots());
    // Downloads comes first among the duplicate roots, though it was created last.
    EXPECT_EQ(duplicates->roots().front(), dir / "Downloads");
    EXPECT_NE(std::find(duplicates->roots().begin(), duplicates->roots().end(), dir / "Music"),
              duplicates->roots().end());
    // Public is not searched for duplicates.
    EXPECT_EQ(std::find(duplicates->roots().begin(), duplicates->roots().end(), dir / "Public"),
              duplicates->roots().end());

    const auto large = made<LargeFilesScanner>(ModuleKind::largeFiles);
    ASSERT_TRUE(large);
    // 104857600 is 100 × 1,048,576, that is 100 MiB; 31536000.0 is 365 × 86,400 seconds.
    EXPECT_EQ(large->largeThreshold(), 104857600);
    EXPECT_EQ(large->staleInterval(), 31536000.0);
    EXPECT_TRUE(large->includeTrash());
    EXPECT_EQ(large->roots(), LargeFilesScanner::userContentRoots(dir.path()));
    // The large-file roots are in their own order, with Documents first and Public last.
    EXPECT_EQ(large->roots().front(), dir / "Documents");
    EXPECT_EQ(large->roots().back(), dir / "Public");

    const auto messages = made<MessagesAttachmentsScanner>(ModuleKind::messagesAttachments);
    ASSERT_TRUE(messages);
    // The attachment limit is 5,000,000 bytes, on the user's Messages attachment folder.
    EXPECT_EQ(messages->minSize(), 5000000);
    EXPECT_EQ(messages->root(), dir / "Library" / "Messages" / "Attachments");

    // A folder made later is not searched by a scanner made before.
    fs::create_directories(dir / "Desktop");
    EXPECT_EQ(std::find(large->roots().begin(), large->roots().end(), dir / "Desktop"), large->roots().end());
    // A scanner made after Desktop exists has it, as its first root.
    EXPECT_EQ(made<LargeFilesScanner>(ModuleKind::largeFiles)->roots().front(), dir / "Desktop");
}

TEST(ScannerFactory, TheFileScannersUseTheirConstants)
{
    // What the constants decide, seen in scans of one home: duplicates from
    // 1 KiB of allocation, large files from 100 MiB, Trash entries listed,
    // attachments from 5,000,000 allocated bytes.
    test::FixtureDir dir;
    const test::ScopedHome home(dir.path());
    // The Trash the large-file scan lists is under dir/data.
    const ScopedVariable data("XDG_DATA_HOME", dir / "data");
    test::writeFile(dir / "Documents" / "a.txt", 5000);
    test::writeFile(dir / "Downloads" / "a.txt", 5000);
    const QDateTime older(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    // The Documents copy gets the older second time and is expected to come first of the pair.
    test::setFileTimes(dir / "Documents" / "a.txt", QDateTime::currentDateTimeUtc(), older);
    // Exactly 100 MiB allocated, the threshold itself, and it is listed.
    test::allocateFile(dir / "Movies" / "film.mkv", 104857600);
    // A one-byte file in the Trash is listed as a trash entry despite its size.
    test::writeText(dir / "data" / "Trash" / "files" / "old.txt", "x");
    const fs::path attachments = dir / "Library" / "Messages" / "Attachments";
    test::allocateFile(attachments / "big.mov", 5000000);
    // 4,000,000 bytes is below the limit, so only big.mov is listed.
    test::allocateFile(attachments / "small.jpg", 4000000);

    std::vector<CleanableItem> duplicates = ScannerFactory::makeScanner(ModuleKind::duplicates)->scan({});
    ASSERT_EQ(duplicates.size(), 2u);
    EXPECT_EQ(duplicates[0].url, dir / "Documents" / "a.txt");

    std::vector<CleanableItem> large = ScannerFactory::makeScanner(ModuleKind::largeFiles)->scan({});
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0].url, dir / "Movies" / "film.mkv");
    EXPECT_EQ(large[0].category, ScanCategory::largeFile);
    EXPECT_EQ(large[1].url, dir / "data" / "Trash" / "files" / "old.txt");
    EXPECT_EQ(large[1].category, ScanCategory::trash);

    std::vector<CleanableItem> messages = ScannerFactory::makeScanner(ModuleKind::messagesAttachments)->scan({});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].url, attachments / "big.mov");
}

TEST(ScannerFactory, TwoScannersOfOneKindRunAtTheSameTime)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Library" / "LaunchAgents" / "one.plist", 100);
    test::writeFile(dir / "Documents" / "one.txt", 5000);
    test::writeFile(dir / "Downloads" / "one.txt", 5000);
    // The home is set after the files are written, and before any scanner is made.
    const test::ScopedHome home(dir.path());
    // The large-files scanner lists this Trash, which no other test uses.
    const ScopedVariable data("XDG_DATA_HOME", dir / "data");
    for (ModuleKind kind : kBuilt) {
        // Two scanners of one kind, converted from unique_ptr so they can be handed to runScan.
        std::shared_ptr<const Scanner> first = ScannerFactory::makeScanner(kind);
        std::shared_ptr<const Scanner> second = ScannerFactory::makeScanner(kind);
        // Both scans are started before either result is awaited, so they can overlap.
        QFuture<ScanOutcome> a = runScan(first, {}, {});
        QFuture<ScanOutcome> b = runScan(second, {}, {});
        const ScanOutcome resultA = a.result();
        const ScanOutcome resultB = b.result();
        // A scan that fails yields a different alternative of the variant. Both must hold items,
        // and their counts must match.
        ASSERT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(resultA)) << rawValue(kind).toStdString();
        ASSERT_TRUE(std::holds_alternative<std::vector<CleanableItem>>(resultB));
        EXPECT_EQ(std::get<0>(resultA).size(), std::get<0>(resultB).size());
    }
}
