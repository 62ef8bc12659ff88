#include "DravelynPlatform/ReadOnlyFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn {

int openRegularFileForReading(int folder, const char* name, qint64* length)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; O_NOATIME is only
    // allowed to the file's owner, so EPERM retries without it.
    const int base = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd;
    do {
        fd = ::openat(folder, name, base | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EPERM) {
        do {
            fd = ::openat(folder, name, base);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return -1;
    // Only a regular file is kept, and reads of a regular file never wait on
    // O_NONBLOCK (it matters only to FIFOs, sockets and devices), so the flag
    // stays: clearing it would cost two more system calls per file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (length)
        *length = qint64(st.st_size);
    return fd;
}

int openRegularFileForReading(const std::filesystem::path& path, qint64* length)
{
    return openRegularFileForReading(AT_FDCWD, path.c_str(), length);
}

} // namespace dravelyn
