#pragma once
// The shared look of every window: palette, text styles, background, cards,
// symbol chips, the three button styles and the in-window confirmation.

#include "FocusRing.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QVariantAnimation;

namespace dravelyn {

// Colour from six hexadecimal digits ("E8B04B" or "#E8B04B"). Only one
// leading "#" is dropped; leading white space and an optional "0x" are
// accepted; reading stops at the first non-hex character; only the lowest
// 24 bits count. Never fails: unreadable text gives opaque black.
namespace Color {
QColor hex(QStringView text);
} // namespace Color

// The palette. Each colour is made once, on first use (thread-safe).
namespace Brand {
const QColor& deepest();   // #120A26
const QColor& deep();      // #160E2A
const QColor& purple();    // #2A1A4A
const QColor& purple2();   // #34205C
const QColor& gold();      // #E8B04B
const QColor& goldHi();    // #F6E2A6
const QColor& lavender();  // #C9BEEF
const QColor& muted();     // #B6ACD6
const QColor& ink();       // #F6F2FF
// goldHi at the top-leading corner to gold at the bottom-trailing corner of
// whatever it fills (object-relative coordinates).
const QLinearGradient& goldGradient();
} // namespace Brand

// The platform's named text styles, sized in points (= logical pixels).
enum class TextStyle { title, title2, title3, headline, subheadline, body, callout, caption, caption2 };

// Font of a text style. Without a weight the style's own is used (bold for
// headline, regular for the others).
QFont textStyleFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// Takes a widget off the screen at once (hidden) and deletes it once the
// event loop is back, so that nothing still
// holding it in this turn — an accessibility client's request above all —
// meets a widget that is gone. Null does nothing.
void retireWidget(QWidget* widget);

// A plain-text label in a font and colour; the colour holds inside buttons
// too, where a label would otherwise take the button's text colour.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color);
// The same look given to a label made elsewhere (a QLabel of another kind).
QLabel* plainLabel(QLabel* label, const QFont& font, const QColor& color);
// The same, centred and wrapped.
QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color);
// The system font at a fixed size in points.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(const QColor& color, qreal opacity);

// A rounded rectangle with continuous (smoothly blended) corners.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);
// A capsule: corners as round as the shorter side allows.
QPainterPath capsulePath(const QRectF& rect);

// Full-size background: top-to-bottom purple gradient with a gold glow
// above the top centre and a purple glow at the top-left.
class BrandBackground : public QWidget {
    Q_OBJECT
public:
    explicit BrandBackground(QWidget* parent = nullptr);
    // Paints the background into `rect` (for widgets that draw it themselves).
    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ShadowUnderlay;

// The palette of every window: dark purple surfaces, ink text, gold
// highlights and links.
QPalette brandPalette();

// The brand's dark menu (menu bar menus, context menus): the window's dark
// purple under ink text, so that light text and symbols show whatever the
// desktop's own palette is.
const QString& brandMenuStyleSheet();
void styleBrandMenu(QMenu& menu);

// Card container: translucent white fill, outline (gold when highlighted),
// rounded corners and a soft shadow outside the card. Adds no padding around
// its content. While the content itself (a scroll area, say) has the keyboard
// focus, the card shows the focus ring.
class BrandCard : public QWidget {
    Q_OBJECT
public:
    explicit BrandCard(bool highlighted = false, qreal cornerRadius = 16, QWidget* content = nullptr,
                       QWidget* parent = nullptr);
    ~BrandCard() override;

    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);   // changes the look at once
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    // The card owns its content; a previous content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    FocusRing* focusRing() const { return m_focusRing; }

    // Drawing parameters of the current form (fill, outline, shadow).
    struct Look {
        QColor fill;
        QColor outline;
        qreal outlineWidth;
        QColor shadow;
        qreal shadowRadius;
        QPointF shadowOffset;
    };
    static Look look(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Outline;
    bool m_highlighted;
    qreal m_cornerRadius;
    QPointer<QWidget> m_content;
    Outline* m_outline = nullptr;
    QPointer<ShadowUnderlay> m_shadow;
    QPointer<FocusRing> m_focusRing;
};

// Wraps `content` in a new BrandCard (the card owns it).
BrandCard* brandCard(QWidget* content, bool highlighted = false, qreal cornerRadius = 16, QWidget* parent = nullptr);

// Square symbol chip of exactly size × size points: gold or purple fill.
class IconChip : public QWidget {
    Q_OBJECT
public:
    IconChip(const QString& symbol, bool gold, qreal size, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    bool gold() const { return m_gold; }
    void setGold(bool gold);
    qreal chipSize() const { return m_size; }

    qreal symbolPointSize() const { return m_size * 0.45; }
    qreal cornerRadius() const { return m_size * 0.3; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_gold;
    qreal m_size;
};

// The header row of a tool or module screen: the screen's symbol in a gold
// chip of 48 points, its title over its subtitle, then room. The screen adds
// its own buttons and notes to `row`, after the room.
struct ScreenHeader {
    QWidget* widget;
    QHBoxLayout* row;
    QLabel* subtitle; // for a screen whose subtitle changes
};
ScreenHeader screenHeader(const QString& symbol, const QString& title, const QString& subtitle,
                          int verticalPadding);

// A page that scrolls up and down only, over the screen's own background,
// with a thin light scroll bar inset from the edges. It takes the keyboard
// focus to scroll, so the caller names it for screen readers.
QScrollArea* transparentScrollArea(QWidget* content);

// The three button looks. A style only draws; action and enabled state stay
// with the button.
struct GoldButtonStyle {};
struct GhostButtonStyle {
    QColor tint = Brand::ink();
};
struct DangerButtonStyle {};
using ButtonStyle = std::variant<GoldButtonStyle, GhostButtonStyle, DangerButtonStyle>;

// A push button drawn in one of the button styles: label (optional leading
// symbol) with padding on a capsule, outline, shadow, and the pressed
// opacity/scale (animated over 0.12 s for gold and danger, immediate for
// ghost). A disabled button is drawn at half opacity. With the keyboard
// focus it shows the focus ring, and Return or Enter press it as Space does.
class BrandButton : public ReturnPressable<QPushButton> {
    Q_OBJECT
public:
    explicit BrandButton(const QString& text, ButtonStyle style = GoldButtonStyle{}, QWidget* parent = nullptr);
    BrandButton(const QString& symbol, const QString& text, ButtonStyle style, QWidget* parent = nullptr);
    ~BrandButton() override;

    const ButtonStyle& buttonStyle() const { return m_style; }
    void setButtonStyle(const ButtonStyle& style);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    // The large control: title-3 text and more padding, for the one main
    // action of a screen (Scan, Scan my Mac).
    bool isLarge() const { return m_large; }
    void setLarge(bool large);

    // Resolved drawing parameters of a style.
    struct Look {
        QFont font;
        QColor label;
        qreal padH, padV;
        QColor outline;
        QColor shadow;          // invalid: none
        qreal shadowRadius;
        QPointF shadowOffset;
        qreal pressedOpacity;
        qreal pressedScale;
        bool animated;          // pressed transition over 0.12 s
    };
    static Look look(const ButtonStyle& style, bool large = false);

    // 0 (released) … 1 (pressed), following the animation.
    qreal pressProgress() const { return m_progress; }
    qreal currentOpacity() const;
    qreal currentScale() const;
    FocusRing* focusRing() const { return m_focusRing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onPressedChanged(bool pressed);
    QBrush fillBrush(const QRectF& capsule) const;

    ButtonStyle m_style;
    QString m_symbol;
    bool m_large = false;
    qreal m_progress = 0;
    QVariantAnimation* m_anim = nullptr;
    QPointer<ShadowUnderlay> m_shadow;
    QPointer<FocusRing> m_focusRing;
};

// A Bool owned by a screen, shared with the views that show or clear it.
class PresentedFlag : public QObject {
    Q_OBJECT
public:
    explicit PresentedFlag(QObject* parent = nullptr) : QObject(parent) {}
    bool value() const { return m_value; }
    void set(bool value)
    {
        if (m_value == value)
            return;
        m_value = value;
        emit changed(value);
    }

signals:
    void changed(bool value);

private:
    bool m_value = false;
};

// In-window confirmation: while the flag is true, dims the screen and shows a
// card with a title, a message, Cancel and a red confirm button. Cancel or a
// click on the dimmer clears the flag; Confirm clears the flag and then runs
// onConfirm. The dimmer takes every click, so the screen beneath gets none.
// While shown it keeps the keyboard focus in its card: Cancel takes it first,
// Tab and Backtab go back and forth between the two buttons, and nothing of
// the screen beneath can take it; once hidden, the focus goes back to where
// it was.
class BrandConfirm : public QWidget {
    Q_OBJECT
public:
    BrandConfirm(QWidget* screen, PresentedFlag* isPresented, const QString& title, const QString& message,
                 const QString& confirmTitle, std::function<void()> onConfirm);

    void setTitle(const QString& title);
    void setMessage(const QString& message);
    void setConfirmTitle(const QString& confirmTitle);
    void setOnConfirm(std::function<void()> onConfirm) { m_onConfirm = std::move(onConfirm); }

    QWidget* card() const { return m_card; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void sync();
    void layoutCard();
    void confirm();
    void keepFocusInside(QWidget* now);

    QPointer<PresentedFlag> m_flag;
    std::function<void()> m_onConfirm;
    QWidget* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    BrandButton* m_cancel = nullptr;
    BrandButton* m_confirm = nullptr;
    QPointer<QWidget> m_returnFocus; // focused before the card was shown
    bool m_shown = false;
};

// Layers a BrandConfirm over `screen` (owned by it) and returns it.
BrandConfirm* brandConfirm(QWidget* screen, PresentedFlag* isPresented, const QString& title, const QString& message,
                           const QString& confirmTitle, std::function<void()> onConfirm);

} // namespace dravelyn
