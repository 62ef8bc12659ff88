/*
 * Builds the first-run consent screen and records acceptance in the stored settings. The
 * constructor stacks a header, a scrolling terms card, the checkbox with the privacy link, and a
 * gold accept button, centred between two equal stretches. The button is enabled only while the
 * checkbox is checked. Clicking it runs accept, which checks agreed() again, writes the version
 * and the UTC moment through AppConsent::accept, and only then calls the onAccept callback.
 */
#include "ConsentView.h"

#include "BrandCheckBox.h"
#include "BrandLogo.h"
#include "LinkButton.h"
#include "SymbolIcon.h"
#include "Theme.h"
#include "Wordmark.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/Defaults.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace dravelyn {

void AppConsent::accept()
{
    Defaults& defaults = Defaults::standard();
    // ContentView clamps this integer to −1…1 and shows the consent screen while it is below 1, so
    // storing 1 is what ends the gate.
    defaults.setInteger(versionKey, 1);
    defaults.setDate(dateKey, QDateTime::currentDateTimeUtc());
    defaults.sync();
}

namespace {

constexpr int kMaxWidth = 620;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so the strings are shown literally and never parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // A QLabel paints its text with the palette's WindowText role, so the colour is set there
    // rather than through a style sheet.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

ConsentView::ConsentView(std::function<void()> onAccept, QWidget* parent)
    : QWidget(parent), m_onAccept(std::move(onAccept))
{
    auto* background = new BrandBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* stack = new QVBoxLayout(background);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(20);
    stack->addStretch(1);

    // Header: gem, wordmark, title.
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* gem = new GemLogo(false);
    gem->setFixedSize(84, 84);
    header->addWidget(gem, 0, Qt::AlignHCenter);
    m_wordmark = new Wordmark(textStyleFont(TextStyle::title, QFont::Bold),
                              {Brand::ink(), Brand::gold(), Brand::lavender()});
    header->addWidget(m_wordmark, 0, Qt::AlignHCenter);
    header->addWidget(textLabel(S::consentTitle(), textStyleFont(TextStyle::headline), Brand::lavender()), 0,
                      Qt::AlignHCenter);
    stack->addLayout(header);

    // Terms card: the bullets and the terms, scrolling inside the card.
    auto* terms = new QWidget;
    terms->setAttribute(Qt::WA_TranslucentBackground);
    terms->setAutoFillBackground(false);
    auto* termsLayout = new QVBoxLayout(terms);
    termsLayout->setContentsMargins(18, 18, 18, 18);
    termsLayout->setSpacing(14);
    termsLayout->addWidget(bullet(QStringLiteral("checkmark.shield.fill"), S::consentBulletYouDecide()));
    termsLayout->addWidget(bullet(QStringLiteral("arrow.uturn.backward.circle.fill"), S::consentBulletReversible()));
    termsLayout->addWidget(bullet(QStringLiteral("externaldrive.badge.timemachine"), S::consentBulletBackup()));
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    // An alpha of 26 out of 255 is about 10 % white, a faint hairline.
    divider->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 26);"));
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 2, 0, 2);
    dividerBox->addWidget(divider);
    termsLayout->addLayout(dividerBox);
    termsLayout->addWidget(
        textLabel(S::consentTermsHeading(), textStyleFont(TextStyle::subheadline, QFont::Bold), Brand::ink()));
    auto* body = textLabel(S::consentTermsBody(), textStyleFont(TextStyle::caption), Brand::muted());
    body->setWordWrap(true);
    // Selection by mouse only keeps the label out of the Tab chain set at the end of the
    // constructor.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    termsLayout->addWidget(body);

    // The terms scroll inside a transparent area wrapped in a card. With the card capped at 280
    // high, long terms scroll instead of pushing the accept button down.
    m_scroll = transparentScrollArea(terms);
    m_scroll->setAccessibleName(S::consentTitle());
    auto* card = brandCard(m_scroll, false, 16);
    // The window is always wider than 620 plus the margins.
    card->setFixedWidth(kMaxWidth);
    card->setMaximumHeight(280);
    stack->addWidget(card, 0, Qt::AlignHCenter);

    // Agreement and the privacy link, aligned with the card's leading edge.
    auto* agreeRow = new QWidget;
    agreeRow->setMaximumWidth(kMaxWidth);
    auto* agreeLayout = new QVBoxLayout(agreeRow);
    agreeLayout->setContentsMargins(0, 0, 0, 0);
    agreeLayout->setSpacing(20);
    m_agree = new BrandCheckBox(S::consentAgreeToggle());
    m_agree->setFont(textStyleFont(TextStyle::callout));
    QPalette checkPalette = m_agree->palette();
    checkPalette.setColor(QPalette::WindowText, Brand::ink());
    m_agree->setPalette(checkPalette);
    agreeLayout->addWidget(m_agree, 0, Qt::AlignLeft);
    auto* privacy = new LinkButton(S::consentReadPrivacy());
    connect(privacy, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(S::privacyPolicyURL()); });
    m_privacy = privacy;
    agreeLayout->addWidget(privacy, 0, Qt::AlignLeft);
    // As wide as the card, so that both share one leading edge.
    agreeRow->setFixedWidth(kMaxWidth);
    stack->addWidget(agreeRow, 0, Qt::AlignHCenter);

    m_accept = new BrandButton(S::consentAcceptButton(), GoldButtonStyle{});
    m_accept->setFont(textStyleFont(TextStyle::body, QFont::DemiBold));
    // The button starts disabled and follows the checkbox's toggled signal, so it is enabled
    // exactly while the box is checked.
    m_accept->setEnabled(false);
    connect(m_agree, &QCheckBox::toggled, m_accept, &QWidget::setEnabled);
    connect(m_accept, &QPushButton::clicked, this, &ConsentView::accept);
    stack->addWidget(m_accept, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    // The keyboard goes the way the eye reads: the terms (which scroll with
    // the arrow keys), the checkbox, the link, the button.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    // Each call orders one pair of widgets; taken together they give the chain scroll → checkbox →
    // link → button.
    setTabOrder(m_scroll, m_agree);
    setTabOrder(m_agree, m_privacy);
    setTabOrder(m_privacy, m_accept);
}

bool ConsentView::agreed() const
{
    return m_agree->isChecked();
}

QWidget* ConsentView::bullet(const QString& symbol, const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The icon is sized by the title3 style's pixel size and given the same frame width in every
    // bullet, so the three texts start at one indent.
    auto* icon = new SymbolView(symbol, textStyleFont(TextStyle::title3).pixelSize(), Brand::gold());
    icon->setFrameWidth(26);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = textLabel(text, textStyleFont(TextStyle::callout), Brand::lavender());
    label->setWordWrap(true);
    // Stretch 1 gives the wrapping text the rest of the row, and AlignTop keeps the icon level
    // with the text's first line.
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

void ConsentView::accept()
{
    // Checked again here, not only through the disabled button, so nothing is recorded while the
    // box is unchecked.
    if (!agreed())
        return;
    AppConsent::accept();
    // An empty std::function is skipped, since calling one would throw std::bad_function_call.
    if (m_onAccept)
        m_onAccept();
}

} // namespace dravelyn
