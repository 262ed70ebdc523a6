/*
 * Computes the service's 16-bit reflected CRC over memory, streams and files. A 256-entry table
 * built at compile time lets the update step handle one byte per lookup. ChecksumUpdate is the
 * single core that the other three all reach, either directly or through StreamChecksum.
 * StreamChecksum starts from kChecksumSeed and feeds fixed-size blocks to it, and FileChecksum
 * opens a file in binary mode and asks StreamChecksum to cover the whole of it.
 */
#include "client/wire/checksum.h"

#include <array>
#include <fstream>
#include <vector>

namespace vx::wire {
namespace {

// Each entry is the CRC of one byte value shifted through eight bits: whenever the low bit is set,
// the shift is followed by an exclusive-or with 0xA001.
constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = MakeTable();
constexpr size_t kStreamBlock = 61440;

}  // namespace

uint16_t ChecksumUpdate(uint16_t previous, const void* bytes, size_t length) {
    auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t crc = previous;
    for (size_t i = 0; i < length; ++i) {
        // The low byte of the running CRC, combined with the data byte, selects a table entry, and
        // the remaining high byte shifts down to join it.
        crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF]);
    }
    return crc;
}

uint16_t Checksum(const void* bytes, size_t length) {
    return ChecksumUpdate(kChecksumSeed, bytes, length);
}

uint16_t StreamChecksum(std::istream& stream, uint64_t count) {
    if (count == 0) {
        // clear() comes first so that an earlier end-of-file or fail state does not block the
        // seeks. A tellg of -1 or 0 (unreadable or empty) returns the seed.
        stream.clear();
        stream.seekg(0, std::ios::end);
        auto size = stream.tellg();
        stream.seekg(0, std::ios::beg);
        if (size <= 0)
            return kChecksumSeed;
        count = static_cast<uint64_t>(size);
    }
    std::vector<char> block(kStreamBlock);
    uint16_t crc = kChecksumSeed;
    while (count > 0 && stream) {
        auto want = static_cast<std::streamsize>(count < kStreamBlock ? count : kStreamBlock);
        stream.read(block.data(), want);
        // A short last block is still counted before the loop sees the failed stream state and
        // stops.
        auto got = stream.gcount();
        if (got <= 0)
            break;
        crc = ChecksumUpdate(crc, block.data(), static_cast<size_t>(got));
        count -= static_cast<uint64_t>(got);
    }
    return crc;
}

std::optional<uint16_t> FileChecksum(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    uint16_t crc = StreamChecksum(file, 0);
    // Only bad() signals a read error here; end-of-file and fail states are the normal result of
    // reading up to the end.
    if (file.bad())
        return std::nullopt;
    return crc;
}

}  // namespace vx::wire
