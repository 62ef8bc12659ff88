#pragma once
// Whether a found item belongs to an application that is running now, so that
// its caches stay unselected and removing it is warned about.
//
// On Linux a cache folder is rarely named after the program that uses it
// (~/.cache/mozilla for firefox-esr), so a cache-like item is in use when a
// process of the user holds a file open below it, works in it or maps a file
// from it; when its name is one of a running program's identities, alone or
// followed by a separator; when it is a well-known program's folder (one
// table, in LiveCacheCheck.cpp, with the browsers' folders) and that program
// runs; or when it lies in a running Flatpak application's own folder, or in
// the caches of a running Snap (~/snap/NAME/*/.cache, while a process runs
// or maps a file below /snap/NAME/).
//
// When the snapshot of what runs could not read every process of the user,
// what those processes use is unknown: every item the check judges counts
// as in use, so that none of it is preselected.
//
// Pure functions over their arguments (the tables are constants built once):
// no file is read here, except an application bundle's identifier. Safe from
// any thread; cheap enough for every redraw of a row.

#include "DravelynCore/Models/Models.h"

#include <QSet>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace dravelyn {

// What the user runs now, as the check needs it.
struct RunningPrograms {
    // The running programs' identities, lower case: bundle identifiers,
    // desktop-entry ids and executable names.
    QSet<QString> identities;
    // The files and folders the user's processes (this program's own aside)
    // hold open, work in or map: standardized native paths, sorted
    // byte-wise, each once.
    std::vector<std::string> pathsInUse;
    // The files they run (their executables) or map, the same way.
    std::vector<std::string> filesRun;
    // Where Snap packages are mounted, standardized: a process that runs or
    // maps a file below <snapRoot>/NAME/ runs the Snap NAME.
    std::filesystem::path snapRoot = "/snap";
    // False when some process of the user could not be read.
    bool complete = true;

    bool isEmpty() const
    {
        return identities.isEmpty() && pathsInUse.empty() && filesRun.empty() && complete;
    }
    // Whether `folder` itself or anything below it is in use.
    bool usesPathAtOrBelow(const std::filesystem::path& folder) const;
};

namespace LiveCacheCheck {

// Cache, log, leftover and derived-data items belong when anything below
// them is in use, or by name (see above); application items when their
// bundle identifier, lower-cased, is a running identity, AppImages as above;
// other items never.
// The identities are taken as given: callers lower-case them.
bool belongsToRunningApp(const CleanableItem& item, const RunningPrograms& running);

// The same with identities only (no paths in use).
bool belongsToRunningApp(const CleanableItem& item, const QSet<QString>& runningBundleIDs);

} // namespace LiveCacheCheck
} // namespace dravelyn
