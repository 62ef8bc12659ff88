/*
 * Reads the few systemd unit file settings the program uses, and the program a command starts.
 * parse joins backslash-continued lines into logical lines, tracks the current [section], and
 * keeps Unit Description, Service ExecStart and ExecSearchPath, and the Unit of Timer, Path and
 * Socket sections. read applies a size cap through readSmallFile. program unquotes the first word
 * of a command and expands %h and %%, refusing anything else it cannot resolve.
 */
#include "DravelynPlatform/SystemdUnitFile.h"

#include "DravelynPlatform/SmallFile.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// A unit file is a few kilobytes; anything near this is not one.
constexpr std::size_t maxUnitBytes = 256 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first word of a command line with quotes and escapes undone; none when
// a quote is left open or the word ends in a lone backslash.
std::optional<std::string> firstWord(std::string_view line)
{
    std::string word;
    char quote = 0;
    std::size_t i = 0;
    // Leading blanks are skipped before the word begins.
    while (i < line.size() && isBlank(line[i]))
        ++i;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes blanks are kept. A closing quote does not end the word, so a"b c"d gives
        // "ab cd".
        if (quote) {
            if (c == quote) {
                quote = 0;
                continue;
            }
        } else if (isBlank(c)) {
            break;
        } else if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        // Escapes are undone inside quotes as well as outside.
        if (c != '\\') {
            word.push_back(c);
            continue;
        }
        if (++i == line.size())
            return std::nullopt;
        const char escaped = line[i];
        switch (escaped) {
        case 'n': word.push_back('\n'); break;
        case 't': word.push_back('\t'); break;
        case 'x':
            // Two hex digits must follow: "\x41" gives 'A', and "\x4" fails.
            if (i + 2 < line.size() && hexValue(line[i + 1]) >= 0 && hexValue(line[i + 2]) >= 0) {
                word.push_back(char(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2])));
                i += 2;
                break;
            }
            return std::nullopt;
        default: word.push_back(escaped);
        }
    }
    if (quote)
        return std::nullopt;
    return word;
}

} // namespace

SystemdUnitFile SystemdUnitFile::parse(std::string_view text)
{
    SystemdUnitFile unit;
    std::string section;
    std::string logical; // a line with its continuations joined
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(at, end - at));
        at = end + 1;
        // A NUL belongs in no value; such a line is not read at all.
        if (line.find('\0') != std::string_view::npos)
            continue;
        // Comments may sit between a line and its continuation.
        if (!line.empty() && (line.front() == '#' || line.front() == ';'))
            continue;
        // Lines are trimmed first, so a backslash followed by blanks still continues the line. The
        // backslash becomes a space.
        if (!line.empty() && line.back() == '\\') {
            logical.append(line.substr(0, line.size() - 1));
            logical.push_back(' ');
            // Bounded by the file's size: a continuation never outgrows it.
            if (at < text.size())
                continue;
        } else {
            logical.append(line);
        }
        const std::string_view whole = trimmed(logical);
        if (whole.empty()) {
            logical.clear();
            continue;
        }
        if (whole.front() == '[') {
            // A header with no closing ']' clears the section, so its keys match nothing.
            section = whole.back() == ']' ? std::string(whole.substr(1, whole.size() - 2)) : std::string();
            logical.clear();
            continue;
        }
        const std::size_t equals = whole.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = trimmed(whole.substr(0, equals));
            std::string_view value = trimmed(whole.substr(equals + 1));
            if (section == "Unit" && key == "Description") {
                unit.description = QString::fromUtf8(value.data(), qsizetype(value.size()));
            } else if (section == "Service" && key == "ExecStart") {
                // An empty ExecStart forgets the command, so a later one can set it again.
                if (value.empty()) {
                    unit.command.reset();
                } else if (!unit.command) {
                    // Leading prefix characters are dropped: "-/usr/bin/x" gives "/usr/bin/x".
                    while (!value.empty() && std::string_view("-@:+!").find(value.front()) != std::string_view::npos)
                        value.remove_prefix(1);
                    unit.command = std::string(trimmed(value));
                }
            } else if (section == "Service" && key == "ExecSearchPath") {
                // An empty value clears the list; otherwise entries are appended. "/a::/b" adds
                // "/a" and "/b", skipping the empty one.
                if (value.empty())
                    unit.searchPath.clear();
                while (!value.empty()) {
                    const std::size_t colon = std::min(value.find(':'), value.size());
                    if (colon > 0)
                        unit.searchPath.emplace_back(value.substr(0, colon));
                    value.remove_prefix(std::min(colon + 1, value.size()));
                }
            } else if ((section == "Timer" || section == "Path" || section == "Socket") && key == "Unit") {
                unit.activates = QString::fromUtf8(value.data(), qsizetype(value.size()));
            }
        }
        logical.clear();
    }
    return unit;
}

std::optional<SystemdUnitFile> SystemdUnitFile::read(const fs::path& file)
{
    const std::optional<std::string> text = readSmallFile(file, maxUnitBytes);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

std::optional<fs::path> SystemdUnitFile::program(std::string_view command, const fs::path& home)
{
    const std::optional<std::string> word = firstWord(command);
    if (!word || word->empty())
        return std::nullopt;
    std::string expanded;
    for (std::size_t i = 0; i < word->size(); ++i) {
        const char c = (*word)[i];
        // Variables are not expanded, so a word that uses one is refused, as is a NUL.
        if (c == '$' || c == '\0')
            return std::nullopt;
        if (c != '%') {
            expanded.push_back(c);
            continue;
        }
        if (i + 1 == word->size())
            return std::nullopt;
        // Only %% and %h are known: with home /home/u, "%h/bin/t" gives "/home/u/bin/t". Any other
        // specifier, or a trailing '%', gives nothing.
        const char specifier = (*word)[++i];
        if (specifier == '%')
            expanded.push_back('%');
        else if (specifier == 'h')
            expanded += home.native();
        else
            return std::nullopt;
    }
    return fs::path(expanded);
}

} // namespace dravelyn
