#pragma once
// Whether a found item belongs to an application that is running now, so that
// its caches stay unselected and removing it is warned about.

#include "DravelynCore/Models/Models.h"

#include <QSet>
#include <QString>

namespace dravelyn::LiveCacheCheck {

// `runningBundleIDs` holds the running applications' bundle identifiers in
// lower case. Cache, log, leftover and derived-data items belong when their
// lower-cased name is one of them or begins with one; application items when
// their bundle identifier, lower-cased, is one of them; other items never.
bool belongsToRunningApp(const CleanableItem& item, const QSet<QString>& runningBundleIDs);

} // namespace dravelyn::LiveCacheCheck
