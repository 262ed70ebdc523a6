#pragma once

#include <cstddef>
#include <cstdint>

// One ICMP echo request with a time-out. Uses an ICMP datagram ("ping") socket where the
// kernel grants one (net.ipv4.ping_group_range), else a raw socket when the process may
// open one (root or CAP_NET_RAW).
namespace vx::icmp {

// Status values of a reply record.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusDestNetUnreachable = 11002;
inline constexpr uint32_t kStatusDestHostUnreachable = 11003;
inline constexpr uint32_t kStatusTtlExpired = 11013;
inline constexpr uint32_t kStatusTimedOut = 11010;
inline constexpr uint32_t kStatusGeneralFailure = 11050;

// The head of a reply buffer; the echoed data follows it inside the same buffer. A 32-bit
// field cannot hold a pointer of this platform, so `dataOffset` gives the position of the
// echoed data from the start of the buffer.
struct EchoReply {
    uint32_t address;  // the replying address, network byte order
    uint32_t status;
    uint32_t roundTripTime;  // milliseconds
    uint16_t dataSize;
    uint16_t reserved;
    uint32_t dataOffset;
    uint8_t ttl;
    uint8_t tos;
    uint8_t flags;
    uint8_t optionsSize;
    uint32_t options;
};
static_assert(sizeof(EchoReply) == 28);

// Sends one echo request with `data` to `address` (network byte order) and waits up to
// `timeoutMs` for its reply. Returns the number of replies written to `reply` (0 or 1);
// with 0, vx::LastError() tells why (kStatusTimedOut, an unreachable status, or an errno
// value when no socket could be opened or the request could not be sent). The buffer must
// hold an EchoReply and the echoed data; it is written only as far as `replySize` allows.
uint32_t SendEcho(uint32_t address, const void* data, uint16_t dataSize, void* reply,
                  size_t replySize, uint32_t timeoutMs);

}  // namespace vx::icmp
