// What the module model tells its screen: notes, warnings and the cleanup
// confirmation.

#include "ModuleTestSupport.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::waitUntilIdle;

std::shared_ptr<ModuleViewModel> scanned(test::RecordedServices& recorded, ModuleKind kind,
                                         std::vector<CleanableItem> items, qint64 blockedFolders = 0)
{
    recorded.scripts.push_back([items, blockedFolders](const ProgressCallback& progress, const CancellationQuery&) {
        progress(test::report(qint64(items.size()), blockedFolders));
        return items;
    });
    auto model = ModuleViewModel::make(kind, recorded.services());
    model->startScan();
    EXPECT_TRUE(waitUntilIdle(model));
    return model;
}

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
    test::FixtureDir fixture;
    test::writeText(fixture / "Busy.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>com.example.Busy</string></dict></plist>");
    const CleanableItem busy = makeItem(fixture / "Busy.app", 1000, ScanCategory::application, true, std::nullopt,
        false, {"/h/l1", "/h/l2", "/h/l3", "/h/l4"});
    test::RecordedServices recorded;
    auto model = scanned(recorded, ModuleKind::uninstaller, {busy});
    const QString move = S::moduleConfirmMove(5, ByteFormatter::string(1000));
    EXPECT_EQ(model->cleanConfirmMessage({}), move);
    EXPECT_EQ(model->cleanConfirmMessage(RunningPrograms{{QStringLiteral("com.example.busy")}, {}, {}}),
              move + S::moduleConfirmRunningApps(1));

    auto mail = scanned(recorded, ModuleKind::mailAttachments,
                        {makeItem("/m/a", 10, ScanCategory::mailAttachment, true, QStringLiteral("Mail"))});
    EXPECT_EQ(mail->cleanConfirmMessage({}),
              S::moduleConfirmMove(1, ByteFormatter::string(10)) + S::moduleConfirmMailWarning());
    EXPECT_EQ(mail->selectedCountText(), S::moduleSelectedCount(1));
    EXPECT_EQ(mail->selectedSizeText(), ByteFormatter::string(10));
}

TEST(ModuleScreenText, TheConfirmationNamesWhatIsDeletedForGood)
{
    struct Case {
        const char* name;
        int inTrash;
        QString names;
    };
    const Case cases[] = {
        {"none", 0, {}},
        {"one", 1, QStringLiteral("t0")},
        {"more than are named", 5, QStringLiteral("t0, t1, t2, …")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CleanableItem> items{makeItem("/d/big.iso", 100, ScanCategory::largeFile)};
        for (int i = 0; i < c.inTrash; ++i)
            items.push_back(makeItem("/h/Trash/files/t" + std::to_string(i), 10, ScanCategory::trash));
        // An unselected entry is not deleted and not named.
        items.push_back(makeItem("/h/Trash/files/kept", 10, ScanCategory::trash, false));
        test::RecordedServices recorded;
        auto model = scanned(recorded, ModuleKind::largeFiles, items);
        QString expected = S::moduleConfirmMove(1 + c.inTrash, ByteFormatter::string(100 + 10 * c.inTrash));
        if (c.inTrash > 0)
            expected += S::moduleConfirmDeleteFromTrash(c.inTrash, c.names);
        EXPECT_EQ(model->cleanConfirmMessage({}), expected);
    }
}

} // namespace
} // namespace dravelyn
