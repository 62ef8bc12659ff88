#pragma once
// A snapshot of the machine's memory use and of the home volume's disk use.

#include "DravelynCore/DiskMap.h"

#include <QtGlobal>

#include <filesystem>

namespace dravelyn {

struct SystemStats {
    quint64 memoryUsed = 0;  // bytes in use: MemTotal − MemAvailable; 0 when unknown
    quint64 memoryTotal = 0; // bytes of physical memory
    DiskUsage disk;          // the volume holding the home folder

    // memoryUsed / memoryTotal; 0 when memoryTotal is 0.
    double memoryFraction() const;

    // A new snapshot of this machine. No shared state; callable from any thread.
    static SystemStats current();

    // A snapshot from the given memory table (in /proc/meminfo's form) and of
    // the volume holding `homeFolder`.
    static SystemStats snapshot(const std::filesystem::path& memorySource, const std::filesystem::path& homeFolder);
};

} // namespace dravelyn
