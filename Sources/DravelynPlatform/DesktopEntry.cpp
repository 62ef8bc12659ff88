#include "DravelynPlatform/DesktopEntry.h"

#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"

#include <optional>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Desktop entries are a few kilobytes; translations can make one larger.
constexpr std::size_t maxEntryBytes = 512 * 1024;

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A string value with its escapes (\s \n \t \r \\) undone.
QString unescaped(std::string_view value)
{
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            bytes.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's': bytes.push_back(' '); break;
        case 'n': bytes.push_back('\n'); break;
        case 't': bytes.push_back('\t'); break;
        case 'r': bytes.push_back('\r'); break;
        case '\\': bytes.push_back('\\'); break;
        default:
            bytes.push_back('\\');
            bytes.push_back(value[i]);
        }
    }
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// The locale names a Name[…] key is matched against, most wanted first:
// "es-ES" gives "es_ES" and then "es".
QStringList localeKeys(const QStringList& languages)
{
    QStringList keys;
    for (QString language : languages) {
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QStringList parts = language.split(QLatin1Char('_'));
        // "zh_Hant_TW": the language and the country, without the script.
        if (parts.size() >= 2 && !keys.contains(parts.front() + QLatin1Char('_') + parts.back()))
            keys.push_back(parts.front() + QLatin1Char('_') + parts.back());
        if (!parts.front().isEmpty() && !keys.contains(parts.front()))
            keys.push_back(parts.front());
    }
    return keys;
}

bool isTrue(std::string_view value)
{
    return value == "true";
}

bool isEnv(const QString& word)
{
    return word == QLatin1String("env") || word.endsWith(QLatin1String("/env"));
}

// Where env's options end, from the word at `at` on (GNU env stops at its
// first word that is no option); none for an option that makes the program
// unknowable or that env does not have.
std::optional<qsizetype> envOptionsEnd(const QStringList& words, qsizetype at)
{
    // Long options whole, as written: an abbreviation is not guessed at.
    static const QStringList flags{QStringLiteral("ignore-environment"), QStringLiteral("null"),
                                   QStringLiteral("debug"), QStringLiteral("list-signal-handling")};
    static const QStringList withValue{QStringLiteral("unset"), QStringLiteral("chdir"), QStringLiteral("argv0")};
    static const QStringList withOptionalValue{QStringLiteral("block-signal"), QStringLiteral("default-signal"),
                                               QStringLiteral("ignore-signal")};
    while (at < words.size()) {
        const QString& word = words[at];
        if (word == QLatin1String("--"))
            return at + 1;
        if (word == QLatin1String("-")) { // the same as -i
            ++at;
            continue;
        }
        if (!word.startsWith(u'-'))
            return at;
        if (word.startsWith(QLatin1String("--"))) {
            const qsizetype equals = word.indexOf(u'=');
            const QString name = word.mid(2, equals < 0 ? -1 : equals - 2);
            if (flags.contains(name) && equals < 0)
                at += 1;
            else if (withValue.contains(name))
                at += equals < 0 ? 2 : 1;
            else if (withOptionalValue.contains(name))
                at += 1;
            else
                return std::nullopt; // --split-string, --help, --version, anything else
            continue;
        }
        // A cluster of short options: -i, -0, -v alone; -u, -C, -a take the
        // rest of the word or the next word.
        qsizetype next = at + 1;
        for (qsizetype i = 1; i < word.size(); ++i) {
            const QChar option = word[i];
            if (option == u'i' || option == u'0' || option == u'v')
                continue;
            if (option == u'u' || option == u'C' || option == u'a') {
                if (i + 1 == word.size())
                    ++next;
                break;
            }
            return std::nullopt; // -S, or an option env does not have
        }
        at = next;
    }
    return at;
}

// The index of the program env runs, given the words after env; none when
// it cannot be known.
std::optional<qsizetype> envProgramAt(const QStringList& words, qsizetype at)
{
    const std::optional<qsizetype> end = envOptionsEnd(words, at);
    if (!end)
        return std::nullopt;
    qsizetype program = *end;
    while (program < words.size() && words[program].contains(u'='))
        ++program;
    return program;
}

} // namespace

bool DesktopEntry::isShownApplication() const
{
    return type == QLatin1String("Application") && !noDisplay && !hidden;
}

QString DesktopEntry::program() const
{
    const QString declared = tryExec.trimmed();
    if (!declared.isEmpty())
        return declared;
    return execProgram(execArguments(exec));
}

QString DesktopEntry::execProgram(const QStringList& words)
{
    qsizetype at = 0;
    while (at < words.size() && isEnv(words[at])) {
        const std::optional<qsizetype> program = envProgramAt(words, at + 1);
        if (!program || *program >= words.size())
            return words[at];
        at = *program;
    }
    return words.value(at);
}

QStringList DesktopEntry::execArguments(const QString& exec)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size()
                       && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            if (c == u'"')
                quoted = true;
            else
                word += c;
            inWord = true;
        }
    }
    if (quoted)
        return {};
    if (inWord)
        words.push_back(word);
    return words;
}

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text, const QStringList& languages)
{
    const QStringList wanted = localeKeys(languages);
    std::optional<DesktopEntry> entry;
    bool inMainGroup = false;
    // The rank of the Name found so far: lower is better; the plain Name last.
    qsizetype nameRank = -1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(at, end - at));
        at = end + 1;
        // A NUL belongs in no value; such a line is not read at all.
        if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos)
            continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            // The group appears once; keys of a repeated one are not read.
            if (inMainGroup && entry)
                break;
            if (inMainGroup)
                entry.emplace();
            continue;
        }
        if (!inMainGroup)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        std::string_view locale;
        if (const std::size_t open = key.find('['); open != std::string_view::npos && key.back() == ']') {
            locale = key.substr(open + 1, key.size() - open - 2);
            key = key.substr(0, open);
        }
        if (key == "Name") {
            qsizetype rank = wanted.size();
            if (!locale.empty()) {
                // "es_ES.UTF-8@euro": the encoding and the modifier do not count.
                std::string_view bare = locale.substr(0, locale.find_first_of(".@"));
                rank = wanted.indexOf(QString::fromLatin1(bare.data(), qsizetype(bare.size())));
                if (rank < 0)
                    continue;
            }
            if (nameRank < 0 || rank < nameRank) {
                entry->name = unescaped(value);
                nameRank = rank;
            }
        } else if (!locale.empty()) {
            continue;
        } else if (key == "Type") {
            entry->type = unescaped(value);
        } else if (key == "Icon") {
            entry->icon = unescaped(value);
        } else if (key == "NoDisplay") {
            entry->noDisplay = isTrue(value);
        } else if (key == "Hidden") {
            entry->hidden = isTrue(value);
        } else if (key == "Exec") {
            entry->exec = unescaped(value);
        } else if (key == "TryExec") {
            entry->tryExec = unescaped(value);
        } else if (key == "X-GNOME-Autostart-enabled") {
            entry->autostartEnabled = value != "false";
        }
    }
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const fs::path& file, const QStringList& languages)
{
    const std::optional<std::string> text = readSmallFile(file, maxEntryBytes);
    if (!text)
        return std::nullopt;
    return parse(*text, languages);
}

std::optional<fs::path> DesktopEntry::find(const QString& id, const std::vector<fs::path>& dataFolders)
{
    QString name = id;
    if (!name.endsWith(QLatin1String(".desktop")))
        name += QLatin1String(".desktop");
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || name.contains(QChar(0)))
        return std::nullopt;
    const fs::path fileName = textToPath(name);
    for (const fs::path& folder : dataFolders) {
        const fs::path candidate = folder / "applications" / fileName;
        struct stat facts {};
        if (::stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode))
            return candidate;
    }
    return std::nullopt;
}

} // namespace dravelyn
