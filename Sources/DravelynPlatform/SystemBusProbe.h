#pragma once
// Whether a name has an owner on the system bus, asked over the bus's own
// socket with one deadline that covers everything: connecting, the
// authentication, the greeting and the answer. A bus that never accepts,
// that accepts and never answers, or that answers what this reader does not
// understand gives "no" by the deadline; nothing here waits past it.
//
// QtDBus is not used for this: its connect waits in the bus library's
// registration without a bound, on the one thread that every other bus call
// of the program goes through, so a silent bus would stop them all.
//
// `nameHasOwner` blocks its caller up to the deadline: never call it on the
// main thread. Everything here is safe from any thread. The bus's bytes are
// read with a cap; the reader takes any bytes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravelyn::SystemBusProbe {

using Clock = std::chrono::steady_clock;

// The socket address (the bytes of a sockaddr_un's path; an abstract one
// begins with a NUL) of the first entry of a bus address that names a local
// socket ("unix:path=…" or "unix:abstract=…", values percent-decoded). None
// when no entry does.
std::optional<std::string> socketOf(std::string_view busAddress);

// The system bus's socket: from $DBUS_SYSTEM_BUS_ADDRESS when it is set,
// else the well-known path.
std::optional<std::string> systemBusSocket();

// Whether `name` has an owner on the bus listening at `socket`, as the bus
// says by `deadline`; false when it could not be asked or said nothing.
bool nameHasOwner(const std::string& socket, const std::string& name, Clock::time_point deadline);

// What the bus sent after the authentication, read for the answer to the
// NameHasOwner call of `serial`: not all there yet, an answer, or bytes that
// are no sequence of messages this reader knows.
enum class Reply { incomplete, owned, notOwned, invalid };
Reply readReply(std::string_view bytes, std::uint32_t serial);

// The bytes the probe sends after the authentication: the greeting (serial
// 1) and the NameHasOwner call for `name` (serial 2).
std::string requestMessages(const std::string& name);

} // namespace dravelyn::SystemBusProbe
