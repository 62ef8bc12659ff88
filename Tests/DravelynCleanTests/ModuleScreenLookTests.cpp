// Every phase and view of the module screen draws (under the sanitizers),
// with real files behind the rows: folders, pictures, a text. With
// DRAVELYN_SAVE_GRABS set to a folder the pictures are saved there, in the
// process's language, to be looked at.

#include "ModuleScreenTestSupport.h"

#include "ItemRow.h"
#include "ModuleControls.h"
#include "ModulePhaseViews.h"
#include "QuickLook.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "SimilarImagesGallery.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>

namespace dravelyn {
namespace {

using test::makeItem;
using Phase = ModuleViewModel::Phase;

// Samples every fifth pixel across and down and compares each with the top-left one, so an 820 by
// 640 grab is checked at 164 by 128 points. A widget painted in one flat colour gives false. A
// detail narrower than five pixels that falls between samples can go unseen.
bool hasContent(const QImage& image)
{
    // The top-left pixel is the reference; any sampled pixel of another colour counts as content.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 5)
        for (int x = 0; x < image.width(); x += 5)
            if (image.pixel(x, y) != first)
                return true;
    // Every sampled pixel matched the reference, so the picture is taken as blank.
    return false;
}

// Each test builds its own model and view. The fixture owns the folder the rows point into and the
// thumbnail cache handed to every view.
class ModuleScreenLook : public ::testing::Test {
protected:
    void show(ModuleDetailView& view)
    {
        // A fixed size keeps the saved pictures comparable from run to run. Processing events lets
        // the first layout and paint happen before anything is grabbed.
        view.resize(820, 640);
        view.show();
        QCoreApplication::processEvents();
    }
    void look(ModuleDetailView& view, const std::string& name)
    {
        // The picture is saved only when the grabs folder is set. The content check runs on every
        // run, and the name is added to the failure message to tell the cases apart.
        test::saveGrab(view, name);
        EXPECT_TRUE(hasContent(view.grab().toImage())) << name;
    }

    test::FixtureDir dir;
    // It is handed to each view as a pointer. As a fixture member it outlives the views created
    // inside the test body.
    ThumbnailCache thumbnails;
};

TEST_F(ModuleScreenLook, ListPhasesAndExpansion)
{
    // A cache folder with 120 entries, a log, a running program's cache.
    const auto cache = dir / "cache" / "com.example.editor";
    // 120 files of 1000 to 5403 bytes (1000 + 37 × 119) give the expanded folder enough lines to
    // scroll to an end.
    for (int i = 0; i < 120; ++i)
        test::writeFile(cache / ("entry-" + std::to_string(i) + ".bin"), std::size_t(1000 + 37 * i));
    test::writeFile(dir / "logs" / "system.log", 4096);
    // The sizes given here are what the rows show, not what is on disk. The temporary file is
    // never written, because only its long name is drawn.
    std::vector<CleanableItem> items = {
        makeItem(cache, 1200000, ScanCategory::userCache, true, std::nullopt, false, {},
                 QStringLiteral("Editor cache")),
        makeItem(dir / "logs" / "system.log", 4096, ScanCategory::logs, true),
        makeItem(dir / "cache" / "org.running.app", 52000000, ScanCategory::userCache, false),
        makeItem(dir / "tmp" / "a-rather-long-temporary-file-name-that-needs-cutting-in-the-middle.tmp", 8192,
                 ScanCategory::tempFiles, true),
    };
    test::RecordedServices services;
    // The reported identity matches the third item's folder name, which is the item that arrives
    // unselected.
    services.running = {QStringLiteral("org.running.app")};
    // The trailing 3 is the number of blocked folders in the scan's report, which brings up the
    // partial-scan warning in the grab.
    auto model = test::modelWithResults(services, ModuleKind::systemJunk, items, 3);

    ModuleDetailView view(model, &thumbnails);
    show(view);
    // The running programs reach the view after it is shown, so the grab waits for them before the
    // row can be drawn as running.
    ASSERT_TRUE(test::waitUntil([&] { return !view.running().programs.identities.isEmpty(); }));
    look(view, "list-results");

    ResultsListModel* list = view.resultsView()->listModel();
    // The folder's lines are read asynchronously; the wait below holds the grab until they are
    // there.
    list->setExpanded(model->positionOf(items[0].id), true);
    ASSERT_TRUE(test::waitUntil([&] { return list->children(items[0].id).has_value(); }));
    // Focus and a current row make the list paint its focus ring on the folder row.
    view.resultsView()->setFocus();
    view.resultsView()->setCurrentIndex(list->index(list->rowOfItem(model->positionOf(items[0].id))));
    look(view, "list-expanded");
    view.resultsView()->scrollToBottom();
    look(view, "list-expanded-end");

    // This opens the confirmation for its own grab. Clearing the flag afterwards dismisses it, so
    // the search grab is not covered by it.
    view.requestClean();
    look(view, "list-confirm");
    view.confirmFlag()->set(false);

    // The search narrows the list to rows matching "log", for a grab of the filtered list.
    model->setSearchText(QStringLiteral("log"));
    look(view, "list-search");
}

TEST_F(ModuleScreenLook, PhasesWithoutAList)
{
    test::RecordedServices services;
    test::Gate held;
    // The three scripts are used in order, one for each startScan below. This first one reports
    // progress and then waits at the gate, so the scanning phase can be grabbed. Its empty result
    // leads to the nothing-to-clean screen.
    services.scripts.push_back([&](const ProgressCallback& progress, const CancellationQuery&) {
        ScanProgress p = test::report(1234);
        p.phase = QStringLiteral("Looking in caches…");
        p.currentPath = QStringLiteral("/home/someone/.cache/thumbnails/large/0123456789abcdef.png");
        p.fractionCompleted = 0.4;
        progress(p);
        // The test waits for this arrival. The script goes on only after the gate is opened.
        held.pass();
        return std::vector<CleanableItem>();
    });
    services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
        // A refused folder puts the model in the NeedsAccess phase rather than Failed.
        throw ScanError::accessDenied("/home/someone/Mail");
    });
    services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
        // Any other exception ends the scan in the Failed phase with its message.
        throw std::runtime_error("The disk went away");
    });
    // The model is made directly rather than through modelWithResults, so the first grab is the
    // idle screen.
    auto model = ModuleViewModel::make(ModuleKind::mailAttachments, services.services());
    ModuleDetailView view(model, &thumbnails);
    show(view);
    look(view, "idle");

    model->startScan();
    held.waitForArrival();
    // Progress reaches the model asynchronously, so the arrival at the gate alone does not mean
    // the count is shown yet.
    ASSERT_TRUE(test::waitUntil([&] { return model->progress().itemsFound == 1234; }));
    look(view, "scanning");
    // The gate is opened only after the grab; opening it earlier could let the scan finish before
    // the scanning screen is captured.
    held.open();
    ASSERT_TRUE(test::waitUntilSettled(model));
    look(view, "nothing-to-clean");

    model->startScan();
    ASSERT_TRUE(test::waitUntilSettled(model));
    ASSERT_TRUE(model->phase().is<Phase::NeedsAccess>());
    // The click reveals the explanation of which folder was refused, so it appears in the grab.
    view.needsAccessView()->folderButton()->click();
    look(view, "needs-access");

    model->startScan();
    ASSERT_TRUE(test::waitUntilSettled(model));
    look(view, "failed");
}

TEST_F(ModuleScreenLook, DoneWithAndWithoutFailures)
{
    std::vector<CleanableItem> items;
    // Each file holds 100 bytes on disk, while its item claims 3 MB for the picture.
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) {
        test::writeFile(dir / name, 100);
        items.push_back(makeItem(dir / name, 3000000, ScanCategory::largeFile, true));
    }
    test::RecordedServices services;
    // Failures of several lengths: the cards are evenly spaced whatever
    // their reasons' lengths.
    services.cleaner = [&](std::vector<CleanableItem> cleaned, ProgressCallback, CancellationQuery) {
        return QtConcurrent::run([cleaned] {
            CleanResult result;
            result.removedItems = 1;
            result.reclaimedBytes = 3000000;
            result.failures.emplace_back(cleaned[1].url,
                                         QStringLiteral("The file is in use by another program and could not be "
                                                        "moved to the Trash. Close the program and try again."));
            // These reasons come from the app's own strings, so they follow the process's
            // language.
            result.failures.emplace_back(cleaned[2].url, S::detailInTheTrash());
            result.failures.emplace_back(cleaned[3].url, S::cleanChangedMeanwhile());
            result.failures.emplace_back(cleaned[4].url, S::scanProtectedPath());
            return result;
        });
    };
    auto model = test::modelWithResults(services, ModuleKind::largeFiles, items);
    ModuleDetailView view(model, &thumbnails);
    show(view);
    // Clean is called on the model directly, which skips the confirmation.
    model->clean();
    ASSERT_TRUE(test::waitUntilSettled(model));
    look(view, "done-failures");

    // A second model with no cleaner assigned to its services gives the done screen without
    // failures.
    test::RecordedServices clean;
    auto other = test::modelWithResults(clean, ModuleKind::largeFiles, items);
    ModuleDetailView plain(other, &thumbnails);
    show(plain);
    other->clean();
    ASSERT_TRUE(test::waitUntilSettled(other));
    look(plain, "done");
}

TEST_F(ModuleScreenLook, GalleryAndKeepList)
{
    const QColor colours[] = {QColor(200, 80, 60), QColor(60, 140, 200), QColor(90, 180, 90), QColor(220, 190, 70),
                              QColor(150, 90, 200)};
    std::vector<CleanableItem> images;
    // Group 0 gets five pictures (IMG_0 to IMG_4) and group 1 gets three (IMG_10 to IMG_12). The
    // colour index (group + i) % 5 gives neighbouring pictures different colours. In each set the
    // second picture is selected and the first is the kept one.
    for (int group = 0; group < 2; ++group)
        for (int i = 0; i < 5 - group * 2; ++i) {
            const auto path = dir / "photos" / ("IMG_" + std::to_string(group * 10 + i) + ".jpg");
            test::writePicture(path, colours[(group + i) % 5]);
            images.push_back(makeItem(path, 2000000 + 1000 * i, ScanCategory::similarImage, i == 1,
                                      QStringLiteral("set-%1").arg(group), i == 0));
        }
    test::RecordedServices services;
    auto gallery = test::modelWithResults(services, ModuleKind::similarImages, images);
    ModuleDetailView galleryView(gallery, &thumbnails);
    show(galleryView);
    // Grabbing drives painting, and painting asks for thumbnails; processing events delivers the
    // ones that have loaded. The wait ends once the first picture's thumbnail at a 112-point side
    // and scale 1 is either cached or has failed.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        galleryView.grab();
        return thumbnails.cached(images[0].url, RowIcon::pixelSide(112, 1)).has_value()
            || thumbnails.failed(images[0].url, RowIcon::pixelSide(112, 1));
    }));
    galleryView.galleryView()->setFocus();
    // A current picture with focus makes the gallery draw its selection ring in the grab.
    galleryView.galleryView()->setCurrentPosition(gallery->positionOf(images[2].id));
    look(galleryView, "gallery");

    std::vector<CleanableItem> languages;
    const char* names[] = {"English", "French", "German", "Spanish"};
    // Language l appears in l + 1 apps: English in one, French in two, German in three, Spanish in
    // four, which makes ten items. The language name is each item's group. Each size is 300000 ×
    // (l + 1), and only French is selected.
    for (int l = 0; l < 4; ++l)
        for (int app = 0; app <= l; ++app)
            languages.push_back(makeItem(dir / ("App" + std::to_string(app) + ".app") / names[l], 300000 * (l + 1),
                                         ScanCategory::appLanguage, l == 1, QString::fromLatin1(names[l])));
    test::RecordedServices more;
    auto keep = test::modelWithResults(more, ModuleKind::appLanguages, languages);
    ModuleDetailView keepView(keep, &thumbnails);
    show(keepView);
    look(keepView, "keep-list");
}

TEST_F(ModuleScreenLook, PreviewWindow)
{
    const auto picture = dir / "holiday.png";
    // A 900 by 600 picture is larger than the default, so the preview window has to fit it.
    test::writePicture(picture, QColor(60, 140, 200), QSize(900, 600));
    const auto text = dir / "notes.txt";
    test::writeText(text, "Shopping list\n- bread\n- cheese\n- olives\n");
    QuickLookCoordinator coordinator;
    // The preview loads asynchronously; the body kind says which content it has reached.
    coordinator.show(picture);
    ASSERT_TRUE(test::waitUntil([&] { return coordinator.window()->body() == PreviewWindow::Body::image; }));
    test::saveGrab(*coordinator.window(), "preview-image");
    EXPECT_TRUE(hasContent(coordinator.window()->grab().toImage()));
    // The same window is reused for the text, and its body switches from image to text.
    coordinator.show(text);
    ASSERT_TRUE(test::waitUntil([&] { return coordinator.window()->body() == PreviewWindow::Body::text; }));
    test::saveGrab(*coordinator.window(), "preview-text");
}

} // namespace
} // namespace dravelyn
