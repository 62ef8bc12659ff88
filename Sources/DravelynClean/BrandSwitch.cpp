/*
 * Sets up a fixed-size, checkable, focusable button and paints it as a switch. Each paint redraws
 * the capsule track, its hairline edge and the knob from the checked, down and enabled states
 * alone, so the switch keeps no drawing state of its own.
 */
#include "BrandSwitch.h"

#include "Theme.h"

#include <QPainter>

namespace dravelyn {

BrandSwitch::BrandSwitch(QWidget* parent) : ReturnPressable<QAbstractButton>(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_focusRing = addCapsuleFocusRing(this);
}

BrandSwitch::~BrandSwitch()
{
    // The QPointer turns null once the ring is destroyed elsewhere, and deleting null does
    // nothing.
    delete m_focusRing.data();
}

QSize BrandSwitch::sizeHint() const
{
    return {38, 22};
}

void BrandSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    painter.setOpacity(isEnabled() ? (isDown() ? 0.85 : 1) : 0.5);
    painter.fillPath(capsulePath(track), isChecked() ? Brand::gold() : withOpacity(Qt::white, 0.18));
    painter.strokePath(capsulePath(track.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(withOpacity(Qt::white, 0.15), 1));
    // The knob is inset 2 on every side. At the 38 × 22 size hint it is 18 across, at x = 2 when
    // off and 38 − 2 − 18 = 18 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Brand::ink());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace dravelyn
