// Emptying a Trash large enough to be deleted in ranges side by side: what
// goes, what stays, what fails, and what is reported, in the order of the
// list whatever thread deleted which entry.

#include "TrashTestSupport.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/TrashFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::TrashFixture;
using test::existsHere;

// Far more entries than one range holds.
constexpr int entryCount = 1500;

std::string entryName(int i)
{
    return "entry " + std::to_string(i);
}

// The Trash's entries: files, and a folder with files inside in every fifty.
void fillTrash(const fs::path& trash)
{
    for (int i = 0; i < entryCount; ++i) {
        const fs::path entry = TrashFixture::putEntry(trash, entryName(i), std::size_t(i % 700), "/home/me/x");
        if (i % 50 == 0) {
            fs::remove(entry);
            test::writeFile(entry / "inner" / "a", 300);
            test::writeFile(entry / "b", 20);
        }
    }
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().native());
    return names;
}

TEST(TrashEmptyingInRanges, DeletesExactlyTheListedEntriesAndReportsEachFailureInListOrder)
{
    TrashFixture fixture;
    const fs::path trash = fixture.homeTrash();
    fillTrash(trash);
    // Arrived after the listing: never named, so never deleted.
    const fs::path late = TrashFixture::putEntry(trash, "late", 100, "/home/me/late");
    const std::optional<TrashFolders::Folder> folder = TrashFolders::home(trash);
    ASSERT_TRUE(folder);

    // The listed names in an order of their own, with names no entry can
    // have (each fails on its own) and one already gone (nothing to do).
    TrashEntries listed{*folder, {}, {}};
    std::vector<fs::path> expectedFailures;
    qint64 expectedBytes = 0;
    for (int i = entryCount - 1; i >= 0; --i) {
        listed.names.push_back(entryName(i));
        listed.sizes.push_back(1000 + i);
        expectedBytes += 1000 + i;
        if (i == 1200 || i == 600 || i == 3) {
            const std::string bad = i == 600 ? ".." : "sub/" + entryName(i);
            listed.names.push_back(bad);
            listed.sizes.push_back(5);
            expectedFailures.push_back(folder->url / bad);
        }
        if (i == 900) {
            listed.names.push_back("gone already");
            listed.sizes.push_back(7);
        }
    }

    std::vector<ScanProgress> reports;
    const CleanResult result =
        Cleaner(trash)
            .emptyTrash({listed}, [&reports](const ScanProgress& report) { reports.push_back(report); })
            .result();

    EXPECT_EQ(result.removedItems, entryCount);
    EXPECT_EQ(result.reclaimedBytes, expectedBytes);
    std::vector<fs::path> failed;
    for (const CleanFailure& failure : result.failures)
        failed.push_back(failure.url);
    EXPECT_EQ(failed, expectedFailures);
    EXPECT_EQ(namesIn(trash / "files"), (std::set<std::string>{"late"}));
    EXPECT_EQ(namesIn(trash / "info"), (std::set<std::string>{"late.trashinfo"}));
    EXPECT_TRUE(existsHere(late));

    // One report per name, then the last; the fraction never goes back.
    ASSERT_EQ(reports.size(), listed.names.size() + 1);
    for (std::size_t i = 1; i < reports.size(); ++i)
        ASSERT_GE(*reports[i].fractionCompleted, *reports[i - 1].fractionCompleted) << i;
    EXPECT_EQ(reports.back().phase, S::scanDone());
    std::set<QString> reported;
    for (std::size_t i = 0; i + 1 < reports.size(); ++i)
        reported.insert(*reports[i].currentPath);
    EXPECT_EQ(reported.size(), listed.names.size());
}

TEST(TrashEmptyingInRanges, AFolderSwappedMidRunLeavesTheNewOneAlone)
{
    TrashFixture fixture;
    const fs::path trash = fixture.homeTrash();
    fillTrash(trash);
    const std::optional<TrashFolders::Folder> folder = TrashFolders::home(trash);
    ASSERT_TRUE(folder);
    TrashEntries listed{*folder, {}, std::vector<qint64>(entryCount, 1)};
    for (int i = 0; i < entryCount; ++i)
        listed.names.push_back(entryName(i));

    // Halfway through, "files" is moved away and a link to a folder with the
    // same names takes its place; then a real folder with the same names.
    const fs::path precious = fixture.base() / "precious";
    for (int i = 0; i < entryCount; i += 7)
        test::writeText(precious / entryName(i), "keep");
    for (const bool asLink : {true, false}) {
        SCOPED_TRACE(asLink ? "a link" : "a folder");
        const fs::path movedAway = fixture.base() / (asLink ? "moved-1" : "moved-2");
        if (!asLink) {
            // Again, on a full Trash.
            fs::remove(trash / "files");
            fs::create_directories(trash / "files");
            fs::remove_all(trash / "info");
            fs::create_directories(trash / "info");
            fillTrash(trash);
            listed.folder = *TrashFolders::home(trash);
        }
        std::atomic<int> calls{0};
        Cleaner cleaner(trash);
        cleaner.setBeforeActingHook([&](const fs::path&) {
            if (calls.fetch_add(1) != entryCount / 2)
                return;
            fs::rename(trash / "files", movedAway);
            if (asLink)
                fs::create_directory_symlink(precious, trash / "files");
            else
                fs::copy(precious, trash / "files");
        });
        const CleanResult result = cleaner.emptyTrash({listed}, {}).result();

        EXPECT_EQ(result.removedItems, entryCount);
        EXPECT_TRUE(result.failures.empty());
        EXPECT_TRUE(fs::is_empty(movedAway));
        for (int i = 0; i < entryCount; i += 7) {
            ASSERT_EQ(test::readBytes(precious / entryName(i)), "keep");
            if (!asLink) {
                ASSERT_EQ(test::readBytes(trash / "files" / entryName(i)), "keep");
            }
        }
    }
}

} // namespace
} // namespace dravelyn
