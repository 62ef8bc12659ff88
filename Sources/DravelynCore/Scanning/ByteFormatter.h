#pragma once
// Byte counts as the user reads them.
//
// File sizes count in powers of 1,000 and memory in powers of 1,024; both are
// labelled bytes, KB, MB, GB, TB, PB and EB. Bytes and KB show no decimals, MB
// at most one and GB and above at most two, trailing zeros dropped; when
// rounding would reach 1,000 of a unit the next unit is used. 0 is "Zero KB"
// ("Cero KB" when the system speaks Spanish). Digits, separators and the zero
// word follow the system's locale (ICU's default locale), not the interface
// language. No state: callable from any thread.

#include <QString>
#include <QtGlobal>

namespace dravelyn::ByteFormatter {

// A size on disk: a file, a folder, an item, the Trash, free space.
QString string(qint64 byteCount);

// A memory figure: the memory gauges, a process's footprint.
QString memory(qint64 byteCount);

} // namespace dravelyn::ByteFormatter
