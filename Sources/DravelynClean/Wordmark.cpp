/*
 * Draws the brand name as one line shaped by QTextLayout, then paints each coloured piece from
 * that line's own glyph runs. Every call to pieces, naturalSize or paint shapes the line anew from
 * the font and whether " Clean" is shown. The widget sizes itself from that natural size plus a
 * pixel on each side and paints at x = 1, centred vertically.
 */
#include "Wordmark.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <array>
#include <cmath>

namespace dravelyn {

namespace {

// The three pieces, as ranges of the whole text.
struct Range {
    int from;
    int length;
};
// Offsets into "Dravelyn Clean": "Drav" 0–3, "elyn" 4–7, and " Clean" 8–13, leading space
// included.
constexpr std::array<Range, 3> kRanges{{{0, 4}, {4, 4}, {8, 6}}};

QString wholeText(bool withClean)
{
    return withClean ? QStringLiteral("Dravelyn Clean") : QStringLiteral("Dravelyn");
}

// The text shaped as one line.
class Line {
public:
    Line(const QFont& font, bool withClean) : m_layout(wholeText(withClean), font)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        m_layout.setTextOption(option);
        m_layout.setCacheEnabled(true);
        m_layout.beginLayout();
        m_line = m_layout.createLine();
        // No wrapping and a very wide line keep the whole text on a single line.
        m_line.setLineWidth(1e6);
        m_layout.endLayout();
    }
    QTextLayout& layout() { return m_layout; }
    const QTextLine& line() const { return m_line; }
    // "Dravelyn" has 8 characters and gives 2 pieces; "Dravelyn Clean" has 14 and gives 3.
    int pieceCount() const { return m_layout.text().size() > 8 ? 3 : 2; }

private:
    QTextLayout m_layout;
    QTextLine m_line;
};

} // namespace

Wordmark::Wordmark(const QFont& font, Colors colors, QWidget* parent) : QWidget(parent), m_colors(std::move(colors))
{
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text());
}

void Wordmark::setColors(Colors colors)
{
    // Only adding or removing " Clean" changes the width; colour changes need just a repaint.
    const bool resized = colors.clean.has_value() != m_colors.clean.has_value();
    m_colors = std::move(colors);
    setAccessibleName(text());
    if (resized)
        updateGeometry();
    update();
}

QString Wordmark::text() const
{
    return wholeText(m_colors.clean.has_value());
}

std::vector<Wordmark::Piece> Wordmark::pieces() const
{
    Line shaped(font(), m_colors.clean.has_value());
    std::vector<Piece> result;
    for (int i = 0; i < shaped.pieceCount(); ++i) {
        const Range range = kRanges[std::size_t(i)];
        // cursorToX gives the x of each piece boundary inside the shaped line, so left and right
        // include kerning across the piece joins.
        result.push_back({shaped.layout().text().mid(range.from, range.length),
                          shaped.line().cursorToX(range.from), shaped.line().cursorToX(range.from + range.length)});
    }
    return result;
}

QSizeF Wordmark::naturalSize(const QFont& font, bool withClean)
{
    Line shaped(font, withClean);
    return {shaped.line().naturalTextWidth(), shaped.line().height()};
}

void Wordmark::paint(QPainter& painter, const QPointF& topLeft, const QFont& font, const Colors& colors)
{
    Line shaped(font, colors.clean.has_value());
    // Without " Clean" the third pen is an invalid colour, but pieceCount is then 2 and it is
    // never used.
    const std::array<QColor, 3> pens{colors.drav, colors.elyn, colors.clean.value_or(QColor())};
    painter.save();
    for (int i = 0; i < shaped.pieceCount(); ++i) {
        const Range range = kRanges[std::size_t(i)];
        painter.setPen(pens[std::size_t(i)]);
        // The glyphs of this piece, placed as the whole line placed them.
        for (const QGlyphRun& run : shaped.line().glyphRuns(range.from, range.length))
            painter.drawGlyphRun(topLeft, run);
    }
    // The painter's pen is restored for the caller.
    painter.restore();
}

QSize Wordmark::sizeHint() const
{
    const QSizeF size = naturalSize(font(), m_colors.clean.has_value());
    // A pixel either side for glyphs that reach past their advance.
    return {int(std::ceil(size.width())) + 2, int(std::ceil(size.height()))};
}

void Wordmark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QSizeF size = naturalSize(font(), m_colors.clean.has_value());
    paint(painter, QPointF(1, std::floor((height() - size.height()) / 2)), font(), m_colors);
}

void Wordmark::changeEvent(QEvent* event)
{
    // The size depends on the font, so a font change asks the layout for a new size.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace dravelyn
