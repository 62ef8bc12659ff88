#include "BrandLogo.h"

#include "DeferredIcon.h"
#include "Theme.h"

#include "DravelynPlatform/WorkPools.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <png.h>

#include <algorithm>
#include <cmath>

// The icon lives in a static library: make sure its resource is linked in
// and registered before the first lookup.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace dravelyn {

namespace {

// Seconds between the Unix epoch and 1 January 2001 (UTC).
constexpr double kReferenceDateOffset = 978307200.0;

double systemDate()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

// Standard cubic-bezier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
double cubicBezier(double x, double x1, double y1, double x2, double y2)
{
    x = std::clamp(x, 0.0, 1.0);
    auto bx = [&](double t) { return 3 * (1 - t) * (1 - t) * t * x1 + 3 * (1 - t) * t * t * x2 + t * t * t; };
    auto by = [&](double t) { return 3 * (1 - t) * (1 - t) * t * y1 + 3 * (1 - t) * t * t * y2 + t * t * t; };
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (bx(t) < x)
            lo = t;
        else
            hi = t;
    }
    return by(t);
}

double easeOut(double x) { return cubicBezier(x, 0, 0, 0.58, 1); }
double easeInOut(double x) { return cubicBezier(x, 0.42, 0, 0.58, 1); }

// Progress of an ease-out change that starts `delay` seconds after the
// appearance and lasts `duration`.
double entrance(double elapsed, double delay, double duration)
{
    return easeOut((elapsed - delay) / duration);
}

std::vector<QPointF> points(std::initializer_list<std::pair<double, double>> list)
{
    std::vector<QPointF> out;
    for (const auto& [x, y] : list)
        out.emplace_back(x, y);
    return out;
}

} // namespace

// ---------------------------------------------------------------- icon

QString appIconResource()
{
    static const bool registered = [] {
        initAppResources();
        return true;
    }();
    (void)registered;
    return QStringLiteral(":/app/dravelyn-clean.svg");
}

const std::vector<int>& appIconSides()
{
    static const std::vector<int> sides = {16, 22, 24, 32, 48, 64, 128, 256};
    return sides;
}

QString appIconBitmap(int side)
{
    appIconResource(); // registers the resources
    return QStringLiteral(":/app/dravelyn-clean-%1.png").arg(side);
}

namespace {
// A PNG decoded by libpng itself. Qt's image reader first reads the
// metadata of every image-format plugin installed, which cost the first
// window tens of milliseconds for an icon; nothing else on it reads an image.
QImage decodedPng(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), std::size_t(bytes.size())))
        return {};
    // Format_ARGB32 is one 32-bit word per pixel, so its byte order follows
    // the machine's.
    png.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    if (image.isNull()
        || !png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}
} // namespace

namespace {
// The gem's bitmaps, decoded on a worker from the first call on.
const QFuture<std::vector<QImage>>& appIconBitmaps()
{
    static const QFuture<std::vector<QImage>> decoded = [] {
        appIconResource(); // registers the resources, here on the main thread
        return QtConcurrent::run(&computePool(), [] {
            std::vector<QImage> images;
            for (const int side : appIconSides()) {
                QImage image = decodedPng(appIconBitmap(side));
                if (image.size() == QSize(side, side))
                    images.push_back(std::move(image));
            }
            return images;
        });
    }();
    return decoded;
}
} // namespace

QFuture<void> prepareAppIcon()
{
    return QFuture<void>(appIconBitmaps());
}

QIcon appIcon()
{
    // The gem as bitmaps kept at each size (drawn from the SVG when they
    // were made): drawing the SVG at start cost the first window several
    // milliseconds and started the painter's helper threads. They are
    // decoded on a worker from prepareAppIcon() on, or else when the icon
    // is first drawn.
    return deferredIcon([] {
        QIcon icon;
        for (const QImage& image : appIconBitmaps().result())
            icon.addPixmap(QPixmap::fromImage(image));
        return icon;
    });
}

// ---------------------------------------------------------------- shapes

QPainterPath Facet::path(const QRectF& rect) const
{
    QPainterPath p;
    if (points.empty())
        return p;
    const double k = std::min(rect.width(), rect.height()) / 256.0;
    p.moveTo(points.front() * k);
    for (size_t i = 1; i < points.size(); ++i)
        p.lineTo(points[i] * k);
    p.closeSubpath();
    return p;
}

QPainterPath DesignLine::path(const QRectF& rect) const
{
    const double k = std::min(rect.width(), rect.height()) / 256.0;
    QPainterPath p;
    p.moveTo(a * k);
    p.lineTo(b * k);
    return p;
}

// ---------------------------------------------------------------- constants

const std::array<double, 8> GemLogo::facetPhase = {0.75, 0.875, 0, 0.125, 0.625, 0.5, 0.375, 0.25};

const Facet& GemLogo::outline()
{
    static const Facet f{points({{48, 116}, {84, 84}, {172, 84}, {208, 116}, {128, 214}})};
    return f;
}

const std::array<Facet, 8>& GemLogo::facets()
{
    static const std::array<Facet, 8> f = {
        Facet{points({{48, 116}, {84, 84}, {96, 116}})},
        Facet{points({{84, 84}, {128, 84}, {128, 116}, {96, 116}})},
        Facet{points({{128, 84}, {172, 84}, {160, 116}, {128, 116}})},
        Facet{points({{172, 84}, {208, 116}, {160, 116}})},
        Facet{points({{48, 116}, {96, 116}, {128, 214}})},
        Facet{points({{96, 116}, {128, 116}, {128, 214}})},
        Facet{points({{128, 116}, {160, 116}, {128, 214}})},
        Facet{points({{160, 116}, {208, 116}, {128, 214}})},
    };
    return f;
}

const std::array<QColor, 8>& GemLogo::fills()
{
    static const std::array<QColor, 8> f = {
        Color::hex(u"2E1C52"), Color::hex(u"3A2563"), Color::hex(u"2E1C52"), Color::hex(u"2E1C52"),
        Color::hex(u"34205C"), Color::hex(u"2A1A4A"), Color::hex(u"211340"), Color::hex(u"34205C"),
    };
    return f;
}

const DesignLine& GemLogo::girdle()
{
    static const DesignLine l{QPointF(48, 116), QPointF(208, 116)};
    return l;
}

const QColor& GemLogo::goldColor()
{
    static const QColor c = Color::hex(u"E8B04B");
    return c;
}

const QColor& GemLogo::haloColor()
{
    static const QColor c = Color::hex(u"F6F2FF");
    return c;
}

// ---------------------------------------------------------------- timeline

double GemLogo::scale(const QSizeF& area)
{
    return std::min(area.width(), area.height()) / 256.0;
}

QRectF GemLogo::square(const QRectF& area)
{
    const double side = std::min(area.width(), area.height());
    return {area.center().x() - side / 2, area.center().y() - side / 2, side, side};
}

double GemLogo::glintOpacity(int facet, double date)
{
    if (facet < 0 || facet >= int(facetPhase.size()))
        return 0;
    double c = (date - std::floor(date / glintCycle) * glintCycle) / glintCycle;
    double d = c - facetPhase[size_t(facet)];
    double f = d - std::floor(d);
    // A date that is a whole number of cycles may land a hair below the
    // next cycle through rounding; it is the start of a cycle.
    if (1 - f < 1e-9)
        f = 0;
    const double v = std::max(0.0, 1 - f / 0.3);
    return 0.95 * v * v;
}

GemLogo::Layers GemLogo::layersAt(bool animate, std::optional<double> appearedAt, double date)
{
    Layers l;
    if (!animate)
        l.glint[2] = 1;   // the still glint shows from the first frame
    if (!appearedAt)
        return l;
    const double e = date - *appearedAt;
    for (int i = 0; i < 8; ++i)
        l.facets[size_t(i)] = entrance(e, animate ? 0.12 * i : 0, 0.5);
    l.outline = entrance(e, 0.2, 0.6);
    l.girdle = entrance(e, 0.25, 0.6);
    if (animate) {
        for (int i = 0; i < 8; ++i)
            l.glint[size_t(i)] = glintOpacity(i, date);
        // The dot swings between invisible and opaque, 1.1 s each way.
        const double phase = std::max(0.0, e) / 1.1;
        const double n = std::floor(phase);
        const double v = easeInOut(phase - n);
        l.halo = (std::fmod(n, 2.0) == 0) ? v : 1 - v;
    } else {
        l.halo = 0.55;
    }
    return l;
}

bool GemLogo::settled(bool animate, std::optional<double> appearedAt, double date)
{
    return !animate && appearedAt && date - *appearedAt >= stillSettleTime;
}

// ---------------------------------------------------------------- widget

GemLogo::GemLogo(QWidget* parent) : GemLogo(true, parent) {}

GemLogo::GemLogo(bool animate, QWidget* parent) : QWidget(parent), m_animate(animate)
{
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_timer = new QTimer(this);
    m_timer->setInterval(int(1000 / framesPerSecond));
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &GemLogo::tick);
}

GemLogo::~GemLogo() = default;

void GemLogo::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

double GemLogo::now() const
{
    return m_clock ? m_clock() : systemDate();
}

GemLogo::Layers GemLogo::currentLayers() const
{
    return layersAt(m_animate, m_appearedAt, now());
}

bool GemLogo::isTicking() const
{
    return m_timer->isActive();
}

void GemLogo::tick()
{
    update();
    updateTicking();
}

void GemLogo::updateTicking()
{
    const bool run = isVisible() && m_appearedAt && !settled(m_animate, m_appearedAt, now());
    if (run && !m_timer->isActive())
        m_timer->start();
    else if (!run && m_timer->isActive())
        m_timer->stop();
}

void GemLogo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appearedAt)
        m_appearedAt = now();
    updateTicking();
}

void GemLogo::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

QSize GemLogo::sizeHint() const
{
    return {64, 64};
}

void GemLogo::paintLayers(QPainter& painter, const QRectF& area, const Layers& layers, bool animate)
{
    const QRectF sq = square(area);
    if (sq.isEmpty())
        return;
    const double k = sq.width() / 256.0;
    const QRectF local(0, 0, sq.width(), sq.height());
    const QColor& gold = goldColor();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(sq.topLeft());

    // 1. Facets with their thin gold edges. Sharp corners keep their full
    // miter up to ten times the line width (then bevel), so the pavilion
    // points stay pointed.
    QPen facetPen(withOpacity(gold, 0.45), 1.2 * k, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
    facetPen.setMiterLimit(10);
    for (size_t i = 0; i < 8; ++i) {
        if (layers.facets[i] <= 0)
            continue;
        painter.setOpacity(layers.facets[i]);
        const QPainterPath p = facets()[i].path(local);
        painter.fillPath(p, fills()[i]);
        painter.strokePath(p, facetPen);
    }
    // 2. The outline.
    const QPainterPath outlinePath = outline().path(local);
    if (layers.outline > 0) {
        painter.setOpacity(layers.outline);
        painter.strokePath(outlinePath, QPen(gold, 4 * k, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    }
    // 3. The glint, inside the outline.
    painter.save();
    painter.setClipPath(outlinePath);
    for (size_t i = 0; i < 8; ++i) {
        if (layers.glint[i] <= 0)
            continue;
        painter.setOpacity(1);
        painter.fillPath(facets()[i].path(local), withOpacity(gold, animate ? layers.glint[i] : 1.0));
    }
    painter.restore();
    // 4. The girdle line.
    if (layers.girdle > 0) {
        painter.setOpacity(layers.girdle);
        painter.strokePath(girdle().path(local),
                           QPen(withOpacity(gold, 0.9), 2.6 * k, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    }
    // 5. The halo dot.
    if (layers.halo > 0) {
        painter.setOpacity(layers.halo);
        painter.setPen(Qt::NoPen);
        painter.setBrush(haloColor());
        painter.drawEllipse(QPointF(128 * k, 116 * k), 7.5 * k, 7.5 * k);
    }
    painter.restore();
}

void GemLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double date = now();
    const Layers layers = layersAt(m_animate, m_appearedAt, date);
    const double entranceEnd = m_animate ? 0.12 * 7 + 0.5 : stillSettleTime;
    if (!m_appearedAt || date - *m_appearedAt < entranceEnd) {
        m_base = QPixmap();
        paintLayers(p, rect(), layers, m_animate);
        return;
    }
    // The facets and the outline no longer change: draw them once and
    // redraw only the glint, the girdle line and the dot on each frame.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_base.size() != pixels || m_base.devicePixelRatio() != dpr) {
        m_base = QPixmap(pixels);
        m_base.setDevicePixelRatio(dpr);
        m_base.fill(Qt::transparent);
        Layers base = layers;
        base.glint = {};
        base.girdle = 0;
        base.halo = 0;
        QPainter bp(&m_base);
        paintLayers(bp, rect(), base, m_animate);
    }
    p.drawPixmap(0, 0, m_base);
    Layers top = layers;
    top.facets = {};
    top.outline = 0;
    paintLayers(p, rect(), top, m_animate);
}

} // namespace dravelyn
