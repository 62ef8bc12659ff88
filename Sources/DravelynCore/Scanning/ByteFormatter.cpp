#include "DravelynCore/Scanning/ByteFormatter.h"

#include "DravelynPlatform/NumberText.h"

#include <array>
#include <string>

namespace dravelyn::ByteFormatter {

namespace {
using Wide = unsigned __int128;

struct Unit {
    const char* label;
    int decimals;
};
// Up to EB: the largest 64-bit count is about 9.2 EB (8 EB in memory units).
constexpr std::array<Unit, 7> units{
    {{"bytes", 0}, {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

// The word for nothing, in the language the digits follow.
QString zeroText()
{
    return NumberText::systemLanguage() == QLatin1String("es") ? QStringLiteral("Cero KB")
                                                               : QStringLiteral("Zero KB");
}

constexpr Wide powerOf(Wide base, int exponent)
{
    Wide result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

QString format(qint64 byteCount, Wide base)
{
    if (byteCount == 0)
        return zeroText();

    const bool negative = byteCount < 0;
    // The magnitude of the most negative count still fits in 64 unsigned bits.
    const quint64 magnitude = negative ? quint64(0) - quint64(byteCount) : quint64(byteCount);

    std::size_t unit = 0;
    Wide scaled = magnitude; // the rounded value in units of 10^-decimals
    if (magnitude >= 1000) {
        for (unit = 1; unit < units.size(); ++unit) {
            const Wide decimalScale = powerOf(10, units[unit].decimals);
            const Wide divisor = powerOf(base, int(unit));
            // Round half up in whole numbers, so no binary fraction can tip
            // a value such as 1.15 the wrong way.
            scaled = (Wide(magnitude) * decimalScale * 2 + divisor) / (divisor * 2);
            if (scaled < 1000 * decimalScale || unit + 1 == units.size())
                break;
        }
    }

    const int decimals = units[unit].decimals;
    const Wide decimalScale = powerOf(10, decimals);
    std::string plain = negative ? "-" : "";
    Wide whole = scaled / decimalScale;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    plain += digits;
    if (decimals > 0) {
        std::string fraction(std::size_t(decimals), '0');
        Wide rest = scaled % decimalScale;
        for (int i = decimals - 1; i >= 0; --i) {
            fraction[std::size_t(i)] = char('0' + int(rest % 10));
            rest /= 10;
        }
        plain += '.' + fraction;
    }

    const char* label = (unit == 0 && magnitude == 1) ? "byte" : units[unit].label;
    return NumberText::localizedDecimal(plain, decimals) + QLatin1Char(' ') + QLatin1String(label);
}
} // namespace

QString string(qint64 byteCount)
{
    return format(byteCount, 1000);
}

QString memory(qint64 byteCount)
{
    return format(byteCount, 1024);
}

} // namespace dravelyn::ByteFormatter
