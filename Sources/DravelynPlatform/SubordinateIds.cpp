/*
 * Finds which subordinate id ranges a sub-id file gives one user. parse walks the text line by
 * line, trims each line and skips comments and lines without two colons. It keeps lines whose
 * owner is the user's name or decimal uid, and only when FIRST fits 32 bits and COUNT is a nonzero
 * number. Each range is clipped to end at the id space. read passes the file through readSmallFile
 * with a size cap, and forUser does this for the uid and gid files. The holds methods test an id
 * against the parsed ranges, never counting id 0.
 */
#include "DravelynPlatform/SubordinateIds.h"

#include "DravelynPlatform/SmallFile.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace dravelyn::SubordinateIds {

namespace {

// One id past the largest there is.
constexpr std::uint64_t idSpace = std::uint64_t(1) << 32;

// A trailing '\r' is stripped as well, so files with CRLF line ends parse the same.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

template <typename Number> bool parseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number in range. "12x", "" and, for unsigned types, "-1" all
    // fail, and a value too large for Number fails as well.
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool namesUser(std::string_view owner, std::string_view userName, uid_t uid)
{
    if (owner.empty())
        return false;
    if (owner == userName)
        return true;
    std::uint32_t number = 0;
    // A numeric owner is parsed as uint32, so "0100" matches uid 100, and a number past 32 bits
    // matches nothing.
    return parseNumber(owner, number) && number == uid;
}

bool anyHolds(const std::vector<Range>& ranges, std::uint32_t id)
{
    // Id 0 is refused before any range is looked at.
    if (id == 0)
        return false;
    return std::any_of(ranges.begin(), ranges.end(), [id](const Range& range) { return range.contains(id); });
}

} // namespace

bool Range::contains(std::uint32_t id) const
{
    // The subtraction is done in 64 bits. With first 100000 and count 65536, id 165535 gives 65535
    // < 65536 and is held, while 165536 gives 65536 and is not.
    return id >= first && std::uint64_t(id) - first < count;
}

bool Ranges::holdsUid(uid_t id) const
{
    // uid_t is converted to 32 bits before the lookup.
    return anyHolds(uids, std::uint32_t(id));
}

bool Ranges::holdsGid(gid_t id) const
{
    return anyHolds(gids, std::uint32_t(id));
}

std::vector<Range> parse(std::string_view text, std::string_view userName, uid_t uid)
{
    std::vector<Range> ranges;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line with no newline runs to the end of the text.
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(at, end - at));
        // At the final line this moves past the end of the text, which ends the loop.
        at = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t firstColon = line.find(':');
        // Without a first colon, the search for a second one is skipped.
        const std::size_t secondColon = firstColon == std::string_view::npos ? firstColon : line.find(':', firstColon + 1);
        if (secondColon == std::string_view::npos)
            continue;
        if (!namesUser(trimmed(line.substr(0, firstColon)), userName, uid))
            continue;
        Range range;
        std::uint64_t count = 0;
        // range.first is uint32, so a FIRST above 4294967295 drops the line. COUNT is read as 64
        // bits so it can exceed the id space before clipping.
        if (!parseNumber(trimmed(line.substr(firstColon + 1, secondColon - firstColon - 1)), range.first)
            || !parseNumber(trimmed(line.substr(secondColon + 1)), count) || count == 0)
            continue;
        // A range past the last id ends there.
        range.count = std::min(count, idSpace - range.first);
        // With first 4294967000 and count 1000, the clip gives 4294967296 − 4294967000 = 296.
        ranges.push_back(range);
    }
    return ranges;
}

std::vector<Range> read(const std::filesystem::path& file, std::string_view userName, uid_t uid)
{
    // Files over maxFileBytes, non-regular files and unreadable files all give no ranges.
    const std::optional<std::string> text = readSmallFile(file, maxFileBytes);
    if (!text)
        return {};
    return parse(*text, userName, uid);
}

Ranges forUser(std::string_view userName, uid_t uid, const Files& files)
{
    // Each file is read on its own, so a missing gid file still leaves the uid ranges.
    return {read(files.uids, userName, uid), read(files.gids, userName, uid)};
}

} // namespace dravelyn::SubordinateIds
