#pragma once
// Opening a file whose contents a scan reads (digests, image decoding).
//
// The final component is never followed when it is a symbolic link, only a
// regular file is accepted, and a FIFO or device cannot block the open. Where
// the system allows it the access time is left alone, so that reading does
// not make a file look recently used (the old-downloads scan judges files by
// it). Safe to call from any thread.

#include <QtGlobal>

#include <filesystem>

namespace dravelyn {

// An open, read-only descriptor of the regular file at `path` (opened with
// O_NONBLOCK, which reads of a regular file ignore)
// (the caller closes it, e.g. through UniqueFd), or -1. `length`, when
// given, receives the file's length at the moment it was opened.
int openRegularFileForReading(const std::filesystem::path& path, qint64* length = nullptr);

// The same for the entry `name` of the open folder `folder`, for callers that
// open many files of one folder.
int openRegularFileForReading(int folder, const char* name, qint64* length = nullptr);

} // namespace dravelyn
