#include "DravelynCore/Scanning/PerceptualHash.h"

#include "DravelynPlatform/ImageThumbnail.h"
#include "DravelynPlatform/PathText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace dravelyn::PerceptualHash {

namespace {

constexpr int kColumns = 9;
constexpr int kRows = 8;

// Rec. 601 luma in 8-bit fixed point; the weights add up to 256, so a grey
// pixel keeps its value.
inline quint32 greyOf(QRgb premultiplied)
{
    return (77u * quint32(qRed(premultiplied)) + 150u * quint32(qGreen(premultiplied))
            + 29u * quint32(qBlue(premultiplied)) + 128u)
        >> 8;
}

// How much of source pixel `index` (spanning [index * cells, index * cells +
// cells) in units of 1/cells pixel) lies in [from, to).
inline quint64 overlap(qint64 index, qint64 cells, qint64 from, qint64 to)
{
    const qint64 start = std::max(index * cells, from);
    const qint64 end = std::min(index * cells + cells, to);
    return end > start ? quint64(end - start) : 0;
}

} // namespace

const QSet<QString>& imageExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("gif"),  QStringLiteral("tiff"), QStringLiteral("tif"),
        QStringLiteral("bmp"),  QStringLiteral("webp"),
    };
    return extensions;
}

bool isImage(const std::filesystem::path& url)
{
    return imageExtensions().contains(lowercasedExtension(url));
}

std::optional<quint64> dHash(const std::filesystem::path& url)
{
    const std::optional<QImage> picture = ImageThumbnail::load(url, thumbnailMaxPixelSize);
    if (!picture)
        return std::nullopt;
    return dHash(*picture);
}

std::optional<quint64> dHash(const QImage& picture)
{
    if (picture.isNull())
        return std::nullopt;
    // Premultiplied components are the picture drawn over black.
    const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qint64 width = pixels.width();
    const qint64 height = pixels.height();
    if (width <= 0 || height <= 0)
        return std::nullopt;

    std::vector<quint32> grey(std::size_t(width * height));
    for (qint64 y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(int(y)));
        for (qint64 x = 0; x < width; ++x)
            grey[std::size_t(y * width + x)] = greyOf(line[x]);
    }

    // Area average: cell (r, c) covers [c * width, (c + 1) * width) across
    // and [r * height, (r + 1) * height) down, in units of 1/9 and 1/8 of a
    // source pixel, so every cell weighs width × height units in all.
    std::array<std::array<quint32, kColumns>, kRows> cells{};
    const quint64 area = quint64(width) * quint64(height);
    for (qint64 r = 0; r < kRows; ++r) {
        const qint64 top = r * height;
        const qint64 bottom = top + height;
        for (qint64 c = 0; c < kColumns; ++c) {
            const qint64 left = c * width;
            const qint64 right = left + width;
            quint64 sum = 0;
            for (qint64 y = top / kRows; y <= (bottom - 1) / kRows; ++y) {
                const quint64 rowWeight = overlap(y, kRows, top, bottom);
                quint64 rowSum = 0;
                for (qint64 x = left / kColumns; x <= (right - 1) / kColumns; ++x)
                    rowSum += overlap(x, kColumns, left, right) * grey[std::size_t(y * width + x)];
                sum += rowWeight * rowSum;
            }
            cells[std::size_t(r)][std::size_t(c)] = quint32((sum + area / 2) / area);
        }
    }

    quint64 hash = 0;
    // The ninth column is only ever a right-hand neighbour.
    constexpr int kBitsPerRow = kColumns - 1;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kBitsPerRow; ++c)
            if (cells[std::size_t(r)][std::size_t(c)] > cells[std::size_t(r)][std::size_t(c + 1)])
                hash |= quint64(1) << (kBitsPerRow * r + c);
    return hash;
}

int hammingDistance(quint64 a, quint64 b)
{
    return std::popcount(a ^ b);
}

} // namespace dravelyn::PerceptualHash
