/*
 * Paints its text as an underlined link in one colour, with no button frame, dimmed while pressed.
 */
#include "LinkButton.h"

#include "FocusRing.h"
#include "Theme.h"

#include <QPainter>

namespace dravelyn {

LinkButton::LinkButton(const QString& text, QWidget* parent) : ReturnPressable<QAbstractButton>(parent), m_color(Brand::gold())
{
    setText(text);
    QFont font = textStyleFont(TextStyle::callout);
    font.setUnderline(true);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_focusRing = addRoundedFocusRing(this, 4);
}

LinkButton::~LinkButton()
{
    // The focus ring is deleted through the guarded pointer; if it is already gone, data() is null
    // and the delete does nothing.
    delete m_focusRing.data();
}

void LinkButton::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    // A pressed link is drawn at 70% opacity of its colour.
    painter.setPen(isDown() ? withOpacity(m_color, 0.7) : m_color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace dravelyn
