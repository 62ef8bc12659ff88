// The wordmark reads as one word at every size, a text cut short offers its
// whole self as a tooltip, and a card shows its 5% white over what lies
// beneath, its shadow only outside.

#include "ShellTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "ElidedLabel.h"
#include "StatsModel.h"
#include "Theme.h"
#include "Wordmark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

namespace dravelyn {
namespace {

// Each test image starts opaque black, so white strokes stand out and two images are equal only
// when every painted pixel matches.
QImage blank(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

TEST(Wordmark, ThePiecesTouchAndDrawTheWholeWordAtEverySize)
{
    // The loops cover 2 × 8 × 2 = 32 cases: with and without the third piece, eight pixel sizes
    // from 9 to 72, and bold and normal weight.
    for (const bool withClean : {false, true}) {
        for (const int pixels : {9, 11, 13, 17, 22, 31, 48, 72}) {
            for (const QFont::Weight weight : {QFont::Bold, QFont::Normal}) {
                SCOPED_TRACE(testing::Message() << pixels << "px, weight " << int(weight) << ", clean " << withClean);
                QFont font = QApplication::font();
                font.setPixelSize(pixels);
                font.setWeight(weight);
                // Every colour is white, so painting piece by piece should look exactly like one
                // draw of the whole string; the third colour is given only for the longer text and
                // is std::nullopt otherwise.
                const Wordmark::Colors colors{Qt::white, Qt::white,
                                              withClean ? std::optional<QColor>(Qt::white) : std::nullopt};
                Wordmark mark(font, colors);
                const QString text = withClean ? QStringLiteral("Dravelyn Clean") : QStringLiteral("Dravelyn");
                EXPECT_EQ(mark.text(), text);

                // Each piece ends where the next begins, at the whole word's
                // own advance.
                QTextLayout whole(text, font);
                // The whole text is laid out as one line with a width of 1e6, so it never wraps
                // and cursorToX gives positions along the unbroken word.
                whole.beginLayout();
                QTextLine line = whole.createLine();
                line.setLineWidth(1e6);
                whole.endLayout();
                const std::vector<Wordmark::Piece> pieces = mark.pieces();
                // Two pieces for the bare word and three when the third colour is given, which is
                // why later indexing stops at 1 for the text checks.
                ASSERT_EQ(pieces.size(), withClean ? 3u : 2u);
                EXPECT_EQ(pieces[0].text, QStringLiteral("Drav"));
                EXPECT_EQ(pieces[1].text, QStringLiteral("elyn"));
                EXPECT_DOUBLE_EQ(pieces[0].left, 0);
                // The pieces must abut exactly: each left edge equals the previous right edge as a
                // double, with no rounding slack.
                for (std::size_t i = 1; i < pieces.size(); ++i)
                    EXPECT_DOUBLE_EQ(pieces[i].left, pieces[i - 1].right);
                // cursorToX(4) is the x after the fourth character in the whole word's own layout,
                // so the first piece's four letters must end where they do inside the full word,
                // spacing included.
                EXPECT_DOUBLE_EQ(pieces[0].right, line.cursorToX(4));
                EXPECT_GT(pieces[1].right, pieces[1].left);

                // In one colour, the wordmark is the word drawn whole, pixel
                // for pixel: no gap, no overlap.
                const QSize size(int(std::ceil(line.naturalTextWidth())) + 8, int(std::ceil(line.height())) + 4);
                // The images are the natural width rounded up plus 8 and the line height plus 4,
                // leaving room for the 2 px offset that both paintings use.
                QImage pieced = blank(size), drawnWhole = blank(size);
                {
                    QPainter p(&pieced);
                    Wordmark::paint(p, QPointF(2, 2), font, colors);
                }
                {
                    QPainter p(&drawnWhole);
                    p.setPen(Qt::white);
                    whole.draw(&p, QPointF(2, 2));
                }
                // QImage equality compares every pixel, so a gap or overlap at a seam, or any
                // shift of a glyph, fails here.
                EXPECT_EQ(pieced, drawnWhole);
            }
        }
    }
}

TEST(Wordmark, EachPieceInItsColour)
{
    QFont font = QApplication::font();
    font.setPixelSize(40);
    font.setBold(true);
    // Pure red, green and blue, one per piece, so each span can be identified by its strongest
    // channel.
    Wordmark mark(font, {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)});
    const std::vector<Wordmark::Piece> pieces = mark.pieces();
    // The width reaches the last piece's right edge plus 8, and the height of 60 leaves room for a
    // 40 px font.
    QImage image = blank(QSize(int(pieces.back().right) + 8, 60));
    {
        QPainter p(&image);
        Wordmark::paint(p, QPointF(0, 0), font, mark.colors());
    }
    // The strongest channel in each piece's span is that piece's colour.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        long sums[3] = {0, 0, 0};
        // Two pixels are dropped at each side of a span so that antialiased edges shared with a
        // neighbour do not mix its colour into the sums; each column is summed over the full
        // height.
        for (int x = int(pieces[i].left) + 2; x < int(pieces[i].right) - 2; ++x)
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                sums[0] += c.red();
                sums[1] += c.green();
                sums[2] += c.blue();
            }
        // The index of the largest sum must equal the piece index: 0 for red, 1 for green, 2 for
        // blue.
        EXPECT_EQ(std::max_element(std::begin(sums), std::end(sums)) - std::begin(sums), long(i)) << i;
    }
}

TEST(ElidedLabel, ACutTextOffersItsWholeSelfAsItsTooltip)
{
    // The text holds markup and an ampersand, so the tooltip must carry them as literal characters
    // and not render them.
    const QString text = QStringLiteral("A <b>rather</b> long name & more");
    ElidedLabel label(text, Qt::white);
    // 10 px wider than the size hint, so the whole text fits, nothing is cut and no tooltip is
    // set.
    label.resize(label.sizeHint().width() + 10, 20);
    label.show();
    EXPECT_FALSE(label.isElided());
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.shownText(), text);

    // At 60 px the text no longer fits, and the shown text must end with the horizontal ellipsis
    // U+2026.
    label.resize(60, 20);
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    // The tooltip shows the text as it is, markup and all.
    QTextDocument shown;
    // Parsing the tooltip as HTML and getting the original string back shows it is escaped: the
    // <b> tags come back as text, not as bold.
    shown.setHtml(label.toolTip());
    EXPECT_EQ(shown.toPlainText(), text);

    // Widening again must clear both the cut and the tooltip.
    label.resize(label.sizeHint().width() + 10, 20);
    EXPECT_FALSE(label.isElided());
    EXPECT_TRUE(label.toolTip().isEmpty());
}

TEST(ElidedLabel, APathIsCutInTheMiddleAndKeepsBothEnds)
{
    const QString text = QStringLiteral("/home/ana/Projects/a very long folder name/report-final.pdf");
    ElidedLabel label(text, Qt::white);
    // Half the hint width forces a cut; in the middle mode both the leading folder and the
    // extension must survive around the ellipsis.
    label.setElideMode(Qt::ElideMiddle);
    label.resize(label.sizeHint().width() / 2, 20);
    label.show();
    ASSERT_TRUE(label.isElided());
    const QString shown = label.shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".pdf")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    QTextDocument tip;
    // Even in the middle mode, the tooltip holds the full path.
    tip.setHtml(label.toolTip());
    EXPECT_EQ(tip.toPlainText(), text);
}

// Over a grey backdrop the plain card's middle is the backdrop with 5% white
// on it: its own shadow does not darken it.
TEST(BrandCard, FillIsFivePercentWhiteWithTheShadowOnlyOutside)
{
    // A grey 100 window background with auto-fill, so the grab shows the backdrop wherever the
    // card is transparent.
    QWidget backdrop;
    backdrop.resize(320, 240);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(100, 100, 100));
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    auto* content = new QWidget;
    content->setFixedSize(200, 120);
    // The card wraps a 200×120 content widget, is a child of the backdrop, and is moved to (60,
    // 40).
    BrandCard* card = brandCard(content, false, 16, &backdrop);
    card->move(60, 40);
    backdrop.show();
    // Processing events lets the show and the layout finish before the grab.
    QCoreApplication::processEvents();

    const QImage shot = backdrop.grab().toImage();
    // 5% white over 100 gives 100 + 155 × 0.05 = 107.75; the tolerance of 1.5 allows for rounding
    // in blending.
    const double expected = 100 + (255 - 100) * 0.05;
    // The samples lie over the card's middle and towards its sides and lower edge, where a shadow
    // painted under the fill would show.
    for (const QPoint inside : {QPoint(160, 100), QPoint(80, 150), QPoint(240, 150), QPoint(160, 155)}) {
        const QColor c = shot.pixelColor(inside);
        EXPECT_NEAR(c.red(), expected, 1.5) << inside.x() << "," << inside.y();
        // Red equal to blue keeps the fill neutral, with no tint.
        EXPECT_EQ(c.red(), c.blue());
    }
    // Below the card, the shadow darkens the backdrop.
    EXPECT_LT(shot.pixelColor(160, 164).red(), 97);
}

} // namespace
} // namespace dravelyn
