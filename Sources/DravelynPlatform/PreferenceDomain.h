#pragma once
// Another program's preferences: the property list
// "~/Library/Preferences/<domain>.plist", read and written with libplist.
//
// The file is read through the small-file reader (regular files only, never
// blocking, capped) and parsed by PropertyList::parse, so a FIFO, a device or
// a hostile list at that place reads as "no value". Blocking; callers run it
// on a worker thread.

#include "DravelynPlatform/PropertyList.h"

#include <QString>

#include <filesystem>

namespace dravelyn {

class PreferenceDomain {
public:
    // Larger preference files are not read.
    static constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

    // The domain's file in the home folder's "Library/Preferences".
    explicit PreferenceDomain(const QString& domain);
    // The domain's file in another folder (tests).
    PreferenceDomain(const QString& domain, std::filesystem::path folder);

    const std::filesystem::path& fileLocation() const { return m_file; }

    // A copy of the value of a top-level key; null when the file, its
    // dictionary or the key is missing or cannot be read.
    PlistPtr copyValue(const QString& key) const;

    // Sets one top-level key, keeping every other key and the file's format
    // (binary or XML; a new file is binary). The new list is written aside
    // and renamed into place, so a reader sees either the old or the new
    // list, and only when its bytes read back as exactly the values meant.
    // Takes ownership of `value`. Returns false when nothing was written
    // (also when a file is there that cannot be read).
    bool setValue(const QString& key, PlistPtr value);

private:
    std::filesystem::path m_file;
};

} // namespace dravelyn
