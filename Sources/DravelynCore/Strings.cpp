/*
 * Implements the localized strings by expanding Strings.def and DesktopStrings.def several times
 * with different macro definitions. Each row becomes one of three accessors: a cached text, an
 * alias that forwards to its source, or a builder that fills "{name}" placeholders and
 * "{one/many}" switches. Rows marked S_LINUX replace the English and Spanish forms of the member
 * with the same name through shownForm. The same definition files also produce constant row
 * tables, which text() searches by member name, and a compile-time check that every Linux form
 * stands for a text or builder row. The language is taken from the system locale's first UI
 * language and decided once per process.
 */
#include "DravelynCore/Strings.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>

#include <optional>

namespace dravelyn::S {

namespace {

// One placeholder: the parameter's name as spelled in the form, and the text that replaces it.
struct Arg {
    std::u16string_view name;
    QString text;
};

// Integers are written with QString::number, so no locale grouping; 1500 appears as "1500".
QString argText(qint64 value) { return QString::number(value); }
QString argText(const QString& value) { return value; }

// The count an English {one/many} switch reads: the builder's only integer.
std::optional<qint64> countOf(qint64 a) { return a; }
std::optional<qint64> countOf(const QString&) { return std::nullopt; }
std::optional<qint64> countOf(qint64 a, const QString&) { return a; }
std::optional<qint64> countOf(const QString&, qint64 b) { return b; }
// With two integers it is not clear which one counts, so no count is given and every switch shows
// its second word.
std::optional<qint64> countOf(qint64, qint64) { return std::nullopt; }
[[maybe_unused]] std::optional<qint64> countOf(const QString&, const QString&) { return std::nullopt; }

// Fills a form in one pass, so that an argument that itself contains braces
// is inserted as it is.
QString fill(std::u16string_view form, std::initializer_list<Arg> args, std::optional<qint64> count)
{
    // The extra 32 units leave room for inserted arguments before the string has to grow.
    QString out;
    out.reserve(qsizetype(form.size()) + 32);
    size_t i = 0;
    while (i < form.size()) {
        const char16_t c = form[i];
        // A '{' with no later '}' is copied as it is, like any other character.
        if (c == u'{') {
            const size_t close = form.find(u'}', i + 1);
            if (close != std::u16string_view::npos) {
                const std::u16string_view inner = form.substr(i + 1, close - i - 1);
                const size_t slash = inner.find(u'/');
                // A slash makes the braces a switch, checked before any name: with count exactly 1
                // the word before the slash is shown, otherwise the one after. "{file/files}" with
                // 3, 0 or no count gives "files".
                if (slash != std::u16string_view::npos) {
                    const auto word = (count && *count == 1) ? inner.substr(0, slash) : inner.substr(slash + 1);
                    out.append(QStringView(word.data(), qsizetype(word.size())));
                    i = close + 1;
                    continue;
                }
                bool matched = false;
                for (const Arg& arg : args) {
                    if (arg.name == inner) {
                        out.append(arg.text);
                        matched = true;
                        break;
                    }
                }
                // An unknown name falls through, so its '{' is copied and the rest of "{name}"
                // follows character by character, leaving the braces in the output.
                if (matched) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // Characters are copied one UTF-16 unit at a time, so a surrogate pair passes through as
        // its two halves in order.
        out.append(QChar(c));
        ++i;
    }
    return out;
}

QString fromLiteral(const char16_t* literal) { return QString::fromUtf16(literal); }

// The Linux build's forms of the rows that name a macOS thing.
struct LinuxForm {
    std::string_view member;
    const char16_t* english;
    const char16_t* spanish;
};
// Only S_LINUX rows expand here; every other macro expands to nothing, so the array holds just the
// Linux forms of Strings.def.
constexpr LinuxForm kLinuxForms[] = {
#define S_TEXT(member, en, es)
#define S_ALIAS(member, source)
#define S_FN1(member, t1, p1, en, es)
#define S_FN2(member, t1, p1, t2, p2, en, es)
#define S_LINUX(member, en, es) {#member, u"" en, u"" es},
#include "DravelynCore/Strings.def"
#undef S_TEXT
#undef S_ALIAS
#undef S_FN1
#undef S_FN2
#undef S_LINUX
};

// The form a member shows in `language`: its Linux form where it has one,
// else the row's own.
const char16_t* shownForm(std::string_view member, Language language, const char16_t* english,
                          const char16_t* spanish)
{
    // A linear search on every call; the first Linux form with this member's name wins.
    for (const LinuxForm& form : kLinuxForms)
        if (form.member == member)
            return language == Language::English ? form.english : form.spanish;
    return language == Language::English ? english : spanish;
}

} // namespace

// Only the first preferred language counts. Any tag starting with "es", in any case (for example
// "es-MX"), gives Spanish; everything else, including an empty list, gives English.
Language languageFor(const QStringList& preferredLanguages)
{
    const QString first = preferredLanguages.isEmpty() ? QStringLiteral("en") : preferredLanguages.first();
    return first.toLower().startsWith(QLatin1String("es")) ? Language::Spanish : Language::English;
}

bool useEnglish()
{
    // Decided on first use and never again, so a locale change while the process runs is not seen.
    static const bool english = languageFor(QLocale::system().uiLanguages()) == Language::English;
    return english;
}

const QString& appName()
{
    static const QString name = QStringLiteral("Dravelyn Clean");
    return name;
}

QUrl privacyPolicyURL(Language language)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // The host comes from the DRAVELYN_PRIVACY_HOST macro, fixed when the program is built.
    url.setHost(QStringLiteral(DRAVELYN_PRIVACY_HOST));
    url.setPath(language == Language::English ? QStringLiteral("/en/clean-privacy")
                                              : QStringLiteral("/clean-privacidad"));
    return url;
}

QUrl privacyPolicyURL() { return privacyPolicyURL(useEnglish() ? Language::English : Language::Spanish); }

// S_LANG reads useEnglish() at each use. Since that value is fixed once, every accessor without an
// explicit language shows the same language.
#define S_LANG (useEnglish() ? Language::English : Language::Spanish)
#define S_PICK(member, language, en, es) shownForm(#member, language, u"" en, u"" es)
// The static value is built on the first call, in the language at that time, and returned by
// reference afterwards.
#define S_TEXT(member, en, es)                                                  \
    const QString& member()                                                     \
    {                                                                           \
        static const QString value = fromLiteral(S_PICK(member, S_LANG, en, es)); \
        return value;                                                           \
    }
#define S_LINUX(member, en, es)
#define S_ALIAS(member, source) \
    const QString& member() { return source(); }
// u## #p1 turns the parameter's own spelling into the placeholder name, so a form's "{p1}" only
// fills if it matches that spelling exactly. The overload without a language passes S_LANG.
#define S_FN1(member, t1, p1, en, es)                                                         \
    QString member(Language language, S_TYPE_##t1 p1)                                         \
    {                                                                                         \
        return fill(S_PICK(member, language, en, es), {{u## #p1, argText(p1)}}, countOf(p1));         \
    }                                                                                         \
    QString member(S_TYPE_##t1 p1) { return member(S_LANG, p1); }
#define S_FN2(member, t1, p1, t2, p2, en, es)                                                 \
    QString member(Language language, S_TYPE_##t1 p1, S_TYPE_##t2 p2)                         \
    {                                                                                         \
        return fill(S_PICK(member, language, en, es), {{u## #p1, argText(p1)}, {u## #p2, argText(p2)}}, \
                    countOf(p1, p2));                                                         \
    }                                                                                         \
    QString member(S_TYPE_##t1 p1, S_TYPE_##t2 p2) { return member(S_LANG, p1, p2); }
#include "DravelynCore/Strings.def"
#include "DravelynCore/DesktopStrings.def"
#undef S_TEXT
#undef S_ALIAS
#undef S_LINUX
#undef S_FN1
#undef S_FN2

namespace {
// Only Strings.def feeds this table; the desktop rows are kept apart in kDesktopRows, and text()
// searches both.
constexpr Row kRows[] = {
#define S_LINUX(member, en, es)
#define S_TEXT(member, en, es) {Row::Kind::Text, #member, u"" en, u"" es, nullptr},
#define S_ALIAS(member, source) {Row::Kind::Alias, #member, nullptr, nullptr, #source},
#define S_FN1(member, t1, p1, en, es) {Row::Kind::Builder, #member, u"" en, u"" es, nullptr},
#define S_FN2(member, t1, p1, t2, p2, en, es) {Row::Kind::Builder, #member, u"" en, u"" es, nullptr},
#include "DravelynCore/Strings.def"
#undef S_TEXT
#undef S_ALIAS
#undef S_LINUX
#undef S_FN1
#undef S_FN2
};
// The kind of the table's row of `member`.
constexpr Row::Kind kindOf(std::string_view member)
{
    // An unknown member is reported as Alias. The static_assert then rejects it, so an S_LINUX row
    // whose member has no row in the table fails to compile.
    for (const Row& row : kRows)
        if (member == row.member)
            return row.kind;
    return Row::Kind::Alias;
}

// The Linux forms, each of the kind of the row it stands for.
constexpr Row kLinuxRows[] = {
#define S_TEXT(member, en, es)
#define S_ALIAS(member, source)
#define S_FN1(member, t1, p1, en, es)
#define S_FN2(member, t1, p1, t2, p2, en, es)
#define S_LINUX(member, en, es) {kindOf(#member), #member, u"" en, u"" es, nullptr},
#include "DravelynCore/Strings.def"
#undef S_TEXT
#undef S_ALIAS
#undef S_LINUX
#undef S_FN1
#undef S_FN2
};
// A Linux form stands for a plain text or a text with parameters of the table.
static_assert(std::ranges::none_of(kLinuxRows, [](const Row& row) { return row.kind == Row::Kind::Alias; }));
constexpr Row kDesktopRows[] = {
#define S_LINUX(member, en, es)
#define S_TEXT(member, en, es) {Row::Kind::Text, #member, u"" en, u"" es, nullptr},
#define S_ALIAS(member, source) {Row::Kind::Alias, #member, nullptr, nullptr, #source},
#define S_FN1(member, t1, p1, en, es) {Row::Kind::Builder, #member, u"" en, u"" es, nullptr},
#define S_FN2(member, t1, p1, t2, p2, en, es) {Row::Kind::Builder, #member, u"" en, u"" es, nullptr},
#include "DravelynCore/DesktopStrings.def"
#undef S_TEXT
#undef S_ALIAS
#undef S_LINUX
#undef S_FN1
#undef S_FN2
};
} // namespace

std::span<const Row> rows() { return kRows; }
std::span<const Row> desktopRows() { return kDesktopRows; }
std::span<const Row> linuxRows() { return kLinuxRows; }

// The main table is searched first, then the desktop table. A builder row yields an empty string
// because it needs arguments, an alias is followed to its source recursively, and an unknown
// member also yields an empty string.
QString text(Language language, std::string_view member)
{
    for (const std::span<const Row> table : {rows(), desktopRows()}) {
        for (const Row& row : table) {
            if (member != row.member)
                continue;
            switch (row.kind) {
            case Row::Kind::Text: return fromLiteral(shownForm(member, language, row.english, row.spanish));
            case Row::Kind::Alias:
                return text(language, row.aliasOf);
            case Row::Kind::Builder:
                return {};
            }
        }
    }
    return {};
}

// Related error numbers share one reason, and any number not listed is shown through
// cleanReasonSystemError with its value. Listed reasons are looked up by name through text(), so a
// name absent from the tables yields an empty string.
QString failureReason(Language language, int error)
{
    const char* member = nullptr;
    switch (error) {
    case EACCES:
    case EPERM: member = "cleanReasonNoPermission"; break;
    case ENOENT:
    case ENOTDIR: member = "cleanReasonNotFound"; break;
    case EROFS: member = "cleanReasonReadOnly"; break;
    case ENOSPC:
    case EDQUOT: member = "cleanReasonDiskFull"; break;
    case EBUSY:
    case ETXTBSY: member = "cleanReasonBusy"; break;
    case EXDEV: member = "cleanReasonOtherVolume"; break;
    case ENAMETOOLONG: member = "cleanReasonNameTooLong"; break;
    default: return cleanReasonSystemError(language, error);
    }
    return text(language, member);
}

// Uses the process's fixed language, as every accessor without an explicit language does.
QString failureReason(int error) { return failureReason(S_LANG, error); }

} // namespace dravelyn::S
