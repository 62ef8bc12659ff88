#pragma once
// Byte counts that stop at the ends of their range instead of wrapping: a
// history file or a file system may report figures no real disk holds, and
// a sum past the 64-bit range is undefined behaviour.

#include <QtGlobal>

#include <limits>

namespace dravelyn {

constexpr qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

constexpr qint64 saturatingMultiply(qint64 a, qint64 b)
{
    qint64 product = 0;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    return (a < 0) == (b < 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace dravelyn
