/*
 * Wraps plain text to the widget's width with QTextLayout, keeping at most m_maxLines lines and
 * eliding the last one when text remains. lines() is the one source for both the height reported
 * to layouts and the lines painted, so the measured size and the drawing always agree. Changing
 * the text invalidates the geometry, because height depends on it, and announces the new name to
 * assistive technology. Changing the colour only repaints.
 */
#include "LineLimitedText.h"

#include "Accessibility.h"

#include <QPainter>
#include <QTextLayout>

namespace dravelyn {

LineLimitedText::LineLimitedText(int maxLines, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), m_maxLines(maxLines), m_color(color)
{
    Accessibility::install();
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedText::setText(const QString& text)
{
    // An unchanged text returns early, which skips a relayout and an accessibility name-change
    // notice.
    if (m_text == text)
        return;
    m_text = text;
    // Height follows the text through heightForWidth, so the layout must ask again.
    updateGeometry();
    update();
    Accessibility::nameChanged(this);
}

void LineLimitedText::setColor(const QColor& color)
{
    m_color = color;
    update();
}

int LineLimitedText::heightForWidth(int width) const
{
    // The height is the number of lines shown times the line height: with a line spacing of 16 and
    // three lines, it is 3 × 18 = 54.
    return int(lines(width).size()) * lineHeight();
}

QSize LineLimitedText::sizeHint() const
{
    // The natural width is the first paragraph's advance plus one pixel, so that paragraph fits on
    // one line without a rounding wrap.
    const int natural = fontMetrics().horizontalAdvance(m_text.section(QLatin1Char('\n'), 0, 0)) + 1;
    return {natural, heightForWidth(natural)};
}

QSize LineLimitedText::minimumSizeHint() const
{
    return {0, lineHeight()};
}

int LineLimitedText::lineHeight() const
{
    return fontMetrics().lineSpacing() + 2;
}

void LineLimitedText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color);
    int y = 0;
    for (const QString& line : lines(width())) {
        p.drawText(QRect(0, y, width(), lineHeight()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight();
    }
}

std::vector<QString> LineLimitedText::lines(int width) const
{
    std::vector<QString> shown;
    if (m_text.isEmpty() || width <= 0)
        return shown;
    QString text = m_text;
    // Newlines become line separators so that QTextLayout breaks there within one layout; they are
    // stripped again from each line produced.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int index = 0; index < m_maxLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const bool last = index == m_maxLines - 1;
        const int end = line.textStart() + line.textLength();
        // On the last allowed line, if text lies beyond it, everything from that line's start is
        // joined with spaces and elided at the width. With two lines allowed and four laid out,
        // line one is shown as laid out and line two becomes the elided rest.
        if (last && end < text.size()) {
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            shown.push_back(fontMetrics().elidedText(rest, Qt::ElideRight, width));
        } else {
            shown.push_back(text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator));
        }
    }
    layout.endLayout();
    return shown;
}

} // namespace dravelyn
