// Outside input of the network service: whatever a local process writes on its socket.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/netd/netd_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vx::netd::Decoded decoded = vx::netd::DecodeBody(data, size);
    if (!decoded.ok) {
        if (decoded.error.empty())
            __builtin_trap();
        return 0;
    }
    // A body that decodes is written back byte for byte: nothing is dropped or invented.
    const std::vector<uint8_t> frame = vx::netd::Encode(decoded.message);
    if (frame.size() != size + 4 || std::memcmp(frame.data() + 4, data, size) != 0)
        __builtin_trap();
    if (vx::netd::BodyLengthOf(frame.data()) != size)
        __builtin_trap();
    return 0;
}
