#pragma once
// What the accessibility bus, and so a screen reader, is told of the widgets
// that paint their own text: each says its text as its name, with the role a
// reader announces it by. Main thread only.
//
// A reader keeps the objects and the child counts it met and asks for them
// later, when the screen may have changed: every interface made here answers
// a child index outside its children with nothing, and Qt's own scroll-area
// interface, which does not, is never used. Lists say for each row whether
// it can be chosen, and offer the toggle action only on those that can.

#include <functional>

class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace dravelyn::Accessibility {

// Installs, once per process, the interfaces of the program's scroll areas,
// lists and painted widgets. They are asked before Qt's own only when
// installed after the application object is made: the application calls it
// as it starts, and each painted widget when it is made.
void install();

// Tells the bus that the widget's name changed (it says nothing while no
// reader listens).
void nameChanged(QWidget* widget);

// Lets a reader's toggle action turn the checkbox a list paints on its rows.
// Qt's row interface answers that action by selecting the row; the view gets
// a selection that never holds a row: a request that selects without
// clearing first (what the row interface sends; the view's own clicks and
// keys always clear first) calls `toggle` with the row's index instead. The
// view's clicks and keys keep their own meaning.
void routeToggleActions(QAbstractItemView* view, std::function<void(const QModelIndex&)> toggle);

} // namespace dravelyn::Accessibility
