#include "DravelynPlatform/PreferenceDomain.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"

#include <QDir>
#include <QFile>

#include <plist/plist.h>

#include <limits>

namespace fs = std::filesystem;

namespace dravelyn {

void PlistDeleter::operator()(plist_t node) const
{
    if (node)
        plist_free(node);
}

namespace {

struct Loaded {
    PlistPtr root;
    bool binary = true;
};

// The file's top-level dictionary, or null.
Loaded load(const fs::path& file)
{
    Loaded loaded;
    QFile in(pathToText(file));
    if (!in.open(QIODevice::ReadOnly))
        return loaded;
    const QByteArray bytes = in.readAll();
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max() / 2)
        return loaded;
    loaded.binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size())) != 0;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    loaded.root.reset(root);
    if (loaded.root && plist_get_node_type(root) != PLIST_DICT)
        loaded.root.reset();
    return loaded;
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
    const Loaded loaded = load(m_file);
    if (!loaded.root)
        return nullptr;
    plist_t value = plist_dict_get_item(loaded.root.get(), key.toUtf8().constData());
    return PlistPtr(value ? plist_copy(value) : nullptr);
}

bool PreferenceDomain::setValue(const QString& key, PlistPtr value)
{
    if (!value)
        return false;
    Loaded loaded = load(m_file);
    if (!loaded.root) {
        // A file that exists but cannot be read is left alone.
        if (QFile::exists(pathToText(m_file)))
            return false;
        loaded.root.reset(plist_new_dict());
        loaded.binary = true;
    }
    plist_dict_set_item(loaded.root.get(), key.toUtf8().constData(), value.release());

    char* data = nullptr;
    uint32_t length = 0;
    if (loaded.binary)
        plist_to_bin(loaded.root.get(), &data, &length);
    else
        plist_to_xml(loaded.root.get(), &data, &length);
    if (!data)
        return false;
    const QByteArray bytes(data, qsizetype(length));
    if (loaded.binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);

    QDir().mkpath(pathToText(m_file.parent_path()));
    return writeFileAtomically(m_file, bytes);
}

} // namespace dravelyn
