/*
 * Shapes one-line texts into glyph runs and paints them straight into premultiplied ARGB32 pixels.
 * LineShaper maps plain text to glyphs directly through the font's raw face with kerned advances,
 * and sends any other text through QTextLayout. GlyphRaster draws each glyph once per face, glyph
 * index and quarter-pixel offset into a byte coverage plane (plus a colour image for coloured
 * glyphs), optionally blurred, and keeps it in a deque indexed from per-face slot tables. `place`
 * turns a line into GlyphPieces that point into that cache and into a per-tint ramp, and `lay`
 * blends the pieces row by row with AVX2, SSE2 or scalar code. `trim` clears the cache the pieces
 * point into, so it must run before `place`, never between `place` and `lay`.
 */
#include "GlyphRaster.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace dravelyn {

// ---------------------------------------------------------------------------
// LineShaper

LineShaper::LineShaper(const QFont& font)
    : m_font(font), m_face(QRawFont::fromFont(font)), m_ascent(QFontMetricsF(font).ascent())
{
}

bool LineShaper::plain(const QString& text) const
{
    // Without a valid raw face the direct mapping has no glyphs to give, so every text goes
    // through QTextLayout.
    if (!m_face.isValid())
        return false;
    for (const QChar c : text) {
        // A surrogate half belongs to a character beyond the first 65536 code points, which these
        // per-QChar checks cannot judge.
        if (c.isSurrogate())
            return false;
        switch (c.script()) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Greek:
        case QChar::Script_Cyrillic:
            break;
        default:
            return false;
        }
        // Each character on the direct path becomes one glyph placed by its advance alone, which
        // these categories cannot be.
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Control:
        case QChar::Other_Format:
            return false;
        default:
            break;
        }
        // A character the face lacks would need a fallback font, which only QTextLayout supplies.
        if (!m_face.supportsCharacter(c))
            return false;
    }
    return true;
}

GlyphLine LineShaper::shape(const QString& text) const
{
    GlyphLine line;
    // Empty text gives a line with no runs, so `place` adds no pieces for it.
    if (text.isEmpty())
        return line;
    if (plain(text)) {
        const QList<quint32> glyphs = m_face.glyphIndexesForString(text);
        const QList<QPointF> advances = m_face.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
        QList<QPointF> positions;
        positions.reserve(glyphs.size());
        // The pen starts on the baseline, so positions are relative to the top-left with y on the
        // baseline; with ascent 12 the first glyph sits at (0, 12).
        QPointF pen(0, m_ascent);
        for (qsizetype index = 0; index < glyphs.size(); ++index) {
            positions.push_back(pen);
            // A shorter advances list leaves the remaining glyphs at the last pen position instead
            // of reading past its end.
            if (index < advances.size())
                pen += advances[index];
        }
        QGlyphRun run;
        run.setRawFont(m_face);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        line.runs.push_back(run);
        return line;
    }
    // One unwrapped line placed at (0, 0) gives glyph runs in the same frame as the direct path: x
    // from the left edge, y on the baseline.
    QTextLayout layout(text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (textLine.isValid())
        textLine.setPosition(QPointF(0, 0));
    layout.endLayout();
    line.runs = layout.glyphRuns();
    return line;
}

// ---------------------------------------------------------------------------
// GlyphRaster

namespace {

// x × y ÷ 255, rounded, for bytes.
inline int multiply(int x, int y)
{
    // Rounded division by 255 without dividing: multiply(255, 255) gives t = 65153, then (65153 +
    // 254) >> 8 = 255; multiply(128, 255) gives 128.
    const int t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

// Each channel of a premultiplied pixel × a ÷ 255, two channels at a time.
inline QRgb scaled(QRgb pixel, uint a)
{
    // Blue and red share one multiply, green and alpha the other; the 0xff00ff mask puts each byte
    // in its own 16-bit lane, so a product up to 255 × 255 plus 128 never carries into its
    // neighbour.
    uint low = (pixel & 0xff00ff) * a + 0x800080;
    low = ((low + ((low >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
    uint high = ((pixel >> 8) & 0xff00ff) * a + 0x800080;
    // Masking with 0xff00ff00 instead of shifting down leaves green and alpha already in their
    // places.
    high = (high + ((high >> 8) & 0xff00ff)) & 0xff00ff00;
    return high | low;
}

// Source over destination, both premultiplied.
inline QRgb over(QRgb source, QRgb destination)
{
    // A transparent destination needs no arithmetic; an opaque source scales the destination by 0
    // and so replaces it.
    return destination == 0 ? source : source + scaled(destination, 255 - qAlpha(source));
}

// Lays one row of a glyph's coverage over `target` in the tint; `tinted`
// holds the tint scaled by each coverage. Four pixels at a time, a channel in
// each 16-bit lane: result = source + destination × (255 − source alpha) ÷
// 255, with the same rounding as `multiply`.
inline void blendRow(QRgb* target, const quint8* cover, int from, int to, const std::array<QRgb, 256>& tinted)
{
    int x = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i full = _mm_set1_epi16(255);
    const auto blend = [&](__m128i source, __m128i destination) {
        // Copies each pixel's alpha, the top 16-bit lane of its four, into all four lanes so every
        // channel is scaled by 255 − alpha.
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(source, 0xff), 0xff);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(destination, _mm_sub_epi16(full, alpha)), half);
        return _mm_add_epi16(source, _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
    };
    // A group of four zero covers skips the load and store entirely: most of a label's box is
    // empty.
    for (; x + 3 < to; x += 4) {
        quint32 four;
        // memcpy reads four cover bytes at any alignment; on little-endian x86 the byte for pixel
        // x is the lowest, and _mm_set_epi32 takes its highest lane first, so each tinted pixel
        // lands on its own pixel.
        std::memcpy(&four, cover + x, sizeof four);
        if (four == 0)
            continue;
        const __m128i source = _mm_set_epi32(int(tinted[four >> 24]), int(tinted[(four >> 16) & 0xff]),
                                             int(tinted[(four >> 8) & 0xff]), int(tinted[four & 0xff]));
        auto* at = reinterpret_cast<__m128i*>(target + x);
        const __m128i destination = _mm_loadu_si128(at);
        // Unpacking against zero widens pixels x and x+1 into `low` and x+2 and x+3 into `high`,
        // one channel per 16-bit lane; the pack puts them back in the same order.
        const __m128i low = blend(_mm_unpacklo_epi8(source, zero), _mm_unpacklo_epi8(destination, zero));
        const __m128i high = blend(_mm_unpackhi_epi8(source, zero), _mm_unpackhi_epi8(destination, zero));
        _mm_storeu_si128(at, _mm_packus_epi16(low, high));
    }
#endif
    // Finishes the last zero to three pixels, or the whole row where SSE2 is absent; a zero cover
    // leaves its pixel untouched.
    for (; x < to; ++x) {
        if (cover[x] != 0)
            target[x] = over(tinted[cover[x]], target[x]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Marks the AVX2 routine as built, for `chosenBlendRow`.
#define DRAVELYN_BLEND_AVX2 1
// The same, eight pixels at a time where the processor has AVX2 (the very
// same arithmetic, so the very same pixels). Labels of the thousands of
// slivers of a large folder overlap: this is most of a treemap's paint.
__attribute__((target("avx2"))) inline __m256i blendAvx2(__m256i source, __m256i destination)
{
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(source, 0xff), 0xff);
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(destination, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha)),
                                       _mm256_set1_epi16(128));
    return _mm256_add_epi16(source, _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8));
}

__attribute__((target("avx2"))) void blendRowAvx2(QRgb* target, const quint8* cover, int from, int to,
                                                  const std::array<QRgb, 256>& tinted)
{
    int x = from;
    const __m256i zero = _mm256_setzero_si256();
    const int* table = reinterpret_cast<const int*>(tinted.data());
    // Like the SSE2 loop, a group of eight zero covers is skipped without touching the target.
    for (; x + 7 < to; x += 8) {
        quint64 eight;
        std::memcpy(&eight, cover + x, sizeof eight);
        if (eight == 0)
            continue;
        // The eight cover bytes fill the low 64 bits; each widens to a 32-bit index, and the
        // gather with scale 4 fetches every pixel's tinted source from the 256-entry table.
        const __m256i index = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(qint64(eight)));
        const __m256i source = _mm256_i32gather_epi32(table, index, 4);
        auto* at = reinterpret_cast<__m256i*>(target + x);
        const __m256i destination = _mm256_loadu_si256(at);
        // Unpacking and packing keep to each 128-bit half, so the pixels
        // come back in their places.
        const __m256i low = blendAvx2(_mm256_unpacklo_epi8(source, zero), _mm256_unpacklo_epi8(destination, zero));
        const __m256i high = blendAvx2(_mm256_unpackhi_epi8(source, zero), _mm256_unpackhi_epi8(destination, zero));
        _mm256_storeu_si256(at, _mm256_packus_epi16(low, high));
    }
    // Hands the remaining zero to seven pixels from x to the SSE2 or scalar routine.
    blendRow(target, cover, x, to, tinted);
}
#endif

using BlendRow = void (*)(QRgb*, const quint8*, int, int, const std::array<QRgb, 256>&);

// Picks the routine once at run time, so a build without AVX2 enabled still uses it on a processor
// that has it.
BlendRow chosenBlendRow()
{
#if defined(DRAVELYN_BLEND_AVX2)
    // Sets up the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return blendRowAvx2;
#endif
    return blendRow;
}

// A Gaussian's weights from −reach to +reach, adding up to 1.
std::vector<float> gaussian(qreal blur, int reach)
{
    // 2 × reach + 1 weights with the centre at index reach; for blur 1 and reach 2 they are about
    // 0.054, 0.244, 0.403, 0.244, 0.054.
    std::vector<float> weights(std::size_t(2 * reach + 1));
    float sum = 0;
    for (int k = -reach; k <= reach; ++k) {
        const float weight = float(std::exp(-double(k * k) / (2 * blur * blur)));
        weights[std::size_t(k + reach)] = weight;
        sum += weight;
    }
    for (float& weight : weights)
        weight /= sum;
    return weights;
}

// One plane of bytes blurred across then down; the result is `reach`
// larger on every side, its rows `resultStride` long.
std::vector<quint8> blurPlane(const quint8* plane, int width, int height, qsizetype stride, qreal blur, int reach,
                              int resultStride)
{
    const std::vector<float> weights = gaussian(blur, reach);
    const int wide = width + 2 * reach, tall = height + 2 * reach;
    // The pass across scatters rather than gathers: source column x adds its weighted spread into
    // columns x to x + 2 × reach, centring it at x + reach, which makes the margin on both sides;
    // zero pixels, most of a glyph's plane, cost nothing.
    std::vector<float> across(std::size_t(wide) * std::size_t(height), 0.0f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float value = plane[qsizetype(y) * stride + x];
            if (value == 0)
                continue;
            float* row = across.data() + std::size_t(y) * std::size_t(wide) + std::size_t(x);
            for (std::size_t k = 0; k < weights.size(); ++k)
                row[k] += value * weights[k];
        }
    }
    // The pass down scatters the same way, from row y into rows y to y + 2 × reach, adding the
    // margin above and below.
    std::vector<float> down(std::size_t(wide) * std::size_t(tall), 0.0f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < wide; ++x) {
            const float value = across[std::size_t(y) * std::size_t(wide) + std::size_t(x)];
            if (value == 0)
                continue;
            for (std::size_t k = 0; k < weights.size(); ++k)
                down[(std::size_t(y) + k) * std::size_t(wide) + std::size_t(x)] += value * weights[k];
        }
    }
    // Rows may be longer than `wide` (a glyph's stride is rounded up to four); the extra bytes
    // stay zero. Each value is rounded and clamped back into a byte.
    std::vector<quint8> result(std::size_t(resultStride) * std::size_t(tall), 0);
    for (int y = 0; y < tall; ++y) {
        for (int x = 0; x < wide; ++x) {
            const float value = down[std::size_t(y) * std::size_t(wide) + std::size_t(x)];
            result[std::size_t(y) * std::size_t(resultStride) + std::size_t(x)]
                = quint8(std::clamp(int(value + 0.5f), 0, 255));
        }
    }
    return result;
}

} // namespace

// blur 1.5 gives 3; blur 0.2 gives ceil(0.4) = 1; blur 40 gives 80, clamped to 64; zero, negative
// or NaN blur gives 0.
int GlyphRaster::reach(qreal blur)
{
    // Two standard deviations: past them a weight adds less than half a step
    // of 255 for the small blurs of text shadows.
    return blur > 0 ? std::clamp(int(std::ceil(2 * blur)), 1, 64) : 0;
}

QImage GlyphRaster::blurred(const QImage& image, qreal blur)
{
    // With no blur or a null image the converted copy is returned as is, without growth.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int grow = reach(blur);
    if (grow == 0 || source.isNull())
        return source;
    const int width = source.width(), height = source.height();
    const int wide = width + 2 * grow, tall = height + 2 * grow;
    QImage result(wide, tall, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    // Premultiplied channels blur each on its own.
    std::vector<quint8> plane(std::size_t(width) * std::size_t(height));
    // Channel 0 is blue, then green, red and alpha, the byte order of a QRgb value; the result
    // starts all zero, so the OR sets each channel exactly once.
    for (int channel = 0; channel < 4; ++channel) {
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            for (int x = 0; x < width; ++x)
                plane[std::size_t(y) * std::size_t(width) + std::size_t(x)] = quint8(row[x] >> (8 * channel));
        }
        const std::vector<quint8> soft = blurPlane(plane.data(), width, height, width, blur, grow, wide);
        for (int y = 0; y < tall; ++y) {
            auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < wide; ++x)
                row[x] |= QRgb(soft[std::size_t(y) * std::size_t(wide) + std::size_t(x)]) << (8 * channel);
        }
    }
    // Rounded apart, a colour may end a step above its alpha.
    for (int y = 0; y < tall; ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < wide; ++x) {
            const int a = qAlpha(row[x]);
            // An alpha rounded to 10 with red rounded to 11 keeps red at 10, so the pixel stays
            // valid premultiplied.
            row[x] = qRgba(std::min(qRed(row[x]), a), std::min(qGreen(row[x]), a), std::min(qBlue(row[x]), a), a);
        }
    }
    // Keeps the source's device pixel ratio, so the grown image draws at the same scale.
    result.setDevicePixelRatio(image.devicePixelRatio());
    return result;
}

// The bound is clamped to at least 1.
GlyphRaster::GlyphRaster(int maximumGlyphs) : m_maximum(std::max(1, maximumGlyphs)) {}

const GlyphRaster::Glyph& GlyphRaster::blurredGlyph(Face& face, quint32 index, int quarter, qreal blur)
{
    // A face keeps blurred glyphs for one blur only (compared exactly): a different blur forgets
    // every blurred slot, though the glyphs stay in m_store until `trim`.
    if (face.blur != blur) {
        face.blurredSlots.clear();
        face.blur = blur;
    }
    // The key packs glyph index and quarter: glyph 37 at quarter 2 is slot 150. The slot table
    // grows on demand, new slots marked −1.
    const std::size_t key = std::size_t(index) * 4 + std::size_t(quarter);
    if (key < face.blurredSlots.size() && face.blurredSlots[key] >= 0)
        return m_store[std::size_t(face.blurredSlots[key])];
    if (key >= face.blurredSlots.size())
        face.blurredSlots.resize(key + 1, -1);
    // This may push onto m_store; pushing at the end of a deque keeps references to its elements
    // valid, so `sharp` is still good below.
    const Glyph& sharp = glyph(face, index, quarter);
    Glyph made;
    // A glyph without ink gives an empty blurred glyph, cached all the same so it is not made
    // again.
    if (sharp.width > 0) {
        const int grow = reach(blur);
        made.width = sharp.width + 2 * grow;
        made.height = sharp.height + 2 * grow;
        // Width 10 with reach 3 becomes 16 with stride 16; width 17 would get stride 20.
        made.stride = (made.width + 3) / 4 * 4;
        made.offset = sharp.offset - QPoint(grow, grow);
        made.coverage
            = blurPlane(sharp.coverage.data(), sharp.width, sharp.height, sharp.stride, blur, grow, made.stride);
    }
    // The slot takes the index the glyph is about to get at the back of m_store.
    face.blurredSlots[key] = qint32(m_store.size());
    m_store.push_back(std::move(made));
    return m_store.back();
}

int GlyphRaster::cachedGlyphs() const
{
    return int(m_store.size());
}

const GlyphRaster::Glyph& GlyphRaster::glyph(Face& face, quint32 index, int quarter)
{
    const std::size_t key = std::size_t(index) * 4 + std::size_t(quarter);
    if (key < face.glyphSlots.size() && face.glyphSlots[key] >= 0)
        return m_store[std::size_t(face.glyphSlots[key])];
    if (key >= face.glyphSlots.size())
        face.glyphSlots.resize(key + 1, -1);

    // Drawn with Qt's own glyph rendering into an image roomy enough for the
    // glyph's box (ink may stray a little past it), then cut to the ink.
    Glyph made;
    const QRectF box = face.font.boundingRect(index);
    // The margin grows with the pixel size: 16 px gives 2 + 2 = 4, 20 px gives 2 + ceil(2.5) = 5.
    const int margin = 2 + int(std::ceil(face.font.pixelSize() / 8));
    const int left = int(std::floor(box.left())) - margin;
    // The canvas reaches at least from the ascent above the baseline to the descent below it, as
    // well as over the glyph's box.
    const int top = int(std::floor(std::min<qreal>(box.top(), -face.font.ascent()))) - margin;
    // The extra column leaves room for the quarter-pixel shift of up to 0.75 px.
    const int right = int(std::ceil(box.right())) + margin + 1;
    const int bottom = int(std::ceil(std::max<qreal>(box.bottom(), face.font.descent()))) + margin;
    // Boxes that are empty or 4096 px or more in either direction are not drawn; the glyph is
    // cached empty.
    if (right > left && bottom > top && right - left < 4096 && bottom - top < 4096) {
        QImage canvas(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter p(&canvas);
            p.setPen(Qt::white);
            QGlyphRun run;
            run.setRawFont(face.font);
            run.setGlyphIndexes({index});
            // The pen at (−left, −top) makes canvas pixel (0, 0) the point (left, top) from the
            // pen; quarter 3 moves the ink 0.75 px right.
            run.setPositions({QPointF(-left + quarter / 4.0, -top)});
            p.drawGlyphRun(QPointF(0, 0), run);
        }
        // Drawn in white, a plain glyph's pixels have red, green and blue equal to alpha; any
        // other pixel means the glyph has colours of its own.
        bool coloured = false;
        int inkLeft = canvas.width(), inkRight = -1, inkTop = canvas.height(), inkBottom = -1;
        for (int y = 0; y < canvas.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
            for (int x = 0; x < canvas.width(); ++x) {
                const QRgb pixel = row[x];
                if (pixel == 0)
                    continue;
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
                const int a = qAlpha(pixel);
                if (qRed(pixel) != a || qGreen(pixel) != a || qBlue(pixel) != a)
                    coloured = true;
            }
        }
        // Nothing drawn (a space, say) leaves inkRight at −1 and the glyph at width 0, which
        // `place` skips.
        if (inkRight >= 0) {
            made.width = inkRight - inkLeft + 1;
            made.height = inkBottom - inkTop + 1;
            // The offset is the canvas origin plus the ink's start, relative to the pen: left −6
            // and inkLeft 4 give x −2.
            made.offset = QPoint(left + inkLeft, top + inkTop);
            // Rows padded with nothing to whole groups of four pixels.
            made.stride = (made.width + 3) / 4 * 4;
            made.coverage.assign(std::size_t(made.stride) * std::size_t(made.height), 0);
            for (int y = 0; y < made.height; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(inkTop + y)) + inkLeft;
                for (int x = 0; x < made.width; ++x)
                    made.coverage[std::size_t(y) * std::size_t(made.stride) + std::size_t(x)] = quint8(qAlpha(row[x]));
            }
            if (coloured)
                made.colours = canvas.copy(inkLeft, inkTop, made.width, made.height);
        }
    }
    // An empty glyph is stored as well, so its slot is not drawn again.
    face.glyphSlots[key] = qint32(m_store.size());
    m_store.push_back(std::move(made));
    return m_store.back();
}

void GlyphRaster::trim()
{
    // Qt may replace a font's engine (its font cache is purged now and then):
    // a face no text uses any more would hold on to its engine and glyphs.
    constexpr std::size_t kMostFaces = 16;
    // Faces and store are dropped together: slots index into the store, so one without the other
    // would point at the wrong glyphs. Pieces placed earlier point into what is freed here.
    if (int(m_store.size()) > m_maximum || m_faces.size() > kMostFaces) {
        m_faces.clear();
        m_store.clear();
    }
    // Pieces point into m_ramps as well, so ramps are only dropped here.
    if (m_ramps.size() > 64)
        m_ramps.clear();
}

void GlyphRaster::paint(QImage& image, const GlyphLine& line, QPointF origin, const QColor& color, bool silhouette,
                        qreal blur)
{
    const TileRaster::Canvas canvas = TileRaster::canvasOf(image);
    if (canvas.bits == nullptr)
        return;
    // Trimming before placing keeps every piece placed below pointing into the cache while `lay`
    // reads it.
    trim();
    std::vector<GlyphPiece> pieces;
    place(line, origin, color, silhouette, pieces, blur);
    lay(canvas, pieces.data(), pieces.data() + pieces.size(), QRect(0, 0, canvas.width, canvas.height));
}

void GlyphRaster::place(const GlyphLine& line, QPointF origin, const QColor& color, bool silhouette,
                        std::vector<GlyphPiece>& pieces, qreal blur)
{
    // The paint's alpha rounded to a byte; a fully transparent colour adds no pieces.
    const int opacity = std::clamp(int(std::lround(color.alphaF() * 255)), 0, 255);
    if (opacity == 0)
        return;
    // The tinted source for each coverage, premultiplied.
    const QRgb tint = qRgba(multiply(std::clamp(int(std::lround(color.redF() * 255)), 0, 255), opacity),
                            multiply(std::clamp(int(std::lround(color.greenF() * 255)), 0, 255), opacity),
                            multiply(std::clamp(int(std::lround(color.blueF() * 255)), 0, 255), opacity), opacity);
    // Few tints are in use, so a linear search by exact premultiplied tint; a deque keeps the
    // ramps that earlier pieces point at in place as new ones are added.
    auto ramp = std::find_if(m_ramps.begin(), m_ramps.end(), [tint](const Ramp& r) { return r.tint == tint; });
    if (ramp == m_ramps.end()) {
        Ramp made{tint, {}};
        // tinted[c] is the tint × c ÷ 255 per channel: opaque white at c = 128 gives 0x80808080,
        // tinted[0] is 0 and tinted[255] the tint itself.
        for (uint cover = 0; cover < 256; ++cover)
            made.tinted[cover] = scaled(tint, cover);
        m_ramps.push_back(made);
        ramp = std::prev(m_ramps.end());
    }

    for (const QGlyphRun& run : line.runs) {
        const QRawFont font = run.rawFont();
        // Faces are matched by QRawFont equality, linearly; `trim` starts again past 16 faces.
        auto face = std::find_if(m_faces.begin(), m_faces.end(), [&](const Face& f) { return f.font == font; });
        if (face == m_faces.end()) {
            m_faces.push_back(Face{font, {}, {}});
            face = std::prev(m_faces.end());
        }
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        // Where glyph and position lists differ in length, the shorter one counts.
        const qsizetype count = std::min(glyphs.size(), positions.size());
        for (qsizetype index = 0; index < count; ++index) {
            const QPointF pen = origin + positions[index];
            // Non-finite pens and pens more than a million pixels away are skipped, which keeps
            // the int conversions below in range.
            if (!std::isfinite(pen.x()) || !std::isfinite(pen.y()) || std::abs(pen.x()) > 1e6
                || std::abs(pen.y()) > 1e6)
                continue;
            int x = int(std::floor(pen.x()));
            // pen.x 10.3 gives x 10 and quarter int(1.7) = 1; pen.x 10.9 gives int(4.1) = 4, which
            // becomes x 11, quarter 0.
            int quarter = int((pen.x() - x) * 4 + 0.5);
            if (quarter >= 4) {
                ++x;
                quarter = 0;
            }
            // Down, the pen is rounded to the nearest whole pixel.
            const int y = int(std::floor(pen.y() + 0.5));
            // Only silhouettes blur, and only by a finite positive amount; the cap of 20 keeps the
            // reach at 40.
            const bool soft = silhouette && blur > 0 && std::isfinite(blur);
            const Glyph& shape = soft ? blurredGlyph(*face, glyphs[index], quarter, std::min<qreal>(blur, 20))
                                      : glyph(*face, glyphs[index], quarter);
            if (shape.width == 0)
                continue;
            GlyphPiece piece;
            piece.x = x + shape.offset.x();
            piece.y = y + shape.offset.y();
            piece.width = shape.width;
            piece.height = shape.height;
            // A coloured glyph is blended in its own colours at the paint's opacity; under a
            // silhouette its coverage is tinted like any other.
            if (!shape.colours.isNull() && !silhouette) {
                piece.colours = reinterpret_cast<const QRgb*>(shape.colours.constBits());
                piece.colourStride = shape.colours.bytesPerLine();
                piece.opacity = opacity;
            } else {
                piece.stride = shape.stride;
                piece.coverage = shape.coverage.data();
                piece.ramp = &ramp->tinted;
            }
            pieces.push_back(piece);
        }
    }
}

GlyphPiece GlyphRaster::picture(const QImage& image, QPoint at)
{
    GlyphPiece piece;
    // Any other format, or a null image, gives an empty piece, which `lay` draws no rows of.
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.isNull())
        return piece;
    piece.x = at.x();
    piece.y = at.y();
    piece.width = image.width();
    piece.height = image.height();
    // The piece points into the image's own pixels at the default opacity 255.
    piece.colours = reinterpret_cast<const QRgb*>(image.constBits());
    piece.colourStride = image.bytesPerLine();
    return piece;
}

void GlyphRaster::lay(const TileRaster::Canvas& canvas, const GlyphPiece* first, const GlyphPiece* last,
                      const QRect& clip)
{
    if (canvas.bits == nullptr)
        return;
    // The clip is cut to the canvas, so `lay` never writes outside the image.
    const QRect bounds = clip & QRect(0, 0, canvas.width, canvas.height);
    if (bounds.isEmpty())
        return;
    // A function-local static is initialised once even with several threads in `lay`.
    static const BlendRow blendCoverage = chosenBlendRow();
    const int clipLeft = bounds.left(), clipTop = bounds.top();
    // Right and bottom are exclusive from here on.
    const int clipRight = bounds.right() + 1, clipBottom = bounds.bottom() + 1;
    for (const GlyphPiece* piece = first; piece != last; ++piece) {
        const int left = piece->x, top = piece->y;
        if (left >= clipRight || top >= clipBottom || left + piece->width <= clipLeft
            || top + piece->height <= clipTop)
            continue;
        // `target` points at the piece's left edge even when that lies left of the clip; fromX and
        // fromY skip the clipped part.
        const int fromX = std::max(0, clipLeft - left);
        const int fromY = std::max(0, clipTop - top), toY = std::min(piece->height, clipBottom - top);
        for (int sy = fromY; sy < toY; ++sy) {
            auto* target = reinterpret_cast<QRgb*>(canvas.bits + qsizetype(top + sy) * canvas.stride) + left;
            if (piece->colours != nullptr) {
                const auto* source = reinterpret_cast<const QRgb*>(
                    reinterpret_cast<const uchar*>(piece->colours) + qsizetype(sy) * piece->colourStride);
                const int toX = std::min(piece->width, clipRight - left);
                for (int sx = fromX; sx < toX; ++sx) {
                    if (source[sx] != 0)
                        target[sx] = over(piece->opacity == 255 ? source[sx] : scaled(source[sx], uint(piece->opacity)),
                                          target[sx]);
                }
                continue;
            }
            // The padding blends as nothing, so whole groups of four run on
            // where the clip has room.
            const quint8* cover = piece->coverage + qsizetype(sy) * piece->stride;
            // A piece of width 10 has stride 12, so with room in the clip the row runs to 12,
            // letting the vector loops take whole groups.
            blendCoverage(target, cover, fromX, std::min(piece->stride, clipRight - left), *piece->ramp);
        }
    }
}

} // namespace dravelyn
