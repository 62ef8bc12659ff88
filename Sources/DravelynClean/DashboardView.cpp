/*
 * Builds the dashboard screen: a hero row, a smart-scan call to action, storage and memory gauges,
 * the memory-consumers and reminders cards, and a grid of tool cards that lead to other
 * destinations. The free functions above the widgets compute the values the widgets show: gauge
 * figures, clamped fractions, whole percentages, which characters roll, the tool list and the
 * column count. DashboardView builds the whole column once in its constructor. After that it
 * refreshes the gauges and the last-cleanup line whenever StatsModel emits statsChanged or
 * HistoryModel emits recordsChanged. Every click on a card is passed to onSelect with that card's
 * destination, and the tool grid is laid out again only when a resize changes how many columns
 * fit.
 */
#include "DashboardView.h"

#include "BrandLogo.h"
#include "ElidedLabel.h"
#include "FocusRing.h"
#include "HistoryModel.h"
#include "LineLimitedText.h"
#include "RemindersManager.h"
#include "StatsModel.h"
#include "SymbolIcon.h"
#include "Theme.h"
#include "Wordmark.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace dravelyn {

namespace {
// This is a qreal, so the column count is computed by floating-point division and then floored,
// not by integer division.
constexpr qreal kToolColumnMinimum = 232;
constexpr int kGridSpacing = 16;
} // namespace

// ---------------------------------------------------------------------------
// Values

GaugeValues storageGauge(const SystemStats& stats)
{
    // The fraction is the used share of the disk, the first line shows the used bytes and the
    // second shows the available bytes, all tinted gold.
    return {S::metricStorage(),
            QStringLiteral("internaldrive.fill"),
            stats.disk.usedFraction(),
            S::metricUsed(ByteFormatter::string(stats.disk.used())),
            S::metricFree(ByteFormatter::string(stats.disk.available)),
            Brand::gold()};
}

GaugeValues memoryGauge(const SystemStats& stats)
{
    // Caps an unsigned byte count at the largest qint64 before converting it, so a huge count
    // cannot wrap to a negative value.
    const auto signedBytes = [](quint64 bytes) {
        return qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max())));
    };
    return {S::metricMemory(),
            QStringLiteral("memorychip.fill"),
            stats.memoryFraction(),
            S::metricInUse(ByteFormatter::memory(signedBytes(stats.memoryUsed))),
            S::metricTotal(ByteFormatter::memory(signedBytes(stats.memoryTotal))),
            Brand::lavender()};
}

// Writing !(fraction > 0) also sends NaN to 0, along with zero and negatives; values above 1
// become 1. For example, 1.3 gives 1 and -0.2 gives 0.
double clampedFraction(double fraction)
{
    if (!(fraction > 0))
        return 0;
    return std::min(fraction, 1.0);
}

// Returns one flag per character of `to`. When the lengths differ, every flag is true. For "42%"
// to "47%" the flags are false, true, false; for "9%" to "10%" all three are true.
std::vector<bool> rollingCharacters(const QString& from, const QString& to)
{
    std::vector<bool> rolls(std::size_t(to.size()), true);
    if (from.size() != to.size())
        return rolls;
    for (qsizetype i = 0; i < to.size(); ++i)
        rolls[std::size_t(i)] = from.at(i) != to.at(i);
    return rolls;
}

// Truncates rather than rounds, so 0.999 shows 99 and never 100 before the value is really full;
// NaN shows 0.
int gaugePercent(double fraction)
{
    return int(std::trunc(clampedFraction(fraction) * 100));
}

// Lists every ModuleKind in allCases order, then disk map, performance and empty trash. This order
// is the order of the grid, row by row, and the order of Tab.
std::vector<ToolEntry> toolEntries()
{
    std::vector<ToolEntry> entries;
    for (const ModuleKind kind : allCases<ModuleKind>())
        entries.push_back({symbol(kind), title(kind), subtitle(kind), Screen::module(kind)});
    entries.push_back({QStringLiteral("chart.pie.fill"), S::navDiskMap(), S::dashDiskMapSubtitle(), Screen::diskMap()});
    entries.push_back(
        {QStringLiteral("bolt.fill"), S::navPerformance(), S::dashPerformanceSubtitle(), Screen::performance()});
    entries.push_back(
        {QStringLiteral("trash.slash"), S::navEmptyTrash(), S::dashEmptyTrashSubtitle(), Screen::trash()});
    return entries;
}

// For a width of 760: (760 + 16) / 248 ≈ 3.13 gives 3 columns, since 3·232 + 2·16 = 728 fits. A
// width of 727 gives 2.99, so 2 columns. A negative width counts as 0 and gives the minimum of 1.
// layoutToolGrid makes the same computation from the grid's own width.
int toolGridColumns(int width)
{
    // As many columns of at least 232 points, 16 apart, as the width takes.
    return std::max(1, int(std::floor((std::max(width, 0) + kGridSpacing) / (kToolColumnMinimum + kGridSpacing))));
}

// ---------------------------------------------------------------------------
// Parts

namespace {

// One line of text, cut with "…" when the card is narrow.
ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new ElidedLabel(text, color);
    label->setFont(font);
    return label;
}

// A hover state that eases in and out over 0.16 seconds.
class HoverEase : public QObject {
public:
    // Calls apply(0) at once, so the widget starts with its resting look before any pointer
    // movement.
    HoverEase(QObject* parent, std::function<void(qreal)> apply) : QObject(parent), m_apply(std::move(apply))
    {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(160);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { m_apply(value.toReal()); });
        m_apply(0);
    }
    // Repeating the current state does nothing. Otherwise the animation restarts from wherever it
    // is now, so reversing halfway through eases back without a jump.
    void set(bool on)
    {
        if (m_on == on)
            return;
        m_on = on;
        m_animation->stop();
        m_animation->setStartValue(m_value());
        m_animation->setEndValue(on ? 1.0 : 0.0);
        m_animation->start();
    }
    bool isOn() const { return m_on; }

private:
    // While running, returns the animated value. At rest, it returns the opposite of m_on, because
    // set() has already stored the new target: after set(true) the value rests at 0.0, so the
    // animation runs from 0 to 1.
    qreal m_value() const
    {
        return m_animation->state() == QAbstractAnimation::Running ? m_animation->currentValue().toReal()
                                                                    : (m_on ? 0.0 : 1.0);
    }

    std::function<void(qreal)> m_apply;
    QVariantAnimation* m_animation = nullptr;
    bool m_on = false;
};

// A button whose whole rectangle takes clicks, pressed with Space, Return
// or Enter while it has the focus.
class CardButton : public ReturnPressable<QAbstractButton> {
public:
    CardButton()
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // The ring is added on another widget, so it is deleted here. The QPointer is null if the ring
    // is already gone, and deleting null does nothing.
    ~CardButton() override { delete m_focusRing.data(); }

protected:
    // The focus ring goes round `shape` (the card) while this button has the focus.
    void ringAround(QWidget* shape, qreal cornerRadius)
    {
        // The predicate ties the ring's visibility to this button's focus, even when the ring goes
        // round a child card.
        m_focusRing = addRoundedFocusRing(shape, cornerRadius, [this] { return hasFocus(); });
    }
    // The button paints nothing of its own; its children, or a subclass's paintEvent, do the
    // drawing.
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        hoverChanged(true);
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        hoverChanged(false);
    }
    // A hook for subclasses, called after the base handler on every enter and every leave.
    virtual void hoverChanged(bool) {}

private:
    QPointer<FocusRing> m_focusRing;
};

// The "Scan" pill of the call to action: dark text on the gold gradient.
class Pill : public QWidget {
public:
    explicit Pill(const QString& text) : m_text(text)
    {
        setFont(textStyleFont(TextStyle::body, QFont::DemiBold));
        // Clicks pass through to the card button underneath, so the pill is not a separate target.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override
    {
        // The text's width plus 36 across and its line height plus 18 down, which gives room for
        // the capsule's rounded ends.
        return {fontMetrics().horizontalAdvance(m_text) + 36, fontMetrics().height() + 18};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(capsulePath(rect()), Brand::goldGradient());
        p.setPen(Color::hex(u"211340"));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// A card button that runs the given action on a click. The dashboard passes an action that selects
// the smart scan.
class SmartScanCTA : public CardButton {
public:
    explicit SmartScanCTA(std::function<void()> action)
    {
        // As wide as offered: the subtitle wraps rather than widening it.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setAccessibleName(S::dashCtaTitle());
        setAccessibleDescription(S::dashCtaSubtitle());
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 20, 20, 20);
        row->setSpacing(16);
        // Each child is made transparent to the mouse, so a press anywhere on the card reaches the
        // button itself.
        auto* chip = new IconChip(QStringLiteral("sparkles"), true, 52);
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chip, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = plainLabel(S::dashCtaTitle(), textStyleFont(TextStyle::title3, QFont::Bold), Brand::ink());
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        auto* subtitle = new LineLimitedText(2, textStyleFont(TextStyle::callout), Brand::lavender());
        subtitle->setText(S::dashCtaSubtitle());
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        row->addSpacing(8);
        row->addWidget(new Pill(S::dashCtaButton()), 0, Qt::AlignVCenter);

        // A blur of 28 and a drop of 6. Its gold opacity eases from 0.12 at rest to 0.25 while
        // hovered, so halfway through the hover it is 0.185.
        m_shadow = new QGraphicsDropShadowEffect(this);
        m_shadow->setBlurRadius(14 * 2);
        m_shadow->setOffset(0, 6);
        setGraphicsEffect(m_shadow);
        m_hover = new HoverEase(this, [this](qreal t) {
            m_hoverAmount = t;
            m_shadow->setColor(withOpacity(Brand::gold(), 0.12 + (0.25 - 0.12) * t));
            update();
        });
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        // The ring follows the whole card, with the same radius of 18 that paintEvent draws.
        ringAround(this, 18);
    }

protected:
    void hoverChanged(bool hovering) override { m_hover->set(hovering); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 0.6 on each side, so the 1.2-wide stroke stays inside the widget. The stroke's
        // radius, 17.4, is 18 minus that inset.
        const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
        const QPainterPath shape = continuousRoundedRect(QRectF(rect()), 18);
        QLinearGradient fill(box.topLeft(), box.topRight());
        // The gold end of the fill rises from 0.13 to 0.2 opacity with hover, and the purple end
        // stays fixed.
        fill.setColorAt(0, withOpacity(Brand::gold(), 0.13 + (0.2 - 0.13) * m_hoverAmount));
        fill.setColorAt(1, withOpacity(Brand::purple(), 0.2));
        // Drawn over the window's own background, so the card keeps its
        // colour when it is rendered for its shadow.
        p.fillPath(shape, fill);
        p.strokePath(continuousRoundedRect(box, 17.4),
                     QPen(withOpacity(Brand::gold(), 0.4 + (0.7 - 0.4) * m_hoverAmount), 1.2));
        // A light dark wash while the button is held down, drawn over the fill and the border.
        if (isDown())
            p.fillPath(shape, withOpacity(Qt::black, 0.08));
    }

private:
    QGraphicsDropShadowEffect* m_shadow = nullptr;
    HoverEase* m_hover = nullptr;
    qreal m_hoverAmount = 0;
};

// A card button for one ToolEntry. Its chip, title, subtitle and chevron sit in a brand card, and
// the card lifts while hovered.
class ToolCard : public CardButton {
public:
    ToolCard(const ToolEntry& entry, std::function<void()> action)
    {
        setAccessibleName(entry.title);
        setAccessibleDescription(entry.subtitle);
        auto* outer = new QVBoxLayout(this);
        m_outer = outer;
        outer->setSpacing(0);
        // The grid's columns decide the card's width, not its texts.
        outer->setSizeConstraint(QLayout::SetNoConstraint);

        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(13);
        m_chip = new IconChip(entry.symbol, false, 42);
        row->addWidget(m_chip, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // A title longer than a narrow column wraps rather than being cut.
        m_title = new LineLimitedText(2, textStyleFont(TextStyle::body, QFont::DemiBold), Brand::ink());
        m_title->setText(entry.title);
        texts->addWidget(m_title);
        auto* subtitle = new LineLimitedText(2, textStyleFont(TextStyle::caption), Brand::muted());
        subtitle->setText(entry.subtitle);
        texts->addWidget(subtitle);
        // A card beside one with a two-line title is taller: its texts stay
        // together in its middle.
        texts->insertStretch(0, 1);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        row->addSpacing(4);
        m_chevron = new SymbolView(QStringLiteral("chevron.right"), textStyleFont(TextStyle::caption).pixelSize(),
                                   Brand::muted());
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
        body->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The body goes inside the brand card, and the card is transparent to the mouse so that
        // clicks still reach this button.
        m_card = brandCard(body, false, 16);
        m_card->setAttribute(Qt::WA_TransparentForMouseEvents);
        outer->addWidget(m_card);
        // The ring goes round the card rather than this button, so it follows the card as it lifts
        // inside the margins.
        ringAround(m_card, 16);

        // The top and bottom margins always add up to 2, so the card moves without changing the
        // button's height. At t = 0 the margins are 2 above and 0 below; at t = 0.3 the lift is
        // lround(0.6) = 1, so 1 and 1; at t = 1 they are 0 and 2.
        m_hover = new HoverEase(this, [this](qreal t) {
            // Lifted by up to 2 points while the pointer is over it.
            const int lift = int(std::lround(2 * t));
            m_outer->setContentsMargins(0, 2 - lift, 0, lift);
        });
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }

    // Reports the hover target set last, not how far the lift has eased.
    bool hovering() const { return m_hover->isOn(); }
    const LineLimitedText* title() const { return m_title; }

protected:
    // The chip, the chevron and the card highlight switch at once; only the lift is eased.
    void hoverChanged(bool hovering) override
    {
        m_chip->setGold(hovering);
        m_chevron->setTint(hovering ? Brand::gold() : Brand::muted());
        m_card->setHighlighted(hovering);
        m_hover->set(hovering);
    }

private:
    QVBoxLayout* m_outer = nullptr;
    LineLimitedText* m_title = nullptr;
    IconChip* m_chip = nullptr;
    SymbolView* m_chevron = nullptr;
    BrandCard* m_card = nullptr;
    HoverEase* m_hover = nullptr;
};

// A widget that says when its size changes.
class ResizeWatcher : public QWidget {
public:
    explicit ResizeWatcher(std::function<void()> onResize) : m_onResize(std::move(onResize)) {}

protected:
    // The base handler runs first, so the callback reads the new size.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// The ring of a gauge: the track, the arc up to the fraction (swept from
// empty when first shown and at every later change) and the percentage.
class GaugeRing : public QWidget {
public:
    // The ring is fixed at 84 by 84. The sweep always starts from an empty arc, and the roll runs
    // from 0 to 1 over 350 ms.
    explicit GaugeRing(const QColor& tint) : m_tint(tint)
    {
        setFixedSize(84, 84);
        m_sweep = new QVariantAnimation(this);
        m_sweep->setEasingCurve(QEasingCurve::OutCubic);
        m_sweep->setStartValue(0.0);
        connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_arc = value.toReal();
            update();
        });
        m_roll = new QVariantAnimation(this);
        m_roll->setDuration(350);
        m_roll->setEasingCurve(QEasingCurve::OutCubic);
        m_roll->setStartValue(0.0);
        m_roll->setEndValue(1.0);
        connect(m_roll, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // Clearing the old text sends paintEvent back to drawing the percentage plainly.
        connect(m_roll, &QVariantAnimation::finished, this, [this] {
            m_rollingFrom.clear();
            update();
        });
    }

    // Before the first show, only the values are stored; showEvent then makes the first sweep. The
    // arc sweeps again whenever the clamped fraction changes, and the digits roll only when the
    // shown text changes: going from 0.421 to 0.428 re-sweeps the arc but keeps "42%" still.
    void setFraction(double fraction)
    {
        const double clamped = clampedFraction(fraction);
        const bool changed = clamped != m_fraction;
        const QString before = percentText();
        m_fraction = clamped;
        m_percent = gaugePercent(fraction);
        if (m_appeared && changed)
            sweep(600, 0);
        // The text is the new value at once; only its changed digits roll in.
        if (m_appeared && percentText() != before) {
            m_rollingFrom = before;
            m_roll->stop();
            m_roll->start();
        }
        update();
    }
    QString percentText() const { return QString::number(m_percent) + QLatin1Char('%'); }

protected:
    // Only the first show sweeps, over 900 ms after a 100 ms pause. Later shows keep the arc as it
    // is.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (m_appeared)
            return;
        m_appeared = true;
        sweep(900, 100);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal line = 9;
        // The ring is inset by half the line width, so the 9-wide stroke stays inside the widget.
        const QRectF ring = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        p.setPen(QPen(withOpacity(Qt::white, 0.1), line, Qt::SolidLine, Qt::FlatCap));
        p.drawEllipse(ring);
        if (m_arc > 0) {
            // Qt measures angles in sixteenths of a degree, and a negative span turns clockwise.
            // An arc of 0.25 gives -1440, which is a quarter turn from the top at 90·16.
            const int span = -int(std::lround(m_arc * 360 * 16)); // clockwise from the top
            // The glow under the arc.
            for (const auto& [extra, opacity] : {std::pair{6.0, 0.10}, std::pair{3.0, 0.16}}) {
                p.setPen(QPen(withOpacity(m_tint, opacity), line + extra, Qt::SolidLine, Qt::RoundCap));
                p.drawArc(ring, 90 * 16, span);
            }
            // The gradient starts at the top, like the arc. It is paler at both ends and at full
            // tint halfway round.
            QConicalGradient gradient(ring.center(), 90);
            gradient.setColorAt(0, withOpacity(m_tint, 0.65));
            gradient.setColorAt(0.5, m_tint);
            gradient.setColorAt(1, withOpacity(m_tint, 0.65));
            p.setPen(QPen(QBrush(gradient), line, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(ring, 90 * 16, span);
        }
        QFont font = textStyleFont(TextStyle::title2, QFont::Bold);
        p.setFont(font);
        p.setPen(Brand::ink());
        if (m_rollingFrom.isEmpty()) {
            p.drawText(rect(), Qt::AlignCenter, percentText());
            return;
        }
        paintRollingPercent(p, m_roll->currentValue().toReal());
    }

private:
    // The old text's changed characters leave upwards while the new ones rise
    // from below, each within the line of the text.
    void paintRollingPercent(QPainter& p, qreal progress)
    {
        // Clipped to the text's line, so rising and leaving characters vanish at its edges. Each
        // text is centred by its own width, so a new text longer than the old one lines up in its
        // own place.
        const QString text = percentText();
        const QFontMetricsF metrics(p.font());
        const qreal height = metrics.height();
        const QRectF line(0, (this->height() - height) / 2, width(), height);
        const std::vector<bool> rolls = rollingCharacters(m_rollingFrom, text);
        auto startOf = [&](const QString& value) { return (width() - metrics.horizontalAdvance(value)) / 2; };
        const qreal baseline = line.top() + metrics.ascent();
        p.save();
        p.setClipRect(line);
        qreal x = startOf(text);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QString glyph = text.mid(i, 1);
            // A rolling character starts one line height below its place and fades in as it rises.
            // An unchanged character stays where it is at full opacity.
            const bool rolling = rolls[std::size_t(i)];
            p.setOpacity(rolling ? progress : 1.0);
            p.drawText(QPointF(x, baseline + (rolling ? (1 - progress) * height : 0)), glyph);
            x += metrics.horizontalAdvance(glyph);
        }
        // What leaves: the old text's characters where the new ones roll.
        const bool sameLength = m_rollingFrom.size() == text.size();
        qreal oldX = startOf(m_rollingFrom);
        p.setOpacity(1 - progress);
        for (qsizetype i = 0; i < m_rollingFrom.size(); ++i) {
            const QString glyph = m_rollingFrom.mid(i, 1);
            // When the lengths differ, every old character leaves. The flags are then never read,
            // which matters because there is one flag per new character, not per old one.
            if (!sameLength || rolls[std::size_t(i)])
                p.drawText(QPointF(oldX, baseline - progress * height), glyph);
            oldX += metrics.horizontalAdvance(glyph);
        }
        p.restore();
    }

    // The arc restarts from empty and animates to the current fraction. Because the delayed start
    // uses m_sweep as its context, the start is dropped if the animation is destroyed first.
    void sweep(int duration, int delay)
    {
        m_sweep->stop();
        m_arc = 0;
        m_sweep->setDuration(duration);
        m_sweep->setEndValue(m_fraction);
        update();
        if (delay > 0)
            QTimer::singleShot(delay, m_sweep, [sweep = m_sweep] { sweep->start(); });
        else
            m_sweep->start();
    }

    QColor m_tint;
    double m_fraction = 0;
    int m_percent = 0;
    qreal m_arc = 0;
    bool m_appeared = false;
    QVariantAnimation* m_sweep = nullptr;
    QVariantAnimation* m_roll = nullptr;
    QString m_rollingFrom; // the text rolling out; empty when none is
};

// A brand card with a gauge ring, a title chip, and a primary and a secondary line.
class GaugeCard : public QWidget {
public:
    explicit GaugeCard(const GaugeValues& values)
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(20, 20, 20, 20);
        row->setSpacing(18);
        m_ring = new GaugeRing(values.tint);
        row->addWidget(m_ring, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        heading->addWidget(new IconChip(values.symbol, false, 30), 0, Qt::AlignVCenter);
        heading->addWidget(elidedLabel(values.title, textStyleFont(TextStyle::headline), Brand::ink()), 1,
                           Qt::AlignVCenter);
        texts->addLayout(heading);
        m_primary = elidedLabel(QString(), textStyleFont(TextStyle::callout, QFont::DemiBold), Brand::ink());
        texts->addWidget(m_primary);
        m_secondary = elidedLabel(QString(), textStyleFont(TextStyle::caption), Brand::muted());
        texts->addWidget(m_secondary);
        row->addLayout(texts, 1);
        QWidget* card = brandCard(body, false, 16);
        outer->addWidget(card);
        // A stop of the keyboard, so that a reader reaches the figures.
        setFocusPolicy(Qt::StrongFocus);
        // The ring goes round the inner card and shows while this widget has the focus.
        m_focusRing = addRoundedFocusRing(card, 16, [this] { return hasFocus(); });
        set(values);
    }
    ~GaugeCard() override { delete m_focusRing.data(); }
    void set(const GaugeValues& values)
    {
        // The ring is updated first, so the accessible name below uses the new percentage, in the
        // form title + ": " + "42%".
        m_ring->setFraction(values.fraction);
        m_primary->setText(values.primary);
        m_secondary->setText(values.secondary);
        // Told to the bus only when it changes: the figures come every few
        // seconds.
        const QString name = values.title + QStringLiteral(": ") + m_ring->percentText();
        const QString description = values.primary + QStringLiteral(", ") + values.secondary;
        if (name != accessibleName())
            setAccessibleName(name);
        if (description != accessibleDescription())
            setAccessibleDescription(description);
    }
    QString percentText() const { return m_ring->percentText(); }

private:
    GaugeRing* m_ring = nullptr;
    ElidedLabel* m_primary = nullptr;
    ElidedLabel* m_secondary = nullptr;
    QPointer<FocusRing> m_focusRing;
};

} // namespace

// ---------------------------------------------------------------------------
// DashboardView

DashboardView::DashboardView(StatsModel& stats, HistoryModel* history, std::function<void(const Screen&)> onSelect,
                             DashboardServices services, QWidget* parent)
    : QWidget(parent), m_stats(stats), m_history(history), m_onSelect(std::move(onSelect))
{
    // When the services include an applications source or a scheduler, the monitor and the
    // reminders manager are made with it; otherwise each is made with only this widget as its
    // parent.
    setWindowTitle(S::navDashboard());
    m_memoryMonitor = services.applications
        ? new MemoryMonitor(std::move(services.applications), services.ownPid, this)
        : new MemoryMonitor(this);
    m_reminders = services.scheduler ? new RemindersManager(std::move(services.scheduler), this)
                                     : new RemindersManager(this);

    // The brand background fills the screen. The content above it is translucent and sits in a
    // transparent scroll area, so the background shows through.
    auto* background = new BrandBackground;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(26);

    column->addWidget(hero());
    m_cta = new SmartScanCTA([this] { m_onSelect(Screen::smartScan()); });
    column->addWidget(m_cta);

    auto* gauges = new QHBoxLayout;
    gauges->setSpacing(16);
    // Both gauges start from the stats as they are now. They have equal stretch, so they share the
    // row's width evenly.
    m_storageGauge = new GaugeCard(storageGauge(m_stats.stats()));
    m_memoryGauge = new GaugeCard(memoryGauge(m_stats.stats()));
    gauges->addWidget(m_storageGauge, 1);
    gauges->addWidget(m_memoryGauge, 1);
    column->addLayout(gauges);

    m_memoryCard = new MemoryConsumersCard(m_memoryMonitor);
    column->addWidget(m_memoryCard);
    m_remindersCard = new RemindersCard(m_reminders, std::nullopt);
    // Must run after m_remindersCard exists, because it writes to that card.
    refreshLastCleanup();
    column->addWidget(m_remindersCard);
    column->addWidget(toolsHeading());
    column->addWidget(toolGrid());
    column->addStretch(1);

    auto* scroll = transparentScrollArea(content);
    scroll->setAccessibleName(S::navDashboard());
    backgroundLayout->addWidget(scroll);

    connect(&m_stats, &StatsModel::statsChanged, this, [this] {
        refreshGauges();
        // The day count moves on while the screen stays open.
        refreshLastCleanup();
    });
    // The history model is optional. Without it, no connection is made and the last cleanup is
    // shown as none.
    if (m_history)
        connect(m_history, &HistoryModel::recordsChanged, this, &DashboardView::refreshLastCleanup);
}

DashboardView::~DashboardView()
{
    // The monitor is stopped here, before the QObject cleanup deletes it together with the other
    // children.
    m_memoryMonitor->stop();
}

QWidget* DashboardView::hero()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(18);
    auto* gem = new GemLogo(false);
    gem->setFixedSize(76, 76);
    layout->addWidget(gem, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // The large-title style.
    texts->addWidget(new Wordmark(systemFont(26, QFont::Bold), {Brand::ink(), Brand::gold(), Brand::lavender()}), 0,
                     Qt::AlignLeft);
    // The tagline wraps to at most three lines.
    auto* tagline = new LineLimitedText(3, textStyleFont(TextStyle::title3), Brand::muted());
    tagline->setText(S::dashTagline());
    texts->addWidget(tagline);
    layout->addLayout(texts, 1);
    return row;
}

QWidget* DashboardView::toolsHeading()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(S::dashToolsHeading(), textStyleFont(TextStyle::title2, QFont::Bold), Brand::ink()),
                      0, Qt::AlignBottom);
    layout->addStretch(1);
    auto* note = plainLabel(S::dashToolsNote(), textStyleFont(TextStyle::caption), Brand::muted());
    layout->addWidget(note, 0, Qt::AlignBottom);
    return row;
}

QWidget* DashboardView::toolGrid()
{
    // Every resize of the grid calls layoutToolGrid, which does real work only when the column
    // count changes.
    m_grid = new ResizeWatcher([this] { layoutToolGrid(); });
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setHorizontalSpacing(kGridSpacing);
    m_gridLayout->setVerticalSpacing(kGridSpacing);
    for (const ToolEntry& entry : toolEntries()) {
        auto* card = new ToolCard(entry, [this, destination = entry.destination] { m_onSelect(destination); });
        // The columns decide a card's width, never its text.
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_toolCards.push_back(card);
    }
    // The first layout uses the grid's width at this point; the first real resize lays it out
    // again if the count differs.
    layoutToolGrid();
    // Tab reads the grid row by row, as the eye does.
    for (std::size_t index = 1; index < m_toolCards.size(); ++index)
        QWidget::setTabOrder(m_toolCards[index - 1], m_toolCards[index]);
    return m_grid;
}

void DashboardView::layoutToolGrid()
{
    // As many columns of at least 232 points as the width takes, sharing it.
    const int width = std::max(m_grid->width(), 0);
    const int columns
        = std::max(1, int(std::floor((width + kGridSpacing) / (kToolColumnMinimum + kGridSpacing))));
    // Nothing changes when the same number of columns still fits, so ordinary resizes do not
    // rebuild the grid.
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (QAbstractButton* card : m_toolCards)
        m_gridLayout->removeWidget(card);
    // The stretch is cleared on every old column, including ones beyond the new count, so that
    // leftover columns take no share of the width.
    for (int column = 0; column < m_gridLayout->columnCount(); ++column)
        m_gridLayout->setColumnStretch(column, 0);
    // Cards are placed row by row: with 3 columns, card 5 goes to row 1, column 2.
    for (std::size_t index = 0; index < m_toolCards.size(); ++index)
        m_gridLayout->addWidget(m_toolCards[index], int(index) / columns, int(index) % columns);
    for (int column = 0; column < columns; ++column)
        m_gridLayout->setColumnStretch(column, 1);
}

void DashboardView::refreshGauges()
{
    // The static_cast matches what the constructor stores: m_storageGauge and m_memoryGauge are
    // made there as GaugeCards.
    static_cast<GaugeCard*>(m_storageGauge)->set(storageGauge(m_stats.stats()));
    static_cast<GaugeCard*>(m_memoryGauge)->set(memoryGauge(m_stats.stats()));
}

void DashboardView::refreshLastCleanup()
{
    // Before the history's read lands, no record is not "no cleanup yet".
    if (m_history && !m_history->isLoaded())
        m_remindersCard->setLastCleanupLoading();
    else
        m_remindersCard->setLastCleanup(m_history ? latestCleanupDate(m_history->records()) : std::nullopt);
}

std::vector<QString> DashboardView::toolCardTitleLines(std::size_t index) const
{
    // Returns the title's lines as wrapped at its current width, so the result depends on the
    // grid's present layout.
    const LineLimitedText* title = static_cast<const ToolCard*>(m_toolCards.at(index))->title();
    return title->lines(title->width());
}

QString DashboardView::storagePercentText() const
{
    // Returns the text the storage ring shows now, which stays the same even while its digits
    // roll.
    return static_cast<GaugeCard*>(m_storageGauge)->percentText();
}

QString DashboardView::memoryPercentText() const
{
    return static_cast<GaugeCard*>(m_memoryGauge)->percentText();
}

} // namespace dravelyn
