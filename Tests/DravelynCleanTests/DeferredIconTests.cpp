// Icons made when first asked for: the application's style (Fusion, whose
// overflow-button icon waits until it is drawn) and the deferred icon itself;
// and the styles that draw the thin scroll bar and the brand's menu bar.

#include "AppStyle.h"
#include "DeferredIcon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QPixmap>
#include <QStyleFactory>

#include <memory>

using namespace dravelyn;

namespace {

QImage picture(const QIcon& icon, int side)
{
    return icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
}

QIcon twoSizes()
{
    QIcon icon;
    for (const int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(side == 16 ? Qt::red : Qt::blue);
        icon.addPixmap(pixmap);
    }
    return icon;
}

TEST(DeferredIcon, IsMadeOnceWhenFirstAskedAndSharedByItsCopies)
{
    auto made = std::make_shared<int>(0);
    const QIcon icon = deferredIcon([made] {
        ++*made;
        return twoSizes();
    });
    const QIcon copy = icon;
    EXPECT_EQ(*made, 0) << "nothing asked yet";

    const QIcon expected = twoSizes();
    EXPECT_FALSE(copy.isNull());
    EXPECT_EQ(copy.availableSizes(), expected.availableSizes());
    for (const int side : {16, 32})
        EXPECT_EQ(picture(icon, side), picture(expected, side)) << side;
    EXPECT_EQ(picture(icon, 32), picture(copy, 32));
    EXPECT_EQ(*made, 1);
}

TEST(DeferredIcon, AnEmptyMadeIconIsNull)
{
    EXPECT_TRUE(deferredIcon([] { return QIcon(); }).isNull());
}

// Every standard icon, the deferred ones included, looks as Fusion's own.
TEST(AppStyle, StandardIconsAreFusions)
{
    AppStyle style;
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
          QStyle::SP_DialogOkButton, QStyle::SP_ArrowRight}) {
        const QIcon ours = style.standardIcon(which);
        const QIcon theirs = fusion->standardIcon(which);
        EXPECT_EQ(ours.availableSizes(), theirs.availableSizes()) << which;
        for (const int side : {8, 16, 32})
            EXPECT_EQ(picture(ours, side), picture(theirs, side)) << which << " at " << side;
    }
}

// The thin bar has no arrows: its handle runs the whole length, follows the
// value, and a click beside it pages.
TEST(ThinScrollBar, TheHandleFollowsTheValueAndAClickBesideItPages)
{
    QScrollBar bar(Qt::Vertical);
    makeThinScrollBar(&bar);
    bar.setRange(0, 900);
    bar.setPageStep(100);
    bar.resize(bar.sizeHint().width(), 400);
    EXPECT_EQ(bar.sizeHint().width(), 8);
    const auto handle = [&bar] {
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = bar.orientation();
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.sliderPosition = bar.sliderPosition();
        option.sliderValue = bar.value();
        option.pageStep = bar.pageStep();
        option.singleStep = bar.singleStep();
        option.upsideDown = bar.invertedAppearance();
        return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    };
    // A page is a tenth of the whole: so is the handle, never below 24.
    EXPECT_EQ(handle(), QRect(0, 0, 8, 40));
    bar.setValue(900);
    EXPECT_EQ(handle(), QRect(0, 360, 8, 40));
    bar.setRange(0, 100000);
    bar.setValue(0);
    EXPECT_EQ(handle().height(), 24);

    bar.setRange(0, 900);
    bar.setValue(0);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, QPointF(4, 300), bar.mapToGlobal(QPointF(4, 300)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &click);
    }
    EXPECT_EQ(bar.value(), 100);
}

// The menu bar's titles are padded 10 points either side and 4 above and
// below, on the bar's dark fill.
TEST(BrandMenuBar, TitlesArePaddedOnTheDarkFill)
{
    QMenuBar bar;
    makeBrandMenuBar(&bar);
    QMenu* menu = bar.addMenu(QStringLiteral("Dravelyn Clean"));
    bar.resize(400, bar.sizeHint().height());
    const QRect title = bar.actionGeometry(menu->menuAction());
    const QSize text = bar.fontMetrics().size(Qt::TextShowMnemonic, QStringLiteral("Dravelyn Clean"));
    EXPECT_EQ(title.size(), text + QSize(20, 8));
    EXPECT_EQ(bar.sizeHint().height(), title.height());
    const QImage shot = bar.grab().toImage();
    EXPECT_EQ(shot.pixelColor(title.right() + 20, 2), QColor(0x12, 0x0A, 0x26));
}

} // namespace
