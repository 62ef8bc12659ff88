#include "FileManager.h"

#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>

namespace dravelyn::FileManager {

QDBusMessage showItemsMessage(const std::filesystem::path& path)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URL is built from the path's bytes, so any file name survives.
    message << QStringList{fileURLText(path)} << QString();
    return message;
}

QUrl folderURL(const std::filesystem::path& path)
{
    std::filesystem::path folder = standardized(path).parent_path();
    if (folder.empty())
        folder = "/";
    // Percent-encoded from the bytes, then read strictly: a name that is not
    // UTF-8 keeps its bytes.
    return QUrl(fileURLText(folder), QUrl::StrictMode);
}

void reveal(const std::filesystem::path& path, QDBusConnection bus, FolderOpener openFolder)
{
    const QUrl folder = folderURL(path);
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(showItemsMessage(path)));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder)] {
                         // No file manager owns the name, or it did not answer in time.
                         if (watcher->isError())
                             openFolder(folder);
                         watcher->deleteLater();
                     });
}

void reveal(const std::filesystem::path& path)
{
    reveal(path, QDBusConnection::sessionBus(), [](const QUrl& url) { QDesktopServices::openUrl(url); });
}

} // namespace dravelyn::FileManager
