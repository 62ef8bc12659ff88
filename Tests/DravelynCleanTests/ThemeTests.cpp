// The shared look: colour parsing, palette, cards, chips and button styles.

#include "Theme.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <tuple>

using namespace dravelyn;

namespace {

// Masks off the alpha byte so only RGB is compared; for example, 0xFFE8B04B becomes 0xE8B04B.
QRgb rgbOf(const QColor& c)
{
    return c.rgb() & 0xFFFFFF;
}

// Renders `widget` over opaque black and returns the picture.
QImage renderOnBlack(QWidget* widget)
{
    // A black ARGB32 base makes translucent painting measurable: white at 6% over black reads as
    // about 15 (0.06 × 255 ≈ 15.3) in each channel.
    QImage img(widget->size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    // Passing DrawChildren without DrawWindowBackground keeps the widget's own background off, so
    // the black fill stays under whatever the widget paints; the empty region means the whole
    // widget.
    widget->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

} // namespace

TEST(ColorHex, ParsesLikeAHexScanner)
{
    struct Case {
        QString text;
        QRgb expected;
    };
    const Case cases[] = {
        {"#E8B04B", 0xE8B04B},
        {"E8B04B", 0xE8B04B},
        {"e8b04b", 0xE8B04B},
        {"", 0x000000},
        {"#", 0x000000},
        {"xyz", 0x000000},
        {"##E8B04B", 0x000000},        // only one leading # is dropped
        {"FFF", 0x000FFF},             // short forms are not expanded
        {"1E8B04B", 0xE8B04B},         // only the lowest 24 bits count
        {"FFFFFFFFFFFFFFFFFFFFFF", 0xFFFFFF},   // too large for 64 bits
        {" E8B04B", 0xE8B04B},         // leading white space is skipped
        {"\t\nE8B04B", 0xE8B04B},
        {" #E8B04B", 0x000000},        // # counts only as the very first character
        {"0xE8B04B", 0xE8B04B},
        {"#0x2A1A4A", 0x2A1A4A},
        {"E8B04Bzz", 0xE8B04B},        // reading stops at the first non-digit
        {"E8 B04B", 0x0000E8},
        {"-E8B04B", 0x000000},
    };
    // Worked cases: "1E8B04B" is 0x1E8B04B masked to its low 24 bits, giving 0xE8B04B; "E8 B04B"
    // stops at the space, giving 0xE8.
    for (const Case& c : cases) {
        const QColor color = Color::hex(c.text);
        EXPECT_EQ(rgbOf(color), c.expected) << "text \"" << c.text.toStdString() << "\"";
        // Even text that fails to parse must give an opaque black colour with an RGB spec, never
        // an invalid colour.
        EXPECT_EQ(color.alpha(), 255) << "text \"" << c.text.toStdString() << "\"";
        EXPECT_EQ(color.spec(), QColor::Rgb);
    }
    // The UTF-16 literal form must agree with the brand gold.
    EXPECT_EQ(Color::hex(u"#E8B04B"), Brand::gold());
}

TEST(Brand, PaletteValues)
{
    // Each palette accessor is paired with its expected RGB and checked for full opacity.
    const std::pair<const QColor&, QRgb> members[] = {
        {Brand::deepest(), 0x120A26}, {Brand::deep(), 0x160E2A},     {Brand::purple(), 0x2A1A4A},
        {Brand::purple2(), 0x34205C}, {Brand::gold(), 0xE8B04B},     {Brand::goldHi(), 0xF6E2A6},
        {Brand::lavender(), 0xC9BEEF}, {Brand::muted(), 0xB6ACD6},   {Brand::ink(), 0xF6F2FF},
    };
    for (const auto& [color, rgb] : members) {
        EXPECT_EQ(rgbOf(color), rgb);
        EXPECT_EQ(color.alpha(), 255);
    }
    // The gold gradient runs from goldHi at the top-leading corner to gold
    // at the bottom-trailing corner of whatever it fills.
    QImage img(100, 100, QImage::Format_ARGB32);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        p.fillRect(img.rect(), Brand::goldGradient());
    }
    // Only red and blue are compared, within 3 steps, to allow for gradient interpolation at the
    // extreme pixels.
    const QColor tl = img.pixelColor(0, 0), br = img.pixelColor(99, 99);
    EXPECT_NEAR(tl.red(), Brand::goldHi().red(), 3);
    EXPECT_NEAR(tl.blue(), Brand::goldHi().blue(), 3);
    EXPECT_NEAR(br.red(), Brand::gold().red(), 3);
    EXPECT_NEAR(br.blue(), Brand::gold().blue(), 3);
}

TEST(BrandBackground, GradientRunsFromPurpleToDeepest)
{
    BrandBackground bg;
    bg.resize(1400, 800);   // wide enough that the glows fade before the corners
    const QImage img = bg.grab().toImage();
    // (1399, 0) is the top-right corner, away from the central glow, and (700, 799) is the bottom
    // centre.
    const QColor top = img.pixelColor(1399, 0), bottom = img.pixelColor(700, 799);
    EXPECT_NEAR(top.red(), Brand::purple2().red(), 2);
    EXPECT_NEAR(top.blue(), Brand::purple2().blue(), 2);
    EXPECT_NEAR(bottom.red(), Brand::deepest().red(), 2);
    EXPECT_NEAR(bottom.blue(), Brand::deepest().blue(), 2);
    // The gold glow warms the top centre.
    const QColor glow = img.pixelColor(700, 0);
    // The top-centre pixel must be more than 10 steps redder than the top-right corner.
    EXPECT_GT(glow.red(), top.red() + 10);
}

TEST(BrandCard, HighlightChangesFillOutlineAndShadowAtOnce)
{
    QWidget parent;
    parent.resize(300, 200);
    auto* content = new QWidget;
    content->setFixedSize(200, 100);
    BrandCard* card = brandCard(content, false, 16, &parent);
    card->move(50, 50);
    parent.show();
    EXPECT_EQ(card->content(), content);
    EXPECT_EQ(card->size(), QSize(200, 100)) << "the card adds no padding";

    struct Expect {
        bool highlighted;
        int fill;        // white over black at the card's centre
        bool goldEdge;
    };
    // The sequence off, on, off also checks that highlighting is undone. A fill of 13 is about 5%
    // white over black (0.05 × 255 ≈ 12.75), and 26 about 10%.
    for (const Expect& e : {Expect{false, 13, false}, Expect{true, 26, true}, Expect{false, 13, false}}) {
        card->setHighlighted(e.highlighted);
        const QImage img = renderOnBlack(card);
        const QColor centre = img.pixelColor(100, 50);
        EXPECT_NEAR(centre.red(), e.fill, 2) << "highlighted " << e.highlighted;
        // Equal red and blue show the centre fill is a neutral white tint, with no gold in it.
        EXPECT_EQ(centre.red(), centre.blue());
        // (100, 0) lies on the top edge, where the outline is drawn.
        const QColor edge = img.pixelColor(100, 0);
        if (e.goldEdge)
            EXPECT_GT(edge.red(), edge.blue() + 20) << "gold outline";
        else
            EXPECT_NEAR(edge.red(), edge.blue(), 2) << "white outline";
        // The corner lies outside the rounded shape.
        EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
    }
    // look() exposes the numbers without painting, so outline width and shadow are checked
    // directly.
    const BrandCard::Look plain = BrandCard::look(false), high = BrandCard::look(true);
    EXPECT_DOUBLE_EQ(plain.outlineWidth, 1.0);
    EXPECT_DOUBLE_EQ(high.outlineWidth, 1.2);
    EXPECT_EQ(plain.shadowOffset, QPointF(0, 5));
    EXPECT_EQ(high.shadowOffset, QPointF(0, 8));
    EXPECT_DOUBLE_EQ(plain.shadowRadius, 9);
    EXPECT_DOUBLE_EQ(high.shadowRadius, 16);

    // The shadow spreads below the card, outside its bounds.
    const QImage shot = parent.grab().toImage();
    // Hiding the card, grabbing and showing it again gives a shot that differs only by the card
    // and its shadow.
    const QImage bare = [&] {
        card->hide();
        QImage i = parent.grab().toImage();
        card->show();
        return i;
    }();
    // The card spans y 50 to 150, so (150, 155) is 5 px below its bottom edge, where only the
    // shadow can darken the parent.
    EXPECT_LT(shot.pixelColor(150, 155).lightness(), bare.pixelColor(150, 155).lightness())
        << "a darker band under the card";
}

TEST(IconChip, ExactSizeAndProportions)
{
    IconChip chip(QStringLiteral("trash"), true, 48);
    EXPECT_EQ(chip.size(), QSize(48, 48));
    EXPECT_EQ(chip.sizeHint(), QSize(48, 48));
    // 21.6 is 0.45 × 48 and 14.4 is 0.3 × 48, so both scale with the chip's size.
    EXPECT_DOUBLE_EQ(chip.symbolPointSize(), 21.6);
    EXPECT_DOUBLE_EQ(chip.cornerRadius(), 14.4);

    const QImage gold = renderOnBlack(&chip);
    EXPECT_EQ(gold.pixelColor(0, 0), QColor(Qt::black)) << "clipped corner";
    // (24, 3) is near the top middle of the chip, inside the rounded fill.
    const QColor goldFill = gold.pixelColor(24, 3);
    EXPECT_GT(goldFill.red(), goldFill.blue() + 40);

    chip.setGold(false);
    const QImage purple = renderOnBlack(&chip);
    const QColor purpleFill = purple.pixelColor(24, 3);
    // The purple fill is checked loosely: blue above green, and red below 0x50.
    EXPECT_GT(purpleFill.blue(), purpleFill.green());
    EXPECT_LT(purpleFill.red(), 0x50);
}

// A menu of ours is dark under light text whatever the desktop's palette:
// light symbols on a light menu would not show.
TEST(BrandMenu, DrawnDarkUnderInkText)
{
    QMenu plain;
    QMenu branded;
    // Only one menu is styled; the plain one shows what the light palette alone produces.
    styleBrandMenu(branded);
    for (QMenu* menu : {&plain, &branded}) {
        // Forcing a white palette stands in for a light desktop theme, so the styled menu must
        // override it.
        menu->setPalette(QPalette(Qt::white)); // a light desktop
        menu->addAction(QStringLiteral("Quick Look"));
        menu->addAction(QStringLiteral("Show in Finder"));
        menu->ensurePolished();
        menu->resize(menu->sizeHint());
    }
    const QImage image = branded.grab().toImage();
    const QColor background = image.pixelColor(image.width() / 2, image.height() - 3);
    EXPECT_LT(background.lightnessF(), 0.25) << background.name().toStdString();
    // If the unstyled menu were dark too, the check on the branded menu would prove nothing.
    EXPECT_GT(plain.grab().toImage().pixelColor(image.width() / 2, 2).lightnessF(), 0.5)
        << "the check would not tell a light menu from a dark one";
}

TEST(ButtonStyles, LooksOfTheThreeStyles)
{
    struct Case {
        const char* name;
        ButtonStyle style;
        QRgb label;
        qreal padH, padV;
        bool shadow;
        qreal opacity, scale;
        bool animated;
    };
    const Case cases[] = {
        {"gold", GoldButtonStyle{}, 0x211340, 18, 9, true, 0.82, 0.98, true},
        {"ghost", GhostButtonStyle{Brand::muted()}, 0xB6ACD6, 16, 8, false, 0.85, 1.0, false},
        {"danger", DangerButtonStyle{}, 0xFFFFFF, 18, 9, true, 0.82, 0.98, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrandButton::Look l = BrandButton::look(c.style);
        EXPECT_EQ(rgbOf(l.label), c.label);
        EXPECT_EQ(l.padH, c.padH);
        EXPECT_EQ(l.padV, c.padV);
        EXPECT_EQ(l.shadow.isValid(), c.shadow);
        EXPECT_DOUBLE_EQ(l.pressedOpacity, c.opacity);
        EXPECT_DOUBLE_EQ(l.pressedScale, c.scale);
        EXPECT_EQ(l.animated, c.animated);

        BrandButton button(QStringLiteral("Label"), c.style);
        const QFontMetrics fm(l.font);
        // The size hint must fit the label plus padding on both sides; for gold that means at
        // least the text advance + 36.
        EXPECT_GE(button.sizeHint().width(), fm.horizontalAdvance(QStringLiteral("Label")) + 2 * int(c.padH));
    }
}

TEST(ButtonStyles, GhostPressIsImmediate)
{
    QWidget parent;
    auto* button = new BrandButton(QStringLiteral("Put Back"), GhostButtonStyle{Brand::lavender()}, &parent);
    button->adjustSize();
    parent.resize(button->size());
    parent.show();
    // x = 9 is inside the capsule but left of the label, so the pixel shows the background fill
    // alone.
    const QPoint inside(9, button->height() / 2);   // in the capsule, left of the text
    const int released = renderOnBlack(button).pixelColor(inside).red();
    EXPECT_NEAR(released, 15, 2) << "white at 6%";

    button->setDown(true);
    // setDown changes no signals, so pressed is emitted by hand to trigger the style's press
    // handling.
    emit button->pressed();
    EXPECT_DOUBLE_EQ(button->currentOpacity(), 0.85);
    EXPECT_DOUBLE_EQ(button->currentScale(), 1.0);
    const int pressed = renderOnBlack(button).pixelColor(inside).red();
    // White at 12% over black is 0.12 × 255 ≈ 30.6, and dimmed to 0.85 it becomes about 26.
    EXPECT_NEAR(pressed, 26, 2) << "white at 12%, dimmed to 0.85";

    button->setDown(false);
    emit button->released();
    EXPECT_DOUBLE_EQ(button->currentOpacity(), 1.0);
}

TEST(ButtonStyles, GoldAndDangerPressAnimates)
{
    for (ButtonStyle style : {ButtonStyle{GoldButtonStyle{}}, ButtonStyle{DangerButtonStyle{}}}) {
        BrandButton button(QStringLiteral("Scan"), style);
        // The press animation is a child of the button, so it can be found and driven directly.
        auto* anim = button.findChild<QVariantAnimation*>();
        ASSERT_NE(anim, nullptr);
        emit button.pressed();
        EXPECT_DOUBLE_EQ(button.currentOpacity(), 1.0) << "nothing changes at once";
        EXPECT_EQ(anim->state(), QAbstractAnimation::Running);
        EXPECT_EQ(anim->duration(), 120);
        // Jumping the animation to its 120 ms end gives the pressed state without waiting on the
        // event loop.
        anim->setCurrentTime(120);
        EXPECT_NEAR(button.currentOpacity(), 0.82, 1e-9);
        EXPECT_NEAR(button.currentScale(), 0.98, 1e-9);

        emit button.released();
        // Release starts the reverse run from the pressed values, so nothing changes until time
        // passes.
        EXPECT_NEAR(button.currentOpacity(), 0.82, 1e-9) << "release reverses over the same time";
        anim->setCurrentTime(120);
        EXPECT_NEAR(button.currentOpacity(), 1.0, 1e-9);
        EXPECT_NEAR(button.currentScale(), 1.0, 1e-9);
    }
}

// A brand button looks the same under the pointer: the pointer coming,
// moving and going draws it no more (a push button repaints on each).
TEST(ButtonStyles, ThePointerDoesNotRedrawAButton)
{
    BrandButton button(QStringLiteral("Scan"));
    // Counts Paint events; returning false lets every event still reach the button.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    button.installEventFilter(&counter);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Waits up to 200 × 10 ms for the first paint, so the later count starts from a drawn button.
    for (int wait = 0; wait < 200 && counter.paints == 0; ++wait)
        QTest::qWait(10);
    ASSERT_GT(counter.paints, 0);
    QCoreApplication::processEvents();
    // Pending events are flushed before zeroing, so only paints caused by the hover events are
    // counted.
    counter.paints = 0;

    const QPointF inside(button.rect().center());
    const QPointF outside(-10, -10);
    const QPointF global = button.mapToGlobal(inside);
    // Synthetic enter, move and leave events, each carrying its previous position, imitate the
    // pointer crossing the button.
    for (const auto& [type, at, before] : {std::tuple{QEvent::HoverEnter, inside, outside},
                                           std::tuple{QEvent::HoverMove, inside + QPointF(3, 1), inside},
                                           std::tuple{QEvent::HoverLeave, outside, inside}}) {
        QHoverEvent hover(type, at, global, before);
        QCoreApplication::sendEvent(&button, &hover);
    }
    // Events are processed twice, so any repaint queued by the hover handling would be delivered
    // and counted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    button.removeEventFilter(&counter);
}

TEST(ButtonStyles, DisabledButtonIsDrawnAtHalfOpacity)
{
    BrandButton button(QStringLiteral("Clean up"), DangerButtonStyle{});
    EXPECT_DOUBLE_EQ(button.currentOpacity(), 1.0);
    button.setEnabled(false);
    // Disabling sets the drawn opacity to 0.5 at once, without any animation.
    EXPECT_DOUBLE_EQ(button.currentOpacity(), 0.5);
}
