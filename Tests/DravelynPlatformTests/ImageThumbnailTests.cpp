// Pictures decoded at reduced size: sizes, orientation, HEIF, the limits and
// the files that must never be read.

#include "DravelynPlatform/ImageThumbnail.h"

#include "ImageFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Left half white, right half black.
QImage halves(int width, int height)
{
    return test::greyImage(width, height, [width](int x, int) { return x < width / 2 ? 255 : 0; });
}

int greyAt(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

} // namespace

TEST(ImageThumbnail, TheLongerSideShrinksToTheLimitAndSmallPicturesKeepTheirSize)
{
    test::FixtureDir dir;
    struct Case {
        const char* name;
        QSize stored;
        int limit;
        QSize expected;
    };
    const Case cases[] = {
        {"wide.jpg", {600, 400}, 64, {64, 43}},
        {"tall.png", {200, 1000}, 64, {13, 64}},
        {"square.bmp", {300, 300}, 64, {64, 64}},
        {"small.png", {30, 20}, 64, {30, 20}},
        {"exact.tiff", {64, 10}, 64, {64, 10}},
        {"wide.webp", {640, 100}, 64, {64, 10}},
        {"thumb.jpg", {3000, 2000}, 256, {256, 171}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeImage(dir / c.name, halves(c.stored.width(), c.stored.height())));
        const std::optional<QImage> thumbnail = ImageThumbnail::load(dir / c.name, c.limit);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.expected);
    }
}

// A picture stored on its side with an orientation tag comes out upright:
// stored left half white, turned a quarter clockwise, is white at the top.
TEST(ImageThumbnail, TheRecordedOrientationIsApplied)
{
    test::FixtureDir dir;
    ASSERT_TRUE(test::writeJpegWithOrientation(dir / "turned.jpg", halves(300, 200), 6));
    const std::optional<QImage> turned = ImageThumbnail::load(dir / "turned.jpg", 64);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), QSize(43, 64));
    EXPECT_GT(greyAt(*turned, 21, 5), 200);
    EXPECT_LT(greyAt(*turned, 21, 58), 50);

    ASSERT_TRUE(test::writeJpegWithOrientation(dir / "back.jpg", halves(300, 200), 8));
    const std::optional<QImage> back = ImageThumbnail::load(dir / "back.jpg", 64);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), QSize(43, 64));
    EXPECT_LT(greyAt(*back, 21, 5), 50);
    EXPECT_GT(greyAt(*back, 21, 58), 200);

    ASSERT_TRUE(test::writeJpegWithOrientation(dir / "upright.jpg", halves(300, 200), 1));
    const std::optional<QImage> upright = ImageThumbnail::load(dir / "upright.jpg", 64);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(64, 43));
    EXPECT_GT(greyAt(*upright, 5, 21), 200);
    EXPECT_LT(greyAt(*upright, 58, 21), 50);
}

TEST(ImageThumbnail, HeifIsDecodedWithItsOrientationAndWithinItsPixelLimit)
{
    test::FixtureDir dir;
    // The name says nothing: the content decides.
    ASSERT_TRUE(test::writeHeic(dir / "photo.heic", halves(320, 240))) << "no HEVC encoder in libheif";
    ASSERT_TRUE(test::writeHeic(dir / "turned.dat", halves(320, 240), 6));

    const std::optional<QImage> photo = ImageThumbnail::load(dir / "photo.heic", 64);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), QSize(64, 48));
    EXPECT_GT(greyAt(*photo, 5, 24), 200);
    EXPECT_LT(greyAt(*photo, 58, 24), 50);

    const std::optional<QImage> turned = ImageThumbnail::load(dir / "turned.dat", 64);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), QSize(48, 64));
    EXPECT_GT(greyAt(*turned, 24, 5), 200);
    EXPECT_LT(greyAt(*turned, 24, 58), 50);

    ImageThumbnail::Limits small;
    small.maxPixels = 320 * 240 - 1;
    EXPECT_FALSE(ImageThumbnail::load(dir / "photo.heic", 64, small));
    small.maxPixels = 320 * 240;
    EXPECT_TRUE(ImageThumbnail::load(dir / "photo.heic", 64, small));
}

// A decoder sizes its own buffers by the size a picture declares, whatever
// size it is asked for (a progressive JPEG keeps every coefficient of the
// whole picture): the declared size is read first and a picture beyond the
// pixel cap is not decoded at all.
TEST(ImageThumbnail, PicturesDeclaringMoreThanTheCapAreRefused)
{
    test::FixtureDir dir;
    test::writeText(dir / "claims-4mp.jpg", test::progressiveJpegDeclaring(QSize(2000, 2000)).toStdString());
    test::writeText(dir / "claims-100mp.jpg", test::progressiveJpegDeclaring(QSize(10001, 10000)).toStdString());
    for (const char* name : {"photo.jpg", "photo.png", "photo.bmp", "photo.tiff", "photo.webp"})
        ASSERT_TRUE(test::writeImage(dir / name, halves(320, 240))) << name;

    ImageThumbnail::Limits oneMegapixel;
    oneMegapixel.maxPixels = 1'000'000;
    ImageThumbnail::Limits justBelow;
    justBelow.maxPixels = 320 * 240 - 1;
    ImageThumbnail::Limits exactly;
    exactly.maxPixels = 320 * 240;
    const struct {
        const char* name;
        ImageThumbnail::Limits limits;
        bool decoded;
    } cases[] = {
        {"claims-4mp.jpg", oneMegapixel, false},
        {"claims-100mp.jpg", {}, false},
        {"photo.jpg", justBelow, false},
        {"photo.png", justBelow, false},
        {"photo.bmp", justBelow, false},
        {"photo.tiff", justBelow, false},
        {"photo.webp", justBelow, false},
        {"photo.jpg", exactly, true},
        {"photo.png", exactly, true},
        {"photo.bmp", exactly, true},
        {"photo.tiff", exactly, true},
        {"photo.webp", exactly, true},
        {"photo.jpg", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limits.maxPixels));
        EXPECT_EQ(ImageThumbnail::load(dir / c.name, 64, c.limits).has_value(), c.decoded);
    }
}

// libheif sizes a HEIF image by its declared size (`ispe`), its decoder by
// the coded stream: a file whose declaration is smaller than what it codes
// is refused before decoding.
TEST(ImageThumbnail, AHeifWhoseDeclaredSizeIsSmallerThanItsCodedSizeIsRefused)
{
    test::FixtureDir dir;
    ASSERT_TRUE(test::writeHeic(dir / "true.heic", halves(512, 512))) << "no HEVC encoder in libheif";
    ASSERT_TRUE(test::writeHeic(dir / "lying.heic", halves(512, 512)));
    ASSERT_TRUE(test::patchHeifDeclaredSize(dir / "lying.heic", 64, 64));
    ASSERT_TRUE(test::writeHeic(dir / "huge.heic", halves(512, 512)));
    ASSERT_TRUE(test::patchHeifDeclaredSize(dir / "huge.heic", 100000, 100000));

    EXPECT_TRUE(ImageThumbnail::load(dir / "true.heic", 64));
    EXPECT_FALSE(ImageThumbnail::load(dir / "lying.heic", 64));
    EXPECT_FALSE(ImageThumbnail::load(dir / "huge.heic", 64));
    // Within a cap of its coded size it decodes; below, it is refused.
    ImageThumbnail::Limits limits;
    limits.maxPixels = 512 * 512;
    EXPECT_TRUE(ImageThumbnail::load(dir / "true.heic", 64, limits));
    limits.maxPixels = 512 * 512 - 1;
    EXPECT_FALSE(ImageThumbnail::load(dir / "true.heic", 64, limits));
}

// A picture that would need more memory than allowed is refused, not decoded.
TEST(ImageThumbnail, TheAllocationLimitBoundsDecoding)
{
    test::FixtureDir dir;
    // Bitmaps are decoded whole before they are reduced.
    ASSERT_TRUE(test::writeImage(dir / "big.bmp", halves(1200, 1000)));
    ImageThumbnail::Limits tight;
    tight.allocationMiB = 1;
    EXPECT_FALSE(ImageThumbnail::load(dir / "big.bmp", 64, tight));
    EXPECT_TRUE(ImageThumbnail::load(dir / "big.bmp", 64));

    // A bitmap header that claims 40,000 × 40,000 pixels and holds none.
    QByteArray bmp("BM", 2);
    auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    auto le32 = [&le](quint32 v) { return le(v, 4); };
    auto le16 = [&le](quint32 v) { return le(v, 2); };
    bmp += le32(54) + le32(0) + le32(54);
    bmp += le32(40) + le32(40000) + le32(40000) + le16(1) + le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835)
        + le32(0) + le32(0);
    test::writeText(dir / "claims.bmp", bmp.toStdString());
    EXPECT_FALSE(ImageThumbnail::load(dir / "claims.bmp", 64));
}

TEST(ImageThumbnail, OnlyRegularPictureFilesAreRead)
{
    test::FixtureDir dir;
    ASSERT_TRUE(test::writeImage(dir / "real.png", halves(100, 80)));
    fs::create_symlink(dir / "real.png", dir / "link.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0); // would block a plain open
    fs::create_directories(dir / "folder.jpg");
    test::writeText(dir / "notes.png", "not a picture at all");
    test::writeText(dir / "empty.jpg", "");
    const std::string png = test::readBytes(dir / "real.png");
    test::writeText(dir / "cut.png", png.substr(0, png.size() / 3));

    EXPECT_TRUE(ImageThumbnail::load(dir / "real.png", 64));
    for (const char* name : {"link.png", "pipe.png", "folder.jpg", "notes.png", "empty.jpg", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageThumbnail::load(dir / name, 64));
    }
    EXPECT_FALSE(ImageThumbnail::load(dir / "real.png", 0));
    // A cut file may still give its first rows; it must never crash or hang.
    (void)ImageThumbnail::load(dir / "cut.png", 64);
}

// Decoding must not make a picture look recently used: the old-downloads
// scan judges files by their access time.
TEST(ImageThumbnail, DoesNotUpdateTheAccessTime)
{
    test::FixtureDir dir;
    const fs::path file = dir / "old.jpg";
    ASSERT_TRUE(test::writeImage(file, halves(100, 80)));
    // An access time before the modification time is what relatime updates.
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(ImageThumbnail::load(file, 64));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}
