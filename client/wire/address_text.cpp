/*
 * Converts a 32-bit address to and from a decimal token. The four address bytes are followed by
 * their 16-bit checksum and two zero bytes, the eight bytes are substituted, and the result is
 * read as a 64-bit little-endian number.
 */
#include "client/wire/address_text.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "client/wire/checksum.h"
#include "client/wire/substitution.h"

namespace vx::wire {
namespace {

void ToLittleEndian(uint64_t value, uint8_t (&bytes)[8]) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t FromLittleEndian(const uint8_t (&bytes)[8]) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

uint32_t LoopbackAddress() {
    return htonl(0x7F000001u);
}

std::string EncodeAddress(uint32_t address) {
    uint8_t bytes[8] = {};
    // Copies the address bytes in memory order, so an address in network order stays in network
    // order.
    std::memcpy(bytes, &address, 4);
    uint16_t sum = Checksum(bytes, 4);
    bytes[4] = static_cast<uint8_t>(sum);
    bytes[5] = static_cast<uint8_t>(sum >> 8);
    Substitute(bytes, 8);
    // The number is printed as signed, so the text may start with '-'.
    return std::to_string(static_cast<int64_t>(FromLittleEndian(bytes)));
}

std::optional<uint32_t> DecodeAddress(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no '+', the runtime's conversion does.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-')
            return std::nullopt;
    }
    if (digits.empty() || digits.front() == '+')
        return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;

    uint8_t bytes[8];
    ToLittleEndian(static_cast<uint64_t>(value), bytes);
    Substitute(bytes, 8);
    // Bytes 4 to 7 are compared as a whole, so a token matches only when bytes 6 and 7 are zero
    // after substitution.
    uint32_t stored = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                      (static_cast<uint32_t>(bytes[6]) << 16) |
                      (static_cast<uint32_t>(bytes[7]) << 24);
    // A checksum mismatch yields the loopback address rather than nullopt; only text that is not a
    // number gives nullopt.
    if (stored != Checksum(bytes, 4))
        return LoopbackAddress();
    uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

}  // namespace vx::wire
