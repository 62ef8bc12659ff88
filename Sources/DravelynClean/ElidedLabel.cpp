/*
 * Keeps a plain-text label's drawn text cut to its contents width. paintEvent draws the elided
 * text itself. updateElision runs after each change of text, mode, size or font: it works out
 * again whether the text is cut, sets or clears the whole-text tooltip, and emits elisionChanged
 * only when that answer flips.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QPainter>

namespace dravelyn {

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Escaping keeps markup characters literal, and white-space:pre stops the tooltip from
    // wrapping or folding its lines.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

ElidedLabel::ElidedLabel(const QString& text, const QColor& color, QWidget* parent)
    : QLabel(text, parent), m_color(color)
{
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

bool ElidedLabel::isElided() const
{
    // An empty text never counts as elided, even at zero width.
    return !text().isEmpty() && shownText() != text();
}

void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    updateElision();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    updateElision();
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the label to nothing, while the height stays QLabel's
    // own.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color);
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateElision();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateElision();
}

void ElidedLabel::updateElision()
{
    const bool elided = isElided();
    // The tooltip is set again on every call, so a new text that stays cut gets its new whole
    // text.
    setToolTip(elided ? plainToolTip(text()) : QString());
    if (elided == m_elided)
        return;
    m_elided = elided;
    emit elisionChanged(elided);
}

} // namespace dravelyn
