// The gem logo: glint function, entrance timeline and its redraw schedule,
// all driven by an injected clock; the application icon's kept bitmaps.

#include "BrandLogo.h"
#include "WidgetClick.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace dravelyn;

namespace {

// The glint cycle in seconds: every facet flares once per 3.6 s, and the offsets below are
// fractions of it.
constexpr double kCycle = 3.6;
constexpr double kEps = 1e-9;

// A clock the tests move by hand. The lambda captures this, so the clock must outlive the logo;
// each test declares it before the window that owns the logo.
struct ManualClock {
    double now = 700000000.0;
    GemLogo::Clock fn()
    {
        return [this] { return now; };
    }
};

} // namespace

// Each facet peaks at 0.95 at its phase and fades as 0.95 * (1 - offset / 0.3)^2. So 0.1 of a
// cycle gives 0.95 * (2/3)^2, 0.15 gives 0.95 * 0.25, and from 0.3 to the next flare it stays at
// 0.
TEST(GemLogoGlint, FlaresAtItsPhaseAndFadesQuadratically)
{
    struct Case {
        const char* what;
        double offsetInCycles;   // after the facet's phase
        double expected;
    };
    const Case cases[] = {
        {"at its phase", 0.0, 0.95},
        {"0.15 of a cycle later", 0.15, 0.95 * 0.25},
        {"0.1 of a cycle later", 0.1, 0.95 * (2.0 / 3) * (2.0 / 3)},
        {"0.3 of a cycle later", 0.3, 0.0},
        {"half a cycle later", 0.5, 0.0},
        {"just before the next flare", 0.99, 0.0},
    };
    const double base = 20 * kCycle;   // a whole number of cycles
    for (int facet = 0; facet < 8; ++facet)
        for (const Case& c : cases) {
            const double date = base + (GemLogo::facetPhase[size_t(facet)] + c.offsetInCycles) * kCycle;
            EXPECT_NEAR(GemLogo::glintOpacity(facet, date), c.expected, 1e-6) << "facet " << facet << ", " << c.what;
        }
}

TEST(GemLogoGlint, FacetTwoFlaresOnEveryWholeCycle)
{
    // 194444444 * 3.6 is about 7e8, near ManualClock's start, so the phase must stay exact at
    // real-clock magnitudes.
    for (double k : {0.0, 1.0, 2.0, 3.0, 7.0, 10.0, 1000.0, 194444444.0})
        EXPECT_NEAR(GemLogo::glintOpacity(2, k * kCycle), 0.95, 1e-6) << "cycle " << k;
}

// 0.45 s is 3.6 / 8, so the eight facets peak one after another, evenly spaced.
TEST(GemLogoGlint, FlaresRunRoundTheGemEveryQuarterSecondAndAHalf)
{
    // Each 0.45 s the next facet in this order is at full flare.
    const int order[] = {2, 3, 7, 6, 5, 4, 0, 1};
    const double base = 1000 * kCycle;
    for (int step = 0; step < 8; ++step) {
        const double date = base + step * 0.45;
        int brightest = -1;
        double best = -1;
        for (int f = 0; f < 8; ++f)
            if (GemLogo::glintOpacity(f, date) > best) {
                best = GemLogo::glintOpacity(f, date);
                brightest = f;
            }
        EXPECT_EQ(brightest, order[step]) << "step " << step;
        EXPECT_NEAR(best, 0.95, 1e-6);
    }
}

TEST(GemLogoGeometry, ScalesToTheLargestCentredSquare)
{
    const QRectF area(0, 0, 100, 60);
    // The square is 60 points, and 60 / 256 = 0.234375.
    EXPECT_DOUBLE_EQ(GemLogo::scale(area.size()), 0.234375);
    // The largest square in 100 x 60 is 60 x 60, centred by starting at x = 20.
    EXPECT_EQ(GemLogo::square(area), QRectF(20, 0, 60, 60));
    EXPECT_DOUBLE_EQ(4 * GemLogo::scale(area.size()), 0.9375);   // outline width

    // Paths start at the drawing area's top-left corner, not at its origin.
    const QPainterPath p = GemLogo::outline().path(QRectF(50, 50, 256, 256));
    EXPECT_EQ(p.boundingRect(), QRectF(48, 84, 160, 130));
    // A facet built with no points draws nothing.
    EXPECT_TRUE(Facet{}.path(QRectF(0, 0, 10, 10)).isEmpty());
    const QPainterPath line = GemLogo::girdle().path(QRectF(0, 0, 128, 128));
    // The girdle is a single straight segment: a move and one line.
    EXPECT_EQ(line.elementCount(), 2);
    EXPECT_EQ(QPointF(line.elementAt(1)), QPointF(104, 58));
}

TEST(GemLogoTimeline, AnimatedEntranceStaggersFacetsThenOutlineAndGirdle)
{
    const double t0 = 500.0;
    // Times are measured from the appearance t0.
    auto at = [&](double elapsed) { return GemLogo::layersAt(true, t0, t0 + elapsed); };
    for (int i = 0; i < 8; ++i) {
        // Facet i starts 0.12 s after the previous one and takes 0.5 s. The last, facet 7, starts
        // at 0.84 s and is full at 1.34 s.
        const double start = 0.12 * i;
        EXPECT_NEAR(at(start).facets[size_t(i)], 0, kEps) << "facet " << i;
        const double mid = at(start + 0.25).facets[size_t(i)];
        EXPECT_GT(mid, 0.5) << "ease-out is ahead of linear at half time";
        EXPECT_LT(mid, 1.0);
        EXPECT_NEAR(at(start + 0.5).facets[size_t(i)], 1, kEps) << "facet " << i;
    }
    // The outline fades in from 0.2 s to 0.8 s, and the girdle from 0.25 s to 0.85 s.
    EXPECT_NEAR(at(0.2).outline, 0, kEps);
    EXPECT_GT(at(0.5).outline, 0.5);
    EXPECT_NEAR(at(0.8).outline, 1, kEps);
    EXPECT_NEAR(at(0.25).girdle, 0, kEps);
    EXPECT_NEAR(at(0.85).girdle, 1, kEps);

    // The dot breathes between invisible and opaque, 1.1 s each way.
    EXPECT_NEAR(at(0).halo, 0, kEps);
    // The halo rises linearly to 1 over 1.1 s, falls back over the next 1.1 s, and repeats every
    // 2.2 s.
    EXPECT_NEAR(at(0.55).halo, 0.5, 1e-6);
    EXPECT_NEAR(at(1.1).halo, 1, kEps);
    EXPECT_NEAR(at(2.2).halo, 0, kEps);
    EXPECT_NEAR(at(3.3).halo, 1, kEps);

    // The glint runs from the start; nothing shows before the appearance.
    const GemLogo::Layers later = at(10);
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(later.glint[size_t(i)], GemLogo::glintOpacity(i, t0 + 10));
    // With no appearance time, every layer is zero whatever the clock says.
    const GemLogo::Layers before = GemLogo::layersAt(true, std::nullopt, t0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(before.facets[size_t(i)], 0);
        EXPECT_EQ(before.glint[size_t(i)], 0);
    }
    EXPECT_EQ(before.halo, 0);
    EXPECT_EQ(before.outline, 0);
}

TEST(GemLogoTimeline, StillFormFadesAllFacetsTogetherAndThenNeverChanges)
{
    const double t0 = 500.0;
    auto at = [&](double elapsed) { return GemLogo::layersAt(false, t0, t0 + elapsed); };
    // The gold facet and the dimmed dot need no entrance.
    EXPECT_EQ(GemLogo::layersAt(false, std::nullopt, t0).glint[2], 1);
    EXPECT_NEAR(at(0).halo, 0.55, kEps);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(at(0.5).facets[size_t(i)], 1, kEps);
        // All facets share one fade value, unlike the staggered animated entrance.
        EXPECT_NEAR(at(0.25).facets[size_t(i)], at(0.25).facets[0], kEps);
    }
    // From 0.85 s, when the girdle is full, every layer is frozen, so later times must match
    // exactly.
    const GemLogo::Layers settled = at(0.85);
    for (double later : {0.9, 2.0, 60.0, 3600.0}) {
        const GemLogo::Layers l = at(later);
        EXPECT_EQ(l.facets, settled.facets);
        EXPECT_EQ(l.glint, settled.glint);
        EXPECT_DOUBLE_EQ(l.outline, settled.outline);
        EXPECT_DOUBLE_EQ(l.girdle, settled.girdle);
        EXPECT_DOUBLE_EQ(l.halo, settled.halo);
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(settled.glint[size_t(i)], i == 2 ? 1.0 : 0.0);
}

TEST(GemLogoWidget, EntranceStartsWhenFirstShownAndIsNotReplayed)
{
    ManualClock clock;
    QWidget window;
    auto* logo = new GemLogo(true, &window);
    logo->setClock(clock.fn());
    // The appearance time is unset until the widget is first shown.
    EXPECT_FALSE(logo->appearedAt());
    EXPECT_FALSE(logo->isTicking());

    window.show();
    ASSERT_TRUE(logo->appearedAt());
    // Showing stamps the injected clock's current value as the appearance time.
    EXPECT_DOUBLE_EQ(*logo->appearedAt(), clock.now);
    EXPECT_NEAR(logo->currentLayers().facets[0], 0, kEps);
    clock.now += 0.5;
    EXPECT_NEAR(logo->currentLayers().facets[0], 1, kEps);

    const double first = *logo->appearedAt();
    window.hide();
    clock.now += 30;
    window.show();
    // Re-showing 30 s later keeps the first stamp, so the entrance is not replayed.
    EXPECT_DOUBLE_EQ(*logo->appearedAt(), first);
}

TEST(GemLogoWidget, AnimatedFormTicksOnlyWhileVisible)
{
    ManualClock clock;
    QWidget window;
    // The constructor without a flag gives the animated form.
    auto* logo = new GemLogo(&window);
    ASSERT_TRUE(logo->animate());
    logo->setClock(clock.fn());
    window.show();
    EXPECT_TRUE(logo->isTicking());
    clock.now += 3600;
    logo->tick();
    // The glint repeats forever, so an animated logo keeps ticking even an hour on.
    EXPECT_TRUE(logo->isTicking()) << "the glint never settles";

    logo->hide();
    EXPECT_FALSE(logo->isTicking());
    logo->show();
    EXPECT_TRUE(logo->isTicking());
    window.hide();   // hiding an ancestor stops it too
    EXPECT_FALSE(logo->isTicking());
}

TEST(GemLogoWidget, StillFormStopsTickingOnceSettled)
{
    ManualClock clock;
    QWidget window;
    auto* logo = new GemLogo(false, &window);
    logo->setClock(clock.fn());
    window.show();
    // The still entrance runs up to 0.85 s, so the logo ticks until then.
    EXPECT_TRUE(logo->isTicking()) << "the entrance still has to play";
    clock.now += 0.4;
    logo->tick();
    EXPECT_TRUE(logo->isTicking());
    clock.now += 0.45;   // 0.85 s: the girdle line has arrived
    logo->tick();
    // At 0.4 + 0.45 = 0.85 s every layer has settled, and ticking stops.
    EXPECT_FALSE(logo->isTicking());
    window.hide();
    window.show();
    EXPECT_FALSE(logo->isTicking()) << "a settled still logo never schedules redraws again";
}

namespace {
// Counts presses that reach it and accepts them so they go no further.
class ClickCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        e->accept();
    }
};
} // namespace

TEST(GemLogoWidget, ClicksPassThroughToWhatHoldsIt)
{
    ClickCounter holder;
    holder.resize(200, 200);
    auto* logo = new GemLogo(&holder);
    logo->setGeometry(50, 50, 100, 100);
    holder.show();
    // The point (100, 110) lies inside the logo's 50..150 square, yet the press reaches the
    // holder, so the logo takes no mouse presses for itself.
    test::clickInWindow(&holder, QPoint(100, 110));
    EXPECT_EQ(holder.presses, 1);
}

// Each kept bitmap must match the SVG resource rendered at that side, within 2 per channel, and
// the icon must list that size.
TEST(AppIcon, TheKeptBitmapsAreThePictureDrawnAtTheirSizes)
{
    // A changed picture needs its bitmaps drawn again (data/icons): a stale
    // one would show the old gem on windows and in the tray.
    QSvgRenderer renderer(appIconResource());
    ASSERT_TRUE(renderer.isValid());
    const QIcon icon = appIcon();
    for (const int side : appIconSides()) {
        SCOPED_TRACE(side);
        QImage drawn(side, side, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        {
            QPainter painter(&drawn);
            renderer.render(&painter, QRectF(0, 0, side, side));
        }
        // The kept bitmap is converted to the format of the freshly drawn image, so the two are
        // compared pixel for pixel in the same form.
        const QImage kept = QImage(appIconBitmap(side)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(kept.size(), QSize(side, side));
        // PNG keeps straight colours: allow a step of rounding either way.
        int worst = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb a = kept.pixel(x, y), b = drawn.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        EXPECT_LE(worst, 2);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side)));
    }
}
