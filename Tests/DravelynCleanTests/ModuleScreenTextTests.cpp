// What the module model tells its screen: notes, warnings and the cleanup
// confirmation.

#include "ModulePhaseViews.h"
#include "ModuleTestSupport.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::waitUntilIdle;

// Runs one scan against recorded services and returns the model once it is idle. The script is
// pushed before the model is made and started, so it is in place when the scan runs. It reports
// items.size() found items and blockedFolders refused folders through the progress callback, then
// hands back the items unchanged.
std::shared_ptr<ModuleViewModel> scanned(test::RecordedServices& recorded, ModuleKind kind,
                                         std::vector<CleanableItem> items, qint64 blockedFolders = 0)
{
    // Captures items and blockedFolders by value so the script stays valid after this helper
    // returns; the cancellation query is ignored because these scans never cancel.
    recorded.scripts.push_back([items, blockedFolders](const ProgressCallback& progress, const CancellationQuery&) {
        progress(test::report(qint64(items.size()), blockedFolders));
        return items;
    });
    auto model = ModuleViewModel::make(kind, recorded.services());
    model->startScan();
    // EXPECT_TRUE rather than ASSERT_TRUE: a scan that never goes idle is recorded as a failure,
    // but the model is still returned and the caller's checks run on it.
    EXPECT_TRUE(waitUntilIdle(model));
    return model;
}

// Walks every ModuleKind. Kinds left out of the switch must give no note (nullopt). Screenshots
// and downloadsJunk share one note. The streamed raw value names the failing kind in the test
// output.
TEST(ModuleScreenText, InfoNotesByModule)
{
    for (const ModuleKind kind : allCases<ModuleKind>()) {
        std::optional<QString> expected;
        switch (kind) {
        case ModuleKind::uninstaller: expected = S::moduleNoteUninstaller(); break;
        case ModuleKind::appLanguages: expected = S::moduleNoteAppLanguages(); break;
        case ModuleKind::mailAttachments: expected = S::moduleNoteMail(); break;
        case ModuleKind::screenshots:
        case ModuleKind::downloadsJunk: expected = S::moduleNoteYourFiles(); break;
        default: break;
        }
        EXPECT_EQ(ModuleViewModel::infoNote(kind), expected) << rawValue(kind).toStdString();
    }
}

// The warning needs both results and at least one refused folder. Three refused folders with one
// item give the count 3. Discarding the results drops the warning, and a scan with zero refused
// folders never shows it. Both models share one RecordedServices, and each call to scanned pushes
// its own script.
TEST(ModuleScreenText, ThePartialScanWarningNeedsResultsAndARefusedFolder)
{
    test::RecordedServices recorded;
    auto blocked = scanned(recorded, ModuleKind::systemJunk, {makeItem("/n/a", 1)}, 3);
    EXPECT_EQ(blocked->partialScanWarning(), S::moduleScanPartial(3));
    blocked->discardResults();
    EXPECT_EQ(blocked->partialScanWarning(), std::nullopt);
    auto clear = scanned(recorded, ModuleKind::systemJunk, {makeItem("/n/a", 1)}, 0);
    EXPECT_EQ(clear->partialScanWarning(), std::nullopt);
}

TEST(ModuleScreenText, TheConfirmationCountsPathsAndWarnsOfRunningApps)
{
    // The bundle's Info.plist gives the identifier com.example.Busy. The running list below spells
    // it in lower case and still expects the warning, so the match is expected to ignore letter
    // case.
    test::FixtureDir fixture;
    test::writeText(fixture / "Busy.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>com.example.Busy</string></dict></plist>");
    // One selected app with four further paths. The confirmation counts 5 paths (the app plus
    // four) but only the item's own 1000 bytes.
    const CleanableItem busy = makeItem(fixture / "Busy.app", 1000, ScanCategory::application, true, std::nullopt,
        false, {"/h/l1", "/h/l2", "/h/l3", "/h/l4"});
    test::RecordedServices recorded;
    auto model = scanned(recorded, ModuleKind::uninstaller, {busy});
    const QString move = S::moduleConfirmMove(5, ByteFormatter::string(1000));
    // An empty RunningPrograms gives the bare move text with no running-app sentence.
    EXPECT_EQ(model->cleanConfirmMessage({}), move);
    EXPECT_EQ(model->cleanConfirmMessage(RunningPrograms{{QStringLiteral("com.example.busy")}, {}, {}}),
              move + S::moduleConfirmRunningApps(1));

    // A mail attachment adds the mail warning after the move text, and the selection counters
    // report its single item and 10 bytes.
    auto mail = scanned(recorded, ModuleKind::mailAttachments,
                        {makeItem("/m/a", 10, ScanCategory::mailAttachment, true, QStringLiteral("Mail"))});
    EXPECT_EQ(mail->cleanConfirmMessage({}),
              S::moduleConfirmMove(1, ByteFormatter::string(10)) + S::moduleConfirmMailWarning());
    EXPECT_EQ(mail->selectedCountText(), S::moduleSelectedCount(1));
    EXPECT_EQ(mail->selectedSizeText(), ByteFormatter::string(10));
}

// Entries of the Trash are deleted for good, never moved: the confirmation
// counts only the rest as moved, says which are deleted and that they cannot
// be put back, and names the deletion in its title and button when nothing
// else is chosen. A choice without them reads exactly as before.
TEST(ModuleScreenText, TheConfirmationSaysWhatIsDeletedForGood)
{
    const auto size = [](qint64 bytes) { return ByteFormatter::string(bytes); };
    struct Case {
        const char* name;
        int files;   // large files of 100 bytes, moved
        int inTrash; // entries of the Trash of 10 bytes, deleted
        QString message;
        QString title;
        QString action;
    };
    // These literals pin the actual English wording, where the other tests compare against S::
    // helpers.
    const QString move = QStringLiteral("Move to the Trash?"), moveAction = QStringLiteral("Move to Trash");
    const QString del = QStringLiteral("Delete for good?"), delAction = QStringLiteral("Delete for good");
    // Traced example for "more entries than are named": five selected Trash entries are all
    // counted, but only t0, t1 and t2 are named before the ellipsis. In "one of each", the
    // headline counts only the moved file (1 item, 100 bytes). The Trash entry's 10 bytes appear
    // only in the warning. The title and button stay on moving whenever at least one moved item is
    // chosen.
    const Case cases[] = {
        {"no Trash entry", 2, 0,
         QStringLiteral("2 items · ") + size(200)
             + QStringLiteral(" will be moved to the Trash. You can put them back from History."),
         move, moveAction},
        {"one Trash entry alone", 0, 1,
         QStringLiteral("1 item · ") + size(10)
             + QStringLiteral(" will be deleted for good. It's in the Trash already and can't be put back from "
                              "History."),
         del, delAction},
        {"Trash entries alone", 0, 2,
         QStringLiteral("2 items · ") + size(20)
             + QStringLiteral(" will be deleted for good. They're in the Trash already and can't be put back from "
                              "History."),
         del, delAction},
        {"one of each", 1, 1,
         QStringLiteral("1 item · ") + size(100)
             + QStringLiteral(" will be moved to the Trash. You can put it back from History.\n\n⚠︎ 1 other item is "
                              "in the Trash already and will be deleted for good, not moved; it can't be put back: "
                              "t0."),
         move, moveAction},
        {"more entries than are named", 1, 5,
         QStringLiteral("1 item · ") + size(100)
             + QStringLiteral(" will be moved to the Trash. You can put it back from History.\n\n⚠︎ 5 other items "
                              "are in the Trash already and will be deleted for good, not moved; they can't be put "
                              "back: t0, t1, t2, …."),
         move, moveAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CleanableItem> items;
        for (int i = 0; i < c.files; ++i)
            items.push_back(makeItem("/d/big" + std::to_string(i) + ".iso", 100, ScanCategory::largeFile));
        for (int i = 0; i < c.inTrash; ++i)
            items.push_back(makeItem("/h/Trash/files/t" + std::to_string(i), 10, ScanCategory::trash));
        // An unselected item is neither counted nor named.
        items.push_back(makeItem("/h/Trash/files/kept", 10, ScanCategory::trash, false));
        // An unselected large file is added as well, so neither the moved nor the deleted count
        // can pick up unticked rows.
        items.push_back(makeItem("/d/kept.iso", 100, ScanCategory::largeFile, false));
        test::RecordedServices recorded;
        // The largeFiles module is given Trash-category items too; the Trash wording follows each
        // item's category, not the module kind.
        auto model = scanned(recorded, ModuleKind::largeFiles, items);
        EXPECT_EQ(model->cleanConfirmMessage({}), c.message);
        EXPECT_EQ(model->cleanConfirmTitle(), c.title);
        EXPECT_EQ(model->cleanConfirmAction(), c.action);
    }
}

// The done screen counts what went to the Trash and what was deleted for
// good apart; a clean without Trash entries reads as before.
TEST(ModuleScreenText, TheDoneSummaryCountsDeletedAndMovedItemsApart)
{
    const auto size = [](qint64 bytes) { return ByteFormatter::string(bytes); };
    const QString freedLater = QStringLiteral(" moved to the Trash. The space is freed when you empty it.");
    struct Case {
        const char* name;
        ModuleKind kind;
        // The reclaimed and removed figures include the deleted items. In "both", removed 4 minus
        // deleted 1 leaves 3 moved, and reclaimed 310 minus deletedBytes 10 leaves 300 moved.
        qint64 reclaimed, removed, deleted, deletedBytes;
        QString expected;
    };
    const Case cases[] = {
        {"moved only", ModuleKind::largeFiles, 300, 3, 0, 0, QStringLiteral("3 items · ") + size(300) + freedLater},
        {"deleted only", ModuleKind::largeFiles, 20, 2, 2, 20,
         QStringLiteral("2 items · ") + size(20) + QStringLiteral(" deleted for good from the Trash. The space is free now.")},
        {"one deleted only", ModuleKind::largeFiles, 10, 1, 1, 10,
         QStringLiteral("1 item · ") + size(10) + QStringLiteral(" deleted for good from the Trash. The space is free now.")},
        {"both", ModuleKind::largeFiles, 310, 4, 1, 10,
         QStringLiteral("3 items · ") + size(300) + freedLater + QStringLiteral("\n\n1 item · ") + size(10)
             + QStringLiteral(" was in the Trash already and was deleted for good.")},
        {"both, several deleted", ModuleKind::largeFiles, 120, 3, 2, 20,
         QStringLiteral("1 item · ") + size(100) + freedLater + QStringLiteral("\n\n2 items · ") + size(20)
             + QStringLiteral(" were in the Trash already and were deleted for good.")},
        {"mail, moved only", ModuleKind::mailAttachments, 10, 1, 0, 0, S::moduleDoneMail(size(10), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DoneView::summary(c.kind, c.reclaimed, c.removed, c.deleted, c.deletedBytes), c.expected);
    }
    // Without the counts of deleted items, as every other caller gives it.
    EXPECT_EQ(DoneView::summary(ModuleKind::largeFiles, 300, 3), QStringLiteral("3 items · ") + size(300) + freedLater);
}

// Two sets of duplicates: the kept copy first, then its copies, which move
// only while it stays.
std::vector<CleanableItem> duplicateSets()
{
    // Builds six items in a fixed order that the tests index into. Index 0 is the report keeper
    // and 1 and 2 are its copies; index 3 is the photo keeper and 4 and 5 are its copies. Every
    // item is 4096 bytes. Each keeper starts unticked with true in the flag after its group, and
    // each copy starts ticked with false there.
    std::vector<CleanableItem> items;
    for (const char* name : {"report.pdf", "photo.jpg"}) {
        const fs::path keeper = fs::path("/h/Documents") / name;
        const QString group = QString::fromLatin1(name);
        items.push_back(makeItem(keeper, 4096, ScanCategory::duplicate, false, group, true, {}, S::detailOriginalKept()));
        for (const char* folder : {"/h/Old", "/h/Copies"}) {
            items.push_back(makeItem(fs::path(folder) / name, 4096, ScanCategory::duplicate, true, group, false, {},
                                     S::detailDuplicateOf(group)));
            // Each copy's keeperURL names the keeper of its own group, never the other set's.
            items.back().keeperURL = keeper;
        }
    }
    return items;
}

// A duplicate moves only while its kept copy stays: the rows and the
// confirmation say what the clean will really keep as the ticks change.
TEST(ModuleScreenText, DuplicatesSayWhatIsReallyKept)
{
    test::RecordedServices recorded;
    auto model = scanned(recorded, ModuleKind::duplicates, duplicateSets());
    // The loop below reads the current ticks through this reference, so it toggles only the rows
    // whose tick differs. Each case therefore starts from the state the previous case left behind.
    const std::vector<CleanableItem>& items = model->items();
    struct Case {
        const char* name;
        std::vector<bool> ticks; // report's keeper and copies, photo's keeper and copies
        std::vector<std::optional<QString>> details;
        qint64 moved; // what really goes to the Trash
        QString warning;
    };
    const std::optional<QString> kept = S::detailOriginalKept(), goes = S::detailOriginalGoes(),
                                 stays = S::detailCopyStays(), copyOfReport = S::detailDuplicateOf("report.pdf"),
                                 copyOfPhoto = S::detailDuplicateOf("photo.jpg");
    // Traced example for "an original with a copy": the report keeper goes and its ticked copy
    // stays. The moved count is the keeper plus the two photo copies, giving 3, and the warning
    // counts 1 ticked original. "An original alone" also moves 3 but gives no warning, because
    // none of its copies is ticked. "Every copy of both" moves only the 2 keepers, while the four
    // copies stay.
    const Case cases[] = {
        {"as found", {false, true, true, false, true, true},
         {kept, copyOfReport, copyOfReport, kept, copyOfPhoto, copyOfPhoto}, 4, QString()},
        {"an original alone", {true, false, false, false, true, true},
         {goes, copyOfReport, copyOfReport, kept, copyOfPhoto, copyOfPhoto}, 3, QString()},
        {"an original with a copy", {true, true, false, false, true, true},
         {goes, stays, copyOfReport, kept, copyOfPhoto, copyOfPhoto}, 3, S::moduleConfirmOriginalsTicked(1)},
        {"every copy of one file", {true, true, true, false, false, false},
         {goes, stays, stays, kept, copyOfPhoto, copyOfPhoto}, 1, S::moduleConfirmOriginalsTicked(1)},
        {"every copy of both", {true, true, true, true, true, true},
         {goes, stays, stays, goes, stays, stays}, 2, S::moduleConfirmOriginalsTicked(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].isSelected != c.ticks[i])
                model->toggle(items[i]);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(model->shownDetail(int(i)), c.details[i]) << i;
        // The message as before, and the warning last when it is due.
        const QString message = model->cleanConfirmMessage({});
        // Copies that stay are not counted as moved.
        EXPECT_TRUE(message.startsWith(S::moduleConfirmMove(c.moved, ByteFormatter::string(c.moved * 4096))))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(c.warning)) << message.toStdString();
        // The blank-line separator appears only when a warning is due. An empty QString always
        // matches endsWith, so the previous line checks nothing in the no-warning cases, and this
        // line covers them.
        EXPECT_EQ(message.contains(QStringLiteral("\n\n")), !c.warning.isEmpty()) << message.toStdString();
    }
    // Unticking the whole set gives the original its own word back.
    model->setAll(false, QStringLiteral("report.pdf"));
    EXPECT_EQ(model->shownDetail(0), kept);
    EXPECT_EQ(model->shownDetail(1), copyOfReport);
}

// Similar images keep a picture too, but nothing there moves only while it
// stays: a ticked kept picture is simply removed, and its row says no more.
TEST(ModuleScreenText, OnlyDuplicatesChangeTheirWordsWhenTheKeptItemIsTicked)
{
    // One similar-image group: a.png is the unticked kept picture and b.png is a ticked similar
    // one.
    test::RecordedServices recorded;
    auto model = scanned(recorded, ModuleKind::similarImages,
                         {makeItem("/h/a.png", 10, ScanCategory::similarImage, false, QStringLiteral("s"), true, {},
                                   S::detailLargestOfGroup()),
                          makeItem("/h/b.png", 9, ScanCategory::similarImage, true, QStringLiteral("s"), false, {},
                                   S::detailSimilarTo(QStringLiteral("a.png")))});
    // Ticking the kept picture leaves both rows' details unchanged and adds no ticked-originals
    // warning to the confirmation.
    model->toggle(model->items()[0]);
    EXPECT_EQ(model->shownDetail(0), S::detailLargestOfGroup());
    EXPECT_EQ(model->shownDetail(1), S::detailSimilarTo(QStringLiteral("a.png")));
    EXPECT_FALSE(model->cleanConfirmMessage({}).contains(S::moduleConfirmOriginalsTicked(1)));
}

} // namespace
} // namespace dravelyn
