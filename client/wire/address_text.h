#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::wire {

// Obscured address text, the form in which addresses are stored in the shared files: the
// four address bytes (network order, as the socket interface stores them) and their
// checksum as a little-endian 32-bit value, all eight bytes substituted, read as a
// little-endian signed 64-bit integer and written in decimal.
std::string EncodeAddress(uint32_t address);

// Inverse of EncodeAddress. A text whose checksum does not match yields 127.0.0.1; a text
// that is not a decimal 64-bit integer (with optional sign, nothing else) yields nullopt.
std::optional<uint32_t> DecodeAddress(std::string_view text);

// 127.0.0.1 in network order, what a damaged address text decodes to.
uint32_t LoopbackAddress();

}  // namespace vx::wire
