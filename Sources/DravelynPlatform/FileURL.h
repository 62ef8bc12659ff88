#pragma once
// File URLs and percent-encoding over the raw bytes of a path.
//
// A Linux file name need not be UTF-8, so a path is encoded byte by byte:
// every byte outside the unreserved set and "/" becomes %XX. Decoding gives
// the same bytes back, whatever they are.

#include <QString>
#include <QStringView>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravelyn {

// Bytes with every byte other than A-Z a-z 0-9 - . _ ~ / written as %XX.
std::string percentEncodePath(std::string_view bytes);

// The bytes behind %XX escapes; absent when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// "file://" followed by the percent-encoded absolute path.
QString fileURLText(const std::filesystem::path& path);

// The absolute path of a file URL ("file:///…" or "file://localhost/…"),
// byte-exact, without a trailing separator; absent for anything else (another
// scheme, a relative location, a malformed escape, a NUL byte).
std::optional<std::filesystem::path> pathFromFileURL(QStringView text);

} // namespace dravelyn
