#pragma once
// Dates written the way the system's region writes them (ICU's default
// locale and time zone, which follow LANG/LC_TIME and TZ), not the interface
// language. Safe to call from any thread; each thread keeps its own
// formatters, so writing the date of every item of a long list stays cheap.

#include <QDateTime>
#include <QString>

namespace dravelyn::DateText {

enum class Style {
    none, // left out
    shortened, // "3/5/24", "15:07"
    abbreviated, // "Mar 5, 2024"; for a time, with seconds
    full, // "March 5, 2024"
};

// The date and/or time of `moment`, in the local time zone. An invalid
// moment, or both styles none, gives an empty text.
QString format(const QDateTime& moment, Style date, Style time = Style::none);

// The abbreviated date without a time: "Mar 5, 2024".
inline QString abbreviatedDate(const QDateTime& moment)
{
    return format(moment, Style::abbreviated);
}

} // namespace dravelyn::DateText
