// The similar-images gallery and the language keep list: what a click does
// where, and how a cell and a row show their state.

#include "ModuleScreenTestSupport.h"

#include "LanguageKeepList.h"
#include "ModuleControls.h"
#include "QuickLook.h"
#include "RowIcon.h"
#include "SimilarImagesGallery.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QTest>

#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;

// Each case gives the expected look. Selected items get the 2-point red border and the filled
// check, whatever their keeper flag. Unselected items get a 1.5-point border and the Keep badge;
// the border is green when the item belongs to a set and faint white when it has none. Widths are
// compared exactly, which works because 2 and 1.5 are exact in binary.
TEST(ImageCell, TheLookFollowsTheSelectionOnly)
{
    const QString set = QStringLiteral("set");
    struct Case {
        const char* name;
        CleanableItem item;
        QColor border;
        qreal width;
        QString check;
        bool keep;
    };
    // The fourth argument of makeItem sets the selection, the fifth names the set, and a trailing
    // true marks a keeper, as the case names read.
    const std::vector<Case> cases = {
        {"selected", makeItem("/p/a", 1, ScanCategory::similarImage, true, set), Color::hex(u"E5604E"), 2,
         QStringLiteral("checkmark.circle.fill"), false},
        {"selected keeper", makeItem("/p/a", 1, ScanCategory::similarImage, true, set, true), Color::hex(u"E5604E"),
         2, QStringLiteral("checkmark.circle.fill"), false},
        {"unselected in a set", makeItem("/p/a", 1, ScanCategory::similarImage, false, set),
         Color::hex(u"6EE7B7"), 1.5, QStringLiteral("circle"), true},
        {"unselected keeper", makeItem("/p/a", 1, ScanCategory::similarImage, false, set, true),
         Color::hex(u"6EE7B7"), 1.5, QStringLiteral("circle"), true},
        {"unselected alone", makeItem("/p/a", 1, ScanCategory::similarImage, false), withOpacity(Qt::white, 0.12),
         1.5, QStringLiteral("circle"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCellLook look = imageCellLook(c.item);
        EXPECT_EQ(look.border, c.border);
        EXPECT_EQ(look.borderWidth, c.width);
        EXPECT_EQ(look.checkSymbol, c.check);
        EXPECT_EQ(look.keepBadge, c.keep);
    }
}

// Three similar images in one set, with sizes 3000, 2000 and 1000 bytes; only the first is the
// keeper. The view is shown and events are processed before the gallery is fetched, so its rows
// and cells are laid out before any test measures them.
class Gallery : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString set = QStringLiteral("set-1");
        for (int i = 0; i < 3; ++i) {
            // Real PNG files, each with its own colour, are written so the thumbnail cache has
            // pictures to load.
            const fs::path path = dir / ("IMG_" + std::to_string(i) + ".png");
            test::writePicture(path, QColor(40 * i, 100, 200));
            // 1000 * (3 - i) gives 3000, 2000 and 1000; i == 0 makes IMG_0 the keeper.
            images.push_back(makeItem(path, 1000 * (3 - i), ScanCategory::similarImage, false, set, i == 0));
        }
        model = test::modelWithResults(services, ModuleKind::similarImages, images);
        // The view holds a pointer to the thumbnail cache. The cache is declared before the view,
        // so it is destroyed after it.
        view = std::make_unique<ModuleDetailView>(model, &thumbnails);
        view->resize(820, 640);
        view->show();
        QCoreApplication::processEvents();
        gallery = view->galleryView();
        // A null gallery means this module's view shows no gallery; ASSERT stops the fixture here
        // rather than crashing later in the test.
        ASSERT_NE(gallery, nullptr);
    }

    // The cell's parts in viewport terms.
    GalleryDelegate::CellLayout cellOf(const CleanableItem& item)
    {
        // The item's id leads to its position in the model, which the gallery model turns into a
        // row (a line of cells) and a cell index within it.
        const GalleryModel::CellPlace place = gallery->galleryModel()->placeOf(model->positionOf(item.id));
        const QRect rect = gallery->visualRect(gallery->galleryModel()->index(place.row));
        // A row spans the whole viewport, so the cell layout is asked for on a viewport-wide rect
        // at the row's top, and place.cell picks the column.
        return gallery->cellDelegate()->cellLayout(QRect(0, rect.top(), gallery->viewport()->width(), rect.height()),
                                                   place.cell);
    }
    bool selected(const CleanableItem& item) const
    {
        // Selection is read back from the model, not the view, so each check sees what a click
        // actually changed.
        return model->items()[std::size_t(model->positionOf(item.id))].isSelected;
    }

    test::FixtureDir dir;
    test::RecordedServices services;
    ThumbnailCache thumbnails;
    std::vector<CleanableItem> images;
    std::shared_ptr<ModuleViewModel> model;
    std::unique_ptr<ModuleDetailView> view;
    // A non-owning pointer into the view, valid only while the view lives.
    GalleryView* gallery = nullptr;
};

TEST_F(Gallery, TheRoundButtonTogglesAndThePicturePreviews)
{
    // All three start unselected: green borders and Keep badges.
    for (const CleanableItem& image : images)
        EXPECT_TRUE(imageCellLook(model->items()[std::size_t(model->positionOf(image.id))]).keepBadge);

    // A click on the picture previews it and selects nothing.
    QTest::mouseClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, cellOf(images[1]).image.center());
    // The image area opens the shared preview; it must not change the selection.
    EXPECT_FALSE(selected(images[1]));
    // QuickLookCoordinator is shared across tests, so its url and item count reflect the most
    // recent preview request: here, the one clicked image.
    ASSERT_TRUE(QuickLookCoordinator::shared().url().has_value());
    EXPECT_EQ(*QuickLookCoordinator::shared().url(), images[1].url);
    EXPECT_EQ(QuickLookCoordinator::shared().numberOfPreviewItems(), 1);

    // The round button toggles, the kept image's too.
    QTest::mouseClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, cellOf(images[1]).check.center());
    EXPECT_TRUE(selected(images[1]));
    // The check button selects even the keeper; only select-all skips it.
    QTest::mouseClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, cellOf(images[0]).check.center());
    EXPECT_TRUE(selected(images[0]));
    QTest::mouseClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, cellOf(images[0]).check.center());
    EXPECT_FALSE(selected(images[0]));

    // Select all leaves the kept image alone.
    view->selectAllButton()->click();
    EXPECT_FALSE(selected(images[0]));
    EXPECT_TRUE(selected(images[1]));
    EXPECT_TRUE(selected(images[2]));
    // The shared preview window is closed so it does not stay open into later tests.
    QuickLookCoordinator::shared().window()->close();
}

TEST_F(Gallery, TheKeyboardMovesThroughTheCells)
{
    gallery->setFocus();
    QCoreApplication::processEvents();
    // Focus alone makes the first cell, the keeper IMG_0, current.
    ASSERT_EQ(gallery->currentPosition(), model->positionOf(images[0].id));
    QTest::keyClick(gallery, Qt::Key_Right);
    EXPECT_EQ(gallery->currentPosition(), model->positionOf(images[1].id));
    QTest::keyClick(gallery, Qt::Key_Space);
    EXPECT_TRUE(selected(images[1]));
    // At 820 points all three cells share one line, so the second Right from IMG_1 finds no
    // further cell and leaves IMG_2 current.
    QTest::keyClick(gallery, Qt::Key_Right);
    QTest::keyClick(gallery, Qt::Key_Right);
    EXPECT_EQ(gallery->currentPosition(), model->positionOf(images[2].id));
    QTest::keyClick(gallery, Qt::Key_Left);
    EXPECT_EQ(gallery->currentPosition(), model->positionOf(images[1].id));
}

TEST_F(Gallery, ASearchNarrowsACardToItsMatches)
{
    // Only IMG_2's name matches, so the card keeps just that cell.
    model->setSearchText(QStringLiteral("IMG_2"));
    const GalleryModel* cards = gallery->galleryModel();
    // The card's rows are its header, one line of cells and its foot: three rows.
    ASSERT_EQ(cards->rowCount(), 3); // header, one line of cells, foot
    EXPECT_EQ(cards->line(1).count, 1);
    // The header's total counts only the matching image: 1000 bytes, not the set's 6000.
    EXPECT_EQ(cards->group(0).totalBytes, images[2].size);
    // The header reads as its title, a comma and the formatted size of what remains.
    EXPECT_EQ(cards->index(0).data(Qt::AccessibleTextRole).toString(),
              cards->group(0).title + QStringLiteral(", ") + ByteFormatter::string(images[2].size));
}

// Only the cells on screen ask for their pictures; scrolling brings the
// others' in.
TEST(GalleryThumbnails, OnlyCellsOnScreenAskForTheirPictures)
{
    // The loader may run off the main thread (the cache reports pending and running work), so the
    // requested paths are recorded under a mutex. The shared_ptr keeps the set alive for as long
    // as the cache's copy of the lambda.
    auto asked = std::make_shared<std::pair<std::mutex, std::set<fs::path>>>();
    // The loader records each path and returns a plain 8x8 picture, so no files are needed.
    ThumbnailCache thumbnails([asked](const fs::path& path, int) -> std::optional<QImage> {
        const std::lock_guard lock(asked->first);
        asked->second.insert(path);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    });
    // There are 40 sets of three, 120 images in all. Sizes fall as the group number rises (group 0
    // is 1000000, 999999 and 999998), so the checks below expect group 0 at the top and group 39
    // at the bottom.
    std::vector<CleanableItem> images;
    for (int group = 0; group < 40; ++group)
        for (int i = 0; i < 3; ++i)
            images.push_back(makeItem(fs::path("/pictures") / ("G" + std::to_string(group) + "_" + std::to_string(i)
                                                               + ".png"),
                                      1000000 - group * 1000 - i, ScanCategory::similarImage, false,
                                      QStringLiteral("set-%1").arg(group), i == 0));
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::similarImages, images);
    ModuleDetailView view(model, &thumbnails);
    view.resize(820, 640);
    view.show();
    // Events are processed so visible cells can make their requests. The helper then waits until
    // the cache has nothing queued or running, processes events again to deliver the results, and
    // copies the set under the lock.
    auto askedNow = [&] {
        QCoreApplication::processEvents();
        test::waitUntil([&] { return thumbnails.pendingCount() == 0 && thumbnails.runningCount() == 0; });
        QCoreApplication::processEvents();
        const std::lock_guard lock(asked->first);
        return asked->second;
    };
    auto isAsked = [](const std::set<fs::path>& set, const CleanableItem& item) { return set.count(item.url) > 0; };

    std::set<fs::path> first = askedNow();
    EXPECT_TRUE(isAsked(first, images.front()));
    EXPECT_FALSE(isAsked(first, images.back()));
    // A few cards fit on the screen, never the whole gallery.
    EXPECT_LE(first.size(), 12u);

    // The set only grows, so after scrolling it still holds the first screen's paths; staying
    // under 120 shows the cards scrolled past in the middle were never asked for.
    view.galleryView()->scrollToBottom();
    std::set<fs::path> after = askedNow();
    EXPECT_TRUE(isAsked(after, images.back()));
    EXPECT_LT(after.size(), images.size());
}

// The cells of a line follow the width: at least 124 points each.
TEST(GalleryLayout, ColumnsFollowTheWidth)
{
    test::RecordedServices services;
    std::vector<CleanableItem> items;
    // Seven items share the set "s", forming one card whose cells wrap onto several lines.
    for (int i = 0; i < 7; ++i)
        items.push_back(makeItem("/p/" + std::to_string(i), 1, ScanCategory::similarImage, false,
                                 QStringLiteral("s")));
    auto model = test::modelWithResults(services, ModuleKind::similarImages, items);
    GalleryModel gallery(model);
    struct Case {
        int width;
        int columns;
    };
    for (const Case& c : std::vector<Case>{{300, 1}, {200 + 124 * 2 + 12, 2}, {820, 5}, {2000, 14}}) {
        SCOPED_TRACE(c.width);
        gallery.setWidth(c.width);
        const int inner = c.width - 2 * GalleryModel::kOuter - 2 * GalleryModel::kPadding;
        // A column takes 124 points plus a 12-point gap, and the last column needs no gap, so n
        // columns fit when 136n - 12 <= inner. For inner = 260: (260 + 12) / 136 = 2, which is two
        // cells of 124 and one gap. max keeps at least one column when the space is narrower than
        // a cell.
        const int expected = std::max(1, (inner + 12) / 136);
        EXPECT_EQ(gallery.columns(), expected);
        // A single column narrower than 124 points shrinks to the space it has, hence the min.
        EXPECT_GE(gallery.cellWidth(), std::min(124, inner));
        int cells = 0;
        for (int r = 0; r < gallery.rowCount(); ++r)
            if (gallery.line(r).kind == GalleryModel::LineKind::cells) {
                EXPECT_LE(gallery.line(r).count, gallery.columns());
                cells += gallery.line(r).count;
            }
        // Every cell lands on some line: at two columns, seven cells make lines of 2, 2, 2 and 1.
        EXPECT_EQ(cells, 7);
    }
}

// ---------------------------------------------------------------------------
// Keep list

class KeepList : public ::testing::Test {
protected:
    // The module kind appLanguages makes the detail view show the language keep list instead of a
    // gallery.
    void load(std::vector<CleanableItem> items)
    {
        model = test::modelWithResults(services, ModuleKind::appLanguages, std::move(items));
        view = std::make_unique<ModuleDetailView>(model, &thumbnails);
        view->resize(820, 640);
        view->show();
        QCoreApplication::processEvents();
        list = view->keepListView();
        ASSERT_NE(list, nullptr);
    }
    // Rows are found by group title, so the tests do not depend on row order; -1 means the
    // language is not listed.
    int rowOf(const QString& language) const
    {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->languageModel()->group(r).title == language)
                return r;
        return -1;
    }
    void click(const QString& language)
    {
        // The click goes to the viewport's horizontal middle at the row's height, away from any
        // button, to show the whole row reacts.
        const QRect rect = list->visualRect(list->model()->index(rowOf(language), 0));
        // Anywhere on the row, its empty middle included.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(list->viewport()->width() / 2, rect.center().y()));
    }
    bool kept(const QString& language) const { return languageIsKept(list->languageModel()->group(rowOf(language))); }
    qint64 selectedIn(const QString& language) const
    {
        return list->languageModel()->group(rowOf(language)).selectedCount;
    }

    test::RecordedServices services;
    ThumbnailCache thumbnails;
    std::shared_ptr<ModuleViewModel> model;
    std::unique_ptr<ModuleDetailView> view;
    LanguageListView* list = nullptr;
};

TEST_F(KeepList, AClickSwitchesALanguageBetweenKeepAndRemove)
{
    const QString french = QStringLiteral("French");
    const QString german = QStringLiteral("German");
    const QString latin = QStringLiteral("Latin");
    // French has two unselected copies. German has one selected, one unselected and one keeper.
    // Latin has only a keeper.
    load({
        makeItem("/A.app/fr.lproj", 10, ScanCategory::appLanguage, false, french),
        makeItem("/B.app/fr.lproj", 20, ScanCategory::appLanguage, false, french),
        makeItem("/A.app/de.lproj", 10, ScanCategory::appLanguage, true, german),
        makeItem("/B.app/de.lproj", 10, ScanCategory::appLanguage, false, german),
        makeItem("/C.app/de.lproj", 10, ScanCategory::appLanguage, false, german, true),
        makeItem("/A.app/la.lproj", 10, ScanCategory::appLanguage, false, latin, true),
    });
    // Alphabetical, whatever the sizes.
    EXPECT_EQ(rowOf(french), 0);
    EXPECT_EQ(rowOf(german), 1);
    EXPECT_EQ(rowOf(latin), 2);

    // With nothing selected, French reads Keep.
    EXPECT_TRUE(kept(french));
    click(french);
    EXPECT_FALSE(kept(french));
    // Removing French selects both of its copies.
    EXPECT_EQ(selectedIn(french), 2);
    click(french);
    EXPECT_TRUE(kept(french));

    // Partly selected reads Remove; a click keeps it all, keepers included.
    EXPECT_FALSE(kept(german));
    // One of German's three copies is selected, so it reads Remove. A click clears every
    // selection, the keeper's included.
    click(german);
    EXPECT_TRUE(kept(german));
    EXPECT_EQ(selectedIn(german), 0);
    // Removing it leaves its kept copy alone.
    click(german);
    // Removing German again selects only the two non-keepers, so the count is 2, not 3.
    EXPECT_EQ(selectedIn(german), 2);

    // A language of keepers only stays Keep.
    click(latin);
    EXPECT_TRUE(kept(latin));

    // Space on the current row does the same.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(rowOf(french), 0));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(kept(french));
}

TEST_F(KeepList, RowsTextsAndTheSearch)
{
    const QString english = QStringLiteral("English");
    const QString greek = QStringLiteral("Greek");
    load({
        makeItem("/Mail.app/en.lproj", 1000, ScanCategory::appLanguage, false, english),
        makeItem("/Mail.app/el.lproj", 1000, ScanCategory::appLanguage, false, greek),
        makeItem("/Notes.app/el.lproj", 3000, ScanCategory::appLanguage, false, greek),
    });
    const QAbstractItemModel* rows = list->model();
    // The row reads as the language, the count of apps with their size, and the action the row
    // currently shows: Keep, since nothing is selected.
    EXPECT_EQ(rows->index(rowOf(english), 0).data(Qt::AccessibleTextRole).toString(),
              english + QStringLiteral(", ") + S::moduleAppsSize(1, ByteFormatter::string(1000)) + QStringLiteral(", ")
                  + S::actionKeep());
    // The search matches language names and keeps a group whole.
    model->setSearchText(QStringLiteral("ree"));
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(list->languageModel()->group(0).positions.size(), 2u);
    // 1000 + 3000 bytes from the Mail and Notes copies.
    EXPECT_EQ(list->languageModel()->group(0).totalBytes, 4000);
    // An application's name matches nothing.
    model->setSearchText(QStringLiteral("Notes"));
    EXPECT_EQ(rows->rowCount(), 0);
}

} // namespace
} // namespace dravelyn
