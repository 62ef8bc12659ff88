// Asking the system bus whether a name has an owner: the bus's address, the
// reading of its answers, and buses that never accept, accept and never
// answer, or go silent after the greeting, none of which may hold the caller
// past its deadline; and a real bus daemon, where one is installed.

#include "TestSupport.h"

#include "DravelynPlatform/SystemBusProbe.h"
#include "DravelynPlatform/UniqueFd.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using namespace SystemBusProbe;
using namespace std::chrono_literals;

TEST(SystemBusProbe, TheSocketOfABusAddress)
{
    struct Case {
        const char* address;
        std::optional<std::string> socket;
    };
    const Case cases[] = {
        {"unix:path=/run/dbus/system_bus_socket", "/run/dbus/system_bus_socket"},
        {"unix:path=/run/dbus/system_bus_socket,guid=0123", "/run/dbus/system_bus_socket"},
        {"unix:guid=0123,path=/a%20b%2c", "/a b,"},
        {"unix:abstract=/tmp/dbus-x", std::string(1, '\0') + "/tmp/dbus-x"},
        {"tcp:host=localhost,port=1;unix:path=/second", "/second"},
        {"unix:runtime=yes;unix:path=/after", "/after"},
        {"unix:path=", std::nullopt},
        {"unix:path=/bad%2", std::nullopt},
        {"unix:path=/bad%zz", std::nullopt},
        {"unix:path=/nul%00inside", std::nullopt},
        {"tcp:host=localhost,port=1", std::nullopt},
        {"", std::nullopt},
        {";;;", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(socketOf(c.address), c.socket) << c.address;
}

// A little-endian message of the bus to this program: a method return or
// error answering `replyTo` (with a boolean body when `value` is given), or
// a signal.
std::string busMessage(std::uint8_t type, std::optional<std::uint32_t> replyTo, std::optional<std::uint32_t> value,
                       std::uint32_t serial = 7)
{
    std::string out;
    const auto align = [&out](std::size_t boundary) {
        while (out.size() % boundary != 0)
            out.push_back('\0');
    };
    const auto u32 = [&](std::uint32_t v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            out.push_back(char(std::uint8_t(v >> (8 * i))));
    };
    const auto field = [&](std::uint8_t code, char type, const std::string& text) {
        align(8);
        out.push_back(char(code));
        out.push_back('\1');
        out.push_back(type);
        out.push_back('\0');
        if (type == 'g') {
            out.push_back(char(text.size()));
        } else {
            u32(std::uint32_t(text.size()));
        }
        out += text;
        out.push_back('\0');
    };
    out = std::string("l") + char(type) + '\0' + '\1';
    u32(0);
    u32(serial);
    u32(0);
    field(7, 's', "org.freedesktop.DBus"); // sender
    if (replyTo) {
        align(8);
        out.push_back('\5');
        out += std::string("\1u\0", 3);
        u32(*replyTo);
    }
    if (type == 4)
        field(3, 's', "NameAcquired");
    if (value)
        field(8, 'g', "b");
    const auto fieldsLength = std::uint32_t(out.size() - 16);
    std::memcpy(&out[12], &fieldsLength, 4);
    align(8);
    const std::size_t body = out.size();
    if (value)
        u32(*value);
    const auto bodyLength = std::uint32_t(out.size() - body);
    std::memcpy(&out[4], &bodyLength, 4);
    return out;
}

TEST(SystemBusProbe, ReadingTheBussAnswer)
{
    const std::string hello = busMessage(2, 1, std::nullopt);
    const std::string acquired = busMessage(4, std::nullopt, std::nullopt);
    const std::string yes = busMessage(2, 2, 1);
    const std::string no = busMessage(2, 2, 0);
    const std::string refused = busMessage(3, 2, std::nullopt);
    std::string bigEndianYes = yes;
    bigEndianYes[0] = 'B';
    struct Case {
        const char* name;
        std::string bytes;
        Reply reply;
    };
    const Case cases[] = {
        {"nothing yet", "", Reply::incomplete},
        {"greeting only", hello + acquired, Reply::incomplete},
        {"owned", hello + acquired + yes, Reply::owned},
        {"not owned", hello + no, Reply::notOwned},
        {"an error answer", hello + refused, Reply::notOwned},
        {"owned, more after it", yes + "garbage", Reply::owned},
        {"half of the answer", hello + yes.substr(0, yes.size() - 2), Reply::incomplete},
        {"the answer to another call", busMessage(2, 9, 1), Reply::incomplete},
        {"not a boolean", busMessage(2, 2, 5), Reply::invalid},
        {"not a message", std::string(16, 'x'), Reply::invalid},
        {"the wrong byte order", bigEndianYes, Reply::invalid},
        {"a header too long", std::string("l\2\0\1", 4) + std::string(8, '\0') + std::string("\xff\xff\xff\x7f", 4),
         Reply::invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readReply(c.bytes, 2), c.reply) << c.name;
    // What the probe sends reads back as two calls, neither an answer.
    EXPECT_EQ(readReply(requestMessages("org.freedesktop.resolve1"), 2), Reply::incomplete);
}

// A socket of a fake bus in the test's folder.
struct FakeBus {
    test::FixtureDir dir;
    fs::path path = dir / "bus";
    UniqueFd socket;

    explicit FakeBus(bool listening) : socket(test::bindSocket(path, listening)) {}
};

// Asks the bus at `path` with a short deadline; the answer, and whether the
// call came back by a generous bound past the deadline.
struct Asked {
    bool owned;
    bool backInTime;
};
Asked ask(const fs::path& path)
{
    const auto deadline = Clock::now() + 300ms;
    const bool owned = nameHasOwner(path.string(), "org.freedesktop.resolve1", deadline);
    return {owned, Clock::now() < deadline + 5s};
}

TEST(SystemBusProbe, ABusThatNeverAcceptsIsNoAnswer)
{
    // Bound, not listening: every connection is refused.
    FakeBus refusing(false);
    ASSERT_TRUE(refusing.socket.valid()) << std::strerror(errno);
    Asked asked = ask(refusing.path);
    EXPECT_FALSE(asked.owned);
    EXPECT_TRUE(asked.backInTime);

    // Listening, with its backlog full of connections it never takes.
    FakeBus full(true);
    ASSERT_TRUE(full.socket.valid()) << std::strerror(errno);
    std::vector<UniqueFd> queued;
    for (int i = 0; i < 64; ++i) {
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, full.path.c_str(), full.path.native().size());
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            break;
        queued.push_back(std::move(client));
    }
    ASSERT_LT(queued.size(), 64u) << "the backlog never filled";
    asked = ask(full.path);
    EXPECT_FALSE(asked.owned);
    EXPECT_TRUE(asked.backInTime);
}

TEST(SystemBusProbe, ABusThatAcceptsAndNeverAnswersIsNoAnswer)
{
    // The kernel takes the connection for a listener that never reads.
    FakeBus silent(true);
    ASSERT_TRUE(silent.socket.valid()) << std::strerror(errno);
    const Asked asked = ask(silent.path);
    EXPECT_FALSE(asked.owned);
    EXPECT_TRUE(asked.backInTime);
}

TEST(SystemBusProbe, ABusSilentAfterTheGreetingIsNoAnswer)
{
    // A listener that takes the connection, accepts the authentication and
    // then says nothing more until the test ends.
    FakeBus bus(true);
    ASSERT_TRUE(bus.socket.valid()) << std::strerror(errno);
    std::atomic<bool> done = false;
    std::atomic<bool> greeted = false;
    QThread* server = QThread::create([&] {
        UniqueFd peer;
        std::string heard;
        while (!done) {
            if (!peer.valid()) {
                pollfd ready{bus.socket.get(), POLLIN, 0};
                if (::poll(&ready, 1, 20) == 1)
                    peer = UniqueFd(::accept4(bus.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
                continue;
            }
            pollfd ready{peer.get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1)
                continue;
            char chunk[512];
            const ssize_t got = ::read(peer.get(), chunk, sizeof chunk);
            if (got <= 0)
                break;
            heard.append(chunk, std::size_t(got));
            if (!greeted && heard.find("\r\n") != std::string::npos) {
                greeted = true;
                const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
                static_cast<void>(::write(peer.get(), ok.data(), ok.size()));
            }
        }
    });
    server->start();
    const Asked asked = ask(bus.path);
    done = true;
    server->wait();
    delete server;
    EXPECT_TRUE(greeted);
    EXPECT_FALSE(asked.owned);
    EXPECT_TRUE(asked.backInTime);
}

// A bus daemon of the test's own: the bus itself always owns its name, and
// nobody owns the resolver's.
TEST(SystemBusProbe, ARealBusAnswers)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "no dbus-daemon here";
    test::FixtureDir dir;
    const fs::path path = dir / "bus";
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                       QStringLiteral("--address=unix:path=") + QString::fromStdString(path.string())});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(bus.waitForReadyRead(10000)) << "the daemon printed no address";
    const std::optional<std::string> socket = socketOf(bus.readAllStandardOutput().trimmed().toStdString());
    ASSERT_EQ(socket, path.string());
    const auto deadline = Clock::now() + 10s;
    EXPECT_TRUE(nameHasOwner(*socket, "org.freedesktop.DBus", deadline));
    EXPECT_FALSE(nameHasOwner(*socket, "org.freedesktop.resolve1", deadline));
    bus.terminate();
    bus.waitForFinished();
}

} // namespace
} // namespace dravelyn
