#include "DravelynPlatform/PreferenceDomain.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"

#include <QDir>

#include <plist/plist.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// The file's top-level dictionary, or nothing.
std::optional<PropertyList::Parsed> load(const fs::path& file)
{
    std::optional<PropertyList::Parsed> parsed = PropertyList::readFile(file, PreferenceDomain::maxFileBytes);
    if (!parsed || plist_get_node_type(parsed->root.get()) != PLIST_DICT)
        return std::nullopt;
    return parsed;
}

// Something, of any kind, is at the path itself.
bool somethingAt(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

PreferenceDomain::PreferenceDomain(const QString& domain)
    : PreferenceDomain(domain, textToPath(QDir::homePath()) / "Library" / "Preferences")
{
}

PreferenceDomain::PreferenceDomain(const QString& domain, fs::path folder)
    : m_file(std::move(folder) / textToPath(domain + QStringLiteral(".plist")))
{
}

PlistPtr PreferenceDomain::copyValue(const QString& key) const
{
    const std::optional<PropertyList::Parsed> loaded = load(m_file);
    if (!loaded)
        return nullptr;
    plist_t value = PropertyList::dictItem(loaded->root.get(), key.toUtf8().constData());
    return PlistPtr(value ? plist_copy(value) : nullptr);
}

bool PreferenceDomain::setValue(const QString& key, PlistPtr value)
{
    if (!value || !PropertyList::isWithinLimits(value.get()))
        return false;
    std::optional<PropertyList::Parsed> loaded = load(m_file);
    if (!loaded) {
        // A file that exists but cannot be read is left alone.
        if (somethingAt(m_file))
            return false;
        loaded.emplace();
        loaded->root.reset(plist_new_dict());
        loaded->format = PropertyList::Format::binary;
    }
    plist_dict_set_item(loaded->root.get(), key.toUtf8().constData(), value.release());

    // Bytes that would read back as something else (a key cut short, a list
    // libplist cannot read again) never replace the file.
    const std::optional<std::string> bytes = PropertyList::serialize(loaded->root.get(), loaded->format);
    if (!bytes)
        return false;
    QDir().mkpath(pathToText(m_file.parent_path()));
    return writeFileAtomically(m_file, QByteArray(bytes->data(), qsizetype(bytes->size())));
}

} // namespace dravelyn
