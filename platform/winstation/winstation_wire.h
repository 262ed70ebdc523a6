#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/winstation/winstation.h"

// What travels between the processes of one machine: one fixed-size packet per message on
// a sequenced-packet connection from the sender to the window's endpoint.
namespace vx::win::detail {

enum class WireKind : uint16_t {
    kPost = 1,     // queue for the window's thread
    kSend = 2,     // call the window procedure and answer with kReply
    kReply = 3,    // the answer to the kSend with the same sequence number
    kRefused = 4,  // the receiver refused the kSend with the same sequence number
};

struct WireMessage {
    WireKind kind = WireKind::kPost;
    Handle window = 0;
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    uint32_t sequence = 0;
};

inline constexpr size_t kWireSize = 28;

void EncodeWire(const WireMessage& message, uint8_t (&packet)[kWireSize]);
// nullopt for a packet of another size, another magic or an unknown kind.
std::optional<WireMessage> DecodeWire(const uint8_t* packet, size_t size);

// The delivery rule: a receiver accepts messages from its own user and from root.
bool MayDeliver(uint32_t senderUid, uint32_t receiverUid);

}  // namespace vx::win::detail
