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
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define DRAVELYN_SHA_INSTRUCTIONS 1
#endif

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

// SHA-256 through the processor's own SHA instructions, computed here:
// where the processor has them, libcrypto is never loaded (its loading costs
// each scan several milliseconds and megabytes, while every thread waits for
// the first digest), and a digest needs no context from the heap.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef DRAVELYN_SHA_INSTRUCTIONS
bool processorHasSha()
{
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return ssse3 && sse41 && (b & (1u << 29)) != 0;
    }();
    return has;
}

// Runs the compression function over `blocks` blocks of 64 bytes.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(std::uint32_t* state, const unsigned char* data,
                                                                 std::size_t blocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions keep the state as (a, b, e, f) and (c, d, g, h).
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i savedAbef = state0;
        const __m128i savedCdgh = state1;
        // The message schedule, four words to a vector, in a ring of four.
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            if (i < 4)
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            __m128i message =
                _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * i])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            if (i >= 3 && i <= 14) {
                __m128i& next = w[(i + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[i & 3], w[(i + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, w[i & 3]);
            }
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
            if (i >= 1 && i <= 12)
                w[(i + 3) & 3] = _mm_sha256msg1_epu32(w[(i + 3) & 3], w[i & 3]);
        }
        state0 = _mm_add_epi32(state0, savedAbef);
        state1 = _mm_add_epi32(state1, savedCdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, state1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(state1, tmp, 8));
}
#else
bool processorHasSha()
{
    return false;
}

void compressBlocks(std::uint32_t*, const unsigned char*, std::size_t) {}
#endif

// A running SHA-256 of the processor's instructions.
class ProcessorSha256 {
public:
    ProcessorSha256() { std::memcpy(m_state, kInitialState, sizeof m_state); }

    void update(const char* bytes, std::size_t size)
    {
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
        m_total += size;
        if (m_pending > 0) {
            const std::size_t take = std::min(size, sizeof m_block - m_pending);
            std::memcpy(m_block + m_pending, data, take);
            m_pending += take;
            data += take;
            size -= take;
            if (m_pending < sizeof m_block)
                return;
            compressBlocks(m_state, m_block, 1);
            m_pending = 0;
        }
        const std::size_t blocks = size / 64;
        if (blocks > 0)
            compressBlocks(m_state, data, blocks);
        data += blocks * 64;
        size -= blocks * 64;
        std::memcpy(m_block, data, size);
        m_pending = size;
    }

    Sha256 finish()
    {
        const std::uint64_t bits = m_total * 8;
        m_block[m_pending++] = 0x80;
        if (m_pending > 56) {
            std::memset(m_block + m_pending, 0, sizeof m_block - m_pending);
            compressBlocks(m_state, m_block, 1);
            m_pending = 0;
        }
        std::memset(m_block + m_pending, 0, 56 - m_pending);
        for (int i = 0; i < 8; ++i)
            m_block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        compressBlocks(m_state, m_block, 1);
        Sha256 digest;
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 4; ++j)
                digest[std::size_t(4 * i + j)] = static_cast<char>(m_state[i] >> (24 - 8 * j));
        }
        return digest;
    }

private:
    std::uint32_t m_state[8];
    unsigned char m_block[64];
    std::size_t m_pending = 0;
    std::uint64_t m_total = 0;
};

// One running SHA-256: by the processor's instructions when it has them,
// else by libcrypto.
class Digester {
public:
    explicit Digester(Sha256Engine engine = processorHasSha() ? Sha256Engine::processor : Sha256Engine::library)
    {
        if (engine == Sha256Engine::processor) {
            if (processorHasSha())
                m_processor.emplace();
        } else {
            m_library = startDigest();
        }
    }

    // False when no digest can be made.
    bool valid() const { return m_processor || m_library; }

    bool update(const char* bytes, std::size_t size)
    {
        if (m_processor) {
            m_processor->update(bytes, size);
            return true;
        }
        return m_library && evp()->EVP_DigestUpdate(m_library.get(), bytes, size) == 1;
    }

    std::optional<Sha256> finish()
    {
        if (m_processor)
            return m_processor->finish();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_library || evp()->EVP_DigestFinal_ex(m_library.get(), digest, &length) != 1 || length != 32)
            return std::nullopt;
        Sha256 value;
        std::memcpy(value.data(), digest, value.size());
        return value;
    }

    std::optional<QByteArray> finishBytes()
    {
        const std::optional<Sha256> digest = finish();
        if (!digest)
            return std::nullopt;
        return QByteArray(digest->data(), int(digest->size()));
    }

private:
    std::optional<ProcessorSha256> m_processor;
    Context m_library;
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
            if (got < 0 || !digester.update(buffer, std::size_t(got)))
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
    Digester digester;
    if (!digester.valid())
        return std::nullopt;
    Reader reader(file.get(), length);
    char* const buffer = threadBuffer();
    qint64 left = std::max<qint64>(prefix, 0);
    bool ended = false;
    while (left > 0) {
        const qint64 want = std::min(left, kBufferBytes);
        const qint64 got = reader.read(buffer, want);
        if (got < 0 || !digester.update(buffer, std::size_t(got)))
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
    std::optional<QByteArray> digest = digester.finishBytes();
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
    Digester digester;
    if (!digester.valid() || asked(isCancelled))
        return std::nullopt;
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
    std::size_t together = running.valid() ? members.size() : 0; // 0: not followed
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
                || !running.update(all->front()->slice, std::size_t(all->front()->got)))
                together = 0;
        }
        reading = std::move(next);
    }
    if (together > 0 && equal.size() == 1) {
        const std::optional<QByteArray> digest = running.finishBytes();
        for (const Member* member : equal.front())
            digests[member->index] = digest;
        return digests;
    }

    // Equal files share one digest, read once more from one of them.
    const qint64 chunk = chunkSize > 0 ? chunkSize : kDefaultChunk;
    for (const std::vector<Member*>& group : equal) {
        Reader& reader = group.front()->reader;
        Digester digester;
        if (!digester.valid() || !reader.rewind())
            continue;
        const Streamed streamed = streamInto(digester, reader, chunk, isCancelled);
        if (streamed == Streamed::cancelled)
            return std::vector<std::optional<QByteArray>>(paths.size());
        const std::optional<QByteArray> digest = streamed == Streamed::whole ? digester.finishBytes() : std::nullopt;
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
    if (processorHasSha()) {
        ProcessorSha256 running;
        running.update(bytes.data(), bytes.size());
        return running.finish();
    }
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
    Digester digester;
    if (!digester.update(bytes.constData(), std::size_t(bytes.size())))
        return {};
    return digester.finishBytes().value_or(QByteArray());
}

std::optional<Sha256> sha256OfPieces(Sha256Engine engine, const std::vector<std::string_view>& pieces)
{
    Digester digester(engine);
    for (std::string_view piece : pieces) {
        if (!digester.update(piece.data(), piece.size()))
            return std::nullopt;
    }
    return digester.finish();
}

} // namespace dravelyn
