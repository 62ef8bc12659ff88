/*
 * Turns a moment into date and time text for the system's locale through ICU. It keeps one
 * formatter for each thread, locale and pair of styles, so repeated calls reuse one already made.
 */
#include "DravelynPlatform/DateText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace dravelyn::DateText {

static icu::DateFormat::EStyle icuStyle(Style style)
{
    switch (style) {
    case Style::none: return icu::DateFormat::kNone;
    case Style::shortened: return icu::DateFormat::kShort;
    case Style::abbreviated: return icu::DateFormat::kMedium;
    case Style::full: return icu::DateFormat::kLong;
    }
    // Reached only for a value outside the enum's named ones; it formats nothing.
    return icu::DateFormat::kNone;
}

// A formatter per thread, locale and pair of styles: ICU formatters are not
// safe to share between threads and are slow to make.
static icu::DateFormat* formatterFor(Style date, Style time)
{
    using Key = std::tuple<std::string, int, int>;
    thread_local std::map<Key, std::unique_ptr<icu::DateFormat>> formatters;
    const icu::Locale& locale = icu::Locale::getDefault();
    // The default locale's name is part of the key, so a new formatter is made after the locale
    // changes. Those made for the old locale stay in the map for the rest of the thread's life.
    const Key key{locale.getName(), int(date), int(time)};
    auto found = formatters.find(key);
    if (found == formatters.end())
        found = formatters
                    .emplace(key, std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
                                      icuStyle(date), icuStyle(time), locale)))
                    .first;
    return found->second.get();
}

QString format(const QDateTime& moment, Style date, Style time)
{
    if (!moment.isValid() || (date == Style::none && time == Style::none))
        return {};
    icu::DateFormat* formatter = formatterFor(date, time);
    // createDateTimeInstance can fail, which leaves a null formatter in the map; every later call
    // for that key then returns empty text too.
    if (!formatter)
        return {};
    icu::UnicodeString text;
    formatter->format(UDate(moment.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace dravelyn::DateText
