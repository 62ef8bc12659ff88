#include "Notifier.h"

#include "DravelynCore/Strings.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace dravelyn::Notifier {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Sends without waiting. The reply (or the error when no service answers) is
// dropped when it arrives; a watcher owns the pending call until then.
void sendDetached(const QDBusMessage& message)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}
} // namespace

QDBusMessage notifyMessage(const QString& title, const QString& body)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dravelyn-clean"));
    message << S::appName()         // app_name
            << uint(0)              // replaces_id: 0 asks for a new notice every time
            << QString()            // app_icon
            << title                // summary
            << body                 // body (plain text; no markup is added)
            << QStringList()        // actions
            << hints                // hints
            << int(-1);             // expire_timeout: the server's default
    return message;
}

void notify(const QString& title, const QString& body)
{
    sendDetached(notifyMessage(title, body));
}

void requestAuthorization()
{
    sendDetached(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
}

} // namespace dravelyn::Notifier
