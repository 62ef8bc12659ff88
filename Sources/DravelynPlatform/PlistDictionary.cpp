/*
 * Wraps a parsed property list whose root is a dictionary. read loads a size-capped file through
 * readSmallFile, and parse hands the bytes to PropertyList::parse, keeping the root only when it
 * is a dictionary. Each getter looks up one top-level key and answers only when the node has the
 * expected type. Strings are decoded from UTF-8 by their byte length. Dates are shifted from the
 * format's 2001 epoch to Unix milliseconds in UTC.
 */
#include "DravelynPlatform/PlistDictionary.h"

#include "DravelynPlatform/PropertyList.h"
#include "DravelynPlatform/SmallFile.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>

namespace dravelyn {

namespace {

// Seconds from the Unix epoch to 2001-01-01T00:00:00Z, the epoch of the
// format's dates.
constexpr qint64 referenceDateSeconds = 978307200;

QString textOf(plist_t node)
{
    uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    // A node without a string pointer, or one longer than an int can count, reads as an empty
    // QString rather than as missing.
    if (!bytes || length > uint64_t(std::numeric_limits<int>::max()))
        return QString();
    return QString::fromUtf8(bytes, qsizetype(length));
}

} // namespace

// The bytes reach libplist only through the hardened reader, which refuses
// lists nested too deep, too large or holding U+0000 in a string.
std::optional<PlistDictionary> PlistDictionary::parse(std::string_view bytes)
{
    std::optional<PropertyList::Parsed> parsed = PropertyList::parse(bytes);
    // A list whose top is an array or a scalar is refused, so every getter can assume m_root is a
    // dictionary.
    if (!parsed || plist_get_node_type(parsed->root.get()) != PLIST_DICT)
        return std::nullopt;
    return PlistDictionary(std::move(parsed->root));
}

std::optional<PlistDictionary> PlistDictionary::read(const std::filesystem::path& file, std::size_t maxBytes)
{
    const std::optional<std::string> bytes = readSmallFile(file, maxBytes);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

std::optional<QString> PlistDictionary::string(const char* key) const
{
    const plist_t node = plist_dict_get_item(m_root.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    return textOf(node);
}

std::optional<bool> PlistDictionary::boolean(const char* key) const
{
    const plist_t node = plist_dict_get_item(m_root.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    // Any nonzero byte counts as true.
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<QDateTime> PlistDictionary::date(const char* key) const
{
    const plist_t node = plist_dict_get_item(m_root.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return std::nullopt;
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // The sum is formed in qint64 so the 32-bit seconds cannot overflow. For example, seconds 0
    // and micros 500000 give 978307200 × 1000 + 500 = 978307200500 ms, which is half a second past
    // 2001-01-01 UTC. Sub-millisecond digits are truncated.
    const qint64 msecs = (referenceDateSeconds + qint64(seconds)) * 1000 + qint64(micros) / 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

std::optional<std::vector<QString>> PlistDictionary::strings(const char* key) const
{
    const plist_t node = plist_dict_get_item(m_root.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return std::nullopt;
    // One non-string element anywhere rejects the whole array, so ["a", 1] gives nothing rather
    // than ["a"]. An empty array gives an empty vector.
    const uint32_t count = plist_array_get_size(node);
    std::vector<QString> texts;
    texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const plist_t element = plist_array_get_item(node, i);
        if (!element || plist_get_node_type(element) != PLIST_STRING)
            return std::nullopt;
        texts.push_back(textOf(element));
    }
    return texts;
}

} // namespace dravelyn
