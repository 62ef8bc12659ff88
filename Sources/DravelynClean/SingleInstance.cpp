#include "SingleInstance.h"

#include "DravelynPlatform/PathText.h"

#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

constexpr std::string_view activateLine = "activate\n";

fs::path lockFile(const fs::path& folder) { return folder / "dravelyn-clean.lock"; }
fs::path socketFile(const fs::path& folder) { return folder / "dravelyn-clean.sock"; }

// A folder of this user's only: a real folder, owned by the user, that no
// one else may enter.
bool isPrivateFolder(const fs::path& folder)
{
    struct stat st {};
    return folder.is_absolute() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

void pause(long milliseconds)
{
    struct timespec delay {};
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = (milliseconds % 1000) * 1000000;
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Connects to the running copy's socket and sends the request; plain POSIX,
// since no application object exists yet.
bool sendActivation(const fs::path& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return false;
    std::size_t sent = 0;
    while (sent < activateLine.size()) {
        const ssize_t n = ::send(fd.get(), activateLine.data() + sent, activateLine.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(defaultFolder(), parent) {}

SingleInstance::SingleInstance(fs::path folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    // The watchers go before the descriptors they watch.
    qDeleteAll(findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly));
    // The socket is this copy's while it holds the lock; the next first copy
    // would remove it anyway.
    if (m_listener.valid())
        ::unlink(socketFile(m_folder).c_str());
}

fs::path SingleInstance::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(runtime))
        return fs::path(runtime);
    // Qt's own choice: a private folder it makes under the temporary folder.
    return textToPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

bool SingleInstance::handOffToRunningCopy()
{
    if (m_folder.empty() || !isPrivateFolder(m_folder))
        return false;
    UniqueFd lock(::open(lockFile(m_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock.valid())
        return false;
    // The copy holding the lock may still be starting, or just ending: keep
    // asking for a few seconds, and take the lock over if it goes.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            m_lock = std::move(lock);
            return false;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (sendActivation(socketFile(m_folder)))
            return true;
        pause(100);
    }
    return false;
}

void SingleInstance::listen()
{
    if (!m_lock.valid() || m_listener.valid())
        return;
    const fs::path socket = socketFile(m_folder);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        return;
    // This copy holds the lock: a socket left there is a dead copy's.
    ::unlink(socket.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    // The folder is private already; the socket is the user's alone as well.
    ::chmod(socket.c_str(), S_IRUSR | S_IWUSR);
    if (::listen(listener.get(), 8) != 0) {
        ::unlink(socket.c_str());
        return;
    }
    m_listener = std::move(listener);
    auto* waiting = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(waiting, &QSocketNotifier::activated, this, &SingleInstance::acceptRequests);
}

void SingleInstance::acceptRequests()
{
    // What one later start has sent so far; it sends one short line.
    struct Request {
        UniqueFd fd;
        std::string bytes;
    };
    for (;;) {
        UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // none waiting, or out of descriptors until one closes
        }
        auto request = std::make_shared<Request>(Request{std::move(client), {}});
        auto* readable = new QSocketNotifier(request->fd.get(), QSocketNotifier::Read, this);
        connect(readable, &QSocketNotifier::activated, this, [this, readable, request] {
            const auto done = [readable] {
                readable->setEnabled(false);
                readable->deleteLater(); // closes the client with the last copy of `request`
            };
            char buffer[64];
            for (;;) {
                const ssize_t got = ::recv(request->fd.get(), buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return; // the rest of the line comes later
                if (got <= 0)
                    return done(); // hung up, or failed
                request->bytes.append(buffer, std::size_t(got));
                const std::size_t end = request->bytes.find('\n');
                if (end != std::string::npos) {
                    if (std::string_view(request->bytes).substr(0, end + 1) == activateLine)
                        emit activationRequested();
                    return done();
                }
                // No request is this long.
                if (request->bytes.size() > 64)
                    return done();
            }
        });
    }
}

} // namespace dravelyn
