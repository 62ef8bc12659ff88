// A treemap tile painted into pixels: the opacity ramp from corner to
// corner, rounded and smoothed corners, the hairline, and laying a tile over
// what is already there, and a tile painted in parts.

#include "TileRaster.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace dravelyn {
namespace {

using TileRaster::TileLook;

TileLook look()
{
    TileLook l;
    l.color = QColor(0x6A, 0x4F, 0xA0);
    l.startOpacity = 0.95;
    l.endOpacity = 0.7;
    l.radius = 6;
    l.outline = QColor(255, 255, 255, 0); // no hairline unless a case asks for one
    l.outlineWidth = 1;
    return l;
}

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(TileRaster, OpacityRunsFromCornerToCorner)
{
    QImage image = blank(120, 60);
    TileRaster::paintTile(image, QRectF(10, 10, 100, 40), look());
    struct Case {
        QPoint at;
        double alpha; // of the fill there, before premultiplying
    } cases[] = {
        // Pixel centres along the diagonal from (10,10) to (110,50).
        {{20, 20}, 0.95 - 0.25 * ((10.5 * 100 + 10.5 * 40) / 11600.0)},
        {{60, 30}, 0.95 - 0.25 * ((50.5 * 100 + 20.5 * 40) / 11600.0)},
        {{100, 40}, 0.95 - 0.25 * ((90.5 * 100 + 30.5 * 40) / 11600.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.x());
        const QRgb pixel = image.pixel(c.at);
        EXPECT_NEAR(qAlpha(pixel), c.alpha * 255, 1.0);
        // Premultiplied: each channel is the colour times the opacity.
        EXPECT_NEAR(qRed(pixel), 0x6A * c.alpha, 1.0);
        EXPECT_NEAR(qBlue(pixel), 0xA0 * c.alpha, 1.0);
    }
    // Nothing outside the tile.
    EXPECT_EQ(image.pixel(5, 30), 0u);
    EXPECT_EQ(image.pixel(60, 55), 0u);
    EXPECT_EQ(image.pixel(111, 30), 0u);
}

TEST(TileRaster, CornersAreRoundedAndSmoothed)
{
    QImage image = blank(60, 60);
    TileRaster::paintTile(image, QRectF(0, 0, 60, 60), look());
    // The very corner lies outside the 6-pixel arc; the middle of an edge
    // is fully covered; a pixel on the arc is partly covered.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(59, 59)), 0);
    EXPECT_NEAR(qAlpha(image.pixel(30, 0)), 0.95 * 255 - 0.25 * 255 * (30.5 * 60 + 0.5 * 60) / 7200.0, 1.0);
    // The pixel centred at (1.5, 2.5) lies 0.3 inside the arc round (6, 6):
    // 0.8 of it is covered.
    const double ramp = 0.95 - 0.25 * (1.5 * 60 + 2.5 * 60) / 7200.0;
    EXPECT_NEAR(qAlpha(image.pixel(1, 2)), 0.8 * ramp * 255, 2.0);
    // Just inside the corner's rows, off the arc: fully covered.
    EXPECT_NEAR(qAlpha(image.pixel(7, 2)), (0.95 - 0.25 * (7.5 * 60 + 2.5 * 60) / 7200.0) * 255, 1.0);
}

TEST(TileRaster, TheHairlineLiesOnTheEdge)
{
    TileLook withLine = look();
    withLine.outline = QColor(255, 255, 255, 31);
    QImage lined = blank(60, 60);
    QImage plain = blank(60, 60);
    TileRaster::paintTile(lined, QRectF(0, 0, 60, 60), withLine);
    TileRaster::paintTile(plain, QRectF(0, 0, 60, 60), look());
    // Brighter along the edge, the same inside.
    EXPECT_GT(qGreen(lined.pixel(30, 0)), qGreen(plain.pixel(30, 0)));
    EXPECT_EQ(lined.pixel(30, 30), plain.pixel(30, 30));
}

TEST(TileRaster, ATileLiesOverWhatIsThere)
{
    QImage image = blank(40, 40);
    image.fill(qRgba(255, 255, 255, 255));
    TileLook l = look();
    l.color = QColor(0, 0, 0);
    l.startOpacity = l.endOpacity = 0.5;
    l.radius = 0;
    TileRaster::paintTile(image, QRectF(0, 0, 40, 40), l);
    // Half black over white.
    EXPECT_NEAR(qRed(image.pixel(20, 20)), 128, 1);
    EXPECT_EQ(qAlpha(image.pixel(20, 20)), 255);
}

TEST(TileRaster, NothingForAnEmptyTileOrAnotherFormat)
{
    QImage image = blank(20, 20);
    TileRaster::paintTile(image, QRectF(5, 5, 0, 10), look());
    TileRaster::paintTile(image, QRectF(5, 5, 10, -1), look());
    EXPECT_EQ(image, blank(20, 20));
    QImage other(20, 20, QImage::Format_RGB32);
    other.fill(Qt::black);
    const QImage before = other;
    TileRaster::paintTile(other, QRectF(0, 0, 20, 20), look());
    EXPECT_EQ(other, before);
}

// Parts of one picture may be painted by different threads: a tile cut by
// any clip paints exactly the pixels the whole tile paints there, and none
// outside the clip.
TEST(TileRaster, ACutTilePaintsTheSamePixelsInsideItsClip)
{
    TileLook l = look();
    l.outline = QColor(255, 255, 255, 30);
    const QRectF tile(3.4, 2.7, 150.5, 90.25);
    QImage whole = blank(160, 100);
    whole.fill(qRgba(20, 10, 40, 255));
    const QImage background = whole;
    TileRaster::paintTile(whole, tile, l);

    for (const QRect clip : {QRect(0, 0, 160, 100), QRect(0, 0, 37, 100), QRect(37, 0, 41, 100),
                             QRect(150, 0, 10, 100), QRect(0, 50, 160, 13), QRect(10, 1, 3, 3),
                             QRect(-20, -20, 30, 30), QRect(200, 0, 10, 10)}) {
        SCOPED_TRACE(QStringLiteral("clip %1,%2 %3×%4")
                         .arg(clip.x()).arg(clip.y()).arg(clip.width()).arg(clip.height()).toStdString());
        QImage cut = background;
        TileRaster::paintTile(TileRaster::canvasOf(cut), tile, l, clip);
        for (int y = 0; y < cut.height(); ++y) {
            for (int x = 0; x < cut.width(); ++x) {
                const QRgb expected = clip.contains(x, y) ? whole.pixel(x, y) : background.pixel(x, y);
                ASSERT_EQ(cut.pixel(x, y), expected) << "at " << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace dravelyn
