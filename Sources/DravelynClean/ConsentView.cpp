#include "ConsentView.h"

#include "BrandLogo.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/Defaults.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace dravelyn {

void AppConsent::accept()
{
    Defaults& defaults = Defaults::standard();
    defaults.setInteger(versionKey, 1);
    defaults.setDate(dateKey, QDateTime::currentDateTimeUtc());
    defaults.sync();
}

namespace {

constexpr int kMaxWidth = 620;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A checkbox drawn in the brand colours: a rounded box, gold when ticked.
class BrandCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);

        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(indicator).adjusted(1.5, 1.5, -1.5, -1.5);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Brand::gold());
            painter.drawRoundedRect(box, 3.5, 3.5);
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
            painter.setPen(QPen(Brand::deepest(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        } else {
            painter.setPen(QPen(withOpacity(Brand::ink(), 0.55), 1));
            painter.setBrush(withOpacity(Qt::white, 0.06));
            painter.drawRoundedRect(box, 3.5, 3.5);
        }
        if (hasFocus()) {
            painter.setPen(QPen(withOpacity(Brand::gold(), 0.6), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), 4.5, 4.5);
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

// A link: underlined gold text with no button chrome.
class LinkButton : public QAbstractButton {
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setText(text);
        QFont font = textStyleFont(TextStyle::callout);
        font.setUnderline(true);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(isDown() ? withOpacity(Brand::gold(), 0.7) : Brand::gold());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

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
    auto* wordmark = new QHBoxLayout;
    wordmark->setSpacing(0);
    const QFont titleFont = textStyleFont(TextStyle::title, QFont::Bold);
    wordmark->addStretch(1);
    wordmark->addWidget(textLabel(QStringLiteral("Drav"), titleFont, Brand::ink()));
    wordmark->addWidget(textLabel(QStringLiteral("elyn"), titleFont, Brand::gold()));
    wordmark->addWidget(textLabel(QStringLiteral(" Clean"), titleFont, Brand::lavender()));
    wordmark->addStretch(1);
    header->addLayout(wordmark);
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
    divider->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 26);"));
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 2, 0, 2);
    dividerBox->addWidget(divider);
    termsLayout->addLayout(dividerBox);
    termsLayout->addWidget(
        textLabel(S::consentTermsHeading(), textStyleFont(TextStyle::subheadline, QFont::Bold), Brand::ink()));
    auto* body = textLabel(S::consentTermsBody(), textStyleFont(TextStyle::caption), Brand::muted());
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    termsLayout->addWidget(body);

    m_scroll = new QScrollArea;
    m_scroll->setWidget(terms);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 6px 2px 6px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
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
    m_agree->setCursor(Qt::PointingHandCursor);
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
    m_accept->setEnabled(false);
    connect(m_agree, &QCheckBox::toggled, m_accept, &QWidget::setEnabled);
    connect(m_accept, &QPushButton::clicked, this, &ConsentView::accept);
    stack->addWidget(m_accept, 0, Qt::AlignHCenter);
    stack->addStretch(1);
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
    auto* icon = new SymbolView(symbol, textStyleFont(TextStyle::title3).pixelSize(), Brand::gold());
    icon->setFrameWidth(26);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = textLabel(text, textStyleFont(TextStyle::callout), Brand::lavender());
    label->setWordWrap(true);
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

void ConsentView::accept()
{
    if (!agreed())
        return;
    AppConsent::accept();
    if (m_onAccept)
        m_onAccept();
}

} // namespace dravelyn
