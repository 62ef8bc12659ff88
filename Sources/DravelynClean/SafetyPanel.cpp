/*
 * A disclosure control for the safety reasons: a capsule button that names the action and turns
 * its chevron, and a card listing four reasons below it, built on first need. A click only emits
 * toggleRequested; the panel opens or closes through setExpanded, which updates the button, shows
 * or hides the card and, when the button holds keyboard focus, announces the change. reasonsText
 * gives the same four reasons as one text for a screen reader, so it and the card must list them
 * alike and in the same order.
 */
#include "SafetyPanel.h"

#include "Announcement.h"
#include "FocusRing.h"

#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace dravelyn {

namespace {

// The capsule button of the safety panel.
class SafetyButton : public ReturnPressable<QAbstractButton> {
public:
    SafetyButton()
    {
        setFont(textStyleFont(TextStyle::callout, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        m_turn = new QVariantAnimation(this);
        m_turn->setDuration(200);
        m_turn->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_rotation = value.toReal();
            update();
        });
        // Sets the first text, accessible name and the closed angle of -90 without animating,
        // since the widget is not shown yet.
        setOpen(false, false);
        m_focusRing = addCapsuleFocusRing(this);
    }
    // QPointer makes this a no-op when the ring is already gone.
    ~SafetyButton() override { delete m_focusRing.data(); }

    void setOpen(bool open, bool animated)
    {
        m_open = open;
        setText(open ? S::smartSafetyHide() : S::smartSafetyShow());
        setAccessibleName(text());
        // 0 points the chevron down (open); -90 turns it to point right (closed).
        const qreal target = open ? 0 : -90;
        m_turn->stop();
        // A hidden button jumps straight to the angle, so it never starts an animation nobody
        // sees. Starting from m_rotation lets a quick second press turn back from wherever the
        // chevron stands.
        if (animated && isVisible()) {
            m_turn->setStartValue(m_rotation);
            m_turn->setEndValue(target);
            m_turn->start();
        } else {
            m_rotation = target;
        }
        // The text changes between show and hide, so the size hint changes with it.
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int symbols = int(std::ceil(symbolSide(font().pixelSize()) + symbolSide(chevronFont().pixelSize())));
        // Left padding 16, shield, spacing, text, spacing, chevron, right padding 16: the same
        // order and sizes paintEvent walks through, so the two must change together. The height is
        // 9 above and below the taller of the text line and the shield.
        return {16 + symbols + 2 * kSpacing + metrics.horizontalAdvance(text()) + 16,
                9 + std::max(metrics.height(), int(std::ceil(symbolSide(font().pixelSize())))) + 9};
    }
    // Equal to sizeHint, so a layout never squeezes the capsule and cuts its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so the 1-pixel outline falls on whole pixels and is not clipped at
        // the edges.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setOpacity(isDown() ? 0.8 : 1);
        painter.fillPath(capsulePath(box), withOpacity(Qt::white, 0.06));
        painter.strokePath(capsulePath(box), QPen(withOpacity(Brand::gold(), 0.45), 1));

        const qreal shield = symbolSide(font().pixelSize());
        const qreal chevron = symbolSide(chevronFont().pixelSize());
        qreal x = 16;
        const qreal middle = height() / 2.0;
        paintSymbol(painter, QStringLiteral("checkmark.shield.fill"), QRectF(x, middle - shield / 2, shield, shield),
                    Brand::gold());
        x += shield + kSpacing;
        // One pixel is added to the text box below so rounding cannot cut the last glyph.
        const int textWidth = fontMetrics().horizontalAdvance(text());
        painter.setFont(font());
        painter.setPen(Brand::ink());
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        x += textWidth + kSpacing;
        painter.save();
        // Turns about the chevron's own centre, so rotating it does not shift it sideways.
        painter.translate(x + chevron / 2, middle);
        painter.rotate(m_rotation);
        paintSymbol(painter, QStringLiteral("chevron.down"), QRectF(-chevron / 2, -chevron / 2, chevron, chevron),
                    Brand::muted());
        painter.restore();
    }

private:
    static QFont chevronFont() { return textStyleFont(TextStyle::caption2, QFont::Bold); }
    static constexpr int kSpacing = 7;

    QVariantAnimation* m_turn = nullptr;
    QPointer<FocusRing> m_focusRing;
    qreal m_rotation = -90;
    bool m_open = false;
};

// One reason of the safety card: a gold symbol beside a title and its text.
QWidget* safetyRow(const QString& icon, const QString& title, const QString& text)
{
    // Made without a parent; whoever adds it to a layout takes it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The 26-wide frame keeps the texts of all rows aligned whatever the symbol's width.
    auto* symbol = new SymbolView(icon, textStyleFont(TextStyle::title3).pixelSize(), Brand::gold());
    symbol->setFrameWidth(26);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(title, textStyleFont(TextStyle::callout, QFont::DemiBold), Brand::ink()));
    QLabel* body = plainLabel(text, textStyleFont(TextStyle::caption), Brand::muted());
    body->setWordWrap(true);
    texts->addWidget(body);
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

SafetyPanel::SafetyPanel(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* button = new SafetyButton;
    m_button = button;
    // The panel does not open itself here; its owner decides and calls setExpanded.
    connect(m_button, &QAbstractButton::clicked, this, &SafetyPanel::toggleRequested);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
}

QWidget* SafetyPanel::card() const
{
    // Built once on first call and kept; later calls return the same card.
    if (m_card)
        return m_card;
    auto* reasons = new QWidget;
    auto* rows = new QVBoxLayout(reasons);
    rows->setContentsMargins(18, 18, 18, 18);
    rows->setSpacing(12);
    rows->addWidget(safetyRow(QStringLiteral("arrow.uturn.backward.circle.fill"), S::smartSafetyReversibleTitle(),
                              S::smartSafetyReversibleText()));
    rows->addWidget(safetyRow(QStringLiteral("arrow.triangle.2.circlepath"), S::smartSafetyRegeneratesTitle(),
                              S::smartSafetyRegeneratesText()));
    rows->addWidget(safetyRow(QStringLiteral("person.crop.circle.badge.checkmark"), S::smartSafetyNoAdminTitle(),
                              S::smartSafetyNoAdminText()));
    rows->addWidget(safetyRow(QStringLiteral("app.badge.checkmark"), S::smartSafetyOpenAppsTitle(),
                              S::smartSafetyOpenAppsText()));
    // m_card is assigned in a const method, so it must be declared mutable.
    m_card = new QWidget;
    auto* cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 12, 0, 0);
    // At most 520 wide, in the middle.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    BrandCard* card = brandCard(reasons, false, 16);
    card->setMaximumWidth(520);
    card->setSizePolicy(QSizePolicy::Expanding, card->sizePolicy().verticalPolicy());
    row->addStretch(1);
    // With stretches of 1, 100 and 1 the card takes nearly all the width up to its 520 limit; past
    // it the two stretches share what is left equally and centre it.
    row->addWidget(card, 100);
    row->addStretch(1);
    cardColumn->addLayout(row);
    // Hidden before it joins the panel, so that it neither flashes up as a
    // window of its own nor is shown on the next turn unasked.
    m_card->hide();
    // Assumes the panel's layout is the QVBoxLayout made in the constructor; the card goes under
    // the button.
    static_cast<QBoxLayout*>(layout())->addWidget(m_card);
    // Follows the panel's present state, so a card first built while the panel is closed stays
    // hidden.
    m_card->setVisible(m_expanded);
    return m_card;
}

void SafetyPanel::setExpanded(bool expanded)
{
    // Repeating the same state does nothing, so it neither replays the animation nor announces
    // again.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    static_cast<SafetyButton*>(m_button)->setOpen(expanded, true);
    // Builds the card on its first use.
    card()->setVisible(expanded);
    // Pressed from the keyboard: a reader hears the reasons that came into
    // view, or the button's new name once they went.
    if (m_button->hasFocus())
        Announcement::say(this, expanded ? reasonsText() : m_button->text());
}

QString SafetyPanel::reasonsText()
{
    // The same titles and texts as card() adds, in the same order; each becomes "Title. Text" on
    // its own line.
    const QString pairs[][2] = {{S::smartSafetyReversibleTitle(), S::smartSafetyReversibleText()},
                                {S::smartSafetyRegeneratesTitle(), S::smartSafetyRegeneratesText()},
                                {S::smartSafetyNoAdminTitle(), S::smartSafetyNoAdminText()},
                                {S::smartSafetyOpenAppsTitle(), S::smartSafetyOpenAppsText()}};
    QStringList reasons;
    for (const auto& [title, text] : pairs)
        reasons << title + QStringLiteral(". ") + text;
    return reasons.join(QLatin1Char('\n'));
}

} // namespace dravelyn
