/*
 * Reads at most 1 MiB of the kernel's meminfo text and picks out the MemTotal and MemAvailable
 * lines, each turned into bytes; used() derives the amount in use from the two.
 */
#include "DravelynPlatform/MemoryInfo.h"

#include "DravelynPlatform/SmallFile.h"

#include <charconv>
#include <limits>
#include <string_view>


namespace dravelyn {

namespace {
constexpr std::size_t maxTableBytes = 1024 * 1024;

// The value of a line "Key:   12345 kB" in bytes. The kernel writes "kB"
// for units of 1,024 bytes; a line without a unit holds a plain count.
std::optional<quint64> parseValue(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Example: "   16318480 kB" parses to 16318480, and the unit multiplies it to 16710123520
    // bytes. A trailing "\r" is trimmed, and any unit other than "kB" refuses the line.
    quint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    std::string_view rest(end, std::size_t(text.data() + text.size() - end));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.remove_suffix(1);
    if (rest.empty())
        return value;
    if (rest != "kB")
        return std::nullopt;
    // Multiplying by 1024 would pass the largest quint64, so the line is refused rather than
    // wrapped.
    if (value > std::numeric_limits<quint64>::max() / 1024)
        return std::nullopt;
    return value * 1024;
}
} // namespace

quint64 MemoryInfo::used() const
{
    // An available figure above total makes the pair contradictory, so the result is 0 rather than
    // a wrapped difference.
    if (!total || !available || *available > *total)
        return 0;
    return *total - *available;
}

std::filesystem::path MemoryInfo::defaultSource()
{
    return "/proc/meminfo";
}

MemoryInfo MemoryInfo::read(const std::filesystem::path& source)
{
    const std::optional<std::string> table = readSmallFile(source, maxTableBytes);
    if (!table)
        return MemoryInfo();
    return parse(*table);
}

MemoryInfo MemoryInfo::parse(std::string_view table)
{
    MemoryInfo info;
    std::string_view rest(table);
    while (!rest.empty()) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);

        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, colon);
        std::optional<quint64>* slot = nullptr;
        if (key == "MemTotal")
            slot = &info.total;
        else if (key == "MemAvailable")
            slot = &info.available;
        // The first well-formed line for each key wins. A malformed one leaves the slot empty, so
        // a later line may still fill it, and any line after a good one is ignored.
        if (slot && !slot->has_value())
            *slot = parseValue(line.substr(colon + 1));
    }
    return info;
}

} // namespace dravelyn
