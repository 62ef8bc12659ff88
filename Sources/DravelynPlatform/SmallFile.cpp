/*
 * Reads small files whole and replaces files in one step. readOpened opens an entry relative to a
 * folder descriptor, or to the working folder when AT_FDCWD is passed. It refuses anything that
 * fstat does not report as a regular file, then reads in 16 KiB chunks until end of file. It gives
 * up once the total would pass the cap, so the size the file system reports is never used.
 * writeFileAtomically hands all writing to QSaveFile.
 */
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/UniqueFd.h"
#include "DravelynPlatform/PathText.h"

#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn {

namespace {

std::optional<std::string> readOpened(int folderFd, const char* name, std::size_t maxBytes, FinalLink finalLink)
{
    // With O_NOFOLLOW, open fails when the last component is a symbolic link; links earlier in the
    // path are still followed.
    const int noFollow = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    // O_NONBLOCK keeps open() from waiting on a FIFO; the type check below
    // then refuses anything that is not a regular file.
    int fd = -1;
    do {
        fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    UniqueFd file(fd);

    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return std::nullopt;

    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        // The cap applies to the running total. With maxBytes 10, 8 bytes held and 4 more read, 12
        // > 10 gives nothing, while a file of exactly 10 bytes is returned.
        if (content.size() + std::size_t(got) > maxBytes)
            return std::nullopt;
        content.append(buffer, std::size_t(got));
    }
    return content;
}

} // namespace

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes, FinalLink finalLink)
{
    // With AT_FDCWD a relative path resolves against the working folder, and an absolute one
    // ignores the folder argument.
    return readOpened(AT_FDCWD, path.c_str(), maxBytes, finalLink);
}

std::optional<std::string> readSmallFileAt(int folderFd, const std::string& name, std::size_t maxBytes,
                                           FinalLink finalLink)
{
    // An empty name returns nothing before any call to openat.
    if (name.empty())
        return std::nullopt;
    return readOpened(folderFd, name.c_str(), maxBytes, finalLink);
}

bool writeFileAtomically(const std::filesystem::path& path, const QByteArray& bytes)
{
    QSaveFile out(pathToText(path));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // A short or failed write is cancelled, so the later commit cannot put a partial file in
    // place.
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    // Only commit replaces the target; its result is the function's result.
    return out.commit();
}

} // namespace dravelyn
