// Symbol icons: every name the screens draw resolves to a bundled icon of
// ours, tinted, with cut-outs left transparent.

#include "SymbolIcon.h"

#include <DravelynCore/Models/Models.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

using namespace dravelyn;

namespace {

// Every symbol name drawn anywhere in the application (module kinds come
// from the model and are checked separately).
const char* const kScreenSymbols[] = {
    "app.badge", "app.badge.checkmark", "arrow.clockwise", "arrow.down.circle", "arrow.triangle.2.circlepath",
    "arrow.up.arrow.down", "arrow.uturn.backward", "arrow.uturn.backward.circle.fill", "bell.badge.fill", "bolt.fill",
    "calendar", "camera.viewfinder", "chart.pie.fill", "checkmark.circle.fill", "checkmark.seal",
    "checkmark.seal.fill", "checkmark.shield.fill", "checkmark.square.fill", "chevron.down", "chevron.right",
    "circle", "clock.arrow.2.circlepath", "clock.arrow.circlepath", "doc", "doc.on.doc",
    "exclamationmark.circle.fill", "exclamationmark.triangle", "exclamationmark.triangle.fill", "externaldrive",
    "externaldrive.badge.timemachine", "eye", "folder", "folder.fill", "gearshape", "globe", "hammer",
    "info.circle.fill", "internaldrive.fill", "iphone", "lock.rotation", "lock.shield", "magnifyingglass",
    "memorychip", "memorychip.fill", "message", "minus.square.fill", "network", "paperclip",
    "person.crop.circle.badge.checkmark", "photo.on.rectangle.angled", "power", "safari", "shield.lefthalf.filled",
    "sparkles", "square", "square.grid.2x2", "square.stack.3d.up.fill", "stop.fill", "textformat", "trash",
    "trash.slash", "trash.slash.fill", "xmark.bin", "xmark.circle", "xmark.circle.fill",
};

// Tallies pixels that are fully opaque and fully transparent; partly transparent edge pixels count
// as neither. onlyTint stays true only while every fully opaque pixel has exactly the tint's red,
// green and blue.
struct Coverage {
    int opaque = 0;
    int clear = 0;
    bool onlyTint = true;
};

Coverage measure(const QPixmap& pm, const QColor& tint)
{
    Coverage c;
    // Converting to ARGB32 means qAlpha and the colour channels read straight, non-premultiplied
    // values whatever format the pixmap holds.
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) == 0)
                ++c.clear;
            if (qAlpha(px) == 255) {
                ++c.opaque;
                // Only fully opaque pixels are compared with the tint, so blended anti-aliased
                // edges cannot fail the check.
                if (qRed(px) != tint.red() || qGreen(px) != tint.green() || qBlue(px) != tint.blue())
                    c.onlyTint = false;
            }
        }
    return c;
}

void expectDrawable(const QString& name)
{
    // The callers loop over many names, so each failure is tagged with the symbol that caused it.
    SCOPED_TRACE(name.toStdString());
    // ASSERT returns only from this helper, so the loop in the calling test goes on to the next
    // name.
    ASSERT_TRUE(hasSymbol(name));
    const QColor tint(0xE8, 0xB0, 0x4B);
    // A size of 32 at a pixel ratio of 1.0 should give exactly 32 × 32 device pixels.
    const QPixmap pm = symbolPixmap(name, 32, tint, 1.0);
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.size(), QSize(32, 32));
    const Coverage c = measure(pm, tint);
    // More than 8 solid pixels means the icon actually drew a shape, not a stray dot.
    EXPECT_GT(c.opaque, 8) << "icon draws nothing solid";
    // At least a quarter of the square (more than 256 of 1024 pixels) must stay clear, so a plain
    // filled square fails.
    EXPECT_GT(c.clear, 32 * 32 / 4) << "icon fills its whole square";
    EXPECT_TRUE(c.onlyTint) << "opaque pixels must take the tint";
}

} // namespace

TEST(SymbolIcon, EveryScreenSymbolResolvesToABundledIcon)
{
    for (const char* name : kScreenSymbols)
        expectDrawable(QString::fromLatin1(name));
}

TEST(SymbolIcon, EveryModuleSymbolResolves)
{
    // Module symbols come from the model, so every ModuleKind case is drawn as well as the fixed
    // screen list.
    for (ModuleKind kind : allCases<ModuleKind>())
        expectDrawable(symbol(kind));
}

TEST(SymbolIcon, EveryBundledIconIsReadable)
{
    const QStringList names = bundledSymbolNames();
    // The bundle must hold at least as many names as the screens use, and each listed name must
    // resolve.
    EXPECT_GE(names.size(), qsizetype(std::size(kScreenSymbols)));
    for (const QString& name : names)
        EXPECT_TRUE(hasSymbol(name)) << name.toStdString();
}

TEST(SymbolIcon, UnknownOrPathLikeNamesGiveNothing)
{
    // An empty name, an unknown one, and relative, absolute or extension-bearing paths must all be
    // refused rather than looked up as files.
    for (const QString& name : {QString(), QStringLiteral("no.such.symbol"), QStringLiteral("../icons/trash"),
                                QStringLiteral("/symbols/trash"), QStringLiteral("trash.svg")}) {
        EXPECT_FALSE(hasSymbol(name)) << name.toStdString();
        EXPECT_TRUE(symbolPixmap(name, 24, Qt::white, 1.0).isNull()) << name.toStdString();
    }
    // Painting an unknown symbol draws nothing and does not fail.
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paintSymbol(p, QStringLiteral("no.such.symbol"), QRectF(0, 0, 16, 16), Qt::white);
    p.end();
    // The centre pixel staying fully transparent shows that nothing was painted.
    EXPECT_EQ(qAlpha(img.pixel(8, 8)), 0);
}

TEST(SymbolIcon, FilledSymbolsCutTheirMarkOut)
{
    // The check of a filled check-mark circle is a hole, not a white stroke:
    // the disc is opaque beside it and the stroke itself is clear.
    const QImage img = symbolPixmap(QStringLiteral("checkmark.circle.fill"), 48, Qt::red, 1.0).toImage();
    // On a 48 px icon, (24, 8) sits in the top middle of the disc, (21, 30) on the check stroke
    // and (1, 1) in the corner beyond the circle.
    EXPECT_EQ(qAlpha(img.pixel(24, 8)), 255);            // on the disc
    EXPECT_EQ(qAlpha(img.pixel(21, 30)), 0);             // on the check
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);               // outside the disc
}

TEST(SymbolIcon, TintFollowsTheRequestAndIconsScale)
{
    const QPixmap gold = symbolPixmap(QStringLiteral("stop.fill"), 20, QColor(0xE8, 0xB0, 0x4B), 1.0);
    const QPixmap ink = symbolPixmap(QStringLiteral("stop.fill"), 20, QColor(0xF6, 0xF2, 0xFF), 1.0);
    // (10, 10) is the centre of a 20 px stop.fill, where the fill is solid, so the exact tint
    // colour must come back.
    EXPECT_EQ(gold.toImage().pixelColor(10, 10).rgb(), QColor(0xE8, 0xB0, 0x4B).rgb());
    EXPECT_EQ(ink.toImage().pixelColor(10, 10).rgb(), QColor(0xF6, 0xF2, 0xFF).rgb());

    const QPixmap sharp = symbolPixmap(QStringLiteral("stop.fill"), 20, Qt::white, 2.0);
    // A 20 px request at ratio 2.0 gives 40 × 40 device pixels that still lay out as 20 logical
    // pixels.
    EXPECT_EQ(sharp.size(), QSize(40, 40));
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);

    const QIcon icon = symbolIcon(QStringLiteral("trash"), Qt::white);
    EXPECT_FALSE(icon.isNull());
    // The QIcon must also be able to produce a pixmap at a size it was not made at.
    EXPECT_FALSE(icon.pixmap(QSize(24, 24)).isNull());
}
