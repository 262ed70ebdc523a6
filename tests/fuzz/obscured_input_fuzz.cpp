// Outside input of the utilities: obscured address texts from the shared files and the
// compressed form of downloads.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/wire/address_text.h"
#include "client/wire/checksum.h"
#include "client/wire/compressed_file.h"
#include "client/wire/substitution.h"

namespace {

// A mutated address text almost never carries the checksum of its address bytes, so it
// decodes to the loopback fallback and the address itself is never looked at. This gives
// the text's value the checksum its four address bytes need; the two upper checksum bytes
// stay as mutated, so both outcomes of the check are reached.
struct MendedAddress {
    std::string text;
    uint32_t address = 0;
    bool upperBytesClear = false;
};

std::optional<MendedAddress> MendChecksum(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    vx::wire::Substitute(bytes, 8);
    const uint16_t sum = vx::wire::Checksum(bytes, 4);
    bytes[4] = static_cast<uint8_t>(sum);
    bytes[5] = static_cast<uint8_t>(sum >> 8);
    MendedAddress mended;
    std::memcpy(&mended.address, bytes, 4);
    mended.upperBytesClear = bytes[6] == 0 && bytes[7] == 0;
    vx::wire::Substitute(bytes, 8);
    uint64_t mendedValue = 0;
    for (int i = 7; i >= 0; --i) mendedValue = (mendedValue << 8) | bytes[i];
    mended.text = std::to_string(static_cast<int64_t>(mendedValue));
    return mended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size <= 32) {
        auto address = vx::wire::DecodeAddress(input);
        // Whatever decodes must encode to a text that decodes to the same address.
        if (address && vx::wire::DecodeAddress(vx::wire::EncodeAddress(*address)) != address)
            __builtin_trap();
        if (const auto mended = MendChecksum(input)) {
            // A whole checksum gives the address bytes themselves, anything else the fallback.
            const auto decoded = vx::wire::DecodeAddress(mended->text);
            const uint32_t expected =
                mended->upperBytesClear ? mended->address : vx::wire::LoopbackAddress();
            if (decoded != expected)
                __builtin_trap();
        }
    }

    uint64_t announced = 0;
    if (size >= 4)
        announced = data[0] | (data[1] << 8) | (data[2] << 16) | (uint64_t{data[3]} << 24);
    uint64_t delivered = 0;
    volatile uint8_t touched = 0;  // reads every piece's ends, so a bad pointer shows up
    auto status = vx::wire::DecompressContent(input, [&](const uint8_t* piece, size_t n) {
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
