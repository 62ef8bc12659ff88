#pragma once
// What the accessibility bus, and so a screen reader, is told of the widgets
// that paint their own text: each says its text as its name, with the role a
// reader announces it by. Main thread only.

class QWidget;

namespace dravelyn::Accessibility {

// Installs, once per process, the interfaces of the program's painted
// widgets; each such widget calls it when it is made.
void install();

// Tells the bus that the widget's name changed (it says nothing while no
// reader listens).
void nameChanged(QWidget* widget);

} // namespace dravelyn::Accessibility
