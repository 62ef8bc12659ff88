#pragma once
// One treemap tile painted straight into an image's pixels: a rounded
// rectangle filled with a colour whose opacity runs from one value at the
// top-leading corner to another at the bottom-trailing corner, edged with a
// hairline, laid over what the image already holds (source over), with
// smoothed edges.
//
// Why not QPainter: Qt's raster engine hands every fill taller than about a
// hundred lines to its thread pool and waits for it, and a treemap of
// hundreds of tiles pays that hand-over hundreds of times, which on a busy
// machine costs far more than the pixels. This runs on the calling thread,
// allocates nothing and touches each covered pixel once.
//
// The image must be Format_ARGB32_Premultiplied; coordinates and sizes are
// in the image's own pixels. Any thread; one image may be painted from
// several threads at once through a `Canvas`, each within its own clip.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>

namespace dravelyn::TileRaster {

struct TileLook {
    QColor color;            // opaque; its opacity comes from the two below
    qreal startOpacity = 1;  // at the top-leading corner
    qreal endOpacity = 1;    // at the bottom-trailing corner
    qreal radius = 0;        // of the corners
    QColor outline;          // the hairline's colour and opacity
    qreal outlineWidth = 1;  // centred on the edge
};

// The pixels of a Format_ARGB32_Premultiplied image, taken on the thread that
// owns the image (null bits for any other format). Parts of it that do not
// overlap may then be painted from several threads at once, for as long as
// the image is neither resized nor copied.
struct Canvas {
    uchar* bits = nullptr;
    qsizetype stride = 0;
    int width = 0, height = 0;
};
Canvas canvasOf(QImage& image);

void paintTile(QImage& image, const QRectF& rect, const TileLook& look);
// Paints only the pixels inside `clip`: the same values as painting the
// whole tile, however the tile is cut.
void paintTile(const Canvas& canvas, const QRectF& rect, const TileLook& look, const QRect& clip);

} // namespace dravelyn::TileRaster
