#pragma once
// The machine's memory figures from the kernel's /proc/meminfo table.

#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <string_view>

namespace dravelyn {

struct MemoryInfo {
    std::optional<quint64> total;     // MemTotal, in bytes
    std::optional<quint64> available; // MemAvailable, in bytes

    // Bytes in use: total − available; 0 when either figure is missing or
    // the figures contradict each other.
    quint64 used() const;

    // The table the kernel publishes.
    static std::filesystem::path defaultSource();

    // The figures read from a meminfo table; a figure is absent when the
    // table cannot be read or lacks a well-formed line for it.
    static MemoryInfo read(const std::filesystem::path& source = defaultSource());
    // The figures of a table's text.
    static MemoryInfo parse(std::string_view table);
};

} // namespace dravelyn
