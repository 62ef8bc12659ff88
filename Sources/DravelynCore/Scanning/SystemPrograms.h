#pragma once
// The programs installed for the whole system (by packages, Flatpak or Snap),
// known by their names: what the desktop's menus list and what a login
// session finds to run. An AppImage of the same name is a second copy of such
// a program, and the data named after it belongs to neither alone.
//
// A program counts as installed when a desktop entry of the system's
// applications folders names it, or when its name is a program of the
// system's program folders. These are the system's own places, never this
// process's PATH: systemd's fixed search path (/usr/local/sbin,
// /usr/local/bin, /usr/sbin, /usr/bin, /sbin, /bin), Debian's game folders and
// the folder where Snap puts its programs.
//
// Names are compared as AppMatching::reducedName makes them ("Sync Tool" and
// "sync-tool" are one). Reading blocks on the file system: call it on a
// worker thread. Index keeps what it read and is then safe from any thread.

#include <QSet>
#include <QString>

#include <filesystem>
#include <vector>

namespace dravelyn::SystemPrograms {

struct Places {
    std::vector<std::filesystem::path> applications; // folders of desktop entries
    std::vector<std::filesystem::path> programs;     // folders of programs
};

// The "applications" folder of each of $XDG_DATA_DIRS (by default
// /usr/local/share and /usr/share), the system's and the user's Flatpak
// exports and Snap's desktop entries; the folders named above for programs.
Places defaultPlaces();

class Index {
public:
    // Reads the desktop entries' ids, names and programs and the program
    // folders' listings, each folder bounded.
    explicit Index(const Places& places);

    // Whether a program of this name is installed.
    bool contains(const QString& name) const;

private:
    QSet<QString> m_names;
};

} // namespace dravelyn::SystemPrograms
