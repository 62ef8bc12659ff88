#pragma once
// Removes the Dock tiles of removed applications, and of applications that no
// longer exist, from the Dock's list of kept applications.
//
// Blocking; run it on a worker thread. Overlapping calls are serialised, so
// that no tile is lost to two read-modify-write cycles racing.

#include "DravelynPlatform/DockRestarter.h"
#include "DravelynPlatform/PreferenceDomain.h"

#include <QSet>
#include <QString>

namespace dravelyn::DockCleaner {

// Drops every tile whose application path (standardized, no trailing slash)
// is one of removedAppPaths, or at which nothing exists any more. Writes the
// list back and restarts the Dock only when a tile was dropped; returns how
// many were dropped.
int removeEntries(const QSet<QString>& removedAppPaths);

// The same over another preference domain and restarter (tests).
int removeEntries(const QSet<QString>& removedAppPaths, PreferenceDomain& dock, DockRestarter& restarter);

} // namespace dravelyn::DockCleaner
