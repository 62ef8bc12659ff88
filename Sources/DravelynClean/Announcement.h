#pragma once
// Tells a screen reader what just happened (a scan's finding, a clean's
// result, a put back, an emptied Trash), where Qt 6.4 has no call for it.
// Each window keeps one unpainted, unfocusable notification object on the
// accessibility bus; saying a text makes it come into view with the text as
// its name a second later, and a reader speaks a notification as it shows
// (Orca does, as for the desktop's own notifications). The focus never moves
// for it. Without a
// reader on the bus nothing is made. Main thread only.

#include <QString>

class QWidget;

namespace dravelyn::Announcement {

// Speaks `text` in the window of `where`; an empty text says nothing. A
// second text said before the first was shown replaces it.
void say(QWidget* where, const QString& text);

// The window's notification object, once something was said in it.
QWidget* of(QWidget* window);

} // namespace dravelyn::Announcement
