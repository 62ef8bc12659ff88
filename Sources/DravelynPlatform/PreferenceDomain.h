#pragma once
// Another program's preferences: the property list
// "~/Library/Preferences/<domain>.plist", read and written with libplist.

#include <QString>

#include <filesystem>
#include <memory>

typedef void* plist_t;

namespace dravelyn {

// An owned libplist node, freed with plist_free.
struct PlistDeleter {
    void operator()(plist_t node) const;
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

class PreferenceDomain {
public:
    // The domain's file in the home folder's "Library/Preferences".
    explicit PreferenceDomain(const QString& domain);
    // The domain's file in another folder (tests).
    PreferenceDomain(const QString& domain, std::filesystem::path folder);

    const std::filesystem::path& fileLocation() const { return m_file; }

    // A copy of the value of a top-level key; null when the file, its
    // dictionary or the key is missing or cannot be read.
    PlistPtr copyValue(const QString& key) const;

    // Sets one top-level key, keeping every other key and the file's format
    // (binary or XML; a new file is binary). The file is written aside and
    // renamed into place, so a reader sees either the old or the new list.
    // Takes ownership of `value`. Returns false when nothing was written.
    bool setValue(const QString& key, PlistPtr value);

private:
    std::filesystem::path m_file;
};

} // namespace dravelyn
