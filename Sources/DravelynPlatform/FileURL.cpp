/*
 * Converts raw path bytes to file URLs and back. Encoding escapes every byte outside the
 * unreserved set and "/". Parsing checks the scheme and host before percentDecode restores the
 * bytes.
 */
#include "DravelynPlatform/FileURL.h"

#include <cctype>

namespace dravelyn {

namespace {
bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string percentEncodePath(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || c == '/') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Each escaped byte becomes two uppercase hex digits, high half first: a space gives
            // "%20".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the '%': in "a%4" (size 3, '%' at 1), 1+2 >= 3
        // rejects it.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
    }
    return out;
}

QString fileURLText(const std::filesystem::path& path)
{
    return QStringLiteral("file://") + QString::fromLatin1(percentEncodePath(path.native()));
}

std::optional<std::filesystem::path> pathFromFileURL(QStringView text)
{
    // The encoded form is plain ASCII; anything else is not one of our URLs.
    for (const QChar c : text) {
        // Refusing control characters, space and non-ASCII here keeps the Latin-1 conversion below
        // exact.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return std::nullopt;
    }
    const std::string ascii = text.toLatin1().toStdString();
    std::string_view rest(ascii);
    const std::string_view scheme = "file://";
    if (rest.size() < scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(rest[i])) != scheme[i])
            return std::nullopt;
    }
    rest.remove_prefix(scheme.size());
    // Only the host name is dropped, keeping the path's leading slash; any other host leaves no
    // slash and fails below.
    if (rest.starts_with("localhost/"))
        rest.remove_prefix(std::string_view("localhost").size());
    // An unescaped '?' or '#' refuses the text, while an escaped one decodes as a byte of the
    // name.
    if (!rest.starts_with('/') || rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> bytes = percentDecode(rest);
    if (!bytes || bytes->find('\0') != std::string::npos)
        return std::nullopt;
    // Trailing separators go, but the root stays: "/a//" becomes "/a", and "/" stays "/".
    while (bytes->size() > 1 && bytes->back() == '/')
        bytes->pop_back();
    return std::filesystem::path(std::move(*bytes));
}

} // namespace dravelyn
