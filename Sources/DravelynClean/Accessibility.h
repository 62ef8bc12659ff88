#pragma once
// What the accessibility bus, and so a screen reader, is told of the widgets
// that paint their own text: each says its text as its name, with the role a
// reader announces it by. Main thread only.
//
// A reader keeps the objects and the child counts it met and asks for them
// later, when the screen may have changed: every interface made here answers
// a child index outside its children with nothing, and Qt's own scroll-area
// interface, which does not, is never used. Lists say for each row whether
// it can be chosen, and offer the toggle action only on those that can: a
// row with a checkbox is a check box, a row that takes no keyboard stop is
// a label, any other a list item. An unnamed stack of pages is a plain
// container, which a reader passes over.

#include <functional>

class QAbstractItemView;
class QModelIndex;
class QTreeView;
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

// Has a reader meet the tree's rows as a plain list of rows, not as a tree
// of table cells. The tree must show one column and no branches.
void readAsList(QTreeView* view);

// Tells the bus of every row a reader has met whose checkbox changed since
// it was last told (a whole group, Select all, a search): once per change,
// whatever changed it. A row that turns mixed or stops being mixed comes
// back as a new object (the bus of Qt 6.4 sends no news of that state, and a
// reader would keep the old one), focused anew when the keyboard is on it.
// A list's own news of a checkbox (its model's dataChanged) and a reader's
// toggle action are told the same way.
void checksChanged(QAbstractItemView* view);

// Has a reader meet the view's rows that take no keyboard stop (its title
// rows) as separators between its entries, which it does not count among
// their positions.
void readTitleRowsAsSeparators(QAbstractItemView* view);

// Tells the bus that the view's current row has the focus, when the view
// has it.
void rowFocused(QAbstractItemView* view);

// Makes entering the view say its current row (the first row that takes a
// stop when none is current), after the view's own news of the focus.
void sayCurrentRowOnEntry(QAbstractItemView* view);

} // namespace dravelyn::Accessibility
