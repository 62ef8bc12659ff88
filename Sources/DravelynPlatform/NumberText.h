#pragma once
// Numbers written the way the system's region writes them (ICU).

#include <QString>

#include <string_view>

namespace dravelyn::NumberText {

// `plainDecimal` ("-1234.56": optional minus, ASCII digits, optional '.'
// and fraction) written with the digits, decimal separator, grouping and
// minus sign of ICU's default locale (the system's region), with at most
// `maxFractionDigits` fraction digits and no trailing zeros. Safe to call from
// any thread. An argument that is no plain decimal gives an empty text.
QString localizedDecimal(std::string_view plainDecimal, int maxFractionDigits);

// The language of that same locale, as its lower-case ISO code ("en", "es");
// words written beside the digits follow it.
QString systemLanguage();

} // namespace dravelyn::NumberText
