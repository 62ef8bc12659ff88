#include "DravelynPlatform/LanguageNames.h"

#include <QLocale>

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <array>

namespace dravelyn::LanguageNames {

namespace {

// ICU refuses locale identifiers longer than this anyway; a folder name is
// outside input and may be anything.
constexpr qsizetype maxIdentifierLength = 96;

const char* localeOf(DisplayLanguage display)
{
    return display == DisplayLanguage::english ? "en" : "es";
}

// Letters, digits, "-" and "_" only: the characters of language codes, and
// nothing ICU would read as a keyword ("@") or a codeset (".").
std::optional<QByteArray> asIdentifier(const QString& text)
{
    if (text.isEmpty() || text.size() > maxIdentifierLength)
        return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                             || u == '_';
        if (!allowed)
            return std::nullopt;
    }
    return text.toLatin1();
}

using DisplayCall = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

enum class Echo { isNoName, allowed };

// A name from ICU. When ICU has no data it answers with the code itself and
// U_USING_DEFAULT_WARNING; unless allowed, that counts as no name.
std::optional<QString> askICU(DisplayCall call, const QByteArray& identifier, DisplayLanguage display, Echo echo)
{
    std::array<UChar, 256> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(identifier.constData(), localeOf(display), buffer.data(), int32_t(buffer.size()),
                                &status);
    if (U_FAILURE(status) || length <= 0 || length > int32_t(buffer.size()))
        return std::nullopt;
    if (status == U_USING_DEFAULT_WARNING && echo == Echo::isNoName)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar*>(buffer.data()), length);
}

} // namespace

std::optional<QString> nameOfIdentifier(const QString& identifier, DisplayLanguage display)
{
    const std::optional<QByteArray> id = asIdentifier(identifier);
    if (!id)
        return std::nullopt;
    // The language itself must be known; an unknown region or script alone
    // ("en-XX") still gives a name, with the unknown part as written.
    if (!askICU(uloc_getDisplayLanguage, *id, display, Echo::isNoName))
        return std::nullopt;
    return askICU(uloc_getDisplayName, *id, display, Echo::allowed);
}

std::optional<QString> nameOfLanguageCode(const QString& code, DisplayLanguage display)
{
    const std::optional<QByteArray> id = asIdentifier(code);
    if (!id)
        return std::nullopt;
    return askICU(uloc_getDisplayLanguage, *id, display, Echo::isNoName);
}

QString languageTag(const QString& preferred)
{
    QString name = preferred.trimmed();
    // "es_ES.UTF-8@euro": the codeset and the modifier say nothing of the language.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == u'.' || name[i] == u'@') {
            name.truncate(i);
            break;
        }
    }
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QString();
    const std::optional<QByteArray> id = asIdentifier(name);
    if (!id)
        return QString();
    std::array<char, 160> tag{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_toLanguageTag(id->constData(), tag.data(), int32_t(tag.size()), false, &status);
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(tag.size()))
        return QString();
    const QString result = QString::fromLatin1(tag.data(), length);
    return result == QLatin1String("und") ? QString() : result;
}

QStringList languageTags(const QStringList& preferred)
{
    QStringList tags;
    for (const QString& entry : preferred) {
        const QString tag = languageTag(entry);
        if (!tag.isEmpty() && !tags.contains(tag))
            tags.push_back(tag);
    }
    return tags;
}

QStringList preferredLanguageTags()
{
    return languageTags(QLocale::system().uiLanguages());
}

} // namespace dravelyn::LanguageNames
