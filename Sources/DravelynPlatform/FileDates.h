#pragma once
// The date the screens sort and label a found item by.
//
// One statx call on the item itself (a final symbolic link is not followed).
// Blocking but cheap; safe from any thread.

#include <QDateTime>

#include <filesystem>
#include <optional>

namespace dravelyn::FileDates {

// When the item arrived where it is. Linux keeps no date of arrival in a
// folder, so this is the content modification date, else the creation
// (birth) date where the file system records one; absent when the item
// cannot be examined. UTC.
std::optional<QDateTime> installDate(const std::filesystem::path& path);

} // namespace dravelyn::FileDates
