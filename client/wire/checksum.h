#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace vx::wire {

// The service's 16-bit file checksum: CRC-16/ARC (reflected polynomial 0xA001, no final
// exclusive-or) started from 39000 instead of 0. Files offered for download carry it, and
// obscured addresses carry it over their four address bytes.
inline constexpr uint16_t kChecksumSeed = 39000;

uint16_t Checksum(const void* bytes, size_t length);
// Continues a checksum over more bytes; a length of 0 returns `previous` unchanged.
uint16_t ChecksumUpdate(uint16_t previous, const void* bytes, size_t length);

// Checksum of `count` bytes from the stream's current position, read in blocks of at most
// 61440 bytes. A count of 0 rewinds the stream and covers all of it. Stops early at the end
// of the stream.
uint16_t StreamChecksum(std::istream& stream, uint64_t count);

// Checksum of a whole file; nullopt when it cannot be read.
std::optional<uint16_t> FileChecksum(const std::string& path);

}  // namespace vx::wire
