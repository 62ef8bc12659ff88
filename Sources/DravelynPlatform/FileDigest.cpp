#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/ReadOnlyFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

// Compiled in rather than linked: the hash is a few hundred bytes of code,
// and a shared library would be loaded at every start-up.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include <dlfcn.h>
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

// libcrypto is opened at the first digest, not when the program starts:
// its loading and relocation came before every first window, and most runs
// hash nothing. Without the library (or with one that lacks a function)
// every digest is absent.
#define DRAVELYN_EVP_FUNCTIONS(X)                                                                                 \
    X(EVP_MD_fetch)                                                                                               \
    X(EVP_sha256)                                                                                                 \
    X(EVP_MD_CTX_new)                                                                                             \
    X(EVP_MD_CTX_free)                                                                                            \
    X(EVP_DigestInit_ex)                                                                                          \
    X(EVP_DigestUpdate)                                                                                           \
    X(EVP_DigestFinal_ex)

struct EvpApi {
#define DRAVELYN_EVP_POINTER(name) decltype(&::name) name = nullptr;
    DRAVELYN_EVP_FUNCTIONS(DRAVELYN_EVP_POINTER)
#undef DRAVELYN_EVP_POINTER
    // Fetched once: an implicit fetch on every digest takes a lock shared by
    // all threads.
    const EVP_MD* sha256 = nullptr;
};

#define DRAVELYN_TEXT(value) #value
#define DRAVELYN_SONAME(version) "libcrypto.so." DRAVELYN_TEXT(version)

// The library's functions, or null; opened once.
const EvpApi* evp()
{
    static const EvpApi* const api = []() -> const EvpApi* {
        // The run-time name of the major version the headers are.
        void* library = ::dlopen(DRAVELYN_SONAME(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        static EvpApi loaded;
        bool complete = true;
#define DRAVELYN_EVP_RESOLVE(name)                                                                                \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                  \
    complete = complete && loaded.name != nullptr;
        DRAVELYN_EVP_FUNCTIONS(DRAVELYN_EVP_RESOLVE)
#undef DRAVELYN_EVP_RESOLVE
        if (!complete)
            return nullptr;
        const EVP_MD* fetched = loaded.EVP_MD_fetch(nullptr, "SHA256", nullptr);
        loaded.sha256 = fetched ? fetched : loaded.EVP_sha256();
        return loaded.sha256 ? &loaded : nullptr;
    }();
    return api;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { evp()->EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

Context startDigest()
{
    const EvpApi* api = evp();
    if (!api)
        return {};
    Context context(api->EVP_MD_CTX_new());
    if (context && api->EVP_DigestInit_ex(context.get(), api->sha256, nullptr) != 1)
        context.reset();
    return context;
}

std::optional<QByteArray> finishDigest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (evp()->EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

bool asked(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

enum class Streamed { whole, failed, cancelled };

// Feeds the rest of the file to the digest, asking isCancelled after every
// `chunk` bytes (not after the empty read that finds the end).
Streamed streamInto(EVP_MD_CTX* context, Reader& reader, qint64 chunk, const std::function<bool()>& isCancelled)
{
    char* const buffer = threadBuffer();
    for (;;) {
        qint64 inChunk = 0;
        bool ended = false;
        while (inChunk < chunk) {
            const qint64 want = std::min(kBufferBytes, chunk - inChunk);
            const qint64 got = reader.read(buffer, want);
            if (got < 0 || evp()->EVP_DigestUpdate(context, buffer, std::size_t(got)) != 1)
                return Streamed::failed;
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
    Context context = startDigest();
    if (!context)
        return std::nullopt;
    Reader reader(file.get(), length);
    char* const buffer = threadBuffer();
    qint64 left = std::max<qint64>(prefix, 0);
    bool ended = false;
    while (left > 0) {
        const qint64 want = std::min(left, kBufferBytes);
        const qint64 got = reader.read(buffer, want);
        if (got < 0 || evp()->EVP_DigestUpdate(context.get(), buffer, std::size_t(got)) != 1)
            return std::nullopt;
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
    std::optional<QByteArray> digest = finishDigest(context.get());
    if (!digest)
        return std::nullopt;
    return HeadDigest{std::move(*digest), ended};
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
    Context context = startDigest();
    if (!context || asked(isCancelled))
        return std::nullopt;
    Reader reader(file.get(), length);
    if (streamInto(context.get(), reader, chunkSize > 0 ? chunkSize : kDefaultChunk, isCancelled) != Streamed::whole)
        return std::nullopt;
    return finishDigest(context.get());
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
    Context running = startDigest();
    std::size_t together = running ? members.size() : 0; // 0: not followed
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
            if (!all || all->size() != together
                || evp()->EVP_DigestUpdate(running.get(), all->front()->slice, std::size_t(all->front()->got)) != 1)
                together = 0;
        }
        reading = std::move(next);
    }
    if (together > 0 && equal.size() == 1) {
        const std::optional<QByteArray> digest = finishDigest(running.get());
        for (const Member* member : equal.front())
            digests[member->index] = digest;
        return digests;
    }

    // Equal files share one digest, read once more from one of them.
    const qint64 chunk = chunkSize > 0 ? chunkSize : kDefaultChunk;
    for (const std::vector<Member*>& group : equal) {
        Reader& reader = group.front()->reader;
        Context context = startDigest();
        if (!context || !reader.rewind())
            continue;
        const Streamed streamed = streamInto(context.get(), reader, chunk, isCancelled);
        if (streamed == Streamed::cancelled)
            return std::vector<std::optional<QByteArray>>(paths.size());
        const std::optional<QByteArray> digest =
            streamed == Streamed::whole ? finishDigest(context.get()) : std::nullopt;
        for (const Member* member : group)
            digests[member->index] = digest;
    }
    return digests;
}

Sha256Hasher::Sha256Hasher() = default;

Sha256Hasher::~Sha256Hasher()
{
    if (m_context)
        evp()->EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

std::optional<Sha256> Sha256Hasher::digest(std::string_view bytes)
{
    const EvpApi* api = evp();
    if (!api)
        return std::nullopt;
    if (!m_context)
        m_context = api->EVP_MD_CTX_new(); // at the first digest: many hashers make none
    if (!m_context)
        return std::nullopt;
    EVP_MD_CTX* context = static_cast<EVP_MD_CTX*>(m_context);
    Sha256 digest;
    unsigned int length = 0;
    // A context that finished a digest starts the next one without
    // allocating anew.
    if (api->EVP_DigestInit_ex(context, api->sha256, nullptr) != 1
        || api->EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1
        || api->EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1
        || length != digest.size())
        return std::nullopt;
    return digest;
}

QByteArray sha256(const QByteArray& bytes)
{
    Context context = startDigest();
    if (!context || evp()->EVP_DigestUpdate(context.get(), bytes.constData(), std::size_t(bytes.size())) != 1)
        return {};
    return finishDigest(context.get()).value_or(QByteArray());
}

} // namespace dravelyn
