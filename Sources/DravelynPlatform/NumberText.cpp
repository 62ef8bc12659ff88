#include "DravelynPlatform/NumberText.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <deque>
#include <string>

namespace dravelyn::NumberText {

namespace {

// The formatter of the default locale for a number of fraction digits, made
// once per thread and locale: making one costs far more than formatting with
// it, and ICU speeds a formatter up after its first few uses.
const icu::number::LocalizedNumberFormatter& formatterFor(int maxFractionDigits)
{
    struct Made {
        std::string locale;
        int digits;
        icu::number::LocalizedNumberFormatter formatter;
    };
    thread_local std::deque<Made> made;
    const icu::Locale& locale = icu::Locale::getDefault();
    for (const Made& entry : made) {
        if (entry.digits == maxFractionDigits && entry.locale == locale.getName())
            return entry.formatter;
    }
    made.push_back({locale.getName(), maxFractionDigits,
                    icu::number::NumberFormatter::withLocale(locale)
                        .precision(icu::number::Precision::minMaxFraction(0, maxFractionDigits))
                        .roundingMode(UNUM_ROUND_HALFUP)});
    return made.back().formatter;
}

} // namespace

QString localizedDecimal(std::string_view plainDecimal, int maxFractionDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::LocalizedNumberFormatter& formatter = formatterFor(maxFractionDigits);
    const icu::number::FormattedNumber formatted = formatter.formatDecimal(
        icu::StringPiece(plainDecimal.data(), int32_t(plainDecimal.size())), status);
    if (U_FAILURE(status))
        return {};
    const icu::UnicodeString text = formatted.toString(status);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString systemLanguage()
{
    return QString::fromLatin1(icu::Locale::getDefault().getLanguage()).toLower();
}

} // namespace dravelyn::NumberText
