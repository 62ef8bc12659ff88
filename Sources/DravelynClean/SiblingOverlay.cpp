/*
 * Draws things that belong to a widget but reach past its edges, using a separate widget that
 * follows the target. The constructor makes the overlay with no parent and filters the target's
 * events. follow() then picks a host, reparents into it, filters the containers between the target
 * and the host, sizes itself to the target's rect grown by reach(), and stacks itself under or
 * over the target. ShadowUnderlay builds its shadow once per distinct spec: a blurred alpha mask
 * of the shape, tinted and with the shape cut out, kept in m_cache. Each paint draws that image
 * offset and scaled into the overlay.
 */
#include "SiblingOverlay.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace dravelyn {

namespace {

// Gaussian blur of an alpha mask (in place), separable.
void blurAlpha(QImage& img, qreal sigma)
{
    // Below 0.3 the nearest neighbour's weight would be about exp(-5.6), under 0.4%, so the mask
    // is left as it is.
    if (sigma < 0.3)
        return;
    // The kernel spans three sigmas each side: sigma 2 gives radius 6 and 13 taps.
    const int radius = int(std::ceil(sigma * 3));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const float v = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        kernel[size_t(i + radius)] = v;
        sum += v;
    }
    // Normalising makes the weights sum to 1, so an opaque area well inside the mask stays at 255.
    for (float& v : kernel)
        v /= sum;
    const int w = img.width(), h = img.height();
    // Float buffers keep the horizontal pass unrounded until the vertical pass writes bytes back.
    std::vector<float> src(size_t(w) * size_t(h)), tmp(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* line = img.constScanLine(y);
        for (int x = 0; x < w; ++x)
            src[size_t(y) * w + x] = line[x];
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int xx = x + i;
                // Taps past the edge are skipped, not clamped, so outside the image counts as zero
                // alpha and edges fade out.
                if (xx >= 0 && xx < w)
                    acc += src[size_t(y) * w + xx] * kernel[size_t(i + radius)];
            }
            tmp[size_t(y) * w + x] = acc;
        }
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int yy = y + i;
                if (yy >= 0 && yy < h)
                    acc += tmp[size_t(yy) * w + x] * kernel[size_t(i + radius)];
            }
            line[x] = uchar(std::clamp(int(std::lround(acc)), 0, 255));
        }
    }
}

} // namespace

// The overlay starts without a parent; follow() gives it one. Filtering the target lets its moves,
// resizes and visibility changes reach eventFilter().
SiblingOverlay::SiblingOverlay(QWidget* target, Stacking stacking)
    : QWidget(nullptr), m_target(target), m_stacking(stacking)
{
    // Clicks pass through to the widgets beneath, and only the pixels that paintEvent draws show.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
}

SiblingOverlay::~SiblingOverlay() = default;

void SiblingOverlay::refresh()
{
    follow();
    update();
}

QPointF SiblingOverlay::targetOrigin() const
{
    if (!m_target || !parentWidget())
        return {};
    // The target's origin in host coordinates minus the overlay's own position. For example, a
    // target at (50,30) and an overlay at (38,18) give (12,12).
    return QPointF(m_target->mapTo(parentWidget(), QPoint(0, 0))) - QPointF(pos());
}

// Watched ancestors also send events here. Their moves and resizes shift the target inside the
// host, while their visibility changes are ignored. Returning false lets every watched widget
// handle the event as usual.
bool SiblingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    const bool target = watched == m_target;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        follow();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
        if (target)
            follow();
        break;
    default:
        break;
    }
    return false;
}

QWidget* SiblingOverlay::hostFor(qreal margin) const
{
    QWidget* host = m_target->parentWidget();
    // With no host, follow() hides the overlay.
    if (!host || host->inherits("QSplitter"))
        return nullptr;
    if (m_stacking == Stacking::under)
        return host;
    // Drawing over the target may climb to an ancestor with room for it, so
    // that a tight container does not cut the drawing off; never past the
    // visible part of a scroll area, nor into a splitter or another window.
    const int m = int(std::ceil(margin));
    for (;;) {
        // needed is the target's rect grown by the margin, in host coordinates. For example, a
        // target at (2,2) sized 100x40 with margin 12 needs (-10,-10) to (114,54), which a 104x44
        // host cannot hold, so the loop climbs. It stops below a scroll area, so the host is at
        // most its viewport.
        const QRect needed = QRect(m_target->mapTo(host, QPoint(0, 0)), m_target->size()).adjusted(-m, -m, m, m);
        QWidget* up = host->parentWidget();
        if (host->rect().contains(needed) || host->isWindow() || !up || up->inherits("QSplitter")
            || up->inherits("QAbstractScrollArea"))
            return host;
        host = up;
    }
}

void SiblingOverlay::watchAncestors(QWidget* host)
{
    // Moving or resizing any container between the target and the host moves
    // the target within the host without telling the target.
    for (const QPointer<QWidget>& watched : m_watched)
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget* w = m_target->parentWidget(); w && w != host; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.push_back(w);
    }
}

void SiblingOverlay::follow()
{
    // m_target becomes null once the target is destroyed, and the overlay then stays as it was.
    if (!m_target)
        return;
    const qreal m = reach();
    QWidget* host = hostFor(m);
    // setParent() leaves a widget hidden, so the show() at the end is what brings the overlay
    // back.
    if (host && host != parentWidget()) {
        setParent(host);
        watchAncestors(host);
    }
    // isHidden() is true only for an explicitly hidden target. A target hidden by a hidden
    // ancestor keeps the overlay shown.
    if (!host || m_target->isHidden() || !wanted()) {
        hide();
        return;
    }
    const int margin = int(std::ceil(m));
    // The margin is reach() rounded up, on every side of the target.
    const QRect g =
        QRect(m_target->mapTo(host, QPoint(0, 0)), m_target->size()).adjusted(-margin, -margin, margin, margin);
    if (geometry() != g)
        setGeometry(g);
    if (m_stacking == Stacking::under) {
        stackUnder(m_target);
    } else if (host != m_target->parentWidget()) {
        // In an ancestor the target is no sibling, so the overlay goes on top of all the host's
        // children.
        raise();
    } else {
        // Just above the target: under the next sibling that sits above it.
        const QObjectList& siblings = host->children();
        // Qt keeps a parent's children in stacking order, bottom first, and raise() and
        // stackUnder() reorder that list.
        const qsizetype at = siblings.indexOf(m_target);
        QWidget* next = nullptr;
        // If the target is not found, indexOf gives -1, i starts at 0, the loop does not run, and
        // the overlay is raised.
        for (qsizetype i = at + 1; i >= 1 && i < siblings.size(); ++i) {
            auto* widget = qobject_cast<QWidget*>(siblings.at(i));
            if (widget && widget != this && !widget->isWindow()) {
                next = widget;
                break;
            }
        }
        if (next)
            stackUnder(next);
        else
            raise();
    }
    if (isHidden())
        show();
}

// ---------------------------------------------------------------- shadow

ShadowUnderlay::ShadowUnderlay(QWidget* target, SpecFn spec)
    : SiblingOverlay(target, Stacking::under), m_spec(std::move(spec))
{
    // Calling refresh() here, after the base is built, is what lets the virtual reach() resolve to
    // ShadowUnderlay's.
    refresh();
}

qreal ShadowUnderlay::margin(qreal radius)
{
    // For example, radius 4 gives ceil(12)+1 = 13.
    return std::ceil(radius * 3) + 1;
}

qreal ShadowUnderlay::reach() const
{
    const Spec s = m_spec();
    // The largest offset component plus 2 is added, so radius 4 and offset (0,6) reach 13+6+2 =
    // 21.
    return margin(s.radius) + std::max(std::abs(s.offset.x()), std::abs(s.offset.y())) + 2;
}

void ShadowUnderlay::paintEvent(QPaintEvent*)
{
    if (!target())
        return;
    const Spec s = m_spec();
    if (!s.color.isValid() || s.color.alpha() == 0 || s.shape.isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    const QRectF bounds = s.shape.boundingRect();
    // Opacity and scale stay out of the key because they are applied when drawing, not baked into
    // the image.
    const QString key = QStringLiteral("%1x%2:%3:%4:%5:%6,%7")
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(s.radius)
                            .arg(s.color.rgba())
                            .arg(dpr)
                            .arg(s.offset.x())
                            .arg(s.offset.y());
    if (key != m_key) {
        m_key = key;
        m_cache = render(s, dpr);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(s.opacity);
    // Target coordinates → ours.
    p.translate(targetOrigin());
    const QPointF c = QRectF(target()->rect()).center();
    p.translate(c);
    p.scale(s.scale, s.scale);
    p.translate(-c);
    p.translate(s.offset);
    const qreal m = margin(s.radius);
    // The cached image covers the shape's bounds plus the margin. Its pixel size is that logical
    // size times f, so drawing it here scales it back.
    p.drawImage(QRectF(bounds.left() - m, bounds.top() - m, bounds.width() + 2 * m, bounds.height() + 2 * m),
                m_cache);
}

QImage ShadowUnderlay::render(const Spec& s, qreal dpr)
{
    const QRectF bounds = s.shape.boundingRect();
    const qreal m = margin(s.radius);
    const qreal sigma = s.radius;
    // Blur at reduced resolution when the blur is wide: the result is smooth anyway.
    const qreal down = std::max(1.0, std::floor(sigma * dpr / 2));
    const qreal f = dpr / down;
    // Each side is kept to at least one pixel, so an empty-looking shape still yields a valid
    // image.
    const QSize px(std::max(1, int(std::ceil((bounds.width() + 2 * m) * f))),
                   std::max(1, int(std::ceil((bounds.height() + 2 * m) * f))));
    QImage mask(px, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(f, f);
        // The bounds' top-left lands at (m,m), leaving the margin free for the blur to spread
        // into.
        p.translate(m - bounds.left(), m - bounds.top());
        p.fillPath(s.shape, Qt::black);
    }
    blurAlpha(mask, sigma * f);
    QImage out(px, QImage::Format_ARGB32_Premultiplied);
    out.fill(s.color);
    {
        QPainter p(&out);
        // DestinationIn keeps the colour only where the mask has alpha, giving a tinted, blurred
        // silhouette.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
    }
    {
        // Nothing under the shape itself: the image is drawn shifted by the
        // offset, so the shape sits at minus the offset in it.
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        // Clear erases the shape's own area.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.scale(f, f);
        p.translate(m - bounds.left() - s.offset.x(), m - bounds.top() - s.offset.y());
        p.fillPath(s.shape, Qt::black);
    }
    return out;
}

} // namespace dravelyn
