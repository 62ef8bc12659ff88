/*
 * Wraps one QSettings store behind typed getters and setters, storing integers and dates so that
 * either store format reads them back, and every write or removal emits changed with its key.
 * standard() hands out a replacement while one is installed, and a store for the whole process
 * otherwise.
 */
#include "DravelynPlatform/Defaults.h"

#include <QPointer>

namespace dravelyn {

namespace {
QPointer<Defaults>& replacementSlot()
{
    // QPointer clears itself when the replacement is destroyed, so standard() falls back to the
    // user store without an explicit setStandard(nullptr).
    static QPointer<Defaults> slot;
    return slot;
}
} // namespace

Defaults::Defaults(QObject* parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Dravelyn"), QStringLiteral("Dravelyn Clean")))
{
}

Defaults::Defaults(const QString& iniFile, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

Defaults::~Defaults() = default;

Defaults& Defaults::standard()
{
    if (Defaults* replacement = replacementSlot().data())
        return *replacement;
    static Defaults* const user = new Defaults; // lives as long as the process
    return *user;
}

void Defaults::setStandard(Defaults* replacement)
{
    replacementSlot() = replacement;
}

bool Defaults::contains(const QString& key) const
{
    return m_settings->contains(key);
}

QVariant Defaults::value(const QString& key) const
{
    return m_settings->value(key);
}

qint64 Defaults::integer(const QString& key) const
{
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid())
        return 0;
    bool ok = false;
    // Read as trimmed text, so a value written by hand also counts: " 42 " gives 42, while "4.5"
    // or "abc" gives 0.
    const qint64 number = stored.toString().trimmed().toLongLong(&ok);
    return ok ? number : 0;
}

void Defaults::setInteger(const QString& key, qint64 value)
{
    write(key, value);
}

std::optional<QDateTime> Defaults::date(const QString& key) const
{
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

void Defaults::setDate(const QString& key, const QDateTime& value)
{
    // Converting first makes the text end in Z: 12:00 at +02:00 is stored as 10:00:00.000Z.
    write(key, value.toUTC().toString(Qt::ISODateWithMs));
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid())
        return std::nullopt;
    return stored.toString();
}

void Defaults::setString(const QString& key, const QString& value)
{
    write(key, value);
}

void Defaults::remove(const QString& key)
{
    m_settings->remove(key);
    // Emitted even when the key was not there.
    emit changed(key);
}

void Defaults::sync()
{
    m_settings->sync();
}

void Defaults::write(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    emit changed(key);
}

} // namespace dravelyn
