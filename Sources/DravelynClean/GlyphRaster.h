#pragma once
// Short one-line texts painted straight into an image's pixels from glyph
// images kept per font. The treemap paints the labels of thousands of tiles
// at once; through QPainter each label costs a font change, pen changes and
// four text items, where here each glyph costs one table look-up and one
// blend.
//
// A text is shaped once (`LineShaper::shape`) and may then be painted any
// number of times, in any colour (`GlyphRaster::paint`). A text whose every
// character has a glyph in the font's own face and needs no shaping (Latin,
// Greek, Cyrillic and the common signs, without combining marks or format
// characters) is mapped straight to glyphs with the font's kerning; any other
// text goes through QTextLayout, with its shaping and fallback fonts.
//
// Glyphs are placed to a quarter of a pixel across and to whole pixels down.
// A coloured glyph (an emoji) keeps its own colours and takes only the
// paint's opacity, unless the paint is a shadow (`silhouette`). A shadow may
// be softened by a Gaussian blur.
//
// Coordinates are the image's own pixels, and the font must be sized in them.
// The image must be Format_ARGB32_Premultiplied. Shaping, `paint`, `place`
// and `trim` belong to the thread that owns the fonts (the main thread), one
// call at a time; glyph images are made there with QPainter. `lay` only
// reads placed pieces and writes the canvas inside its clip, so several
// threads may lay the same pieces at once on clips that do not overlap.

#include "TileRaster.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRawFont>
#include <QString>

#include <array>
#include <deque>
#include <vector>

namespace dravelyn {

// One shaped line of text. Glyph positions are relative to the line's
// top-left corner: their y is the baseline.
struct GlyphLine {
    QList<QGlyphRun> runs;
};

class LineShaper {
public:
    explicit LineShaper(const QFont& font);

    GlyphLine shape(const QString& text) const;
    const QFont& font() const { return m_font; }

private:
    bool plain(const QString& text) const;

    QFont m_font;
    QRawFont m_face;
    qreal m_ascent = 0;
};

// One glyph (or picture) placed on an image: what `GlyphRaster::place`
// gives and `GlyphRaster::lay` draws. It points into its raster's cache or
// at the picture, which must outlive it.
struct GlyphPiece {
    int x = 0, y = 0;                       // the top-left pixel on the image
    int width = 0, height = 0;
    int stride = 0;                         // of `coverage`: a multiple of 4
    const quint8* coverage = nullptr;       // tinted by `ramp`, or
    const std::array<QRgb, 256>* ramp = nullptr;
    const QRgb* colours = nullptr;          // own premultiplied pixels,
    qsizetype colourStride = 0;             // in bytes
    int opacity = 255;                      // taken by own colours
};

class GlyphRaster {
public:
    // Past `maximumGlyphs` glyph images, `trim` starts the cache again.
    explicit GlyphRaster(int maximumGlyphs = 8192);

    // Lays `line` over the image (source over) with its top-left corner at
    // `origin`, tinted `color` (with its opacity). With `silhouette`, coloured
    // glyphs are tinted too, and blurred by a Gaussian of standard deviation
    // `blur` pixels (none at 0).
    void paint(QImage& image, const GlyphLine& line, QPointF origin, const QColor& color, bool silhouette = false,
               qreal blur = 0);

    // The same in two steps, so that the drawing can be shared out: `place`
    // appends the line's glyphs to `pieces`; `lay` draws pieces, in order,
    // keeping to `clip`, and may run on several threads at once for clips
    // that do not overlap. Pieces stay valid until the next `trim`.
    void place(const GlyphLine& line, QPointF origin, const QColor& color, bool silhouette,
               std::vector<GlyphPiece>& pieces, qreal blur = 0);
    // A premultiplied picture blurred by a Gaussian of standard deviation
    // `blur` pixels, grown by the blur's reach on every side (which
    // `reach` gives).
    static QImage blurred(const QImage& image, qreal blur);
    static int reach(qreal blur);
    // A premultiplied picture at full opacity (it must outlive the piece).
    static GlyphPiece picture(const QImage& image, QPoint at);
    static void lay(const TileRaster::Canvas& canvas, const GlyphPiece* first, const GlyphPiece* last,
                    const QRect& clip);
    // Drops the cache once it has grown past its bound.
    void trim();

    int cachedGlyphs() const;

private:
    struct Glyph {
        int width = 0, height = 0;
        int stride = 0;               // width rounded up to a multiple of 4
        std::vector<quint8> coverage; // stride × height, row by row
        QImage colours;               // a coloured glyph's own pixels, premultiplied
        QPoint offset;                // of the top-left pixel from the pen position
    };
    struct Face {
        QRawFont font;
        std::vector<qint32> glyphSlots; // glyph index × 4 + quarter pixel → m_store; −1: not made yet
        std::vector<qint32> blurredSlots; // the same, blurred by `blur`
        qreal blur = 0;
    };
    // A tint scaled by each coverage, for the few colours in use.
    struct Ramp {
        QRgb tint;
        std::array<QRgb, 256> tinted;
    };
    const Glyph& glyph(Face& face, quint32 index, int quarter);
    const Glyph& blurredGlyph(Face& face, quint32 index, int quarter, qreal blur);

    int m_maximum;
    std::vector<Face> m_faces;
    std::deque<Glyph> m_store;  // a deque: pieces point into it while it grows
    std::deque<Ramp> m_ramps;
};

} // namespace dravelyn
