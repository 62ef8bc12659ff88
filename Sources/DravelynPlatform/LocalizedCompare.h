#pragma once
// Comparing names the way the user's region sorts them, ignoring letter case
// (QCollator with its ICU back end, in the system locale). Each thread keeps
// its own collator, so any thread may call this at any time.

#include <QString>

namespace dravelyn::LocalizedCompare {

// Negative when a sorts before b, 0 when they are equal but for letter case,
// positive otherwise.
int caseInsensitive(const QString& a, const QString& b);

} // namespace dravelyn::LocalizedCompare
