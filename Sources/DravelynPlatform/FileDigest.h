#pragma once
// SHA-256 digests of file contents (OpenSSL EVP).
//
// Files are opened read-only without following a final symbolic link and,
// where the system allows it, without updating their access time, so that
// hashing does not make them look recently used. Only regular files are
// read. Any read error makes the digest absent: a digest always covers the
// bytes asked for (up to the end of the file), never fewer.

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>
#include <functional>
#include <optional>

namespace dravelyn {

// The 32-byte SHA-256 of the first `prefix` bytes (the whole file when it is
// shorter; no bytes when prefix <= 0).
std::optional<QByteArray> sha256OfPrefix(const std::filesystem::path& path, qint64 prefix);

// The 32-byte SHA-256 of the whole file, streamed `chunkSize` bytes at a time
// (1 MiB when chunkSize <= 0). isCancelled is asked before the first read and
// after every chunk; true makes the digest absent.
std::optional<QByteArray> sha256OfFile(const std::filesystem::path& path, qint64 chunkSize,
                                       const std::function<bool()>& isCancelled);

// The SHA-256 of bytes in memory.
QByteArray sha256(const QByteArray& bytes);

} // namespace dravelyn
