#include "platform/winstation/winstation_wire.h"

#include <cstring>

namespace vx::win::detail {

namespace {

// Marks packets of this station; anything else reaching an endpoint is dropped.
constexpr uint32_t kMagic = 0x56584D31;  // "VXM1"

void Put32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, 4);
}
uint32_t Get32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

}  // namespace

void EncodeWire(const WireMessage& message, uint8_t (&packet)[kWireSize]) {
    // Both ends run on the same machine, so host byte order is the wire order.
    Put32(packet + 0, kMagic);
    Put32(packet + 4, static_cast<uint32_t>(message.kind));
    Put32(packet + 8, message.window);
    Put32(packet + 12, message.message);
    Put32(packet + 16, message.wParam);
    Put32(packet + 20, message.lParam);
    Put32(packet + 24, message.sequence);
}

std::optional<WireMessage> DecodeWire(const uint8_t* packet, size_t size) {
    if (packet == nullptr || size != kWireSize || Get32(packet) != kMagic)
        return std::nullopt;
    uint32_t kind = Get32(packet + 4);
    if (kind < static_cast<uint32_t>(WireKind::kPost) ||
        kind > static_cast<uint32_t>(WireKind::kRefused))
        return std::nullopt;
    WireMessage message;
    message.kind = static_cast<WireKind>(kind);
    message.window = Get32(packet + 8);
    message.message = Get32(packet + 12);
    message.wParam = Get32(packet + 16);
    message.lParam = Get32(packet + 20);
    message.sequence = Get32(packet + 24);
    return message;
}

bool MayDeliver(uint32_t senderUid, uint32_t receiverUid) {
    return senderUid == receiverUid || senderUid == 0;
}

}  // namespace vx::win::detail
