/*
 * Builds the application's visual vocabulary: brand colours parsed from hex text, fonts by text
 * style, rounded and capsule shapes, a palette and a menu style sheet, and the widgets built on
 * them. These widgets are the background, the card, the icon chip, the animated button and a modal
 * confirmation overlay. The card and button state is read lazily: their shadow and focus ring take
 * lambdas that rebuild the shape from the current state whenever they are refreshed. BrandConfirm
 * follows a PresentedFlag. The flag's changes call sync, which shows or hides the dimmer and moves
 * the focus in and back. Its card is exposed to screen readers through an accessibility factory
 * that is installed once.
 */
#include "Theme.h"

#include "FocusRing.h"
#include "SiblingOverlay.h"
#include "SymbolIcon.h"

#include <DravelynCore/Strings.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace dravelyn {

// ---------------------------------------------------------------- colours

namespace Color {

// A leading "#" is dropped, then leading spaces, then a "0x" prefix, but only when a hex digit
// follows it. Digits are read up to the first non-hex character. Only the low 24 bits become red,
// green and blue, and the result is always opaque. "0x123456" gives 12, 34, 56 in hex. An
// eight-digit text such as "FF123456" gives the same colour, because its top byte is dropped.
QColor hex(QStringView text)
{
    // Only the very first character may be the "#".
    if (text.startsWith(QLatin1Char('#')))
        text = text.mid(1);
    auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    if (i + 2 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && digit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < n && digit(text[i]) >= 0; ++i) {
        // Overflow is checked before the shift, while the next four bits still fit.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(digit(text[i]));
    }
    // A number too large for 64 bits reads as the largest one.
    if (overflow)
        value = std::numeric_limits<std::uint64_t>::max();
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

} // namespace Color

namespace Brand {

// Each brand colour is parsed once, on its first call, into a function-local static, and every
// later call returns a reference to that same object.
#define DRAVELYN_BRAND_COLOR(name, text)             \
    const QColor& name()                             \
    {                                                \
        static const QColor c = Color::hex(u"" text); \
        return c;                                    \
    }

DRAVELYN_BRAND_COLOR(deepest, "120A26")
DRAVELYN_BRAND_COLOR(deep, "160E2A")
DRAVELYN_BRAND_COLOR(purple, "2A1A4A")
DRAVELYN_BRAND_COLOR(purple2, "34205C")
DRAVELYN_BRAND_COLOR(gold, "E8B04B")
DRAVELYN_BRAND_COLOR(goldHi, "F6E2A6")
DRAVELYN_BRAND_COLOR(lavender, "C9BEEF")
DRAVELYN_BRAND_COLOR(muted, "B6ACD6")
DRAVELYN_BRAND_COLOR(ink, "F6F2FF")

#undef DRAVELYN_BRAND_COLOR

const QLinearGradient& goldGradient()
{
    // ObjectMode makes (0,0)–(1,1) relative to the bounds of whatever is filled, so the gold
    // always runs from light at the top left to full gold at the bottom right of that shape.
    static const QLinearGradient g = [] {
        QLinearGradient lg(QPointF(0, 0), QPointF(1, 1));
        lg.setCoordinateMode(QGradient::ObjectMode);
        lg.setColorAt(0, goldHi());
        lg.setColorAt(1, gold());
        return lg;
    }();
    return g;
}

} // namespace Brand

// ---------------------------------------------------------------- fonts

QFont textStyleFont(TextStyle style, std::optional<QFont::Weight> weight)
{
    // Sizes are in pixels. A weight the caller passes replaces the style's own: headline alone is
    // 13 px Bold, and headline with QFont::Normal is 13 px Normal.
    int size = 13;
    QFont::Weight own = QFont::Normal;
    switch (style) {
    case TextStyle::title: size = 22; break;
    case TextStyle::title2: size = 17; break;
    case TextStyle::title3: size = 15; break;
    case TextStyle::headline: size = 13; own = QFont::Bold; break;
    case TextStyle::subheadline: size = 11; break;
    case TextStyle::body: size = 13; break;
    case TextStyle::callout: size = 12; break;
    case TextStyle::caption: size = 10; break;
    case TextStyle::caption2: size = 10; break;
    }
    QFont f = QApplication::font();
    f.setPixelSize(size);
    f.setWeight(weight.value_or(own));
    return f;
}

void retireWidget(QWidget* widget)
{
    if (!widget)
        return;
    // Hidden, it takes no room in its layout, and its interface tells the
    // accessibility bus that it went; the layout lets it go when it is deleted.
    widget->hide();
    widget->deleteLater();
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color)
{
    return plainLabel(new QLabel(text), font, color);
}

QLabel* plainLabel(QLabel* label, const QFont& font, const QColor& color)
{
    // Plain text format means text containing markup is shown as written, not interpreted as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color)
{
    QLabel* label = plainLabel(text, font, color);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

ScreenHeader screenHeader(const QString& symbol, const QString& title, const QString& subtitle,
                          int verticalPadding)
{
    // The caller gets back the header widget, its row and the subtitle label, so it can change the
    // subtitle later. Widgets added to the row land after the stretch, at its right edge.
    auto* widget = new QWidget;
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(20, verticalPadding, 20, verticalPadding);
    row->setSpacing(14);
    row->addWidget(new IconChip(symbol, true, 48), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(title, textStyleFont(TextStyle::title2, QFont::Bold), Brand::ink()));
    QLabel* subtitleLabel = plainLabel(subtitle, textStyleFont(TextStyle::body), Brand::muted());
    texts->addWidget(subtitleLabel);
    row->addLayout(texts);
    row->addStretch(1);
    return {widget, row, subtitleLabel};
}

QScrollArea* transparentScrollArea(QWidget* content)
{
    // The content follows the viewport's width and only scrolls vertically, so it must fit the
    // width it is given.
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // "QScrollArea > QWidget > QWidget" reaches the content widget inside the viewport, so the
    // content is transparent as well as the area.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 6px 2px 6px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QFont systemFont(qreal points, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // The value is used as a pixel size, rounded and at least 1, so 0.4 gives 1 px.
    f.setPixelSize(qMax(1, int(std::lround(points))));
    f.setWeight(weight);
    return f;
}

QColor withOpacity(const QColor& color, qreal opacity)
{
    QColor c = color;
    // The existing alpha is scaled, not replaced: a colour at alpha 0.5 with opacity 0.5 ends at
    // 0.25.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// ---------------------------------------------------------------- shapes

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    // An empty rectangle gives an empty path.
    if (rect.isEmpty())
        return path;
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    // Corner curve of a continuous rounded rectangle: three cubic segments
    // per corner that ease in and out of the straight edges.
    const qreal k = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2 / 1.52866483);
    if (k <= 0) {
        path.addRect(rect);
        return path;
    }
    // Each lambda maps the same local corner coordinates into one corner, turned to face it. x
    // runs along the edge away from the corner and y runs inward, so one set of constants draws
    // all four corners. The path runs clockwise from the top edge.
    auto tr = [&](qreal x, qreal y) { return QPointF(r - k * x, t + k * y); };
    auto br = [&](qreal x, qreal y) { return QPointF(r - k * y, b - k * x); };
    auto bl = [&](qreal x, qreal y) { return QPointF(l + k * x, b - k * y); };
    auto tl = [&](qreal x, qreal y) { return QPointF(l + k * y, t + k * x); };

    path.moveTo(l + k * 1.52866483, t);
    path.lineTo(r - k * 1.52866471, t);
    path.cubicTo(tr(1.08849323, 0), tr(0.86840689, 0), tr(0.63149399, 0.07491100));
    path.cubicTo(tr(0.37282392, 0.16905956), tr(0.16905956, 0.37282392), tr(0.07491100, 0.63149399));
    path.cubicTo(tr(0, 0.86840689), tr(0, 1.08849323), tr(0, 1.52866471));
    path.lineTo(r, b - k * 1.52866483);
    path.cubicTo(br(1.08849323, 0), br(0.86840689, 0), br(0.63149399, 0.07491100));
    path.cubicTo(br(0.37282392, 0.16905956), br(0.16905956, 0.37282392), br(0.07491100, 0.63149399));
    path.cubicTo(br(0, 0.86840689), br(0, 1.08849323), br(0, 1.52866471));
    path.lineTo(l + k * 1.52866483, b);
    path.cubicTo(bl(1.08849323, 0), bl(0.86840689, 0), bl(0.63149399, 0.07491100));
    path.cubicTo(bl(0.37282392, 0.16905956), bl(0.16905956, 0.37282392), bl(0.07491100, 0.63149399));
    path.cubicTo(bl(0, 0.86840689), bl(0, 1.08849323), bl(0, 1.52866471));
    path.lineTo(l, t + k * 1.52866483);
    path.cubicTo(tl(1.08849323, 0), tl(0.86840689, 0), tl(0.63149399, 0.07491100));
    path.cubicTo(tl(0.37282392, 0.16905956), tl(0.16905956, 0.37282392), tl(0.07491100, 0.63149399));
    path.cubicTo(tl(0, 0.86840689), tl(0, 1.08849323), tl(0, 1.52866471));
    path.closeSubpath();
    return path;
}

QPainterPath capsulePath(const QRectF& rect)
{
    QPainterPath path;
    // The radius is half the shorter side, so the ends are full semicircles: 80 × 30 gives radius
    // 15.
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

// ---------------------------------------------------------------- palette

QPalette brandPalette()
{
    QPalette palette;
    const QColor window = Brand::deep();
    const QColor base = Brand::deepest();
    const QColor text = Brand::ink();
    const QColor dim = withOpacity(Brand::ink(), 0.38);
    // Active and Inactive get the same colours, so a window does not change colour when it loses
    // focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, Brand::purple());
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, Brand::purple());
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Brand::goldHi());
        palette.setColor(group, QPalette::Highlight, Brand::gold());
        palette.setColor(group, QPalette::HighlightedText, Brand::deepest());
        palette.setColor(group, QPalette::ToolTipBase, Brand::purple2());
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, withOpacity(Brand::ink(), 0.45));
        palette.setColor(group, QPalette::Link, Brand::gold());
        palette.setColor(group, QPalette::LinkVisited, Brand::gold());
        palette.setColor(group, QPalette::Light, Brand::purple2());
        palette.setColor(group, QPalette::Midlight, Brand::purple2());
        palette.setColor(group, QPalette::Mid, Brand::purple());
        palette.setColor(group, QPalette::Dark, Brand::deepest());
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    // The disabled group sets only these roles, with text dimmed to 38 % ink. Every other disabled
    // role keeps what a fresh QPalette holds.
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Disabled, QPalette::Button, Brand::purple());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    palette.setColor(QPalette::Disabled, QPalette::Text, dim);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(Brand::gold(), 0.5));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, Brand::deepest());
    return palette;
}

const QString& brandMenuStyleSheet()
{
    // The sheet is built once and shared by every menu styled through styleBrandMenu.
    static const QString sheet = QStringLiteral(
        "QMenu { background: #1E1238; color: #F6F2FF; border: 1px solid rgba(255, 255, 255, 26); padding: 4px; }"
        "QMenu::item { padding: 5px 18px; border-radius: 4px; }"
        "QMenu::item:selected { background: rgba(232, 176, 75, 70); }"
        "QMenu::item:disabled { color: rgba(246, 242, 255, 100); }"
        "QMenu::separator { height: 1px; background: rgba(255, 255, 255, 26); margin: 4px 6px; }");
    return sheet;
}

void styleBrandMenu(QMenu& menu)
{
    menu.setStyleSheet(brandMenuStyleSheet());
}

// ---------------------------------------------------------------- background

BrandBackground::BrandBackground(QWidget* parent) : QWidget(parent)
{
    // Opaque painting lets Qt skip erasing before each paint. paint honours this by filling the
    // whole rectangle with the base gradient before the glows.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The painter state is saved and restored, so a caller can draw the background into its own
// painter and go on unaffected. The glow radii are fixed at 520 and 420 px and do not scale with
// the rectangle. The gold glow is centred just above the top edge.
void BrandBackground::paint(QPainter& painter, const QRectF& rect)
{
    painter.save();
    QLinearGradient base(rect.topLeft(), rect.bottomLeft());
    base.setColorAt(0, Brand::purple2());
    base.setColorAt(0.5, Brand::deep());
    base.setColorAt(1, Brand::deepest());
    painter.fillRect(rect, base);

    QRadialGradient goldGlow(QPointF(rect.left() + 0.5 * rect.width(), rect.top() - 0.05 * rect.height()), 520);
    goldGlow.setColorAt(0, withOpacity(Brand::gold(), 0.10));
    goldGlow.setColorAt(1, withOpacity(Brand::gold(), 0));
    painter.fillRect(rect, goldGlow);

    QRadialGradient purpleGlow(QPointF(rect.left() + 0.15 * rect.width(), rect.top()), 420);
    purpleGlow.setColorAt(0, withOpacity(Brand::purple(), 0.35));
    purpleGlow.setColorAt(1, withOpacity(Brand::purple(), 0));
    painter.fillRect(rect, purpleGlow);
    painter.restore();
}

void BrandBackground::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, rect());
}

// ---------------------------------------------------------------- card

// The outline, drawn over the card's content.
class BrandCard::Outline : public QWidget {
public:
    // The outline is a child widget covering the card. It ignores the mouse, and the card raises
    // it above the content, so the content never hides it.
    explicit Outline(BrandCard* card) : QWidget(card), m_card(card)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Look l = BrandCard::look(m_card->highlighted());
        const QPainterPath shape = continuousRoundedRect(rect(), m_card->cornerRadius());
        // The pen is centred on the path, and clipping to the shape keeps only its inner half. The
        // visible line is therefore about half of outlineWidth and never spills past the card's
        // edge.
        p.setClipPath(shape);
        QPen pen(l.outline, l.outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(shape, pen);
    }

private:
    BrandCard* m_card;
};

BrandCard::BrandCard(bool highlighted, qreal cornerRadius, QWidget* content, QWidget* parent)
    : QWidget(parent), m_highlighted(highlighted), m_cornerRadius(cornerRadius)
{
    // Zero margins and spacing let the single content widget fill the whole card.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_outline = new Outline(this);
    // The shadow and the focus ring are given lambdas rather than fixed shapes. They read the
    // card's current highlight, size and radius whenever they are refreshed.
    m_shadow = new ShadowUnderlay(this, [this] {
        const Look l = look(m_highlighted);
        ShadowUnderlay::Spec s;
        s.shape = continuousRoundedRect(rect(), m_cornerRadius);
        s.color = l.shadow;
        s.radius = l.shadowRadius;
        s.offset = l.shadowOffset;
        return s;
    });
    m_focusRing = new FocusRing(
        this,
        [this](const QRectF& bounds) {
            // The ring's rectangle grows by the ring distance on every side and its radius by the
            // same amount, so it stays concentric with the card's corners.
            const qreal d = FocusRing::distance;
            return continuousRoundedRect(bounds.adjusted(-d, -d, d, d), m_cornerRadius + d);
        },
        [this] {
            // The ring shows only when the focus widget is the card itself or its direct content
            // widget, not a widget deeper inside the content.
            const QWidget* focused = QApplication::focusWidget();
            return focused && (focused == this || focused == m_content.data());
        });
    if (content)
        setContent(content);
}

BrandCard::~BrandCard()
{
    // The QPointers give null for an object already destroyed, and deleting null does nothing.
    delete m_shadow.data();
    delete m_focusRing.data();
}

BrandCard::Look BrandCard::look(bool highlighted)
{
    // The highlighted look has a brighter fill, a gold outline, a thicker line and a deeper,
    // larger shadow.
    if (highlighted)
        return {withOpacity(Qt::white, 0.10), withOpacity(Brand::gold(), 0.55), 1.2, withOpacity(Qt::black, 0.35), 16,
                QPointF(0, 8)};
    return {withOpacity(Qt::white, 0.05), withOpacity(Qt::white, 0.10), 1.0, withOpacity(Qt::black, 0.20), 9,
            QPointF(0, 5)};
}

void BrandCard::setHighlighted(bool highlighted)
{
    // Setting the same value again does nothing. Otherwise the card, its separate outline widget
    // and the shadow are each redrawn, since each paints on its own.
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
    m_outline->update();
    if (m_shadow)
        m_shadow->refresh();
}

void BrandCard::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
    m_outline->update();
    if (m_shadow)
        m_shadow->refresh();
    // Unlike the highlight, the radius shapes the focus ring too, so the ring is refreshed here as
    // well.
    if (m_focusRing)
        m_focusRing->refresh();
}

void BrandCard::setContent(QWidget* content)
{
    // The previous content is hidden and deleted later. A null content leaves the card empty. The
    // outline is raised so that it stays above the newly added widget.
    if (m_content == content)
        return;
    retireWidget(m_content.data());
    m_content = content;
    if (content)
        layout()->addWidget(content);
    m_outline->raise();
}

void BrandCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(rect(), m_cornerRadius), look(m_highlighted).fill);
}

bool BrandCard::event(QEvent* event)
{
    switch (event->type()) {
    // The outline is resized to cover the whole card.
    case QEvent::Resize:
        m_outline->setGeometry(rect());
        break;
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // Newly added children would stack above the outline, so it is raised again. ChildAdded
        // already arrives while the constructor is creating the layout, before the outline exists,
        // which is why the pointer is checked.
        if (m_outline)
            m_outline->raise();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

BrandCard* brandCard(QWidget* content, bool highlighted, qreal cornerRadius, QWidget* parent)
{
    return new BrandCard(highlighted, cornerRadius, content, parent);
}

// ---------------------------------------------------------------- icon chip

IconChip::IconChip(const QString& symbol, bool gold, qreal size, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_gold(gold), m_size(size)
{
    // The chip's fixed size is its size rounded to whole pixels, for example 47.6 gives 48.
    const int side = int(std::lround(size));
    setFixedSize(side, side);
}

void IconChip::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void IconChip::setGold(bool gold)
{
    m_gold = gold;
    update();
}

QSize IconChip::sizeHint() const
{
    const int side = int(std::lround(m_size));
    return {side, side};
}

void IconChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, m_size, m_size);
    const QPainterPath shape = continuousRoundedRect(box, cornerRadius());
    p.save();
    // The fill is clipped to the rounded shape. The painter is restored before the border, so the
    // border is drawn unclipped.
    p.setClipPath(shape);
    if (m_gold) {
        p.fillRect(box, Brand::goldGradient());
    } else {
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, Brand::purple2());
        g.setColorAt(1, Brand::purple());
        p.fillRect(box, g);
    }
    const qreal side = symbolSide(symbolPointSize());
    // The symbol is dark on the gold chip and ink-coloured on the purple one.
    const QColor tint = m_gold ? Color::hex(u"2A1A4A") : Brand::ink();
    paintSymbol(p, m_symbol, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), tint);
    p.restore();
    p.strokePath(shape, QPen(withOpacity(Qt::white, 0.12), 1));
}

// ---------------------------------------------------------------- buttons

namespace {
constexpr qreal kLabelSpacing = 6;   // between a leading symbol and the text
constexpr int kPressDurationMs = 120;
} // namespace

BrandButton::BrandButton(const QString& text, ButtonStyle style, QWidget* parent)
    : BrandButton(QString(), text, std::move(style), parent)
{
}

BrandButton::BrandButton(const QString& symbol, const QString& text, ButtonStyle style, QWidget* parent)
    : ReturnPressable<QPushButton>(text, parent), m_style(std::move(style)), m_symbol(symbol)
{
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(look(m_style, m_large).font);
    // The animation moves the press progress between 0 and 1. Each step repaints the button and
    // its shadow, which both read the progress through currentOpacity and currentScale.
    m_anim = new QVariantAnimation(this);
    m_anim->setDuration(kPressDurationMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        update();
        if (m_shadow)
            m_shadow->update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { onPressedChanged(true); });
    connect(this, &QAbstractButton::released, this, [this] { onPressedChanged(false); });
    // The shadow's spec includes the current opacity and scale, so it shrinks and fades with the
    // press.
    m_shadow = new ShadowUnderlay(this, [this] {
        const Look l = look(m_style, m_large);
        ShadowUnderlay::Spec s;
        s.shape = capsulePath(rect());
        s.color = l.shadow;
        s.radius = l.shadowRadius;
        s.offset = l.shadowOffset;
        s.opacity = currentOpacity();
        s.scale = currentScale();
        return s;
    });
    m_focusRing = addCapsuleFocusRing(this);
}

BrandButton::~BrandButton()
{
    delete m_shadow.data();
    delete m_focusRing.data();
}

BrandButton::Look BrandButton::look(const ButtonStyle& style, bool large)
{
    if (large) {
        // The large variant is the normal look with a title3 font at the same weight and 6 and 3
        // more pixels of horizontal and vertical padding.
        Look l = look(style, false);
        l.font = textStyleFont(TextStyle::title3, l.font.weight());
        l.padH += 6;
        l.padV += 3;
        return l;
    }
    // The ghost style has no shadow colour or radius, and it does not animate: its press state
    // jumps.
    if (const auto* ghost = std::get_if<GhostButtonStyle>(&style))
        return {textStyleFont(TextStyle::body, QFont::Medium), ghost->tint, 16, 8, withOpacity(Qt::white, 0.18),
                QColor(), 0, QPointF(), 0.85, 1.0, false};
    if (std::holds_alternative<DangerButtonStyle>(style))
        return {textStyleFont(TextStyle::body, QFont::DemiBold), Qt::white, 18, 9, withOpacity(Qt::white, 0.22),
                withOpacity(Color::hex(u"C8412F"), 0.40), 8, QPointF(0, 3), 0.82, 0.98, true};
    return {textStyleFont(TextStyle::body, QFont::DemiBold), Color::hex(u"211340"), 18, 9,
            withOpacity(Qt::white, 0.25), withOpacity(Brand::gold(), 0.35), 8, QPointF(0, 3), 0.82, 0.98, true};
}

void BrandButton::setButtonStyle(const ButtonStyle& style)
{
    m_style = style;
    setFont(look(m_style, m_large).font);
    updateGeometry();
    update();
    if (m_shadow)
        m_shadow->refresh();
}

void BrandButton::setLarge(bool large)
{
    m_large = large;
    setFont(look(m_style, m_large).font);
    updateGeometry();
    update();
    if (m_shadow)
        m_shadow->refresh();
}

void BrandButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

qreal BrandButton::currentOpacity() const
{
    const Look l = look(m_style, m_large);
    // Progress interpolates from full opacity to the pressed value. With pressed opacity 0.82,
    // full progress gives 0.82 and half progress gives 0.91. A disabled button is then halved
    // again.
    qreal o = 1 - m_progress * (1 - l.pressedOpacity);
    if (!isEnabled())
        o *= 0.5;
    return o;
}

qreal BrandButton::currentScale() const
{
    const Look l = look(m_style, m_large);
    // With pressed scale 0.98, full progress gives 0.98 and half progress gives 0.99.
    return 1 - m_progress * (1 - l.pressedScale);
}

void BrandButton::onPressedChanged(bool pressed)
{
    const qreal target = pressed ? 1 : 0;
    // An unanimated look stops any running animation and jumps straight to the end value.
    if (!look(m_style, m_large).animated) {
        m_anim->stop();
        m_progress = target;
        update();
        return;
    }
    m_anim->stop();
    // The animation starts from the current progress, so a release during a press reverses from
    // where the button is rather than from fully pressed.
    m_anim->setStartValue(m_progress);
    m_anim->setEndValue(target);
    m_anim->start();
}

QSize BrandButton::sizeHint() const
{
    const Look l = look(m_style, m_large);
    const QFontMetricsF fm(l.font);
    // For example, text 40 wide with a 13 px font and a symbol gives 40 + 15.6 + 6 = 61.6. Adding
    // 18 on each side and rounding up gives a width of 98. The height is the larger of the font
    // height and 15.6, plus the vertical padding.
    qreal w = fm.horizontalAdvance(text());
    qreal h = fm.height();
    if (!m_symbol.isEmpty()) {
        const qreal side = symbolSide(l.font.pixelSize());
        w += side + (text().isEmpty() ? 0 : kLabelSpacing);
        h = std::max(h, side);
    }
    return {int(std::ceil(w + 2 * l.padH)), int(std::ceil(h + 2 * l.padV))};
}

QSize BrandButton::minimumSizeHint() const
{
    return sizeHint();
}

QBrush BrandButton::fillBrush(const QRectF& capsule) const
{
    // A ghost button brightens its fill while it is held down.
    if (std::holds_alternative<GhostButtonStyle>(m_style))
        return withOpacity(Qt::white, isDown() ? 0.12 : 0.06);
    if (std::holds_alternative<DangerButtonStyle>(m_style)) {
        QLinearGradient g(capsule.topLeft(), capsule.bottomLeft());
        g.setColorAt(0, Color::hex(u"E5604E"));
        g.setColorAt(1, Color::hex(u"C8412F"));
        return g;
    }
    // The gold gradient is in object mode, so it spans the capsule being filled.
    return Brand::goldGradient();
}

bool BrandButton::event(QEvent* event)
{
    // The capsule looks the same under the pointer, but a push button
    // repaints on every hover event: the pointer crossing a button only
    // cost a repaint of it and of what shows through its corners.
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
        return true;
    default:
        return ReturnPressable<QPushButton>::event(event);
    }
}

void BrandButton::paintEvent(QPaintEvent*)
{
    const Look l = look(m_style, m_large);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(currentOpacity());
    const QRectF box = rect();
    // Scaling is done about the centre, so a pressed button shrinks in place.
    const qreal s = currentScale();
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());

    const QPainterPath capsule = capsulePath(box);
    p.fillPath(capsule, fillBrush(box));

    // Label: optional leading symbol, then the text, centred.
    const QFontMetricsF fm(l.font);
    const qreal textW = fm.horizontalAdvance(text());
    const qreal side = m_symbol.isEmpty() ? 0 : symbolSide(l.font.pixelSize());
    const qreal gap = (!m_symbol.isEmpty() && !text().isEmpty()) ? kLabelSpacing : 0;
    // The symbol, the gap and the text are measured as one block and centred together. The gap is
    // there only when both a symbol and text are present.
    const qreal total = side + gap + textW;
    qreal x = box.center().x() - total / 2;
    if (!m_symbol.isEmpty()) {
        paintSymbol(p, m_symbol, QRectF(x, box.center().y() - side / 2, side, side), l.label);
        x += side + gap;
    }
    p.setFont(l.font);
    p.setPen(l.label);
    p.drawText(QRectF(x, box.top(), textW + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());

    // The half-pixel inset places the 1-pixel line fully inside the widget, on whole pixels.
    p.strokePath(capsulePath(box.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(l.outline, 1));
    // Where the keyboard is shows as the gold focus ring around the capsule (FocusRing).
}

// ---------------------------------------------------------------- confirmation

namespace {

// The confirmation card: takes clicks that miss its buttons so that they
// never reach the dimmer.
class ConfirmCard : public QWidget {
public:
    // The card draws its own shadow, rounded to match its 18-point corners.
    explicit ConfirmCard(QWidget* parent) : QWidget(parent)
    {
        m_shadow = new ShadowUnderlay(this, [this] {
            ShadowUnderlay::Spec s;
            s.shape = continuousRoundedRect(rect(), 18);
            s.color = withOpacity(Qt::black, 0.5);
            s.radius = 30;
            s.offset = QPointF(0, 12);
            return s;
        });
    }
    ~ConfirmCard() override { delete m_shadow.data(); }

    // What a reader says of the card: its title names it, its message
    // describes it.
    void setTexts(QLabel* title, QLabel* message)
    {
        // The labels are held through QPointers, so a deleted label reads as empty text, not a
        // dangling pointer.
        m_titleLabel = title;
        m_messageLabel = message;
    }
    QString title() const { return m_titleLabel ? m_titleLabel->text() : QString(); }
    QString message() const { return m_messageLabel ? m_messageLabel->text() : QString(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = continuousRoundedRect(rect(), 18);
        p.fillPath(shape, Brand::purple());
        p.strokePath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18),
                     QPen(withOpacity(Qt::white, 0.14), 1));
    }
    // Clicks on the card itself are accepted here, so they never reach BrandConfirm's handler,
    // which would dismiss it.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }

private:
    QPointer<ShadowUnderlay> m_shadow;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_messageLabel;
};

// The card as a reader meets it: a modal dialog named by its title and
// described by its message. A reader entering it with the focus says the
// title, the message and the button that has the focus, as for a system
// dialog.
class ConfirmCardInterface : public QAccessibleWidget {
public:
    explicit ConfirmCardInterface(ConfirmCard* card) : QAccessibleWidget(card, QAccessible::Dialog) {}

    QString text(QAccessible::Text kind) const override
    {
        const auto* card = static_cast<const ConfirmCard*>(widget());
        switch (kind) {
        case QAccessible::Name: return card->title();
        case QAccessible::Description: return card->message();
        default: return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }
};

QAccessibleInterface* confirmCardInterface(const QString& className, QObject* object)
{
    // ConfirmCard declares no Q_OBJECT, so Qt asks for it under the class name "QWidget". The
    // dynamic_cast then picks out the cards. Every other object gets null, so Qt falls back to its
    // other factories.
    if (className == QLatin1String("QWidget"))
        if (auto* card = dynamic_cast<ConfirmCard*>(object))
            return new ConfirmCardInterface(card);
    return nullptr;
}

// Tells a reader that the card's title or message changed.
void announceChange(QWidget* card, QAccessible::Event change)
{
    // The event is built only when an accessibility client is listening.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(card, change);
    QAccessible::updateAccessibility(&event);
}

// Unlike the public overload, this one takes a parent and always centres and wraps its text.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

} // namespace

BrandConfirm::BrandConfirm(QWidget* screen, PresentedFlag* isPresented, const QString& title, const QString& message,
                           const QString& confirmTitle, std::function<void()> onConfirm)
    : QWidget(screen), m_flag(isPresented), m_onConfirm(std::move(onConfirm))
{
    setAttribute(Qt::WA_NoSystemBackground);
    // The static makes the factory install once per process, however many confirmations are built.
    static const bool installed = [] {
        QAccessible::installFactory(confirmCardInterface);
        return true;
    }();
    static_cast<void>(installed);
    auto* card = new ConfirmCard(this);
    m_card = card;
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    m_title = plainLabel(title, textStyleFont(TextStyle::title3, QFont::Bold), Brand::ink(), m_card);
    m_message = plainLabel(message, textStyleFont(TextStyle::callout), Brand::lavender(), m_card);
    card->setTexts(m_title, m_message);
    column->addWidget(m_title);
    column->addWidget(m_message);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(12);
    m_cancel = new BrandButton(S::actionCancel(), GhostButtonStyle{Brand::ink()}, m_card);
    m_confirm = new BrandButton(confirmTitle, DangerButtonStyle{}, m_card);
    // Stretches on both sides centre the pair, with Cancel first and the destructive action
    // second.
    row->addStretch(1);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    row->addStretch(1);
    column->addLayout(row);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_flag)
            m_flag->set(false);
    });
    connect(m_confirm, &QPushButton::clicked, this, &BrandConfirm::confirm);
    // The overlay shows and hides only through the flag. Cancel, confirm and a click outside the
    // card all clear it, and each change runs sync.
    if (m_flag)
        connect(m_flag, &PresentedFlag::changed, this, &BrandConfirm::sync);
    // Watching the screen lets the overlay follow its size and stay above new children.
    if (screen)
        screen->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInside(now); });
    sync();
}

void BrandConfirm::setTitle(const QString& title)
{
    // The accessible name is announced and the card is laid out again, since a wrapped title can
    // change its height.
    m_title->setText(title);
    announceChange(m_card, QAccessible::NameChanged);
    layoutCard();
}

void BrandConfirm::setMessage(const QString& message)
{
    m_message->setText(message);
    announceChange(m_card, QAccessible::DescriptionChanged);
    layoutCard();
}

void BrandConfirm::setConfirmTitle(const QString& confirmTitle)
{
    m_confirm->setText(confirmTitle);
    m_confirm->updateGeometry();
    layoutCard();
}

void BrandConfirm::confirm()
{
    // The caller's flag is already clear when its action runs, so the action
    // may ask again (the same confirmation or another one).
    const std::function<void()> action = m_onConfirm;
    if (m_flag)
        m_flag->set(false);
    if (action)
        action();
}

void BrandConfirm::sync()
{
    const bool shown = m_flag && m_flag->value();
    // The overlay takes the screen's full rectangle, centres the card and stacks itself above its
    // siblings.
    if (shown) {
        if (parentWidget())
            setGeometry(parentWidget()->rect());
        layoutCard();
        raise();
        // The focus to return to is captured only when the overlay goes from hidden to shown. A
        // repeated sync while shown would otherwise record one of its own buttons.
        if (!m_shown) {
            QWidget* focused = QApplication::focusWidget();
            m_returnFocus = (focused && !isAncestorOf(focused)) ? focused : nullptr;
        }
        m_shown = true;
        show();
        // Cancel first: the safe answer is the one a stray Return gives.
        m_cancel->setFocus(Qt::OtherFocusReason);
    } else {
        // The focus is handed back only if it was inside the overlay or nowhere, and only to a
        // widget that is still visible and enabled.
        const bool hadFocus = m_shown && (!QApplication::focusWidget() || isAncestorOf(QApplication::focusWidget()));
        m_shown = false;
        if (hadFocus && m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->isEnabled())
            m_returnFocus->setFocus(Qt::OtherFocusReason);
        m_returnFocus = nullptr;
        hide();
    }
}

bool BrandConfirm::focusNextPrevChild(bool next)
{
    if (!m_shown)
        return QWidget::focusNextPrevChild(next);
    // Two buttons: either direction goes to the other one.
    (m_cancel->hasFocus() ? static_cast<QWidget*>(m_confirm) : m_cancel)
        ->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void BrandConfirm::keepFocusInside(QWidget* now)
{
    // Focus moving to another window, or staying inside the overlay, is left alone.
    if (!m_shown || !now || now == this || isAncestorOf(now) || now->window() != window())
        return;
    // Something beneath took the focus (a mnemonic, a program's call): the
    // card keeps it while it is shown.
    m_cancel->setFocus(Qt::OtherFocusReason);
}

void BrandConfirm::layoutCard()
{
    // The card is at most 400 wide, and its height is what its layout needs at that width,
    // word-wrapping included. In a 900 × 600 overlay, a card needing 220 is placed at (250, 190).
    const int width = std::min(400, this->width());
    const int height = m_card->layout()->totalHeightForWidth(width);
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void BrandConfirm::resizeEvent(QResizeEvent*)
{
    layoutCard();
}

bool BrandConfirm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget()) {
        // Both cases apply only while the overlay is visible. sync sets the geometry and the
        // stacking again each time it shows.
        if (event->type() == QEvent::Resize && isVisible())
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void BrandConfirm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole screen beneath is dimmed to half-black.
    p.fillRect(rect(), withOpacity(Qt::black, 0.5));
}

void BrandConfirm::mousePressEvent(QMouseEvent* event)
{
    // Presses, double clicks and wheel turns are all accepted, so nothing reaches the screen
    // beneath while the overlay is up.
    event->accept();
}

void BrandConfirm::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Only a release inside the overlay but outside the card dismisses it, so a drag released
    // beyond the overlay does not count.
    if (rect().contains(event->position().toPoint()) && !m_card->geometry().contains(event->position().toPoint())
        && m_flag)
        m_flag->set(false);
}

void BrandConfirm::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void BrandConfirm::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

BrandConfirm* brandConfirm(QWidget* screen, PresentedFlag* isPresented, const QString& title, const QString& message,
                           const QString& confirmTitle, std::function<void()> onConfirm)
{
    // The confirmation is parented to the screen, which owns it from then on.
    return new BrandConfirm(screen, isPresented, title, message, confirmTitle, std::move(onConfirm));
}

} // namespace dravelyn
