// The difference hash on pictures made in the test: its invariants (flat,
// ramp, mirror, 1 × 1, rows, orientation) and which names count as pictures.

#include "DravelynCore/Scanning/PerceptualHash.h"

#include "ImageFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

constexpr quint64 kAllBits = ~quint64(0);

// Falls from white on the left to black on the right in every row.
QImage fallingRamp(int width = 90, int height = 80)
{
    return test::greyImage(width, height, [width](int x, int) { return 255 - x * 255 / (width - 1); });
}

QImage mirrored(const QImage& image)
{
    return image.mirrored(true, false);
}

quint64 hashOf(const QImage& image)
{
    const std::optional<quint64> hash = PerceptualHash::dHash(image);
    EXPECT_TRUE(hash);
    return hash.value_or(0);
}

} // namespace

TEST(PerceptualHash, FlatPicturesHashToZero)
{
    for (int level : {0, 1, 128, 254, 255})
        EXPECT_EQ(hashOf(test::greyImage(120, 77, [level](int, int) { return level; })), 0u) << level;
    QImage red(50, 50, QImage::Format_RGB32);
    red.fill(QColor(200, 30, 30));
    EXPECT_EQ(hashOf(red), 0u);
    QImage clear(40, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_EQ(hashOf(clear), 0u);
    // Rows that are flat after the reduction: brightness changes only downwards.
    EXPECT_EQ(hashOf(test::greyImage(64, 64, [](int, int y) { return y * 4; })), 0u);
}

TEST(PerceptualHash, AFallingRampSetsEveryBitAndItsMirrorNone)
{
    for (const QSize size : {QSize(90, 80), QSize(64, 48), QSize(9, 8), QSize(33, 200), QSize(300, 7)}) {
        SCOPED_TRACE(size.width());
        const QImage ramp = fallingRamp(size.width(), size.height());
        EXPECT_EQ(hashOf(ramp), kAllBits);
        EXPECT_EQ(hashOf(mirrored(ramp)), 0u);
        EXPECT_EQ(PerceptualHash::hammingDistance(hashOf(ramp), hashOf(mirrored(ramp))), 64);
    }
}

TEST(PerceptualHash, AOnePixelPictureHashesToZero)
{
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(QColor(10, 200, 90));
    EXPECT_EQ(hashOf(dot), 0u);
}

// Row 0 of the hash is the top of the picture: a ramp in the top half only
// sets the low 32 bits.
TEST(PerceptualHash, RowZeroIsTheTop)
{
    const QImage topRamp =
        test::greyImage(90, 80, [](int x, int y) { return y < 40 ? 255 - x * 255 / 89 : 100; });
    EXPECT_EQ(hashOf(topRamp), quint64(0xFFFFFFFFu));
    EXPECT_EQ(hashOf(topRamp.mirrored(false, true)), quint64(0xFFFFFFFFu) << 32);
    // Column 0 is bit 0: only the first step of each row falls.
    const QImage firstStep = test::greyImage(90, 80, [](int x, int) { return x < 10 ? 200 : 50; });
    EXPECT_EQ(hashOf(firstStep), quint64(0x0101010101010101));
}

TEST(PerceptualHash, FilesHashAsTheirPictures)
{
    test::FixtureDir dir;
    ASSERT_TRUE(test::writeImage(dir / "ramp.png", fallingRamp(600, 400)));
    ASSERT_TRUE(test::writeImage(dir / "mirror.PNG", mirrored(fallingRamp(600, 400))));
    ASSERT_TRUE(test::writeImage(dir / "flat.jpg", test::greyImage(300, 200, [](int, int) { return 90; })));
    ASSERT_TRUE(test::writeImage(dir / "dot.bmp", test::greyImage(1, 1, [](int, int) { return 7; })));
    EXPECT_EQ(PerceptualHash::dHash(dir / "ramp.png"), kAllBits);
    EXPECT_EQ(PerceptualHash::dHash(dir / "mirror.PNG"), 0u);
    EXPECT_EQ(PerceptualHash::dHash(dir / "flat.jpg"), 0u);
    EXPECT_EQ(PerceptualHash::dHash(dir / "dot.bmp"), 0u);

    test::writeText(dir / "notes.png", "this is text");
    EXPECT_TRUE(PerceptualHash::isImage(dir / "notes.png"));
    EXPECT_FALSE(PerceptualHash::dHash(dir / "notes.png"));
    EXPECT_FALSE(PerceptualHash::dHash(dir / "missing.jpg"));
}

// A photo stored on its side with an orientation tag hashes like the same
// photo stored upright; read without the tag it would not.
TEST(PerceptualHash, TheRecordedOrientationIsAppliedBeforeHashing)
{
    test::FixtureDir dir;
    // Not symmetric under any turn: bright top-left corner, steps elsewhere.
    const QImage upright = test::greyImage(240, 160, [](int x, int y) {
        if (x < 80 && y < 60)
            return 250;
        return (x / 30) % 2 == 0 ? 40 + y / 2 : 180 - y / 3;
    });
    QTransform quarter;
    quarter.rotate(-90); // stored turned a quarter anticlockwise; tag 6 turns it back
    const QImage sideways = upright.transformed(quarter);
    ASSERT_EQ(sideways.size(), QSize(160, 240));
    ASSERT_TRUE(test::writeImage(dir / "upright.png", upright));
    ASSERT_TRUE(test::writeJpegWithOrientation(dir / "tagged.jpg", sideways, 6));
    ASSERT_TRUE(test::writeJpegWithOrientation(dir / "untagged.jpg", sideways, 1));

    const std::optional<quint64> expected = PerceptualHash::dHash(dir / "upright.png");
    const std::optional<quint64> tagged = PerceptualHash::dHash(dir / "tagged.jpg");
    const std::optional<quint64> untagged = PerceptualHash::dHash(dir / "untagged.jpg");
    ASSERT_TRUE(expected && tagged && untagged);
    EXPECT_LE(PerceptualHash::hammingDistance(*expected, *tagged), 2);
    EXPECT_GT(PerceptualHash::hammingDistance(*expected, *untagged), 16);

    ASSERT_TRUE(test::writeHeic(dir / "tagged.heic", sideways, 6)) << "no HEVC encoder in libheif";
    const std::optional<quint64> heic = PerceptualHash::dHash(dir / "tagged.heic");
    ASSERT_TRUE(heic);
    EXPECT_LE(PerceptualHash::hammingDistance(*expected, *heic), 2);
}

TEST(PerceptualHash, HammingDistanceCountsDifferingBits)
{
    struct Case {
        quint64 a;
        quint64 b;
        int distance;
    };
    const Case cases[] = {
        {0, 0, 0},
        {kAllBits, kAllBits, 0},
        {0, kAllBits, 64},
        {0x0F, 0xF0, 8},
        {quint64(1) << 63, 1, 2},
        {0x123456789ABCDEF0, 0x123456789ABCDEF0 ^ 0x0000000300000801, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PerceptualHash::hammingDistance(c.a, c.b), c.distance);
        EXPECT_EQ(PerceptualHash::hammingDistance(c.b, c.a), c.distance);
    }
}

TEST(PerceptualHash, PicturesAreKnownByTheirLowerCasedExtension)
{
    struct Case {
        const char* name;
        bool image;
    };
    const Case cases[] = {
        {"a.jpg", true},   {"a.JPG", true},       {"a.jpeg", true}, {"a.png", true},  {"a.heic", true},
        {"a.HEIF", true},  {"a.gif", true},       {"a.tiff", true}, {"a.Tif", true},  {"a.bmp", true},
        {"a.webp", true},  {"a.jpe", false},      {"a.jpg.zip", false}, {"jpg", false}, {"a.", false},
        {"a.svg", false},  {"a.mov", false},      {"photo.raw", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PerceptualHash::isImage(fs::path("/pictures") / c.name), c.image) << c.name;
    EXPECT_EQ(PerceptualHash::imageExtensions().size(), 10);
}
