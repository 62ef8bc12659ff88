#pragma once
// Clicks delivered the way the window system delivers them: to the window,
// which hands them to whichever widget lies on top at that point.

#include <QCoreApplication>
#include <QMouseEvent>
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

} // namespace dravelyn::test
