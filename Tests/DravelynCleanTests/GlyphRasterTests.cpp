// Labels painted straight into pixels: they look like Qt's own text in every
// script (straight glyph mapping and full shaping alike), take their colour
// and opacity, cast soft shadows, paint the same pixels however the picture
// is cut into parts,
// keep the glyph cache to its bound, and leave the picture alone when there
// is nothing to paint.

#include "GlyphRaster.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

namespace dravelyn {
namespace {

QImage blank(int width, int height, QRgb fill = 0)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

QFont labelFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

struct Ink {
    QRect box;
    qint64 total = 0;
};

Ink inkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (alpha == 0)
                continue;
            ink.box |= QRect(x, y, 1, 1);
            ink.total += alpha;
        }
    }
    return ink;
}

TEST(GlyphRaster, LooksLikeQtsOwnTextInEveryScript)
{
    struct Case {
        const char* what;
        QString text;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("item-00001.bin")},
        {"Spanish", QStringLiteral("Vacaciones año 2024 (copia).mov")},
        {"Cyrillic", QStringLiteral("Документы")},
        {"Greek", QStringLiteral("Φωτογραφίες")},
        {"combining marks", QStringLiteral("Cafe\u0301 nin\u0303o")},
        {"Arabic", QStringLiteral("الصور العائلية")},
        {"Hebrew", QStringLiteral("תמונות")},
    };
    for (const QFont& font : {labelFont(10, QFont::Bold), labelFont(10), labelFont(22)}) {
        const LineShaper shaper(font);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(font.pixelSize()) + " px");
            const QPointF origin(6.25, 4);
            QImage ours = blank(420, 48);
            GlyphRaster raster;
            raster.paint(ours, shaper.shape(c.text), origin, Qt::white);

            QImage qts = blank(420, 48);
            {
                QPainter p(&qts);
                p.setFont(font);
                p.setPen(Qt::white);
                QTextOption option;
                option.setWrapMode(QTextOption::NoWrap);
                p.drawText(QRectF(origin, QSizeF(400, 40)), c.text, option);
            }
            const Ink mine = inkOf(ours), theirs = inkOf(qts);
            ASSERT_FALSE(theirs.box.isEmpty());
            ASSERT_FALSE(mine.box.isEmpty());
            // The same place and extent, within a pixel or two (glyphs sit on
            // quarter pixels here), and about as much ink.
            EXPECT_NEAR(mine.box.left(), theirs.box.left(), 2);
            EXPECT_NEAR(mine.box.right(), theirs.box.right(), 3);
            EXPECT_NEAR(mine.box.top(), theirs.box.top(), 1);
            EXPECT_NEAR(mine.box.bottom(), theirs.box.bottom(), 1);
            EXPECT_NEAR(double(mine.total), double(theirs.total), 0.12 * double(theirs.total));
        }
    }
}

TEST(GlyphRaster, TakesItsColourAndOpacityOverWhatIsThere)
{
    const QRgb black = qRgba(0, 0, 0, 255);
    QImage image = blank(120, 30, black);
    GlyphRaster raster;
    raster.paint(image, LineShaper(labelFont(18)).shape(QStringLiteral("Mm")), QPointF(4, 4),
                 QColor(255, 0, 0, 128));
    int changed = 0, strongest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ASSERT_EQ(qAlpha(pixel), 255);
            ASSERT_EQ(qGreen(pixel), 0);
            ASSERT_EQ(qBlue(pixel), 0);
            if (qRed(pixel) > 0)
                ++changed;
            strongest = std::max(strongest, qRed(pixel));
        }
    }
    EXPECT_GT(changed, 20);
    // Half-opaque red over black is at most half red.
    EXPECT_NEAR(strongest, 128, 1);
}

// A shadow is the text's silhouette spread by a Gaussian: the same amount of
// ink over a wider area, never as dark at its darkest.
TEST(GlyphRaster, AShadowIsSoftened)
{
    const GlyphLine line = LineShaper(labelFont(14, QFont::Bold)).shape(QStringLiteral("Fotos 2024"));
    for (const qreal blur : {0.5, 1.0, 2.5}) {
        SCOPED_TRACE(blur);
        GlyphRaster raster;
        QImage sharp = blank(200, 40), soft = blank(200, 40);
        raster.paint(sharp, line, QPointF(10, 8), Qt::black, true);
        raster.paint(soft, line, QPointF(10, 8), Qt::black, true, blur);
        const Ink hard = inkOf(sharp), spread = inkOf(soft);
        const int grow = GlyphRaster::reach(blur);
        EXPECT_GE(grow, 1);
        EXPECT_LE(spread.box.left(), hard.box.left() - 1);
        EXPECT_GE(spread.box.right(), hard.box.right() + 1);
        EXPECT_GE(spread.box.left(), hard.box.left() - grow);
        EXPECT_LE(spread.box.bottom(), hard.box.bottom() + grow);
        EXPECT_NEAR(double(spread.total), double(hard.total), 0.05 * double(hard.total));
        int darkest = 0;
        for (int y = 0; y < soft.height(); ++y)
            for (int x = 0; x < soft.width(); ++x)
                darkest = std::max(darkest, qAlpha(soft.pixel(x, y)));
        EXPECT_LT(darkest, 255);
    }

    // A picture is blurred the same way, and grows by the blur's reach.
    QImage square = blank(10, 10);
    {
        QPainter p(&square);
        p.fillRect(QRect(3, 3, 4, 4), QColor(0, 0, 0, 200));
    }
    const QImage softened = GlyphRaster::blurred(square, 1.0);
    ASSERT_EQ(softened.size(), QSize(10 + 2 * GlyphRaster::reach(1.0), 10 + 2 * GlyphRaster::reach(1.0)));
    EXPECT_NEAR(double(inkOf(softened).total), double(inkOf(square).total), 0.02 * double(inkOf(square).total));
    EXPECT_EQ(GlyphRaster::blurred(square, 0), square);
}

// The treemap shares its picture out between threads by cutting it into
// strips: laying the pieces strip by strip must give exactly the picture
// laid at once, also for text running off the picture's edges.
TEST(GlyphRaster, APictureCutIntoPartsIsTheSameAsAWholeOne)
{
    const LineShaper shaper(labelFont(12, QFont::Bold));
    GlyphRaster raster;
    std::vector<GlyphPiece> pieces;
    const QString words[] = {QStringLiteral("Descargas"), QStringLiteral("12,4 GB"), QStringLiteral("Café\u0301"),
                             QStringLiteral("صور")};
    for (int row = -1; row < 9; ++row) {
        const GlyphLine line = shaper.shape(words[std::size_t(row + 1) % 4]);
        const QPointF at(-20 + row * 23.3, row * 9.0);
        raster.place(line, at + QPointF(0, 1), QColor(0, 0, 0, 102), true, pieces);
        raster.place(line, at, QColor(255, 255, 255, 242), false, pieces);
    }
    QImage mark = blank(7, 7, qRgba(40, 40, 40, 200));
    pieces.push_back(GlyphRaster::picture(mark, QPoint(150, 70)));

    const QRgb ground = qRgba(58, 37, 99, 242);
    QImage whole = blank(160, 75, ground);
    GlyphRaster::lay(TileRaster::canvasOf(whole), pieces.data(), pieces.data() + pieces.size(),
                     QRect(0, 0, 160, 75));
    EXPECT_NE(whole, blank(160, 75, ground));

    for (const std::vector<int>& cuts : {std::vector<int>{0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 160},
                                         std::vector<int>{0, 77, 160}, std::vector<int>{0, 159, 160}}) {
        QImage parts = blank(160, 75, ground);
        for (std::size_t index = 0; index + 1 < cuts.size(); ++index) {
            const QRect strip(cuts[index], 0, cuts[index + 1] - cuts[index], 75);
            GlyphRaster::lay(TileRaster::canvasOf(parts), pieces.data(), pieces.data() + pieces.size(), strip);
        }
        EXPECT_EQ(parts, whole);
    }
    // Cut across the other way, as a treemap stacked top to bottom is.
    QImage bands = blank(160, 75, ground);
    for (int top = 0; top < 75; top += 11)
        GlyphRaster::lay(TileRaster::canvasOf(bands), pieces.data(), pieces.data() + pieces.size(),
                         QRect(0, top, 160, 11));
    EXPECT_EQ(bands, whole);
}

TEST(GlyphRaster, TheCacheKeepsToItsBound)
{
    const LineShaper shaper(labelFont(11));
    const GlyphLine line = shaper.shape(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"));
    GlyphRaster unbounded;
    GlyphRaster small(8);
    QImage expected = blank(300, 20), image = blank(300, 20);
    for (int round = 0; round < 3; ++round) {
        const QPointF at(2 + round * 0.25, 2);
        unbounded.paint(expected, line, at, Qt::white);
        small.paint(image, line, at, Qt::white);
        small.trim();
        EXPECT_LE(small.cachedGlyphs(), 8);
    }
    EXPECT_EQ(image, expected);
    EXPECT_GT(unbounded.cachedGlyphs(), 8);
}

TEST(GlyphRaster, NothingToPaintLeavesThePictureAlone)
{
    const LineShaper shaper(labelFont(12));
    GlyphRaster raster;
    const QImage before = blank(60, 20, qRgba(10, 20, 30, 255));
    for (const QString& text : {QString(), QStringLiteral("   ")}) {
        QImage image = before;
        raster.paint(image, shaper.shape(text), QPointF(2, 2), Qt::white);
        EXPECT_EQ(image, before);
    }
    QImage image = before;
    raster.paint(image, shaper.shape(QStringLiteral("Hola")), QPointF(2, 2), Qt::transparent);
    raster.paint(image, shaper.shape(QStringLiteral("Hola")), QPointF(500, 2), Qt::white);
    raster.paint(image, shaper.shape(QStringLiteral("Hola")), QPointF(-500, -40), Qt::white);
    EXPECT_EQ(image, before);

    QImage other(60, 20, QImage::Format_RGB32);
    other.fill(Qt::black);
    const QImage otherBefore = other;
    raster.paint(other, shaper.shape(QStringLiteral("Hola")), QPointF(2, 2), Qt::white);
    EXPECT_EQ(other, otherBefore);
}

} // namespace
} // namespace dravelyn
