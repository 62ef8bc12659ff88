// A process stuck in its own memory, as one is when a thread of it pages in
// from a hung file system: in a mount namespace of its own it mounts a FUSE
// file system whose daemon (a child) never answers a read, maps a file of it,
// has one thread read that mapping the way the kernel does for another
// process (through /proc/self/mem, which holds the memory lock while it
// waits) and a second thread wait to change its mappings. Its main thread
// sleeps. It then prints "stuck" and waits to be killed; where it cannot do
// that (not root, no FUSE) it prints "skip: " and the reason, and ends.
//
// It dies with the process that started it, whatever way that one ends (a
// crash, a test's time limit): left behind, it would keep its memory lock,
// and every reader of its command line (ps, pgrep, top) would wait on it.
// The daemon is killed when the main thread ends, which ends the hung read.

#include <linux/fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t fileNode = 2;
constexpr std::uint64_t fileSize = 1 << 20;

int skip(const std::string& reason)
{
    std::printf("skip: %s (%s)\n", reason.c_str(), std::strerror(errno));
    std::fflush(stdout);
    return 0;
}

void reply(int fuse, std::uint64_t unique, int error, const void* body, std::size_t size)
{
    char buffer[4096];
    fuse_out_header header{};
    header.len = std::uint32_t(sizeof header + size);
    header.error = error;
    header.unique = unique;
    std::memcpy(buffer, &header, sizeof header);
    if (size)
        std::memcpy(buffer + sizeof header, body, size);
    (void)!::write(fuse, buffer, header.len);
}

fuse_attr attributes(std::uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    attr.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
        attr.mode = S_IFDIR | 0755;
    } else {
        attr.mode = S_IFREG | 0444;
        attr.size = fileSize;
        attr.blocks = fileSize / 512;
    }
    return attr;
}

// The daemon: one file, "hung", whose reads are never answered. Tells
// `readSeen` (two bytes) when the first read arrives.
[[noreturn]] void serve(int fuse, int readSeen)
{
    static char buffer[FUSE_MIN_READ_BUFFER + 65536];
    bool told = false;
    for (;;) {
        const ssize_t length = ::read(fuse, buffer, sizeof buffer);
        if (length < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        if (length < ssize_t(sizeof(fuse_in_header)))
            ::_exit(0);
        const auto* request = reinterpret_cast<const fuse_in_header*>(buffer);
        switch (request->opcode) {
        case FUSE_INIT: {
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = 31;
            init.max_write = 4096;
            init.max_background = 1;
            init.congestion_threshold = 1;
            reply(fuse, request->unique, 0, &init, sizeof init);
            break;
        }
        case FUSE_LOOKUP: {
            if (std::strcmp(buffer + sizeof *request, "hung") != 0) {
                reply(fuse, request->unique, -ENOENT, nullptr, 0);
                break;
            }
            fuse_entry_out entry{};
            entry.nodeid = fileNode;
            entry.generation = 1;
            entry.entry_valid = 3600;
            entry.attr_valid = 3600;
            entry.attr = attributes(fileNode);
            reply(fuse, request->unique, 0, &entry, sizeof entry);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out attr{};
            attr.attr_valid = 3600;
            attr.attr = attributes(request->nodeid);
            reply(fuse, request->unique, 0, &attr, sizeof attr);
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out open{};
            reply(fuse, request->unique, 0, &open, sizeof open);
            break;
        }
        case FUSE_READ:
            if (!told) {
                const char bytes[2] = {1, 1};
                (void)!::write(readSeen, bytes, sizeof bytes);
                told = true;
            }
            break; // never answered
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;
        case FUSE_FLUSH:
        case FUSE_RELEASE:
            reply(fuse, request->unique, 0, nullptr, 0);
            break;
        default:
            reply(fuse, request->unique, -ENOSYS, nullptr, 0);
        }
    }
}

const char* mapped = nullptr;
int goAhead[2];

// Reads the mapped file as the kernel reads another process's memory.
void* readThroughTheKernel(void*)
{
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    char byte;
    (void)!::pread(memory, &byte, 1, off_t(reinterpret_cast<std::uintptr_t>(mapped)));
    return nullptr;
}

// Waits for the word, then changes the mappings: it waits behind the read.
void* changeMappings(void*)
{
    char byte;
    (void)!::read(goAhead[0], &byte, 1);
    for (;;) {
        void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ::munmap(page, 4096);
    }
    return nullptr;
}

} // namespace

int main()
{
    // Before anything that can wait. A parent that went before the signal
    // was asked for is seen by the change of parent.
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return skip("cannot die with its parent");
    if (::getppid() != parent)
        return 1;
    if (::unshare(CLONE_NEWNS) != 0)
        return skip("no mount namespace of its own");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return skip("mounts cannot be made private");
    char folder[] = "/tmp/dravelyn-hung-XXXXXX";
    if (!::mkdtemp(folder))
        return skip("no folder to mount on");
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return skip("no /dev/fuse");
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("dravelyn-hung", folder, "fuse.dravelyn-hung", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        const int error = errno;
        ::rmdir(folder);
        errno = error;
        return skip("FUSE cannot be mounted");
    }
    // The folder stays in this namespace only; its name can go at once.
    int readSeen[2];
    if (::pipe(readSeen) != 0 || ::pipe(goAhead) != 0)
        return skip("no pipe");
    const pid_t self = ::getpid();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            ::_exit(0);
        serve(fuse, readSeen[1]);
    }
    ::close(fuse);
    const int file = ::open((std::string(folder) + "/hung").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return skip("the hung file cannot be opened");
    mapped = static_cast<const char*>(::mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, file, 0));
    if (mapped == MAP_FAILED)
        return skip("the hung file cannot be mapped");
    // Both threads exist before anything waits: making one later would wait too.
    pthread_t changer;
    pthread_t reader;
    if (::pthread_create(&changer, nullptr, changeMappings, nullptr) != 0
        || ::pthread_create(&reader, nullptr, readThroughTheKernel, nullptr) != 0)
        return skip("no threads");
    char bytes[2];
    if (::read(readSeen[0], bytes, 1) != 1)
        return skip("the daemon saw no read");
    (void)!::write(goAhead[1], bytes, 1);
    // Written directly: an allocation now could wait on the memory lock too.
    (void)!::write(STDOUT_FILENO, "stuck\n", 6);
    for (;;)
        ::pause();
}
