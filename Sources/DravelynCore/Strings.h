#pragma once
// The text table: every user-visible text in English and Spanish.
//
// The language is chosen once per process from the first preferred system
// language; each text is fixed on its first read and never changes. Reads are
// safe from any thread.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <span>
#include <string_view>

namespace dravelyn::S {

enum class Language { English, Spanish };

// True when this process shows English; decided on the first call, from
// QLocale::system().uiLanguages().
bool useEnglish();

// The choice itself: English unless the first preferred language begins with
// "es" (any letter case); an empty list means English.
Language languageFor(const QStringList& preferredLanguages);

// "Dravelyn Clean" in both languages.
const QString& appName();

// The privacy-policy page in this process's language, or in a given one.
QUrl privacyPolicyURL();
QUrl privacyPolicyURL(Language language);

#define S_TYPE_INT qint64
#define S_TYPE_TEXT const QString&
#define S_TEXT(member, en, es) const QString& member();
#define S_ALIAS(member, source) const QString& member();
#define S_LINUX(member, en, es)
#define S_FN1(member, t1, p1, en, es) \
    QString member(S_TYPE_##t1 p1);   \
    QString member(Language language, S_TYPE_##t1 p1);
#define S_FN2(member, t1, p1, t2, p2, en, es)      \
    QString member(S_TYPE_##t1 p1, S_TYPE_##t2 p2); \
    QString member(Language language, S_TYPE_##t1 p1, S_TYPE_##t2 p2);
#include "DravelynCore/Strings.def"
#include "DravelynCore/DesktopStrings.def"
#undef S_TEXT
#undef S_ALIAS
#undef S_LINUX
#undef S_FN1
#undef S_FN2

// The rows of the table, for checks over every entry. A plain text has both
// literals; an alias names its source and has no literals of its own; a text
// with parameters has its two forms.
struct Row {
    enum class Kind { Text, Alias, Builder };
    Kind kind;
    const char* member;
    const char16_t* english;
    const char16_t* spanish;
    const char* aliasOf;
};
std::span<const Row> rows();
// The rows of the desktop integration's texts (DesktopStrings.def), members
// of S like the others but not part of the table above.
std::span<const Row> desktopRows();
// What this build shows in place of the rows whose words name a macOS thing
// it does not have on Linux: one row per such member, of the kind of the row
// it stands for (a plain text or a text with parameters), with its two
// forms. The member reads these forms; rows() keeps the macOS words.
std::span<const Row> linuxRows();

// Why a step on a file failed, for a system error number (errno), in this
// process's language or a given one: the reasons a user meets (no
// permission, not found, read-only disk, disk full, busy, another volume,
// too long a name) have their own texts, any other gives the general one
// with the number.
QString failureReason(int error);
QString failureReason(Language language, int error);

// A plain text or alias in a given language, by member name (of either
// table), as this build shows it; empty when no such member exists. Lets tests read either language
// without touching the once-only choice of the process.
QString text(Language language, std::string_view member);

} // namespace dravelyn::S
