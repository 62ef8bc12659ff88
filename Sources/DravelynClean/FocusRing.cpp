/*
 * Draws a gold ring on an overlay that sits beside its target, and gives SiblingOverlay the ring's
 * reach and when it is wanted. The constructor runs refresh() on every application focus change.
 * paintEvent strokes the caller's Shape around the target's rect. The free functions build the
 * usual shapes and turn Return or Enter into Space for buttons.
 */
#include "FocusRing.h"

#include "Theme.h"

#include <QApplication>
#include <QPainter>

#include <cmath>

namespace dravelyn {

FocusRing::FocusRing(QWidget* target, Shape shape, std::function<bool()> showsFocus)
    : SiblingOverlay(target, Stacking::over), m_shape(std::move(shape)), m_showsFocus(std::move(showsFocus))
{
    connect(qApp, &QApplication::focusChanged, this, [this] { refresh(); });
    refresh();
}

QColor FocusRing::color()
{
    return Brand::gold();
}

qreal FocusRing::reach() const
{
    // distance is 2 + 2/2 = 3, so the reach is 3 + 2 + 1 = 6, beyond the stroke's outer edge at 3
    // + 1 = 4.
    return distance + lineWidth + 1;
}

bool FocusRing::wanted() const
{
    QWidget* widget = target();
    if (!widget || !widget->isVisible())
        return false;
    // A hidden or vanished target never shows a ring. Otherwise the caller's test, when one is
    // given, replaces the target's own focus.
    return m_showsFocus ? m_showsFocus() : widget->hasFocus();
}

void FocusRing::paintEvent(QPaintEvent*)
{
    if (!target())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The Shape is given in the target's coordinates, so the painter is moved to where the target
    // lies within the overlay.
    p.translate(targetOrigin());
    p.setPen(QPen(color(), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(m_shape(QRectF(target()->rect())));
}

FocusRing* addCapsuleFocusRing(QWidget* target)
{
    return new FocusRing(target, [](const QRectF& bounds) {
        const qreal d = FocusRing::distance;
        return capsulePath(bounds.adjusted(-d, -d, d, d));
    });
}

FocusRing* addRoundedFocusRing(QWidget* target, qreal cornerRadius, std::function<bool()> showsFocus)
{
    return new FocusRing(
        target,
        [cornerRadius](const QRectF& bounds) {
            const qreal d = FocusRing::distance;
            // The corner radius grows by the same distance as the bounds, so the ring runs
            // parallel to the curve: a radius of 8 becomes 11.
            return continuousRoundedRect(bounds.adjusted(-d, -d, d, d), cornerRadius + d);
        },
        std::move(showsFocus));
}

bool isReturnKey(const QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // Only the keypad flag is ignored, so Shift+Return or Ctrl+Enter stays the button's own key.
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

QKeyEvent asSpaceKey(const QKeyEvent* event)
{
    // Type, auto-repeat and count are kept, so a held Return repeats like a held Space.
    return QKeyEvent(event->type(), Qt::Key_Space, event->modifiers() & ~Qt::KeypadModifier, QStringLiteral(" "),
                     event->isAutoRepeat(), ushort(event->count()));
}

} // namespace dravelyn
