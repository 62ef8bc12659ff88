#pragma once
// Property lists (XML or binary) from outside: the one way their bytes reach
// libplist.
//
// libplist 2.2 trusts its input more than a file from a downloaded bundle
// deserves: its binary reader recurses once per nesting level (a deep file
// overflows the stack), freeing and copying a tree recurse too, and reading a
// string or key that holds U+0000 ends in an assertion. `parse` therefore
// checks the bytes first — the binary object table or the XML tags, walked
// here without recursion — and hands libplist only a list whose nesting,
// node count and strings are within bounds; the tree it gets back is checked
// once more the same way. Anything odd makes the whole list unreadable.
//
// Read strings with `stringValue`/`stringBytes`, never plist_get_string_val.
// Everything here is stateless and may run on any thread.

#include "DravelynPlatform/SmallFile.h"

#include <QString>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef void* plist_t;

namespace dravelyn {

// An owned libplist node, freed with plist_free.
struct PlistDeleter {
    void operator()(plist_t node) const;
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

namespace PropertyList {

// Arrays and dictionaries nested deeper than this make a list unreadable.
// Real preference files and Info.plists stay below ten.
inline constexpr int maxDepth = 64;
// At most this many nodes (values, keys and containers) in one list.
inline constexpr std::size_t maxNodes = std::size_t(1) << 18;
// A binary list's strings and data, each counted at every reference to it,
// hold at most this many times the list's own size. Writers share equal
// strings (dictionary keys above all), which a few times covers; one value
// referenced thousands of times is a list built to exhaust memory.
inline constexpr std::size_t maxExpansion = 32;

enum class Format { xml, binary };

struct Parsed {
    PlistPtr root;
    Format format = Format::binary;
};

// The tree of a binary ("bplist00…") or XML property list; absent when the
// bytes are neither, are damaged, nest deeper than maxDepth, hold more than
// maxNodes nodes, expand beyond maxExpansion times their size, or hold a
// string or key with U+0000 in it.
std::optional<Parsed> parse(std::string_view bytes);

// The same for a file, read through the small-file reader: regular files
// only, never blocking on a FIFO or device, at most maxBytes bytes.
std::optional<Parsed> readFile(const std::filesystem::path& file, std::size_t maxBytes,
                               FinalLink finalLink = FinalLink::follow);

// Whether a tree (one built in memory, say) is within maxDepth and maxNodes
// and its strings hold no U+0000.
bool isWithinLimits(plist_t root);

// The value of `key` in a dictionary; null when `dict` is not one or lacks it.
plist_t dictItem(plist_t dict, const char* key);

// The bytes of a string node; absent for other nodes and for strings that
// hold U+0000.
std::optional<std::string> stringBytes(plist_t node);
// The text of a string node; absent as above and when it is not UTF-8.
std::optional<QString> stringValue(plist_t node);

// Whether two trees hold the same values: same types, same strings and data
// byte for byte, same numbers and dates, arrays in the same order,
// dictionaries with the same keys. False when either is beyond the limits.
bool sameValue(plist_t a, plist_t b);

// The tree written in `format`; absent when libplist writes nothing or
// writes bytes that do not read back as the same values.
std::optional<std::string> serialize(plist_t root, Format format);

} // namespace PropertyList
} // namespace dravelyn
