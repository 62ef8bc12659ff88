#pragma once
// Showing a file in the desktop's file manager ("Show in Finder"): the
// freedesktop.org FileManager1 service over the session D-Bus, asked to open
// the file's folder with the file selected. The request is sent without
// waiting; when no bus or no file manager answers, nothing happens. The file
// itself is never opened or handed to a program. Main thread only.

#include <QDBusMessage>

#include <filesystem>

namespace dravelyn::FileManager {

// The ShowItems call for one file (its file URL, no startup id).
QDBusMessage showItemsMessage(const std::filesystem::path& path);

// Asks the file manager to reveal and select the file.
void reveal(const std::filesystem::path& path);

} // namespace dravelyn::FileManager
