#include "DravelynPlatform/NumberText.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace dravelyn::NumberText {

QString localizedDecimal(std::string_view plainDecimal, int maxFractionDigits)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
            .precision(icu::number::Precision::minMaxFraction(0, maxFractionDigits))
            .roundingMode(UNUM_ROUND_HALFUP);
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
