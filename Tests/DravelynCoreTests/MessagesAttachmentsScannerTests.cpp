// The Messages attachments scanner on small folders made in the test: a
// missing or refused folder, the minimum size, the detail with its date, the
// progress it reports, and what is never visited.

#include "DravelynCore/Scanning/MessagesAttachmentsScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Keeps every report in order; the callback captures this, so the Recorder must outlive the scan
// it is given to.
struct Recorder {
    std::vector<ScanProgress> reports;
    ProgressCallback callback()
    {
        return [this](const ScanProgress& report) { reports.push_back(report); };
    }
};

} // namespace

// A missing root, unlike a refused one, is not an error: no items and not even a final report.
TEST(MessagesAttachmentsScanner, AMissingFolderGivesNothingAndNoReport)
{
    test::FixtureDir library;
    // No "Messages" folder, then a "Messages" folder without "Attachments".
    for (int step = 0; step < 2; ++step) {
        if (step == 1)
            fs::create_directories(library / "Messages");
        Recorder recorder;
        // The minimum comes first, then the root folder to walk.
        const MessagesAttachmentsScanner scanner(1000, library / "Messages" / "Attachments");
        EXPECT_TRUE(scanner.scan(recorder.callback()).empty());
        EXPECT_TRUE(recorder.reports.empty());
    }
}

TEST(MessagesAttachmentsScanner, TheDefaultFolderIsInTheLibrary)
{
    // Without a root, the scanner falls back to Messages/Attachments in the home Library.
    const MessagesAttachmentsScanner scanner(5000000, std::nullopt);
    EXPECT_EQ(scanner.root(), FileSystemUtils::homeLibrary("Messages", "Attachments"));
    EXPECT_EQ(scanner.kind(), ModuleKind::messagesAttachments);
    EXPECT_EQ(scanner.minSize(), 5000000);
}

TEST(MessagesAttachmentsScanner, TheMinimumAppliesToTheAllocatedSize)
{
    test::FixtureDir dir;
    const fs::path root = dir / "Attachments";
    test::allocateFile(root / "ab" / "01" / "video.mov", 5000000);
    const qint64 allocated = test::allocated(root / "ab" / "01" / "video.mov");
    // The allocation may exceed the length, and the minimum is held against the allocation.
    ASSERT_GE(allocated, 5000000);
    struct Case {
        qint64 minimum;
        bool reported;
    } cases[] = {{5000000, true}, {allocated - 1, true}, {allocated, true}, {allocated + 1, false}};
    for (const Case& c : cases) {
        const std::vector<CleanableItem> items = MessagesAttachmentsScanner(c.minimum, root).scan({});
        EXPECT_EQ(items.size(), c.reported ? 1u : 0u) << c.minimum;
        if (!items.empty()) {
            EXPECT_EQ(items[0].size, allocated);
        }
    }
}

TEST(MessagesAttachmentsScanner, ItemsReportsAndDetails)
{
    test::FixtureDir dir;
    const fs::path root = dir / "Attachments";
    // A fixed UTC time on the files makes the date in the detail predictable.
    const QDateTime day(QDate(2023, 3, 5), QTime(10, 30), Qt::UTC);
    const std::vector<std::pair<fs::path, qint64>> large = {
        {root / "aa" / "1" / "IMG_0001.HEIC", 12000},
        {root / "bb" / "2" / "clip.mov", 40000},
        {root / "cc" / "3" / "voice.caf", 20000},
    };
    for (const auto& [file, bytes] : large) {
        test::writeFile(file, std::size_t(bytes));
        test::setFileTimes(file, day, day);
    }
    // None of these four may appear: 100 bytes is under the minimum, the hidden file is skipped,
    // and files inside the .rtfd and .photoslibrary folders are never visited even though each is
    // 60000 bytes.
    test::writeFile(root / "dd" / "small.jpg", 100);
    test::writeFile(root / ".hidden.mov", 50000);
    test::writeFile(root / "ee" / "Notes.rtfd" / "big", 60000);
    test::writeFile(root / "Album.photoslibrary" / "big", 60000);

    Recorder recorder;
    const std::vector<CleanableItem> items = MessagesAttachmentsScanner(8192, root).scan(recorder.callback());
    ASSERT_EQ(items.size(), 3u);
    // Largest first: 40000, then 20000, then 12000 bytes.
    EXPECT_EQ(items[0].url, large[1].first);
    EXPECT_EQ(items[1].url, large[2].first);
    EXPECT_EQ(items[2].url, large[0].first);
    // The detail is the category's display name, a middle dot, then the abbreviated date the files
    // were given.
    const QString detail = S::categoryMessagesAttachment() + QStringLiteral(" · ") + DateText::abbreviatedDate(day);
    qint64 total = 0;
    for (const CleanableItem& item : items) {
        EXPECT_EQ(item.category, ScanCategory::messagesAttachment);
        EXPECT_FALSE(item.isSelected);
        EXPECT_EQ(item.detail, detail);
        EXPECT_EQ(item.size, test::allocated(item.url));
        // Items here belong to no group.
        EXPECT_FALSE(item.groupID);
        total += item.size;
    }

    // One report per reported file, with the number made before it and the
    // file's name; then the final one.
    ASSERT_EQ(recorder.reports.size(), 4u);
    std::set<QString> names;
    for (qint64 i = 0; i < 3; ++i) {
        const ScanProgress& report = recorder.reports[std::size_t(i)];
        EXPECT_EQ(report.phase, S::scanMessagesAttachments());
        // itemsFound counts the files reported before this one (0, 1, 2), while bytesFound stays 0
        // until the end.
        EXPECT_EQ(report.itemsFound, i);
        EXPECT_EQ(report.bytesFound, 0);
        EXPECT_FALSE(report.fractionCompleted);
        ASSERT_TRUE(report.currentPath);
        // Names go into a set because the walk order is not fixed.
        names.insert(*report.currentPath);
    }
    EXPECT_EQ(names, (std::set<QString>{"IMG_0001.HEIC", "clip.mov", "voice.caf"}));
    EXPECT_EQ(recorder.reports[3].phase, S::scanDone());
    EXPECT_EQ(recorder.reports[3].itemsFound, 3);
    EXPECT_EQ(recorder.reports[3].bytesFound, total);
}

TEST(MessagesAttachmentsScanner, CancellationAfterTheWalk)
{
    test::FixtureDir dir;
    test::writeFile(dir / "Attachments" / "a" / "big", 20000);
    // The cancel check answers true from its first, second or third call; each run must end in a
    // cancelled ScanError, so a one-file walk asks it at least three times.
    for (int trueFrom : {1, 2, 3}) {
        int asked = 0;
        Recorder recorder;
        try {
            MessagesAttachmentsScanner(8192, dir / "Attachments")
                .scan(recorder.callback(), [&] { return ++asked >= trueFrom; });
            ADD_FAILURE() << "no error at " << trueFrom;
        } catch (const ScanError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        // A cancelled scan never sends the done report.
        EXPECT_TRUE(recorder.reports.empty() || recorder.reports.back().phase != S::scanDone());
    }
}

TEST(MessagesAttachmentsScanner, RefusedFolders)
{
    test::FixtureDir dir;
    // The whole folder refused: an access error at once, no report. A
    // refused folder inside: recorded, the rest still reported.
    test::writeFile(dir / "Closed" / "a" / "big", 20000);
    ::chmod((dir / "Closed").c_str(), 0);
    test::writeFile(dir / "Partly" / "open" / "big", 20000);
    test::writeFile(dir / "Partly" / "shut" / "big", 20000);
    ::chmod((dir / "Partly" / "shut").c_str(), 0);
    test::writeFile(dir / "Empty" / "shut" / "big", 20000);
    ::chmod((dir / "Empty" / "shut").c_str(), 0);

    // Unprivileged, so mode 0 refuses; the roots are relative to dir.path(), as the denied paths
    // in the output show.
    const std::string out = test::runUnprivileged(dir.path(), [] {
        std::ostringstream text;
        for (const char* root : {"Closed", "Partly", "Empty"}) {
            int reports = 0;
            ScanProgress last;
            try {
                const std::vector<CleanableItem> items =
                    MessagesAttachmentsScanner(8192, fs::path(root)).scan([&](const ScanProgress& report) {
                        ++reports;
                        last = report;
                    });
                text << root << " items " << items.size() << " blocked " << last.blockedFolders << " fda "
                     << (last.phase == S::fdaTitle()) << "\n";
            } catch (const ScanError& error) {
                // deniedURL names the folder that was refused.
                text << root << " denied " << error.deniedURL().string() << " reports " << reports << "\n";
            }
        }
        return text.str();
    });
    // A refused root, and a root whose only child is refused, both throw with that path and no
    // report; a partly readable root reports its item, counts the block and ends on S::fdaTitle().
    EXPECT_EQ(out, "Closed denied Closed reports 0\n"
                   "Partly items 1 blocked 1 fda 1\n"
                   "Empty denied Empty/shut reports 0\n");
}
