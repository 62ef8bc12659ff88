#pragma once
// What a desktop entry (a .desktop file of the freedesktop.org desktop-entry
// format) says about the application it starts: its type, its name in the
// user's languages, its icon, whether menus show it and what it runs.
//
// Files are outside input: read whole only when they are regular files of a
// bounded size, never through a link at their own name, and parsed without
// ever failing (a line that cannot be read is skipped). No state; safe from
// any thread.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelyn {

struct DesktopEntry {
    QString type;           // "Application", "Link", …
    QString name;           // Name, in the first of the languages that has one
    QString icon;           // Icon: a theme icon's name or an absolute path
    bool noDisplay = false; // NoDisplay=true: kept out of menus
    bool hidden = false;    // Hidden=true: as good as deleted
    QString exec;           // Exec: the command line, string escapes undone
    QString tryExec;        // TryExec: the program that must exist
    // X-GNOME-Autostart-enabled=false: an autostart entry switched off.
    bool autostartEnabled = true;

    // An application a user opens from a menu: of type Application and
    // neither hidden nor kept out of menus.
    bool isShownApplication() const;

    // The program the entry starts: TryExec, else the program of Exec
    // (execProgram); empty when there is neither.
    QString program() const;

    // The program an Exec command line's words start: the first word, or,
    // where that is env (as snapd writes "env BAMF_DESKTOP_FILE_HINT=…
    // /snap/bin/x"), the program env runs, past env's options and its
    // NAME=VALUE words. Where env runs nothing, or what it runs cannot be
    // known (its -S splits a string of its own; an option it does not have),
    // env itself.
    static QString execProgram(const QStringList& words);

    // The words of an Exec command line: split at blanks, double-quoted
    // words kept whole with their \" \` \$ \\ escapes undone. Empty when a
    // quote is left open.
    static QStringList execArguments(const QString& exec);

    // The [Desktop Entry] group of a file's text; none when it has no such
    // group. `languages` are the user's preferred languages, most wanted
    // first, in either form "es-ES" or "es_ES".
    static std::optional<DesktopEntry> parse(std::string_view text, const QStringList& languages);

    // The same, read from a file; none when it cannot be read.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file, const QStringList& languages);

    // The file of a desktop-entry id ("org.gnome.Terminal", with or without
    // ".desktop") in the "applications" folder of the first data folder that
    // has it; none when no folder does. An id that names a folder or holds a
    // separator is no id.
    static std::optional<std::filesystem::path> find(const QString& id,
                                                     const std::vector<std::filesystem::path>& dataFolders);
};

} // namespace dravelyn
