#pragma once
// Names of languages written in English or Spanish, and the user's preferred
// languages as language tags, through ICU. No state beyond ICU's own data;
// callable from any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace dravelyn::LanguageNames {

// The language a name is written in.
enum class DisplayLanguage { english, spanish };

// The name of a locale identifier ("pt-BR", "zh_Hant", "fr"), written in the
// display language: "Portuguese (Brazil)". Absent when ICU knows no name for
// its language (ICU then echoes the code with a warning, which is not a
// name), or when the identifier cannot be a locale identifier at all.
std::optional<QString> nameOfIdentifier(const QString& identifier, DisplayLanguage display);

// The name of a bare language code ("pt"), absent as above.
std::optional<QString> nameOfLanguageCode(const QString& code, DisplayLanguage display);

// One preferred language turned into a language tag: "es_ES.UTF-8" and
// "es-ES" both give "es-ES", "zh_Hant_TW" gives "zh-Hant-TW". The codeset
// and modifier of a POSIX locale name are dropped. Empty for the C and POSIX
// locales, which name no language, and for what is no locale name.
QString languageTag(const QString& preferred);

// The user's preferred languages (QLocale::system().uiLanguages()), each as a
// language tag, in order, empties and repeats dropped.
QStringList preferredLanguageTags();

// The same for a given list (tests, and callers that have the list).
QStringList languageTags(const QStringList& preferred);

} // namespace dravelyn::LanguageNames
