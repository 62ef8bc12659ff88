#pragma once
// Immediate notices through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// Every call is asynchronous: nothing here ever waits for the bus or the
// service, and when neither answers nothing happens at all.

#include <QDBusMessage>
#include <QString>

namespace dravelyn::Notifier {

// Posts a notice with the default sound. Each notice is a new one: it never
// replaces an earlier notice.
void notify(const QString& title, const QString& body);

// Asks the notification service to be ready for notices. The desktop has no
// permission prompt; the service's answer is not used.
void requestAuthorization();

// The Notify call that notify() sends, for inspection.
QDBusMessage notifyMessage(const QString& title, const QString& body);

} // namespace dravelyn::Notifier
