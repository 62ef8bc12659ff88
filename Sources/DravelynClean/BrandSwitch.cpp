#include "BrandSwitch.h"

#include "Theme.h"

#include <QPainter>

namespace dravelyn {

BrandSwitch::BrandSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize BrandSwitch::sizeHint() const
{
    return {40, 24};
}

void BrandSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, 38, 22).translated((width() - 38) / 2.0, (height() - 22) / 2.0);
    painter.setOpacity(isEnabled() ? (isDown() ? 0.85 : 1) : 0.5);
    painter.fillPath(capsulePath(track), isChecked() ? Brand::gold() : withOpacity(Qt::white, 0.18));
    painter.strokePath(capsulePath(track.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(withOpacity(Qt::white, 0.15), 1));
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Brand::ink());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(Brand::ink(), 0.9), 1.5));
        painter.drawPath(capsulePath(track.adjusted(-2.5, -2.5, 2.5, 2.5)));
    }
}

} // namespace dravelyn
