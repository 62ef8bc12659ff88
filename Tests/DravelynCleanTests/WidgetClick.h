#pragma once
// Clicks delivered the way the window system delivers them: to the window,
// which hands them to whichever widget lies on top at that point; keys typed
// on the keyboard, which go to whatever has the focus.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace dravelyn::test {

inline void clickInWindow(QWidget* window, QPoint pos)
{
    QWindow* handle = window->windowHandle();
    if (!handle)
        return;
    const QPointF global = window->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &release);
}

// A key typed on the keyboard: shortcuts first, then the focused widget.
inline void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

} // namespace dravelyn::test
