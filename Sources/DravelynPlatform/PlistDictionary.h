#pragma once
// The top-level dictionary of a property list (XML or binary) that another
// program wrote: a launch agent, a device backup's Info.plist, a bundle's
// Info.plist. Read whole through the small-file reader, so the file must be a
// regular file no larger than the caller's cap; nothing else is ever opened.
//
// The bytes are parsed by PropertyList::parse, so a list nested too deep or
// holding U+0000 reads as no list at all. Every look-up checks the value's
// kind and answers nothing for another kind, so a hostile or foreign list
// only ever reads as missing keys. Values are
// copied out; nothing refers into the list after a call returns. No shared
// state: callable from any thread.

#include "DravelynPlatform/PropertyList.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelyn {

class PlistDictionary {
public:
    // The dictionary at the top of the file; absent when the file cannot be
    // read, holds more than maxBytes, is no property list or holds no
    // dictionary at its top.
    static std::optional<PlistDictionary> read(const std::filesystem::path& file, std::size_t maxBytes);

    // The same from bytes already in memory.
    static std::optional<PlistDictionary> parse(std::string_view bytes);

    // The text under `key`, when the value there is text.
    std::optional<QString> string(const char* key) const;
    // The boolean under `key`, when the value there is a boolean.
    std::optional<bool> boolean(const char* key) const;
    // The moment under `key` (UTC), when the value there is a date.
    std::optional<QDateTime> date(const char* key) const;
    // The texts under `key`, when the value there is a list whose every
    // element is text.
    std::optional<std::vector<QString>> strings(const char* key) const;

private:
    explicit PlistDictionary(PlistPtr root) : m_root(std::move(root)) {}
    PlistPtr m_root;
};

} // namespace dravelyn
