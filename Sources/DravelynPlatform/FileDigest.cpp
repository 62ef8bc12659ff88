#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/ReadOnlyFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn {

namespace {

constexpr qint64 kLargestBuffer = qint64(1) << 20;

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
qint64 readFully(int fd, char* buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, std::size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

Context startDigest()
{
    Context context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

std::optional<QByteArray> finishDigest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

bool asked(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

} // namespace

std::optional<QByteArray> sha256OfPrefix(const std::filesystem::path& path, qint64 prefix)
{
    const UniqueFd file(openRegularFileForReading(path));
    if (file.get() < 0)
        return std::nullopt;
    Context context = startDigest();
    if (!context)
        return std::nullopt;
    // A large prefix is read in pieces, so memory stays bounded.
    std::vector<char> buffer(static_cast<std::size_t>(std::clamp<qint64>(prefix, 0, kLargestBuffer)));
    qint64 left = std::max<qint64>(prefix, 0);
    while (left > 0) {
        const qint64 want = std::min<qint64>(left, qint64(buffer.size()));
        const qint64 got = readFully(file.get(), buffer.data(), want);
        if (got < 0 || EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(got)) != 1)
            return std::nullopt;
        if (got < want)
            break; // end of the file
        left -= got;
    }
    return finishDigest(context.get());
}

std::optional<QByteArray> sha256OfFile(const std::filesystem::path& path, qint64 chunkSize,
                                       const std::function<bool()>& isCancelled)
{
    const UniqueFd file(openRegularFileForReading(path));
    if (file.get() < 0)
        return std::nullopt;
    Context context = startDigest();
    if (!context || asked(isCancelled))
        return std::nullopt;
    const qint64 chunk = chunkSize > 0 ? chunkSize : qint64(1) << 20;
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    for (;;) {
        const qint64 got = readFully(file.get(), buffer.data(), chunk);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(got)) != 1)
            return std::nullopt;
        if (asked(isCancelled))
            return std::nullopt;
        if (got < chunk)
            break; // end of the file
    }
    return finishDigest(context.get());
}

QByteArray sha256(const QByteArray& bytes)
{
    Context context = startDigest();
    if (!context || EVP_DigestUpdate(context.get(), bytes.constData(), std::size_t(bytes.size())) != 1)
        return {};
    return finishDigest(context.get()).value_or(QByteArray());
}

} // namespace dravelyn
