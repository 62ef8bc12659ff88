#include "SingleInstance.h"

#include "DravelynPlatform/PathText.h"

#include "DravelynPlatform/UniqueFd.h"

#include <QCoreApplication>
#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// A short private folder (a socket path must fit in 108 bytes), removed
// afterwards.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        std::string pattern = "/tmp/dravelyn-run-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~RuntimeFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs the event loop until `done` holds; the test's time limit is the
// backstop.
template <typename Predicate> void processEventsUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// What a later start in `folder` did.
struct LaterStart {
    bool handedOff = false;
    bool first = false;
    std::string problem;
    std::chrono::milliseconds took{};
};

LaterStart startLater(const fs::path& folder)
{
    const auto began = std::chrono::steady_clock::now();
    SingleInstance later(folder);
    LaterStart start;
    start.handedOff = later.handOffToRunningCopy();
    start.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    start.first = later.isFirst();
    start.problem = later.handOffProblem();
    return start;
}

// A later start made on a worker while this thread runs the event loop, as
// the running copy's does: it waits for that copy's answer.
LaterStart startLaterBeside(const fs::path& folder)
{
    QThreadPool pool;
    QFuture<LaterStart> started = QtConcurrent::run(&pool, [folder] { return startLater(folder); });
    processEventsUntil([&] { return started.isFinished(); });
    return started.result();
}

} // namespace

TEST(SingleInstance, ALaterStartHandsItsActivationToTheFirstAndEnds)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    SingleInstance first(runtime.path());
    ASSERT_FALSE(first.handOffToRunningCopy());
    ASSERT_TRUE(first.isFirst());
    first.listen();
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

    for (int start = 1; start <= 2; ++start) {
        const LaterStart later = startLaterBeside(runtime.path());
        EXPECT_TRUE(later.handedOff);
        EXPECT_FALSE(later.first);
        EXPECT_EQ(later.problem, "");
        // It ended on the answer, sent once the window was asked for.
        EXPECT_EQ(activations, start);
    }
    EXPECT_EQ(activations, 2);
}

TEST(SingleInstance, AfterTheFirstEndsTheNextStartIsFirst)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    {
        SingleInstance gone(runtime.path());
        ASSERT_FALSE(gone.handOffToRunningCopy());
        gone.listen();
    }
    // Its socket may still be there; the lock went with it.
    SingleInstance next(runtime.path());
    EXPECT_FALSE(next.handOffToRunningCopy());
    EXPECT_TRUE(next.isFirst());
    next.listen();
    bool activated = false;
    QObject::connect(&next, &SingleInstance::activationRequested, [&] { activated = true; });
    EXPECT_TRUE(startLaterBeside(runtime.path()).handedOff);
    EXPECT_TRUE(activated);
}

TEST(SingleInstance, AQuittingCopyLetsTheNextStartBeFirstAtOnce)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    SingleInstance quitting(runtime.path());
    ASSERT_FALSE(quitting.handOffToRunningCopy());
    quitting.listen();
    quitting.release();
    EXPECT_FALSE(quitting.isFirst());
    // The object itself is still there, as a program that waits for its work.
    const LaterStart next = startLater(runtime.path());
    EXPECT_FALSE(next.handedOff);
    EXPECT_TRUE(next.first);
    EXPECT_EQ(next.problem, "");
    EXPECT_LT(next.took, std::chrono::milliseconds(SingleInstance::answerWaitMs));
}

namespace {

// A stand-in for a running copy that holds the lock and does not answer.
class SilentCopy {
public:
    enum class Socket { none, neverAccepted, acceptedAndIgnored, fullBacklog, hangsUp, wrongAnswer };

    SilentCopy(const fs::path& folder, Socket socket) : m_socket(socket)
    {
        m_lock.reset(::open((folder / "dravelyn-clean.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        EXPECT_EQ(::flock(m_lock.get(), LOCK_EX | LOCK_NB), 0);
        if (socket == Socket::none)
            return;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "dravelyn-clean.sock").native();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        EXPECT_EQ(::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener.get(), socket == Socket::fullBacklog ? 0 : 8), 0);
        if (socket != Socket::fullBacklog)
            return;
        // Filled by connections that nobody takes.
        for (int i = 0; i < 4; ++i) {
            UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                break;
            m_fillers.push_back(std::move(filler));
        }
    }

    // Answers as the stand-in does, while the later start waits on a worker.
    void serve()
    {
        if (m_socket != Socket::acceptedAndIgnored && m_socket != Socket::hangsUp && m_socket != Socket::wrongAnswer)
            return;
        UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid())
            return;
        if (m_socket == Socket::wrongAnswer)
            (void)!::send(client.get(), "hello\n", 6, MSG_NOSIGNAL);
        if (m_socket == Socket::acceptedAndIgnored)
            m_accepted.push_back(std::move(client));
    }

private:
    Socket m_socket;
    UniqueFd m_lock;
    UniqueFd m_listener;
    std::vector<UniqueFd> m_fillers;
    std::vector<UniqueFd> m_accepted;
};

} // namespace

// A copy that holds the lock but does not answer (stopped, or stuck at its
// end on a mount that stopped answering) is never trusted with the start: the
// later start runs on its own within the wait, and says why.
TEST(SingleInstance, ALaterStartRunsOnItsOwnWhenTheRunningCopyDoesNotAnswer)
{
    using Socket = SilentCopy::Socket;
    const std::vector<std::pair<Socket, const char*>> cases = {
        {Socket::none, "no socket"},
        {Socket::neverAccepted, "never accepted"},
        {Socket::acceptedAndIgnored, "accepted, never answered"},
        {Socket::fullBacklog, "backlog full"},
        {Socket::hangsUp, "hangs up"},
        {Socket::wrongAnswer, "wrong answer"},
    };
    for (const auto& [socket, name] : cases) {
        SCOPED_TRACE(name);
        RuntimeFolder runtime;
        ASSERT_FALSE(runtime.path().empty());
        SilentCopy silent(runtime.path(), socket);
        QThreadPool pool;
        QFuture<LaterStart> started = QtConcurrent::run(&pool, [&] { return startLater(runtime.path()); });
        while (!started.isFinished()) {
            silent.serve();
            QThread::msleep(5);
        }
        const LaterStart later = started.result();
        EXPECT_FALSE(later.handedOff);
        EXPECT_FALSE(later.first);
        EXPECT_FALSE(later.problem.empty());
        // At most the wait for a starting copy and the wait for its answer;
        // the generous margin is for a loaded machine only.
        EXPECT_LT(later.took, std::chrono::milliseconds(2 * SingleInstance::answerWaitMs + 10000));
    }
}

TEST(SingleInstance, WithoutAPrivateFolderEachCopyRunsOnItsOwn)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
    SingleInstance one(runtime.path());
    EXPECT_FALSE(one.handOffToRunningCopy());
    EXPECT_FALSE(one.isFirst());
    SingleInstance other(runtime.path() / "missing");
    EXPECT_FALSE(other.handOffToRunningCopy());
    EXPECT_FALSE(other.isFirst());
}
