#pragma once
// SHA-256 digests of file contents, and a fast hash of a
// file's first bytes (XXH3-128) that tells most different files apart
// before any digest is needed.
//
// Files are opened read-only without following a final symbolic link and,
// where the system allows it, without updating their access time, so that
// hashing does not make them look recently used. Only regular files are
// read. Any read error makes the digest absent: a digest always covers the
// bytes asked for (up to the end of the file), never fewer. A file is read
// up to the length it had when it was opened. Reading goes through one
// buffer of 64 KiB per thread, so memory does not grow with file sizes or
// with the number of files hashed. The digest is nettle's, which uses the
// processor's SHA instructions where the processor has them. Safe to call
// from any thread.

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelyn {

// The 32-byte SHA-256 of the first `prefix` bytes (the whole file when it is
// shorter; no bytes when prefix <= 0).
std::optional<QByteArray> sha256OfPrefix(const std::filesystem::path& path, qint64 prefix);

// The same digest, and whether those bytes were the whole file (the file
// ended within the prefix), so that a caller can take it as the digest of
// the whole file without reading it again.
struct HeadDigest {
    QByteArray digest;
    bool wholeFile = false;
};
std::optional<HeadDigest> sha256OfHead(const std::filesystem::path& path, qint64 prefix);
// The same for the entry `name` of the open folder `folder`, for callers that
// read many files of one folder: the folder's path is not looked up again.
std::optional<HeadDigest> sha256OfHead(int folder, const char* name, qint64 prefix);

// The first `prefix` bytes of the entry `name` of the open folder `folder`
// (all of it when it is shorter; at most 64 KiB are read), and whether they
// were the whole file. The bytes are in the calling thread's read buffer:
// they stay valid until the thread's next call of a function of this file.
struct FileHead {
    std::string_view bytes;
    bool wholeFile = false;
};
std::optional<FileHead> readHead(int folder, const char* name, qint64 prefix);

// A 128-bit hash of bytes in memory (XXH3-128), quick to compute: different
// hashes prove different bytes, equal hashes prove nothing.
using Hash128 = std::array<unsigned char, 16>;
Hash128 fastHash128(std::string_view bytes);

// The 32-byte SHA-256 of the whole file, streamed in chunks of `chunkSize`
// bytes (1 MiB when chunkSize <= 0). isCancelled is asked before the first
// read and after every chunk; true makes the digest absent.
std::optional<QByteArray> sha256OfFile(const std::filesystem::path& path, qint64 chunkSize,
                                       const std::function<bool()>& isCancelled);

// For files that are expected to hold the same bytes (of one length, with
// the same first bytes): reads them side by side and splits them into
// classes of equal contents, leaving a file alone as soon as no other file
// matches it. Each file of a class of two or more gets the SHA-256 of the
// contents they share: hashed while they are compared when all the files
// agree to the end, else read once more from one of them in chunks of
// `chunkSize` bytes (1 MiB when chunkSize <= 0); every other file, one that
// cannot be opened or read, and every file once isCancelled answers true (it
// is asked after every round of reads and every chunk) get none. Results are
// in the order of `paths`. Holds one descriptor per file and shares the
// thread's buffer among them: keep the list short.
std::vector<std::optional<QByteArray>> sha256OfEqualFiles(const std::vector<std::filesystem::path>& paths,
                                                          qint64 chunkSize, const std::function<bool()>& isCancelled);

// The SHA-256 of bytes in memory.
QByteArray sha256(const QByteArray& bytes);

// The same, held in place: a duplicate search hashes small files by the ten
// thousand, and this digest allocates nothing.
using Sha256 = std::array<char, 32>;
Sha256 sha256OfBytes(std::string_view bytes);

} // namespace dravelyn
