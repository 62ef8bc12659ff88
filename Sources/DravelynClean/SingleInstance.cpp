#include "SingleInstance.h"

#include "DravelynPlatform/PathText.h"

#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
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
// The running copy's answer: it takes the request and shows a window.
constexpr std::string_view shownLine = "shown\n";

fs::path lockFile(const fs::path& folder) { return folder / "dravelyn-clean.lock"; }
fs::path socketFile(const fs::path& folder) { return folder / "dravelyn-clean.sock"; }

using Clock = std::chrono::steady_clock;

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

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitReady(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched {fd, events, 0};
        const int ready = ::poll(&watched, 1, int(std::min<long long>(left, 60000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

enum class Answer {
    shown,        // the running copy shows a window
    notListening, // nothing takes requests (yet)
    none,         // it took the request and gave no answer in time
};

// Asks the running copy to show a window and waits for its answer until
// `deadline`; plain POSIX, since no application object exists yet, and
// nothing here blocks past the deadline.
Answer askToShow(const fs::path& socket, Clock::time_point deadline)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path)
        return Answer::notListening;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return Answer::notListening;
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // A full backlog (EAGAIN) is a copy that takes no requests.
    if (connected != 0 && !(errno == EINPROGRESS && waitReady(fd.get(), POLLOUT, deadline)))
        return Answer::notListening;
    std::size_t sent = 0;
    while (sent < activateLine.size()) {
        const ssize_t n = ::send(fd.get(), activateLine.data() + sent, activateLine.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += std::size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd.get(), POLLOUT, deadline))
            continue;
        return Answer::none;
    }
    std::string answer;
    while (answer.size() < shownLine.size()) {
        char buffer[16];
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.append(buffer, std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd.get(), POLLIN, deadline))
            continue;
        return Answer::none; // hung up, failed, or out of time
    }
    return answer.starts_with(shownLine) ? Answer::shown : Answer::none;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(defaultFolder(), parent) {}

SingleInstance::SingleInstance(fs::path folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    // The watchers go before the descriptors they watch, and with them the
    // requests still being read.
    qDeleteAll(findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly));
    // The socket is this copy's while it holds the lock: it goes before the
    // lock, never after, when it could be the next first copy's.
    if (m_listener.valid())
        ::unlink(socketFile(m_folder).c_str());
    m_listener.reset();
    m_lock.reset();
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
    m_handOffProblem.clear();
    if (m_folder.empty() || !isPrivateFolder(m_folder))
        return false;
    UniqueFd lock(::open(lockFile(m_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock.valid())
        return false;
    // The copy holding the lock may still be starting, or just ending: keep
    // asking for a while, and take the lock over if it goes.
    const auto startingDeadline = Clock::now() + std::chrono::milliseconds(answerWaitMs);
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            m_lock = std::move(lock);
            return false;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        switch (askToShow(socketFile(m_folder), Clock::now() + std::chrono::milliseconds(answerWaitMs))) {
        case Answer::shown:
            return true;
        case Answer::none:
            m_handOffProblem = "the running copy did not answer within "
                + std::to_string(answerWaitMs / 1000) + " seconds";
            return false;
        case Answer::notListening:
            break;
        }
        if (Clock::now() >= startingDeadline) {
            m_handOffProblem = "another copy holds the lock but took no request within "
                + std::to_string(answerWaitMs / 1000) + " seconds";
            return false;
        }
        pause(100);
    }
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
                    if (std::string_view(request->bytes).substr(0, end + 1) == activateLine) {
                        // The later start ends only on this answer, given
                        // before the window is made (which may take a while
                        // on a loaded machine): it shows that this copy runs
                        // its event loop. The socket is fresh: the short line
                        // fits at once.
                        (void)!::send(request->fd.get(), shownLine.data(), shownLine.size(), MSG_NOSIGNAL);
                        emit activationRequested();
                    }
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
