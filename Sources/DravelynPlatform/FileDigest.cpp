#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/ReadOnlyFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <nettle/sha2.h>

// Compiled in rather than linked: the hash is a few hundred bytes of code,
// and a shared library would be loaded at every start-up.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn {

namespace {

// Reads go through one buffer per thread of this many bytes, whatever the
// chunk between two cancellation questions: hashing many files on many
// threads must neither allocate nor clear a buffer for each file nor leave
// every thread holding a large one. Reads from the page cache run as fast
// in 64 KiB as in larger pieces, and each pool thread keeps its buffer for
// as long as it lives.
constexpr qint64 kBufferBytes = qint64(1) << 16;
constexpr qint64 kDefaultChunk = qint64(1) << 20;

char* threadBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer(new char[std::size_t(kBufferBytes)]);
    return buffer.get();
}

// Reads an open file from its start. The length the file had when it was
// opened marks its end, which spares the read that would only find it; a
// file that reports no length (as the kernel's own files do) is read until a
// read finds nothing.
class Reader {
public:
    Reader(int fd, qint64 knownLength) : m_fd(fd), m_known(std::max<qint64>(knownLength, 0)) {}

    // Up to `size` bytes, fewer only at the end of the file; -1 on error.
    qint64 read(char* buffer, qint64 size)
    {
        qint64 done = 0;
        while (done < size && !atKnownEnd()) {
            const ssize_t n = ::read(m_fd, buffer + done, std::size_t(size - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            done += n;
            m_offset += n;
        }
        return done;
    }

    bool atKnownEnd() const { return m_known > 0 && m_offset >= m_known; }
    bool knowsLength() const { return m_known > 0; }

    bool rewind()
    {
        m_offset = 0;
        return ::lseek(m_fd, 0, SEEK_SET) == 0;
    }

private:
    int m_fd;
    qint64 m_known;
    qint64 m_offset = 0;
};

// One running SHA-256. nettle picks, when it is loaded, the processor's SHA
// instructions where the processor has them; a context is a plain value,
// so a digest costs no allocation.
class Digester {
public:
    Digester() { sha256_init(&m_context); }

    void update(const char* bytes, std::size_t size)
    {
        if (size > 0) // an empty piece may have no address at all
            sha256_update(&m_context, size, reinterpret_cast<const std::uint8_t*>(bytes));
    }

    Sha256 finish()
    {
        Sha256 digest;
        static_assert(std::tuple_size_v<Sha256> == SHA256_DIGEST_SIZE);
        sha256_digest(&m_context, SHA256_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(digest.data()));
        return digest;
    }

    QByteArray finishBytes()
    {
        const Sha256 digest = finish();
        return QByteArray(digest.data(), qsizetype(digest.size()));
    }

private:
    sha256_ctx m_context;
};

bool asked(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

enum class Streamed { whole, failed, cancelled };

// Feeds the rest of the file to the digest, asking isCancelled after every
// `chunk` bytes (not after the empty read that finds the end).
Streamed streamInto(Digester& digester, Reader& reader, qint64 chunk, const std::function<bool()>& isCancelled)
{
    char* const buffer = threadBuffer();
    for (;;) {
        qint64 inChunk = 0;
        bool ended = false;
        while (inChunk < chunk) {
            const qint64 want = std::min(kBufferBytes, chunk - inChunk);
            const qint64 got = reader.read(buffer, want);
            if (got < 0)
                return Streamed::failed;
            digester.update(buffer, std::size_t(got));
            inChunk += got;
            if (got < want) {
                ended = true;
                break;
            }
        }
        if (inChunk == 0)
            return Streamed::whole;
        if (asked(isCancelled))
            return Streamed::cancelled;
        if (ended)
            return Streamed::whole;
    }
}

// The digest of the first `prefix` bytes; with `probeEnd`, also whether the
// file ended there (a file without a known length that fills the prefix
// costs one more read).
std::optional<HeadDigest> digestHead(int at, const char* path, qint64 prefix, bool probeEnd)
{
    qint64 length = 0;
    const UniqueFd file(openRegularFileForReading(at, path, &length));
    if (file.get() < 0)
        return std::nullopt;
    Digester digester;
    Reader reader(file.get(), length);
    char* const buffer = threadBuffer();
    qint64 left = std::max<qint64>(prefix, 0);
    bool ended = false;
    while (left > 0) {
        const qint64 want = std::min(left, kBufferBytes);
        const qint64 got = reader.read(buffer, want);
        if (got < 0)
            return std::nullopt;
        digester.update(buffer, std::size_t(got));
        if (got < want) {
            ended = true;
            break;
        }
        left -= got;
    }
    ended = ended || reader.atKnownEnd();
    if (probeEnd && !ended && !reader.knowsLength()) {
        const qint64 more = reader.read(buffer, 1);
        if (more < 0)
            return std::nullopt;
        ended = more == 0;
    }
    return HeadDigest{digester.finishBytes(), ended};
}

} // namespace

std::optional<FileHead> readHead(int folder, const char* name, qint64 prefix)
{
    qint64 length = 0;
    const UniqueFd file(openRegularFileForReading(folder, name, &length));
    if (file.get() < 0)
        return std::nullopt;
    Reader reader(file.get(), length);
    char* const buffer = threadBuffer();
    const qint64 want = std::clamp<qint64>(prefix, 0, kBufferBytes);
    const qint64 got = reader.read(buffer, want);
    if (got < 0)
        return std::nullopt;
    bool ended = got < want || reader.atKnownEnd();
    if (!ended && !reader.knowsLength()) {
        // One more read tells whether a file without a length ended here.
        char probe;
        const qint64 more = reader.read(&probe, 1);
        if (more < 0)
            return std::nullopt;
        ended = more == 0;
    }
    return FileHead{std::string_view(buffer, std::size_t(got)), ended};
}

Hash128 fastHash128(std::string_view bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    Hash128 value;
    static_assert(sizeof canonical.digest == sizeof value);
    std::memcpy(value.data(), canonical.digest, value.size());
    return value;
}

std::optional<QByteArray> sha256OfPrefix(const std::filesystem::path& path, qint64 prefix)
{
    std::optional<HeadDigest> head = digestHead(AT_FDCWD, path.c_str(), prefix, false);
    if (!head)
        return std::nullopt;
    return std::move(head->digest);
}

std::optional<HeadDigest> sha256OfHead(const std::filesystem::path& path, qint64 prefix)
{
    return digestHead(AT_FDCWD, path.c_str(), prefix, true);
}

std::optional<HeadDigest> sha256OfHead(int folder, const char* name, qint64 prefix)
{
    return digestHead(folder, name, prefix, true);
}

std::optional<QByteArray> sha256OfFile(const std::filesystem::path& path, qint64 chunkSize,
                                       const std::function<bool()>& isCancelled)
{
    qint64 length = 0;
    const UniqueFd file(openRegularFileForReading(path, &length));
    if (file.get() < 0)
        return std::nullopt;
    if (asked(isCancelled))
        return std::nullopt;
    Digester digester;
    Reader reader(file.get(), length);
    if (streamInto(digester, reader, chunkSize > 0 ? chunkSize : kDefaultChunk, isCancelled) != Streamed::whole)
        return std::nullopt;
    return digester.finishBytes();
}

std::vector<std::optional<QByteArray>> sha256OfEqualFiles(const std::vector<std::filesystem::path>& paths,
                                                          qint64 chunkSize, const std::function<bool()>& isCancelled)
{
    std::vector<std::optional<QByteArray>> digests(paths.size());
    struct Member {
        Member(std::size_t i, int fd, qint64 length) : index(i), file(fd), reader(fd, length) {}
        std::size_t index;
        UniqueFd file;
        Reader reader;
        char* slice = nullptr;
        qint64 got = 0;
    };
    std::deque<Member> members; // a deque: descriptors do not move
    qint64 longest = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        qint64 length = 0;
        const int fd = openRegularFileForReading(paths[i], &length);
        if (fd < 0)
            continue;
        members.emplace_back(i, fd, length);
        longest = std::max(longest, length);
    }
    if (members.size() < 2)
        return digests;

    // The thread's buffer, shared out: each file reads into its own slice.
    const qint64 slice = std::max<qint64>(1, std::min(kBufferBytes / qint64(members.size()), longest + 1));
    for (std::size_t i = 0; i < members.size(); ++i)
        members[i].slice = threadBuffer() + qint64(i) * slice;

    std::vector<std::vector<Member*>> reading{{}};
    for (Member& member : members)
        reading.front().push_back(&member);
    std::vector<std::vector<Member*>> equal; // read to the end, two or more
    // While all the files agree (the usual case: they were put together as
    // likely copies), each round's bytes go into their digest as they are
    // compared, and the files need not be read once more. Once they split,
    // or a file drops out, the classes are read again at the end.
    Digester running;
    std::size_t together = members.size(); // 0: not followed
    while (!reading.empty()) {
        if (asked(isCancelled))
            return std::vector<std::optional<QByteArray>>(paths.size());
        const std::size_t endedBefore = equal.size();
        std::vector<std::vector<Member*>> next;
        for (const std::vector<Member*>& group : reading) {
            // Split the group by the bytes of this round; a read error
            // leaves the file out.
            std::vector<std::vector<Member*>> split;
            for (Member* member : group) {
                member->got = member->reader.read(member->slice, slice);
                if (member->got < 0)
                    continue;
                auto same = std::find_if(split.begin(), split.end(), [&](const std::vector<Member*>& other) {
                    const Member* first = other.front();
                    return first->got == member->got
                        && std::memcmp(first->slice, member->slice, std::size_t(member->got)) == 0;
                });
                if (same == split.end())
                    split.push_back({member});
                else
                    same->push_back(member);
            }
            for (std::vector<Member*>& part : split) {
                if (part.size() < 2)
                    continue;
                if (part.front()->got < slice)
                    equal.push_back(std::move(part)); // the end of the files
                else
                    next.push_back(std::move(part));
            }
        }
        if (together > 0) {
            const std::size_t ended = equal.size() - endedBefore;
            const std::vector<Member*>* all = next.size() == 1 && ended == 0 ? &next.front()
                : next.empty() && ended == 1                                 ? &equal.back()
                                                                             : nullptr;
            if (all && all->size() == together)
                running.update(all->front()->slice, std::size_t(all->front()->got));
            else
                together = 0;
        }
        reading = std::move(next);
    }
    if (together > 0 && equal.size() == 1) {
        const QByteArray digest = running.finishBytes();
        for (const Member* member : equal.front())
            digests[member->index] = digest;
        return digests;
    }

    // Equal files share one digest, read once more from one of them.
    const qint64 chunk = chunkSize > 0 ? chunkSize : kDefaultChunk;
    for (const std::vector<Member*>& group : equal) {
        Reader& reader = group.front()->reader;
        Digester digester;
        if (!reader.rewind())
            continue;
        const Streamed streamed = streamInto(digester, reader, chunk, isCancelled);
        if (streamed == Streamed::cancelled)
            return std::vector<std::optional<QByteArray>>(paths.size());
        const std::optional<QByteArray> digest =
            streamed == Streamed::whole ? std::optional<QByteArray>(digester.finishBytes()) : std::nullopt;
        for (const Member* member : group)
            digests[member->index] = digest;
    }
    return digests;
}

Sha256 sha256OfBytes(std::string_view bytes)
{
    Digester digester;
    digester.update(bytes.data(), bytes.size());
    return digester.finish();
}

QByteArray sha256(const QByteArray& bytes)
{
    Digester digester;
    digester.update(bytes.constData(), std::size_t(bytes.size()));
    return digester.finishBytes();
}

} // namespace dravelyn
