// Outside input of the utilities: obscured address texts from the shared files and the
// compressed form of downloads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/utils/address_text.h"
#include "app/utils/compressed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size <= 32) {
        auto address = vx::DecodeAddress(input);
        // Whatever decodes must encode to a text that decodes to the same address.
        if (address && vx::DecodeAddress(vx::EncodeAddress(*address)) != address)
            __builtin_trap();
    }

    uint64_t announced = 0;
    if (size >= 4)
        announced = data[0] | (data[1] << 8) | (data[2] << 16) | (uint64_t{data[3]} << 24);
    uint64_t delivered = 0;
    volatile uint8_t touched = 0;  // reads every piece's ends, so a bad pointer shows up
    auto status = vx::DecompressContent(input, [&](const uint8_t* piece, size_t n) {
        touched = touched ^ piece[0] ^ piece[n - 1];
        delivered += n;
        return true;
    });
    // Success means exactly the announced length, never more.
    if (status.ok() && delivered != announced)
        __builtin_trap();
    if (delivered > announced)
        __builtin_trap();
    return 0;
}
