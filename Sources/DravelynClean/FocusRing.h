#pragma once
// Keyboard focus, made visible and usable the same way everywhere.
//
// FocusRing draws the brand's gold ring just outside a widget's shape while
// that widget holds the keyboard focus (or while a test given by the caller
// says so, for a card whose content takes the focus). It is a sibling overlay
// (SiblingOverlay.h), so it never changes a widget's size or layout. It
// follows the application's focus changes by itself; main thread only.
//
// The Return helpers let Return and Enter press a focused button exactly as
// Space does (pressed on the key going down, clicked on its release), which
// Qt does by itself only for the default buttons of dialogs.

#include "SiblingOverlay.h"

#include <QKeyEvent>
#include <QPainterPath>

#include <functional>

class QAbstractButton;

namespace dravelyn {

class FocusRing : public SiblingOverlay {
    Q_OBJECT
public:
    // The ring's centre line for a target of the given bounds (in the
    // target's coordinates); use around() to keep the usual distance.
    using Shape = std::function<QPainterPath(const QRectF& bounds)>;

    static constexpr qreal lineWidth = 2;
    static constexpr qreal gap = 2; // between the shape and the ring
    // The usual centre line: `distance` outside the bounds.
    static constexpr qreal distance = gap + lineWidth / 2;

    // Shown while `showsFocus` answers true; by default while the target
    // itself has the focus.
    FocusRing(QWidget* target, Shape shape, std::function<bool()> showsFocus = {});

    // Whether the ring is drawn now.
    bool isShown() const { return isVisible(); }

    // The ring's colour: the brand's gold.
    static QColor color();

protected:
    qreal reach() const override;
    bool wanted() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    Shape m_shape;
    std::function<bool()> m_showsFocus;
};

// Rings for the usual shapes: a capsule around a button, a rounded rectangle
// (of the given corner radius) around anything else.
FocusRing* addCapsuleFocusRing(QWidget* target);
FocusRing* addRoundedFocusRing(QWidget* target, qreal cornerRadius, std::function<bool()> showsFocus = {});

// Return or Enter (the keypad's too), with no modifier but the keypad's.
bool isReturnKey(const QKeyEvent* event);
// The same key event as a Space, for a button to handle as its own.
QKeyEvent asSpaceKey(const QKeyEvent* event);

// A button of Qt's (QAbstractButton or one of its kinds) that Return and
// Enter press as Space does: down with the key, clicked when it comes up.
template <typename Button> class ReturnPressable : public Button {
public:
    using Button::Button;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!isReturnKey(event))
            return Button::keyPressEvent(event);
        QKeyEvent space = asSpaceKey(event);
        Button::keyPressEvent(&space);
        event->setAccepted(space.isAccepted());
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (!isReturnKey(event))
            return Button::keyReleaseEvent(event);
        QKeyEvent space = asSpaceKey(event);
        Button::keyReleaseEvent(&space);
        event->setAccepted(space.isAccepted());
    }
};

} // namespace dravelyn
