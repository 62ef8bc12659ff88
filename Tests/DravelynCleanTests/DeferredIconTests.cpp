// Icons made when first asked for: the application's style (Fusion, whose
// overflow-button icon waits until it is drawn) and the deferred icon itself.

#include "AppStyle.h"
#include "DeferredIcon.h"

#include <gtest/gtest.h>

#include <QImage>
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

} // namespace
