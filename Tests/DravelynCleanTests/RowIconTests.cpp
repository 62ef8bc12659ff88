// File pictures in the lists: icons from names alone, thumbnails on our own
// pool in a bounded cache, never the previous file's thumbnail on a row that
// shows another file, and nothing that blocks on a pipe or a device.

#include "ModuleScreenTestSupport.h"

#include "ItemRow.h"
#include "ResultsList.h"
#include "RowIcon.h"

#include "DravelynPlatform/ImageThumbnail.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::waitUntil;

// Whether any pixel of the region is close to the colour.
bool shows(const QImage& image, const QRect& region, const QColor& colour)
{
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < 30)
                return true;
        }
    return false;
}

TEST(ThumbnailCache, AThumbnailFillsItsSquareAndIsAskedOnce)
{
    test::FixtureDir dir;
    test::writePicture(dir / "wide.png", QColor(200, 30, 30), QSize(600, 200));
    std::atomic<int> decodes{0};
    ThumbnailCache cache([&](const fs::path& path, int side) {
        ++decodes;
        return ImageThumbnail::load(path, side);
    });
    EXPECT_FALSE(cache.thumbnail(dir / "wide.png", 52).has_value());
    EXPECT_FALSE(cache.thumbnail(dir / "wide.png", 52).has_value());
    ASSERT_TRUE(waitUntil([&] { return cache.cached(dir / "wide.png", 52).has_value(); }));
    const QImage thumbnail = *cache.thumbnail(dir / "wide.png", 52);
    EXPECT_EQ(thumbnail.size(), QSize(52, 52));
    EXPECT_EQ(decodes.load(), 1);
}

// The fault: a row that now shows file B must not show file A's thumbnail,
// not even while B's own is still being decoded.
TEST(ThumbnailCache, ARowShowingAnotherFileNeverShowsThePreviousThumbnail)
{
    test::FixtureDir dir;
    const QColor red(220, 20, 20);
    const QColor blue(20, 40, 220);
    test::writePicture(dir / "a.png", red);
    test::writePicture(dir / "b.png", blue);
    test::Gate bHeld;
    ThumbnailCache cache([&](const fs::path& path, int side) {
        if (path.filename() == "b.png")
            bHeld.pass();
        return ImageThumbnail::load(path, side);
    });

    const CleanableItem a = makeItem(dir / "a.png", 10, ScanCategory::largeFile);
    const CleanableItem b = makeItem(dir / "b.png", 10, ScanCategory::largeFile);
    test::RecordedServices services;
    services.scripts.push_back([a](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{a};
    });
    services.scripts.push_back([b](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{b};
    });
    auto model = ModuleViewModel::make(ModuleKind::largeFiles, services.services());
    ModuleDetailView view(model, &cache);
    view.resize(820, 640);
    view.show();
    model->startScan();
    ASSERT_TRUE(test::waitUntilSettled(model));
    ResultsView* list = view.resultsView();

    // The picture square of the list's one item row.
    auto iconRegion = [&] {
        const QRect visual = list->visualRect(list->model()->index(1, 0));
        const QRect row(0, visual.top(), list->viewport()->width(), visual.height());
        return ItemRow::layout(row, ItemRow::Content{}, QFont()).icon.adjusted(4, 4, -4, -4);
    };
    ASSERT_TRUE(waitUntil([&] {
        list->viewport()->grab();
        return cache.cached(a.url, ItemRow::kIcon).has_value();
    }));
    EXPECT_TRUE(shows(list->viewport()->grab().toImage(), iconRegion(), red));

    // A new scan puts b.png on the same row while its picture is held.
    model->startScan();
    ASSERT_TRUE(test::waitUntilSettled(model));
    QImage shown = list->viewport()->grab().toImage();
    bHeld.waitForArrival();
    shown = list->viewport()->grab().toImage();
    EXPECT_FALSE(shows(shown, iconRegion(), red));
    const RowIcon icon{b.url, true, qreal(ItemRow::kIcon), false};
    EXPECT_FALSE(icon.picture(cache, 1).thumbnail.has_value());
    EXPECT_FALSE(icon.picture(cache, 1).icon.isNull());

    bHeld.open();
    ASSERT_TRUE(waitUntil([&] { return cache.cached(b.url, ItemRow::kIcon).has_value(); }));
    QCoreApplication::processEvents();
    shown = list->viewport()->grab().toImage();
    EXPECT_TRUE(shows(shown, iconRegion(), blue));
    EXPECT_FALSE(shows(shown, iconRegion(), red));
}

// Pipes, devices, folders and links are never read for a picture, and asking
// for them never blocks the pool: each is given up at once.
TEST(ThumbnailCache, OnlyRegularFilesAreDecodedAndNothingBlocks)
{
    test::FixtureDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.png");
    test::writePicture(dir / "real.png", QColor(10, 200, 10));
    fs::create_symlink(dir / "real.png", dir / "link.png");
    ThumbnailCache cache; // the real decoder
    const std::vector<fs::path> refused = {dir / "pipe.png", "/dev/zero", "/dev/null", dir / "folder.png",
                                           dir / "link.png", dir / "missing.png"};
    for (const fs::path& path : refused)
        cache.thumbnail(path, 26);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(refused.begin(), refused.end(),
                           [&](const fs::path& path) { return cache.failed(path, 26); });
    }));
    EXPECT_EQ(cache.runningCount(), 0);
    // A picture asked for afterwards still comes: no thread is stuck.
    cache.thumbnail(dir / "real.png", 26);
    ASSERT_TRUE(waitUntil([&] { return cache.cached(dir / "real.png", 26).has_value(); }));
}

TEST(ThumbnailCache, StaysWithinItsBounds)
{
    test::Gate held;
    std::atomic<int> decodes{0};
    ThumbnailCache cache([&](const fs::path& path, int) -> std::optional<QImage> {
        if (path == "/held")
            held.pass();
        ++decodes;
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    });
    // Both threads busy: further requests wait, at most maxPending of them.
    cache.thumbnail("/held", 112);
    cache.thumbnail("/held", 113);
    held.waitForArrival();
    for (int i = 0; i < 500; ++i)
        cache.thumbnail("/p/" + std::to_string(i), 112);
    EXPECT_EQ(cache.pendingCount(), ThumbnailCache::maxPending);
    held.open();
    ASSERT_TRUE(waitUntil([&] { return cache.pendingCount() == 0 && cache.runningCount() == 0; }));
    EXPECT_EQ(decodes.load(), 2 + ThumbnailCache::maxPending);
    // The newest requests were kept.
    EXPECT_TRUE(cache.cached("/p/499", 112).has_value());
    EXPECT_FALSE(cache.cached("/p/0", 112).has_value());

    // Far more pictures than fit: the cache keeps its byte bound.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 80; ++i)
            cache.thumbnail("/q/" + std::to_string(round * 80 + i), 224);
        ASSERT_TRUE(waitUntil([&] { return cache.pendingCount() == 0 && cache.runningCount() == 0; }));
    }
    qint64 bytes = 0;
    for (int i = 0; i < 4 * 80; ++i)
        if (const auto image = cache.cached("/q/" + std::to_string(i), 224))
            bytes += image->sizeInBytes();
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, ThumbnailCache::maxCacheBytes);
}

TEST(RowIcon, IconsComeFromTheNameAlone)
{
    test::FixtureDir dir;
    ASSERT_EQ(::mkfifo((dir / "x.pdf").c_str(), 0600), 0);
    // Would block if the file were opened to guess its type.
    const QIcon pipe = RowIcon::fileIcon(dir / "x.pdf", false);
    EXPECT_FALSE(pipe.isNull());
    const QIcon folder = RowIcon::fileIcon(dir / "x.pdf", true);
    EXPECT_FALSE(folder.isNull());
    EXPECT_NE(pipe.cacheKey(), folder.cacheKey());
    // A row that does not prefer a thumbnail never asks for one.
    ThumbnailCache cache([](const fs::path&, int) -> std::optional<QImage> {
        ADD_FAILURE() << "decoded";
        return std::nullopt;
    });
    const RowIcon plain{dir / "photo.png", false, 26, false};
    EXPECT_FALSE(plain.picture(cache, 2).thumbnail.has_value());
    const RowIcon folderRow{dir / "photos.png", true, 26, true};
    EXPECT_FALSE(folderRow.picture(cache, 2).thumbnail.has_value());
    EXPECT_EQ(cache.pendingCount() + cache.runningCount(), 0);
    EXPECT_EQ(RowIcon::pixelSide(26, 2), 52);
    EXPECT_EQ(RowIcon::pixelSide(26, 0), 26);
}

} // namespace
} // namespace dravelyn
