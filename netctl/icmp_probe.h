#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One echo probe ("ping") of a node for the speed test.
namespace vx::netctl {

// Size of the reply record callers pass: the reply head, the echoed payload and room for
// an error payload.
inline constexpr size_t kEchoReplyRecordSize = 92;
using EchoReplyRecord = unsigned char[kEchoReplyRecordSize];

// What every probe carries, without a terminating zero.
inline constexpr std::string_view kEchoPayload = "Please reply";

// An empty text is false at once without any traffic; other text is converted with
// StrToIP (dotted decimal only, no name resolution: a name probes 255.255.255.255).
bool PingHost(std::string_view address, EchoReplyRecord& reply, uint32_t timeoutMs);

// Clears the record, sends one echo request and waits up to `timeoutMs`. True when a reply
// arrived; its round-trip time (milliseconds) is then in the record. A failed probe leaves
// a zero round-trip time.
bool PingAddress(uint32_t address, EchoReplyRecord& reply, uint32_t timeoutMs);

// The round-trip time field of a record.
uint32_t RoundTripTime(const EchoReplyRecord& reply);

}  // namespace vx::netctl
