// The protocol catalogue file is read by every process that opens a socket: whatever it
// holds, parsing must stay inside the bytes and either refuse the file or give a
// catalogue that serialises back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/catalogue/catalogue_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // A mutated file almost never carries a matching checksum, and the parser would refuse
    // it before reading a single record. Mending the checksum lets every mutation reach
    // the record checks behind it; a wrong checksum is a plain comparison the unit tests
    // cover.
    if (bytes.size() >= vx::catalogue::kChecksumSize) {
        const size_t bodySize = bytes.size() - vx::catalogue::kChecksumSize;
        const uint64_t sum =
            vx::catalogue::BodyChecksum(std::string_view(bytes).substr(0, bodySize));
        std::memcpy(bytes.data() + bodySize, &sum, sizeof sum);
    }
    const auto parsed = vx::catalogue::Parse(bytes);
    if (parsed.ok() && vx::catalogue::Serialize(parsed.value()) != bytes)
        std::abort();
    return 0;
}
