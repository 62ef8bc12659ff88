// What a system bus sends the probe after the authentication, and the bus
// addresses of the environment: SystemBusProbe::readReply and socketOf.

#include "FuzzCheck.h"

#include "DravelynPlatform/SystemBusProbe.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using SystemBusProbe::Reply;
    const Reply reply = SystemBusProbe::readReply(bytes, 2);
    // An answer, once read, stays the answer whatever comes after it; what
    // was not all there is still not an answer with less of it.
    if (reply == Reply::owned || reply == Reply::notOwned)
        FUZZ_CHECK(SystemBusProbe::readReply(std::string(bytes) + std::string(40, '\xff'), 2) == reply);
    if (reply == Reply::incomplete && !bytes.empty())
        FUZZ_CHECK(SystemBusProbe::readReply(bytes.substr(0, bytes.size() / 2), 2) == Reply::incomplete);

    if (const auto socket = SystemBusProbe::socketOf(bytes)) {
        FUZZ_CHECK(!socket->empty());
        FUZZ_CHECK(socket->find('\0', 1) == std::string::npos);
    }
    return 0;
}
