/*
 * Paints a rounded rectangle straight into premultiplied ARGB32 pixels: a fill whose opacity ramps
 * along the diagonal, a centred outline, and source-over compositing. canvasOf turns a QImage into
 * a raw Canvas, and the QImage overload clips to the whole image before forwarding to the Canvas
 * overload. That overload walks the tile's bounding box, widened by half the stroke. It fills
 * rows' interior runs by a fast path and shades every other pixel from its signed distance to the
 * rounded edge. Each value depends only on pixel coordinates, so painting through several clips
 * matches a single pass.
 */
#include "TileRaster.h"

#include <algorithm>
#include <cmath>

namespace dravelyn::TileRaster {

namespace {

// Channels in 0..1, colour already multiplied by alpha.
struct Premultiplied {
    float a = 0, r = 0, g = 0, b = 0;
};

// Source over destination, both premultiplied.
inline QRgb over(const Premultiplied& source, QRgb destination)
{
    // Each channel is top·255 + bottom·(1 − source alpha), rounded and clamped; e.g. a = r = 0.5
    // over red 200 gives 127.5 + 100 + 0.5 → 228.
    const float keep = 1.0f - source.a;
    const auto channel = [keep](float top, int bottom) {
        return std::clamp(int(top * 255.0f + float(bottom) * keep + 0.5f), 0, 255);
    };
    return qRgba(channel(source.r, qRed(destination)), channel(source.g, qGreen(destination)),
                 channel(source.b, qBlue(destination)), channel(source.a, qAlpha(destination)));
}

} // namespace

Canvas canvasOf(QImage& image)
{
    // A null Canvas makes paintTile do nothing.
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.isNull())
        return {};
    return {image.bits(), image.bytesPerLine(), image.width(), image.height()};
}

void paintTile(QImage& image, const QRectF& rect, const TileLook& look)
{
    const Canvas canvas = canvasOf(image);
    paintTile(canvas, rect, look, QRect(0, 0, canvas.width, canvas.height));
}

void paintTile(const Canvas& canvas, const QRectF& rect, const TileLook& look, const QRect& clip)
{
    if (canvas.bits == nullptr || rect.width() <= 0 || rect.height() <= 0)
        return;
    // Intersecting with the canvas keeps every row and column index inside the buffer.
    const QRect bounds = clip & QRect(0, 0, canvas.width, canvas.height);
    if (bounds.isEmpty())
        return;
    const float left = float(rect.left()), top = float(rect.top());
    const float width = float(rect.width()), height = float(rect.height());
    const float halfW = width / 2, halfH = height / 2;
    const float centreX = left + halfW, centreY = top + halfH;
    // Clamping to half the shorter side keeps the corners meeting; e.g. a 40×20 tile with radius
    // 15 uses 10.
    const float radius = std::clamp(float(look.radius), 0.0f, std::min(halfW, halfH));
    const float halfStroke = float(look.outlineWidth) / 2;
    // The opacity ramp along the diagonal from the top-leading corner.
    const float diagonal = width * width + height * height;
    // span is negative when the opacity falls along the diagonal.
    const float start = float(look.startOpacity), span = float(look.endOpacity - look.startOpacity);
    const float red = float(look.color.redF()), green = float(look.color.greenF()), blue = float(look.color.blueF());
    const float outlineA = float(look.outline.alphaF());
    const float outlineR = float(look.outline.redF()) * outlineA, outlineG = float(look.outline.greenF()) * outlineA,
                outlineB = float(look.outline.blueF()) * outlineA;

    // The outline straddles the edge, so half a stroke beyond the rect is covered; QRect bottom
    // and right are inclusive.
    const int firstRow = std::max(bounds.top(), int(std::floor(top - halfStroke)));
    const int lastRow = std::min(bounds.bottom(), int(std::ceil(top + height + halfStroke)));
    const int firstColumn = std::max(bounds.left(), int(std::floor(left - halfStroke)));
    const int lastColumn = std::min(bounds.right(), int(std::ceil(left + width + halfStroke)));
    // Pixels whose centre lies this far inside the edge take neither the
    // smoothing nor the hairline: on a row clear of the corners, they run
    // from `innerLeft` to `innerRight`.
    const float clear = halfStroke + 0.5f;
    const float innerLeft = left + clear, innerRight = left + width - clear;
    // along projects the pixel onto the diagonal, reaching 1 at the bottom-trailing corner. One
    // column adds width/diagonal; e.g. for 30×40, diagonal 2500 and step 0.012.
    const float step = diagonal > 0 ? width / diagonal : 0.0f;
    for (int y = firstRow; y <= lastRow; ++y) {
        auto* row = reinterpret_cast<QRgb*>(canvas.bits + qsizetype(y) * canvas.stride);
        const float py = float(y) + 0.5f;
        // qy is positive only on the corners' rows.
        const float qy = std::abs(py - centreY) - (halfH - radius);
        // An empty run by default, so the second loop shades every column.
        int fastFrom = lastColumn + 1, fastTo = lastColumn;
        // A row of the straight band (the corners' rows excluded), far enough
        // from the top and bottom edges.
        if (qy <= std::min(0.0f, radius - clear)) {
            // The first column whose centre x+0.5 reaches innerLeft, and below the last whose
            // centre stays within innerRight.
            fastFrom = std::max(firstColumn, int(std::ceil(innerLeft - 0.5f)));
            fastTo = std::min(lastColumn, int(std::floor(innerRight - 0.5f)));
        }
        if (fastFrom <= fastTo) {
            // Worked out afresh at each pixel (not summed step by step), so
            // that a tile cut into parts paints the same values.
            const float rowAlong = diagonal > 0 ? ((0.5f - left) * width + (py - top) * height) / diagonal : 0.0f;
            for (int x = fastFrom; x <= fastTo; ++x) {
                const float along = rowAlong + float(x) * step;
                const float alpha = start + span * std::clamp(along, 0.0f, 1.0f);
                const Premultiplied pixel{alpha, red * alpha, green * alpha, blue * alpha};
                // Over a fully transparent pixel the result is the source itself.
                row[x] = row[x] == 0 ? qRgba(int(pixel.r * 255.0f + 0.5f), int(pixel.g * 255.0f + 0.5f),
                                             int(pixel.b * 255.0f + 0.5f), int(alpha * 255.0f + 0.5f))
                                     : over(pixel, row[x]);
            }
        }
        for (int x = firstColumn; x <= lastColumn; ++x) {
            // The fast run is already painted; jumping to its end lets the increment pass it.
            if (x == fastFrom && fastFrom <= fastTo) {
                x = fastTo;
                continue;
            }
            const float px = float(x) + 0.5f;
            const float qx = std::abs(px - centreX) - (halfW - radius);
            // Signed distance to the rounded edge: negative inside.
            const float distance
                = (qx > 0 && qy > 0 ? std::sqrt(qx * qx + qy * qy) : std::max(qx, qy)) - radius;
            // The edge fades linearly over one pixel: distance −0.5 gives 1, and 0.5 gives 0.
            const float fillCover = std::clamp(0.5f - distance, 0.0f, 1.0f);
            // Full within halfStroke of the edge, fading over half a pixel; e.g. width 1 at
            // distance 0.8 gives 0.2.
            const float strokeCover = std::clamp(halfStroke + 0.5f - std::abs(distance), 0.0f, 1.0f);
            if (fillCover <= 0 && strokeCover <= 0)
                continue;
            Premultiplied pixel;
            if (fillCover > 0) {
                const float along = diagonal > 0
                    ? std::clamp(((px - left) * width + (py - top) * height) / diagonal, 0.0f, 1.0f)
                    : 0.0f;
                const float alpha = (start + span * along) * fillCover;
                pixel = {alpha, red * alpha, green * alpha, blue * alpha};
            }
            if (strokeCover > 0) {
                const float k = strokeCover;
                // The outline, weighted by its coverage, is laid over the fill before the pair is
                // composited onto the image.
                const float keep = 1.0f - outlineA * k;
                pixel = {outlineA * k + pixel.a * keep, outlineR * k + pixel.r * keep, outlineG * k + pixel.g * keep,
                         outlineB * k + pixel.b * keep};
            }
            row[x] = over(pixel, row[x]);
        }
    }
}

} // namespace dravelyn::TileRaster
