/*
 * Turns a symbol name into a bundled SVG under ":/symbols/", keeps one renderer per name, turns
 * its black line art into an alpha mask and fills that mask with a brush to give a tinted pixmap.
 * symbolPixmap does this work. paintSymbol, the icon engine and SymbolView all go through it, and
 * each chooses the device pixel ratio to render at. Pixmaps for solid-colour brushes are stored in
 * QPixmapCache, keyed by name, pixel size and colour. Gradient brushes are rendered again on every
 * call. The renderer table is a plain function-local static, so lookups stay on the drawing
 * thread.
 */
#include "SymbolIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

// The icons live in a static library: make sure their resource is linked in
// and registered before the first lookup.
static void initSymbolResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper sits at file
    // scope.
    Q_INIT_RESOURCE(icons);
}

namespace dravelyn {

namespace {

const QString kPrefix = QStringLiteral(":/symbols/");

void ensureResources()
{
    // A function-local static initialiser runs exactly once, so the resource is registered on the
    // first lookup and never again.
    static const bool done = [] {
        initSymbolResources();
        return true;
    }();
    (void)done;
}

QString resourcePath(const QString& name)
{
    return kPrefix + name + QStringLiteral(".svg");
}

// One renderer per symbol, made on first use (main thread only, like all drawing).
QSvgRenderer* renderer(const QString& name)
{
    // Misses are stored as null entries too, so an unknown or invalid name is checked against the
    // resources only once. A name with a '/' is refused, which keeps lookups to files directly
    // under the prefix.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->get();
    ensureResources();
    std::shared_ptr<QSvgRenderer> made;
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && QFile::exists(resourcePath(name))) {
        made = std::make_shared<QSvgRenderer>(resourcePath(name));
        if (!made->isValid())
            made.reset();
    }
    cache.insert(name, made);
    return made.get();
}

// The icon as a coverage mask: black parts opaque, white parts cut out.
QImage coverage(QSvgRenderer* svg, const QSize& pixels)
{
    // Rendering onto a transparent premultiplied image means a pixel's green channel measures its
    // light part. An opaque black pixel (alpha 255, green 0) keeps alpha 255. An opaque white one
    // (255, 255) drops to 0. A half-covered white edge (128, 128) also drops to 0.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            // Premultiplied: alpha minus the light part leaves the dark coverage.
            const int a = qMax(0, qAlpha(px) - qGreen(px));
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    return image;
}

// Only solid brushes get a key. Gradients and textures give an empty key, and their pixmaps are
// then neither looked up nor stored.
QString brushKey(const QBrush& brush)
{
    if (brush.style() == Qt::SolidPattern)
        return QString::number(brush.color().rgba(), 16);
    return {};
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor tint) : m_name(std::move(name)), m_tint(std::move(tint)) {}
    // A disabled icon is drawn at half its tint's alpha, for example 1.0 becomes 0.5.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor tint = m_tint;
        if (mode == QIcon::Disabled)
            tint.setAlphaF(tint.alphaF() * 0.5f);
        paintSymbol(*painter, m_name, rect, tint);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // The symbol is rendered square at the shorter side. For a non-square request it is centred on
    // a transparent canvas: 32 × 24 gives a 24-point square placed 4 points from the left.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QColor tint = m_tint;
        if (mode == QIcon::Disabled)
            tint.setAlphaF(tint.alphaF() * 0.5f);
        QPixmap square = symbolPixmap(m_name, qMin(size.width(), size.height()), tint, scale);
        if (square.isNull() || size.width() == size.height())
            return square;
        QPixmap out(size * scale);
        out.setDevicePixelRatio(scale);
        out.fill(Qt::transparent);
        QPainter p(&out);
        const qreal side = qMin(size.width(), size.height());
        p.drawPixmap(QPointF((size.width() - side) / 2, (size.height() - side) / 2), square);
        return out;
    }
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("DravelynSymbol"); }
    // An icon for an unknown name reports itself null, so Qt treats it as having no image.
    bool isNull() override { return !hasSymbol(m_name); }

private:
    QString m_name;
    QColor m_tint;
};

} // namespace

QStringList bundledSymbolNames()
{
    ensureResources();
    QStringList names;
    // Lists the resource folder sorted by name and drops the four-character ".svg" suffix, so
    // "trash.svg" is returned as "trash".
    const QStringList files = QDir(kPrefix).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        names << file.chopped(4);
    return names;
}

bool hasSymbol(const QString& name)
{
    return renderer(name) != nullptr;
}

qreal symbolSide(qreal pointSize)
{
    // Our icons keep a small margin inside their 24-unit square, so a symbol
    // at a font size is a little larger than the size itself.
    return pointSize * 1.2;
}

QPixmap symbolPixmap(const QString& name, qreal side, const QBrush& tint, qreal devicePixelRatio)
{
    QSvgRenderer* svg = renderer(name);
    if (!svg || side <= 0)
        return {};
    if (devicePixelRatio <= 0)
        devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int px = qMax(1, int(std::lround(side * devicePixelRatio)));
    const QString solid = brushKey(tint);
    const QString key = solid.isEmpty()
        ? QString()
        : QStringLiteral("dravelyn-symbol:%1:%2:%3").arg(name).arg(px).arg(solid);
    QPixmap cached;
    if (!key.isEmpty() && QPixmapCache::find(key, &cached))
        return cached;

    const QImage mask = coverage(svg, QSize(px, px));
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.fillRect(tinted.rect(), tint);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    QPixmap pixmap = QPixmap::fromImage(tinted);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    if (!key.isEmpty())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& tint)
{
    return QIcon(new SymbolIconEngine(name, tint));
}

// The painter's world transform is folded into the ratio. For a uniform scale s the determinant is
// s², so its square root gives back s, and a rotation leaves it unchanged. A painter scaled by 2
// on a ratio-1 screen therefore gets a 2× pixmap. The pixmap is then drawn into a square centred
// in the box, using logical units.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QBrush& tint)
{
    const qreal side = qMin(box.width(), box.height());
    if (side <= 0)
        return;
    qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Render at the painter's scale so that transformed symbols stay sharp.
    const QTransform t = painter.worldTransform();
    const qreal scale = std::sqrt(std::abs(t.determinant()));
    if (scale > 0)
        dpr *= scale;
    const QPixmap pm = symbolPixmap(name, side, tint, dpr);
    if (pm.isNull())
        return;
    const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, pm, QRectF(QPointF(0, 0), QSizeF(pm.size())));
    painter.restore();
}

// ---- SymbolView ----

SymbolView::SymbolView(const QString& name, qreal pointSize, const QBrush& tint, QWidget* parent)
    : QWidget(parent), m_name(name), m_pointSize(pointSize), m_tint(tint)
{
    // The view ignores the mouse, and its fixed size comes from sizeHint.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(const QString& name)
{
    // Setting the current name again does nothing. The other setters always repaint.
    if (m_name == name)
        return;
    m_name = name;
    update();
}

void SymbolView::setTint(const QBrush& tint)
{
    m_tint = tint;
    update();
}

void SymbolView::setSymbolOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

void SymbolView::setRotation(qreal degrees)
{
    m_rotation = degrees;
    update();
}

// The point size and the frame width change sizeHint, so the layout is told through updateGeometry
// as well as repainting.
void SymbolView::setPointSize(qreal pointSize)
{
    m_pointSize = pointSize;
    updateGeometry();
    update();
}

void SymbolView::setFrameWidth(qreal width)
{
    m_frameWidth = width;
    updateGeometry();
    update();
}

// The height is the symbol's side, and the width is the larger of that side and the frame. At 13
// points the side is 15.6, which rounds up to 16; with a 30-wide frame the hint is 30 × 16.
QSize SymbolView::sizeHint() const
{
    const int side = int(std::ceil(symbolSide(m_pointSize)));
    return {qMax(side, int(std::ceil(m_frameWidth))), side};
}

// A rotation is applied about the widget's centre by translating there, rotating and translating
// back, so the symbol turns in place.
void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const qreal side = symbolSide(m_pointSize);
    const QPointF c = QRectF(rect()).center();
    if (m_rotation != 0) {
        p.translate(c);
        p.rotate(m_rotation);
        p.translate(-c);
    }
    paintSymbol(p, m_name, QRectF(c.x() - side / 2, c.y() - side / 2, side, side), m_tint);
}

} // namespace dravelyn
