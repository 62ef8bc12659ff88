// The server of a FUSE file system that has stopped answering, as a dropped
// network mount has: it answers the kernel's first request (INIT), then reads
// every later request and answers none, so whatever looks at the mount (a
// stat, an open, a listing) waits in the kernel until this server ends.
//
// Started with the mount's /dev/fuse descriptor as its standard input and the
// id of the process it serves as its argument. It ends with that process,
// and at once when that process is already gone: its end closes the
// descriptor, which ends every wait on the mount.

#include <linux/fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Before anything else: nothing here may outlive the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || ::getppid() != pid_t(std::strtol(argv[1], nullptr, 10)))
        return 1;
    const int fuse = STDIN_FILENO;
    static char buffer[FUSE_MIN_READ_BUFFER + 65536];
    for (;;) {
        const ssize_t length = ::read(fuse, buffer, sizeof buffer);
        if (length < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        if (length < ssize_t(sizeof(fuse_in_header)))
            return 0; // unmounted
        const auto* request = reinterpret_cast<const fuse_in_header*>(buffer);
        if (request->opcode != FUSE_INIT)
            continue; // never answered
        struct {
            fuse_out_header header;
            fuse_init_out init;
        } reply{};
        reply.header.len = sizeof reply;
        reply.header.unique = request->unique;
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = 31;
        reply.init.max_write = 4096;
        reply.init.max_background = 16;
        reply.init.congestion_threshold = 12;
        (void)!::write(fuse, &reply, sizeof reply);
    }
}
