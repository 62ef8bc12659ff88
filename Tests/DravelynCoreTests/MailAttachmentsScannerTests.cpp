// The Mail attachments scanner over a home folder holding all four sources:
// what a search finds, how sources of one label join, and refusals.

#include "DravelynCore/Scanning/MailAttachmentsScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Builds the legacy label in whichever language the strings are set to, so the expectations below
// hold under either setting; the scanner's own labels follow that same setting.
QString currentLegacyLabel()
{
    return MailAttachmentsScanner::legacyOutlookLabel(S::useEnglish() ? S::Language::English : S::Language::Spanish);
}

} // namespace

// Four sources under one home, two of which share a label, so the scan should give three items and
// five progress reports: one per source root that is read, plus the final one.
TEST(MailAttachmentsScanner, FourSourcesGiveOneItemPerLabel)
{
    test::FixtureDir dir;
    const fs::path home = dir / "home";
    const fs::path mail = home / "Library" / "Mail";
    // Under this root each visible child is an attachment on its own, unlike the Mail root, below
    // which folders named Attachments are searched for.
    const fs::path downloads =
        home / "Library" / "Containers" / "com.apple.mail" / "Data" / "Library" / "Mail Downloads";
    const fs::path outlook = home / "Library" / "Group Containers" / "UBF8T346G9.Office" / "Outlook";
    const fs::path legacy = home / "Documents" / "Microsoft User Data";

    // Apple Mail: one attachment folder (with another inside, not listed on
    // its own) and folders the search must not find.
    const fs::path inbox = mail / "V10" / "Account" / "INBOX.mbox" / "Attachments";
    test::writeFile(inbox / "12" / "report.pdf", 60000);
    // Its bytes reach the item only through the outer folder's tree size below.
    test::writeFile(inbox / "Attachments" / "inner.txt", 1000);
    // Lower case: under the Mail root only the exact name Attachments is found.
    test::writeFile(mail / "V10" / "Account" / "Lower.mbox" / "attachments" / "x", 1000);
    // Folders ending in .bundle are not searched, and neither is the hidden folder on the next
    // line.
    test::writeFile(mail / "V10" / "Stuff.bundle" / "Attachments" / "x", 1000);
    test::writeFile(mail / "V10" / ".Hidden" / "Attachments" / "x", 1000);
    // An empty Attachments folder adds no item and no count to the detail below.
    fs::create_directories(mail / "V10" / "Empty" / "Attachments");
    test::writeFile(dir / "elsewhere" / "Attachments" / "x", 1000);
    // Neither a linked folder nor a link named Attachments is taken, so the file under elsewhere,
    // outside the home, must not appear.
    fs::create_symlink(dir / "elsewhere", mail / "V10" / "Linked");
    fs::create_symlink(dir / "elsewhere" / "Attachments", mail / "V10" / "Attachments");
    // Mail Downloads: every visible child counts, a plain file too, and its
    // children are not searched.
    test::writeFile(downloads / "Invoice.pdf", 30000);
    // Counted whole: photo.jpg reaches the size through the tree of Pictures, not as a folder of
    // its own.
    test::writeFile(downloads / "Pictures" / "Attachments" / "photo.jpg", 20000);
    test::writeFile(downloads / ".DS_Store", 1000);
    // Visible but empty, and still absent from the related paths expected below.
    fs::create_directories(downloads / "EmptyFolder");
    // Outlook and the legacy Outlook folder.
    test::writeFile(outlook / "Profiles" / "Main Profile" / "Files" / "Attachments" / "a.docx", 40000);
    test::writeFile(legacy / "Office 2011 Identities" / "Main Identity" / "Attachments" / "b.xlsx", 8000);

    std::vector<ScanProgress> reports;
    const std::vector<CleanableItem> items =
        MailAttachmentsScanner(home).scan([&](const ScanProgress& report) { reports.push_back(report); });
    // The Mail folder and Mail Downloads both carry the first label, so their folders join in one
    // item.
    ASSERT_EQ(items.size(), 3u);

    const CleanableItem& apple = items[0];
    EXPECT_EQ(apple.groupID, QStringLiteral("Apple Mail"));
    // The first folder found becomes url, and every other folder of the same label goes into
    // relatedURLs.
    EXPECT_EQ(apple.url, inbox); // the Mail folder's come first
    // Compared as sets because the test does not fix the order in which the Downloads children are
    // listed.
    EXPECT_EQ(std::set<fs::path>(apple.relatedURLs.begin(), apple.relatedURLs.end()),
              (std::set<fs::path>{downloads / "Invoice.pdf", downloads / "Pictures"}));
    // Sizes are allocated bytes, not file lengths: whole trees for folders plus the plain file's
    // own allocation, summed across both sources.
    const qint64 appleBytes = test::treeAllocated(inbox) + test::allocated(downloads / "Invoice.pdf")
                              + test::treeAllocated(downloads / "Pictures");
    EXPECT_EQ(apple.size, appleBytes);
    // The count is 3 (the Attachments folder, Invoice.pdf and Pictures), so a plain file counts as
    // a folder here; the bytes are formatted with ByteFormatter.
    EXPECT_EQ(apple.detail, S::detailAttachmentFolders(3, ByteFormatter::string(appleBytes)));

    const fs::path outlookFolder = outlook / "Profiles" / "Main Profile" / "Files" / "Attachments";
    EXPECT_EQ(items[1].groupID, QStringLiteral("Outlook"));
    EXPECT_EQ(items[1].url, outlookFolder);
    // A label with one folder has no related paths and a count of 1.
    EXPECT_TRUE(items[1].relatedURLs.empty());
    EXPECT_EQ(items[1].size, test::treeAllocated(outlookFolder));
    EXPECT_EQ(items[1].detail, S::detailAttachmentFolders(1, ByteFormatter::string(items[1].size)));

    EXPECT_EQ(items[2].groupID, currentLegacyLabel());
    // The legacy label begins with the second label's word in both languages.
    EXPECT_TRUE(items[2].groupID->startsWith("Outlook"));
    EXPECT_EQ(items[2].url, legacy / "Office 2011 Identities" / "Main Identity" / "Attachments");

    for (const CleanableItem& item : items) {
        EXPECT_FALSE(item.isSelected);
        EXPECT_EQ(item.category, ScanCategory::mailAttachment);
    }

    // One indeterminate report per source read, then the final one.
    ASSERT_EQ(reports.size(), 5u);
    // Entries follow the source order; the first two share one label, so the phase text repeats.
    const QString labels[] = {"Apple Mail", "Apple Mail", "Outlook", currentLegacyLabel()};
    const fs::path roots[] = {mail, downloads, outlook, legacy};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reports[i].phase, S::scanMailAttachments(labels[i]));
        // The path reported is the source root itself, not the folder found under it.
        EXPECT_EQ(reports[i].currentPath, QString::fromStdString(roots[i].string()));
        // No fraction means indeterminate, and the counts stay zero until the final report.
        EXPECT_FALSE(reports[i].fractionCompleted);
        EXPECT_EQ(reports[i].itemsFound, 0);
        EXPECT_EQ(reports[i].bytesFound, 0);
    }
    EXPECT_EQ(reports[4].itemsFound, 3);
    EXPECT_EQ(reports[4].bytesFound, items[0].size + items[1].size + items[2].size);
    EXPECT_EQ(reports[4].fractionCompleted, 1.0);
}

// An empty Attachments folder is all there is: no item, yet its root is still read and reported.
TEST(MailAttachmentsScanner, EmptyFoldersAndMissingSourcesGiveNothing)
{
    test::FixtureDir dir;
    fs::create_directories(dir / "Library" / "Mail" / "V10" / "Attachments");
    std::vector<ScanProgress> reports;
    EXPECT_TRUE(MailAttachmentsScanner(dir.path())
                    .scan([&](const ScanProgress& report) { reports.push_back(report); })
                    .empty());
    // Only the Mail folder exists and is read.
    ASSERT_EQ(reports.size(), 2u);
    // With nothing refused, the final phase is the done text, not S::fdaTitle() as in the refusal
    // test.
    EXPECT_EQ(reports[1].phase, S::scanDone());
}

TEST(MailAttachmentsScanner, LegacyOutlookLabelInBothLanguages)
{
    EXPECT_EQ(MailAttachmentsScanner::legacyOutlookLabel(S::Language::English), QStringLiteral("Outlook (legacy)"));
    EXPECT_EQ(MailAttachmentsScanner::legacyOutlookLabel(S::Language::Spanish), QStringLiteral("Outlook (antiguo)"));
    // "/h" need not exist: the sources are built from the home path alone, in a fixed order.
    const std::vector<MailAttachmentsScanner::Source> sources = MailAttachmentsScanner("/h").sources();
    // At least four, since more sources follow, such as those read in the next test.
    ASSERT_GE(sources.size(), 4u);
    EXPECT_EQ(sources[0].root, fs::path("/h/Library/Mail"));
    EXPECT_EQ(sources[0].layout, MailAttachmentsScanner::Source::Layout::namedBelow);
    EXPECT_EQ(sources[1].layout, MailAttachmentsScanner::Source::Layout::directChildren);
    EXPECT_EQ(sources[3].root, fs::path("/h/Documents/Microsoft User Data"));
}

// A Linux home with Mailspring and Geary, each installed natively and as a
// Flatpak: one item per program, its folders from both forms.
TEST(MailAttachmentsScanner, MailspringAndGearyInBothFormsGiveOneItemEach)
{
    test::FixtureDir dir;
    const fs::path home = dir / "home";
    const fs::path mailspring = home / ".config" / "Mailspring" / "files";
    const fs::path mailspringFlatpak =
        home / ".var" / "app" / "com.getmailspring.Mailspring" / "config" / "Mailspring" / "files";
    const fs::path geary = home / ".local" / "share" / "geary";
    const fs::path gearyFlatpak = home / ".var" / "app" / "org.gnome.Geary" / "data" / "geary";
    // Every file under files counts, however deep; only the files folder itself is taken, the
    // native one first and the Flatpak one as related.
    test::writeFile(mailspring / "3f" / "a1" / "3fa1c2" / "invoice.pdf", 50'000);
    test::writeFile(mailspringFlatpak / "0b" / "c4" / "0bc4aa" / "photo.jpg", 20'000);
    test::writeFile(home / ".config" / "Mailspring" / "Cache" / "data_1", 90'000); // not attachments
    test::writeFile(geary / "me@example.org" / "attachments" / "17" / "report.odt", 30'000);
    // The database beside the account's attachments folder stays out: only that folder is taken.
    test::writeFile(geary / "me@example.org" / "geary.db", 80'000);
    test::writeFile(geary / "work@example.org" / "Attachments" / "x", 5'000); // Geary writes lower case
    // An empty attachments folder is not counted, so the detail below says 2.
    fs::create_directories(geary / "empty@example.org" / "attachments");
    test::writeFile(gearyFlatpak / "other@example.org" / "attachments" / "2" / "slides.odp", 10'000);

    // An empty callback is accepted, since no reports are needed here.
    const std::vector<CleanableItem> items = MailAttachmentsScanner(home).scan({});
    ASSERT_EQ(items.size(), 2u);
    const CleanableItem& byMailspring = items[0];
    EXPECT_EQ(byMailspring.groupID, QStringLiteral("Mailspring"));
    // The native folder is the url and the Flatpak one is related; the size adds both trees.
    EXPECT_EQ(byMailspring.url, mailspring);
    EXPECT_EQ(byMailspring.relatedURLs, std::vector<fs::path>{mailspringFlatpak});
    EXPECT_EQ(byMailspring.size, test::treeAllocated(mailspring) + test::treeAllocated(mailspringFlatpak));
    const CleanableItem& byGeary = items[1];
    EXPECT_EQ(byGeary.groupID, QStringLiteral("Geary"));
    EXPECT_EQ(byGeary.url, geary / "me@example.org" / "attachments");
    EXPECT_EQ(byGeary.relatedURLs, std::vector<fs::path>{gearyFlatpak / "other@example.org" / "attachments"});
    EXPECT_EQ(byGeary.detail, S::detailAttachmentFolders(2, ByteFormatter::string(byGeary.size)));
    for (const CleanableItem& item : items)
        EXPECT_FALSE(item.isSelected);
}

// Mailspring's folder reached through a link is not followed: the link could
// stand for any folder.
TEST(MailAttachmentsScanner, ALinkStandingForMailspringsFolderIsNotTaken)
{
    test::FixtureDir dir;
    const fs::path home = dir / "home";
    test::writeFile(dir / "elsewhere" / "keep.txt", 10'000);
    fs::create_directories(home / ".config" / "Mailspring");
    // The link sits exactly where the files folder is expected; it is refused, so keep.txt is
    // never counted.
    fs::create_symlink(dir / "elsewhere", home / ".config" / "Mailspring" / "files");
    EXPECT_TRUE(MailAttachmentsScanner(home).scan({}).empty());
}

TEST(MailAttachmentsScanner, RefusedRootsAndFoldersAreRecorded)
{
    test::FixtureDir dir;
    const fs::path home = dir / "home";
    test::writeFile(home / "Library" / "Mail" / "V10" / "Locked" / "Attachments" / "x", 1000);
    test::writeFile(home / "Library" / "Mail" / "V10" / "Open" / "Attachments" / "x", 1000);
    test::writeFile(home / "Library" / "Group Containers" / "UBF8T346G9.Office" / "Outlook" / "Attachments" / "x",
                    1000);
    // Gives every entry ordinary modes first, so that the two folders set to mode 0 next are the
    // only refusals.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((home / "Library" / "Mail" / "V10" / "Locked").c_str(), 0);
    ::chmod((home / "Library" / "Group Containers" / "UBF8T346G9.Office" / "Outlook").c_str(), 0);

    // Run without privileges so that mode 0 really refuses access; the relative "home" resolves
    // against dir.path(), as the relative item path in the output shows.
    const std::string out = test::runUnprivileged(dir.path(), [] {
        std::string lines;
        std::vector<ScanProgress> reports;
        const MailAttachmentsScanner scanner(fs::path("home"));
        const std::vector<CleanableItem> items =
            scanner.scan([&](const ScanProgress& report) { reports.push_back(report); });
        for (const CleanableItem& item : items)
            lines += "item " + item.url.string() + "\n";
        // Both refusals count, the folder inside the Mail root and the root of another source: 2.
        lines += "blocked " + std::to_string(reports.back().blockedFolders) + "\n";
        // After a refusal, the final phase is S::fdaTitle() instead of the done text.
        lines += std::string("fda ") + (reports.back().phase == S::fdaTitle() ? "1" : "0") + "\n";
        return lines;
    });
    EXPECT_EQ(out, "item home/Library/Mail/V10/Open/Attachments\nblocked 2\nfda 1\n");
}
