#pragma once
// Showing a file in the desktop's file manager ("Show in Finder"): the
// freedesktop.org FileManager1 service over the session D-Bus, asked to open
// the file's folder with the file selected. The request is sent without
// waiting; when no bus is there or no file manager answers (an error reply,
// no reply), the file's folder is opened with the desktop's default handler
// for folders instead. The file itself is never opened or handed to a
// program. Main thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace dravelyn::FileManager {

// The ShowItems call for one file (its file URL, no startup id).
QDBusMessage showItemsMessage(const std::filesystem::path& path);

// The folder that holds the file, as the URL the fallback opens.
QUrl folderURL(const std::filesystem::path& path);

// Opens a folder's URL with the default handler (QDesktopServices::openUrl).
using FolderOpener = std::function<void(const QUrl&)>;

// Asks the file manager to reveal and select the file.
void reveal(const std::filesystem::path& path);
// The same over a given bus, with a given fallback (tests).
void reveal(const std::filesystem::path& path, QDBusConnection bus, FolderOpener openFolder);

} // namespace dravelyn::FileManager
