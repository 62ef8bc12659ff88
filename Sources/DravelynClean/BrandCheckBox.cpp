/*
 * Paints its own box, tick and text where Fusion's geometry places the indicator and the contents,
 * and hands a FocusRing a shape built from that same box.
 */
#include "BrandCheckBox.h"

#include "FocusRing.h"
#include "Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

namespace dravelyn {

namespace {
// The ring's radius is this plus its distance, so the ring stays concentric with the box's
// corners.
constexpr qreal kBoxRadius = 3.5;
}

BrandCheckBox::BrandCheckBox(const QString& text, QWidget* parent) : ReturnPressable<QCheckBox>(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    // The rectangle passed in is ignored; the shape is built from boxRect() on each call, so it
    // follows the box when the style or size changes.
    m_focusRing = new FocusRing(this, [this](const QRectF&) {
        const qreal d = FocusRing::distance;
        QPainterPath ring;
        ring.addRoundedRect(boxRect().adjusted(-d, -d, d, d), kBoxRadius + d, kBoxRadius + d);
        return ring;
    });
}

BrandCheckBox::~BrandCheckBox()
{
    // The QPointer is null if the ring is already gone, and deleting null does nothing.
    delete m_focusRing.data();
}

QRectF BrandCheckBox::boxRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // Inset by 1.5 on each side: for example, a 16 × 16 indicator gives a 13 × 13 box.
    return QRectF(indicator).adjusted(1.5, 1.5, -1.5, -1.5);
}

void BrandCheckBox::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = boxRect();
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Brand::gold());
        painter.drawRoundedRect(box, kBoxRadius, kBoxRadius);
        QPainterPath tick;
        // The tick's points are fractions of the box, so the tick scales with it.
        tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
        painter.setPen(QPen(Brand::deepest(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(withOpacity(Brand::ink(), 0.55), 1));
        painter.setBrush(withOpacity(Qt::white, 0.06));
        painter.drawRoundedRect(box, kBoxRadius, kBoxRadius);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace dravelyn
