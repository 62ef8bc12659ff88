#pragma once
// Which installed application owns a file or folder of the user's Library,
// judged by its name alone. A bundle-identifier match beats a name match, and
// an identifier claims names only as a reverse-domain name of two or more
// labels; the folders that vendors and the system share between many
// applications never go to one of them by name, and the desktop's own folders
// go to none at all; a tie goes to nobody, unless exactly one of the tied
// applications is named by its own bundle identifier.
//
// Names are compared after full Unicode lower-casing, in composed form, so a
// name written decomposed (as some file systems store it) equals its composed
// spelling. Pure functions over their arguments; the vendor table is built
// once, safely from any thread.

#include <QString>

#include <optional>
#include <vector>

namespace dravelyn::AppMatching {

// One installed application.
struct AppIdentity {
    QString name; // the bundle's file name without ".app"
    std::optional<QString> bundleID; // absent when unreadable or undeclared

    bool operator==(const AppIdentity&) const = default;
};

// How strongly a name belongs to an application; ordered by raw value.
enum class MatchStrength {
    none = 0,
    byName = 1,
    byBundleID = 2,
};

inline int rawValue(MatchStrength strength)
{
    return int(strength);
}
std::optional<MatchStrength> matchStrengthFromRawValue(int raw);

// How strongly `candidate` (a last path component, extension included)
// belongs to the application named `appName` with `bundleID`.
MatchStrength strength(const QString& candidate, const QString& appName, const std::optional<QString>& bundleID);

// strength(...) is not none.
bool matchesApp(const QString& candidate, const QString& appName, const std::optional<QString>& bundleID);

// True for the names of makers, product lines and the platform's own
// applications and services, which no application receives by name, and for
// the Linux desktop's own folders and files (autostart, applications, dconf,
// gtk-3.0, Trash, …), which no application receives at all.
bool isSharedVendorFolder(const QString& name);

// The name folded as names are compared here, with only its letters and
// digits kept ("Editor Pro" and "editor-pro" give "editorpro").
QString reducedName(const QString& name);

// For each candidate, in order, the index in `apps` of its owner, or nothing.
std::vector<std::optional<std::size_t>> assignOwners(const std::vector<QString>& candidates,
                                                     const std::vector<AppIdentity>& apps);

} // namespace dravelyn::AppMatching
