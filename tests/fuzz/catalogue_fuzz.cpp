// The protocol catalogue file is read by every process that opens a socket: whatever it
// holds, parsing must stay inside the bytes and either refuse the file or give a
// catalogue that serialises back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/catalogue_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = vx::catalogue::Parse(bytes);
    if (parsed.ok() && vx::catalogue::Serialize(parsed.value()) != bytes)
        std::abort();
    return 0;
}
