/*
 * Asks the system bus whether a name has an owner, speaking the D-Bus wire protocol directly over
 * a Unix socket. nameHasOwner connects without blocking, authenticates with EXTERNAL using the uid
 * in hex, and waits for the "OK" line. It then sends BEGIN plus two calls that busCall builds with
 * Writer: Hello as serial 1 and NameHasOwner as serial 2. Received bytes build up in one buffer
 * that readReply rescans after every chunk. readReply uses Cursor and readFields to step over
 * whole messages until the reply to serial 2. Every wait goes through waitFor, which stops at the
 * single deadline.
 */
#include "DravelynPlatform/SystemBusProbe.h"

#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace dravelyn::SystemBusProbe {

namespace {

// Used when the environment variable is unset; it goes through the same parsing as any other
// address.
constexpr std::string_view kWellKnownAddress = "unix:path=/var/run/dbus/system_bus_socket";
constexpr std::string_view kBusName = "org.freedesktop.DBus";
constexpr std::string_view kBusPath = "/org/freedesktop/DBus";
// More than a greeting, a name-acquired signal and an answer ever take.
constexpr std::size_t kReadCap = 64 * 1024;
// Limits how much may arrive before the authentication line's CRLF.
constexpr std::size_t kLineCap = 512;

// Message type codes found at byte 1 of every message's fixed header.
enum MessageType : std::uint8_t { methodCall = 1, methodReturn = 2, error = 3 };
// Header field codes; a field is a code byte followed by a variant.
enum HeaderField : std::uint8_t { pathField = 1, interfaceField = 2, memberField = 3, replySerialField = 5,
                                  destinationField = 6, signatureField = 8 };

// ------------------------------------------------------------------ writing

class Writer {
public:
    // Padding is counted from the start of m_out, which holds one message from its first byte, so
    // this is the alignment the protocol measures.
    void align(std::size_t boundary)
    {
        while (m_out.size() % boundary != 0)
            m_out.push_back('\0');
    }
    void byte(std::uint8_t value) { m_out.push_back(char(value)); }
    // Written least significant byte first, matching the 'l' endianness byte that busCall puts
    // first.
    void u32(std::uint32_t value)
    {
        align(4);
        for (int i = 0; i < 4; ++i)
            byte(std::uint8_t(value >> (8 * i)));
    }
    // Overwrites four bytes already written, used to fill in lengths reserved earlier.
    void putU32(std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_out[at + std::size_t(i)] = char(std::uint8_t(value >> (8 * i)));
    }
    // A STRING is a 4-aligned u32 length that does not count the NUL, then the bytes, then a NUL.
    void string(std::string_view text)
    {
        u32(std::uint32_t(text.size()));
        m_out.append(text);
        byte(0);
    }
    // A SIGNATURE has a single length byte, so it holds at most 255 characters.
    void signature(std::string_view text)
    {
        byte(std::uint8_t(text.size()));
        m_out.append(text);
        byte(0);
    }
    // A field is a struct (code, variant), so it starts on an 8-byte boundary. The variant is its
    // one-character type signature followed by the value.
    void field(HeaderField code, char type, std::string_view value)
    {
        align(8);
        byte(code);
        signature(std::string_view(&type, 1));
        if (type == 'g')
            signature(value);
        else
            string(value);
    }
    std::size_t size() const { return m_out.size(); }
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

// A call to the bus itself, little-endian, with at most one text argument.
std::string busCall(std::uint32_t serial, std::string_view member, std::optional<std::string_view> argument)
{
    Writer w;
    // Endianness 'l', message type, flags 0 and protocol version 1.
    w.byte('l');
    w.byte(methodCall);
    w.byte(0);
    w.byte(1);
    w.u32(0); // body length, below
    w.u32(serial);
    w.u32(0); // header fields' length, below
    w.field(pathField, 'o', kBusPath);
    w.field(interfaceField, 's', kBusName);
    w.field(memberField, 's', member);
    w.field(destinationField, 's', kBusName);
    // The body signature is sent only when there is a body, and it always declares one string.
    if (argument)
        w.field(signatureField, 'g', "s");
    // The u32 at offset 12 is the length of the field array, which begins at 16. It is measured
    // before the padding below, so that padding is not counted.
    w.putU32(12, std::uint32_t(w.size() - 16));
    // The body begins on an 8-byte boundary after the fields.
    w.align(8);
    const std::size_t bodyStart = w.size();
    if (argument)
        w.string(*argument);
    // Body length at offset 4. An argument "x" gives 4 + 1 + 1 = 6.
    w.putU32(4, std::uint32_t(w.size() - bodyStart));
    return w.take();
}

// ------------------------------------------------------------------ reading

// Reads one message's bytes; offsets count from the message's start, as its
// alignment does.
class Cursor {
public:
    // Reads one message through m_pos, which only moves forward except through seek. Every failure
    // returns nothing and does not move the position.
    Cursor(std::string_view bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}

    std::size_t pos() const { return m_pos; }
    void seek(std::size_t pos) { m_pos = pos; }
    bool align(std::size_t boundary)
    {
        // Rounds up to the boundary: position 13 with boundary 8 gives 16. It fails when the
        // padding would pass the end.
        const std::size_t next = (m_pos + boundary - 1) / boundary * boundary;
        if (next > m_bytes.size())
            return false;
        m_pos = next;
        return true;
    }
    std::optional<std::uint8_t> byte()
    {
        if (m_pos >= m_bytes.size())
            return std::nullopt;
        return std::uint8_t(m_bytes[m_pos++]);
    }
    std::optional<std::uint32_t> u32()
    {
        if (!align(4) || m_bytes.size() - m_pos < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t b = std::uint8_t(m_bytes[m_pos + std::size_t(i)]);
            // 'B' messages put the most significant byte first.
            value |= m_big ? b << (8 * (3 - i)) : b << (8 * i);
        }
        m_pos += 4;
        return value;
    }
    // `length` bytes and the NUL after them.
    std::optional<std::string_view> text(std::size_t length)
    {
        // The NUL must lie inside the bytes. A length of 3 needs at least 4 bytes left, with the
        // fourth a NUL.
        if (m_bytes.size() - m_pos <= length || m_bytes[m_pos + length] != '\0')
            return std::nullopt;
        const std::string_view value = m_bytes.substr(m_pos, length);
        m_pos += length + 1;
        return value;
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    bool m_big;
};

// Keeps only the two fields readReply uses; signature views the caller's bytes.
struct Header {
    std::optional<std::uint32_t> replySerial;
    std::string_view signature;
};

// The header fields between offset 16 and `end`; none when they are not
// the fields a bus sends.
std::optional<Header> readFields(Cursor& cursor, std::size_t end)
{
    Header header;
    // The fields start after the 16-byte fixed header, whose last u32 is the array length.
    cursor.seek(16);
    while (cursor.pos() < end) {
        if (!cursor.align(8))
            return std::nullopt;
        const auto code = cursor.byte();
        const auto typeLength = cursor.byte();
        // Only variants with a one-character signature are accepted; container types end the read.
        if (!code || typeLength != 1)
            return std::nullopt;
        const auto type = cursor.text(1);
        if (!type)
            return std::nullopt;
        switch ((*type)[0]) {
        case 's':
        // Path and string values are checked for shape and skipped.
        case 'o': {
            const auto length = cursor.u32();
            if (!length || !cursor.text(*length))
                return std::nullopt;
            break;
        }
        case 'g': {
            const auto length = cursor.byte();
            const auto value = length ? cursor.text(*length) : std::nullopt;
            if (!value)
                return std::nullopt;
            if (*code == signatureField)
                header.signature = *value;
            break;
        }
        case 'u': {
            const auto value = cursor.u32();
            if (!value)
                return std::nullopt;
            if (*code == replySerialField)
                header.replySerial = *value;
            break;
        }
        default:
            return std::nullopt;
        }
        // A field that runs past the array's declared end makes the message invalid.
        if (cursor.pos() > end)
            return std::nullopt;
    }
    return header;
}

// ------------------------------------------------------------------ the socket

int remainingMs(Clock::time_point deadline)
{
    // Rounding up makes 0.2 ms left wait 1 ms, not 0. The 60-second clamp keeps poll's int timeout
    // in range, and the loop in waitFor covers longer deadlines.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60'000));
}

// Waits until the descriptor is ready for `events`, at most until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const int timeout = remainingMs(deadline);
        // Also reached after a poll timeout, since the loop then finds no time left.
        if (timeout <= 0)
            return false;
        pollfd ready{fd, events, 0};
        const int result = ::poll(&ready, 1, timeout);
        if (result > 0)
            return (ready.revents & (events | POLLHUP | POLLERR)) != 0;
        // EINTR and a timeout both go round to recompute the time left.
        if (result < 0 && errno != EINTR)
            return false;
    }
}

UniqueFd connectTo(const std::string& socket, Clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must fit sun_path with room for a terminating NUL.
    if (socket.empty() || socket.size() >= sizeof address.sun_path)
        return UniqueFd();
    std::memcpy(address.sun_path, socket.data(), socket.size());
    // For a path, the length counts the NUL that the zeroed address supplies: "/x" gives offset +
    // 3. An abstract name is counted exactly, with no NUL after it.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + socket.size() + (socket[0] == '\0' ? 0 : 1));
    // Non-blocking, so connect returns EINPROGRESS and the wait below honours the deadline.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return UniqueFd();
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return fd;
    // A full backlog (EAGAIN) means a bus that does not take anyone now.
    if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, deadline))
        return UniqueFd();
    // Once the socket is writable, SO_ERROR holds the pending connect's result.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
        return UniqueFd();
    return fd;
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(std::size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))
            continue;
        // A send of 0 bytes, any other error or the deadline ends the attempt.
        return false;
    }
    return true;
}

// Reads what has come, appending to `buffer`; false at the end of the
// stream, on an error, at the cap or at the deadline.
bool receiveMore(int fd, std::string& buffer, Clock::time_point deadline)
{
    char chunk[4096];
    for (;;) {
        if (buffer.size() >= kReadCap)
            return false;
        // The request is sized so the buffer never grows past kReadCap.
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, kReadCap - buffer.size()), 0);
        if (got > 0) {
            buffer.append(chunk, std::size_t(got));
            // Returns after one chunk so the caller can try to parse what has arrived.
            return true;
        }
        if (got == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, deadline))
            continue;
        return false;
    }
}

// Two lowercase digits per byte: "1000" becomes "31303030".
std::string hex(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        out.push_back(digits[std::uint8_t(c) >> 4]);
        out.push_back(digits[std::uint8_t(c) & 0xf]);
    }
    return out;
}

} // namespace

// Entries are separated by ';', and only the first unix entry with a path or abstract key counts.
// For example, "tcp:host=h;unix:path=/run/bus" gives "/run/bus", and "unix:abstract=b" gives
// "\0b".
std::optional<std::string> socketOf(std::string_view busAddress)
{
    while (!busAddress.empty()) {
        const std::size_t end = busAddress.find(';');
        std::string_view entry = busAddress.substr(0, end);
        busAddress = end == std::string_view::npos ? std::string_view() : busAddress.substr(end + 1);
        if (entry.substr(0, 5) != "unix:")
            continue;
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const std::size_t comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos)
                continue;
            const std::string_view key = pair.substr(0, equals);
            if (key != "path" && key != "abstract")
                continue;
            std::optional<std::string> value = percentDecode(pair.substr(equals + 1));
            // A name with a NUL inside cannot be a socket's.
            if (!value || value->empty() || value->find('\0') != std::string::npos)
                break;
            return key == "abstract" ? std::string(1, '\0') + *value : *value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> systemBusSocket()
{
    const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A variable that is set but empty gives no socket.
    return socketOf(set ? std::string_view(set) : kWellKnownAddress);
}

std::string requestMessages(const std::string& name)
{
    // Both calls go out together; only the reply to serial 2 is awaited.
    return busCall(1, "Hello", std::nullopt) + busCall(2, "NameHasOwner", name);
}

// Steps over whole messages, such as Hello's reply and signals, until the reply to the given
// serial. The fixed header supplies the body length at offset 4 and the field length at 12. With a
// field length of 61, the fields end at 77, the body starts at 80, and a body of 4 gives a total
// of 84.
Reply readReply(std::string_view bytes, std::uint32_t serial)
{
    while (!bytes.empty()) {
        if (bytes.size() < 16)
            return Reply::incomplete;
        if ((bytes[0] != 'l' && bytes[0] != 'B') || bytes[3] != 1)
            return Reply::invalid;
        Cursor fixed(bytes, bytes[0] == 'B');
        fixed.seek(4);
        // These reads all lie within the 16 bytes checked above, so they always have a value; the
        // serial at offset 8 is skipped.
        const std::uint32_t bodyLength = *fixed.u32();
        fixed.u32();
        const std::uint32_t fieldsLength = *fixed.u32();
        // The protocol's own bounds.
        if (fieldsLength > (1u << 26) || bodyLength > (1u << 27))
            return Reply::invalid;
        const std::size_t fieldsEnd = 16 + std::size_t(fieldsLength);
        const std::size_t bodyStart = (fieldsEnd + 7) / 8 * 8;
        const std::size_t total = bodyStart + bodyLength;
        if (bytes.size() < total)
            return Reply::incomplete;
        const std::string_view message = bytes.substr(0, total);
        // Limited to the fields so that header reads cannot run into the body.
        Cursor cursor(message.substr(0, fieldsEnd), bytes[0] == 'B');
        const std::optional<Header> header = readFields(cursor, fieldsEnd);
        if (!header)
            return Reply::invalid;
        const auto type = std::uint8_t(bytes[1]);
        if ((type == methodReturn || type == error) && header->replySerial == serial) {
            // An error reply to the call is taken as "no owner".
            if (type == error)
                return Reply::notOwned;
            Cursor body(message, bytes[0] == 'B');
            body.seek(bodyStart);
            const std::optional<std::uint32_t> value = body.u32();
            // The answer must be a boolean: signature "b" and a u32 of 0 or 1.
            if (header->signature != "b" || !value || *value > 1)
                return Reply::invalid;
            return *value == 1 ? Reply::owned : Reply::notOwned;
        }
        bytes.remove_prefix(total);
    }
    // Every complete message was something else, so more bytes are needed.
    return Reply::incomplete;
}

bool nameHasOwner(const std::string& socket, const std::string& name, Clock::time_point deadline)
{
    // The same deadline bounds the connect and every later wait.
    const UniqueFd fd = connectTo(socket, deadline);
    if (!fd.valid())
        return false;
    const std::string uid = std::to_string(::getuid());
    // The protocol opens with one NUL byte; EXTERNAL sends the uid as decimal text in hex.
    if (!sendAll(fd.get(), std::string(1, '\0') + "AUTH EXTERNAL " + hex(uid) + "\r\n", deadline))
        return false;
    std::string received;
    std::size_t lineEnd;
    // Reads until the server's line ends; more than kLineCap bytes without a CRLF ends the probe.
    while ((lineEnd = received.find("\r\n")) == std::string::npos) {
        if (received.size() > kLineCap || !receiveMore(fd.get(), received, deadline))
            return false;
    }
    if (received.compare(0, 3, "OK ") != 0)
        return false;
    // Any bytes after the line stay in the buffer for readReply.
    received.erase(0, lineEnd + 2);
    // BEGIN and both calls go out in one send, without waiting for the greeting's answer.
    if (!sendAll(fd.get(), "BEGIN\r\n" + requestMessages(name), deadline))
        return false;
    for (;;) {
        // Serial 2 is the NameHasOwner call from requestMessages.
        switch (readReply(received, 2)) {
        case Reply::owned:
            return true;
        case Reply::notOwned:
        case Reply::invalid:
            return false;
        case Reply::incomplete:
            if (!receiveMore(fd.get(), received, deadline))
                return false;
            break;
        }
    }
}

} // namespace dravelyn::SystemBusProbe
