#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/wire/data_stream.h"

namespace vx::wire {

// What the receive loop needs of a connection.
class PacketSocket {
public:
    virtual ~PacketSocket() = default;
    // Bytes that can be read without waiting; 0 or less when none.
    virtual int64_t BytesAvailable() = 0;
    // Reads up to `size` bytes; the count read, 0 or less when nothing was.
    virtual int64_t Receive(uint8_t* buffer, size_t size) = 0;
    // Sends a whole buffer.
    virtual void Send(const uint8_t* data, size_t size) = 0;
};

struct TPacketInfo {
    PacketSocket* Socket = nullptr;
    uint32_t DataLength = 0;
};

// What a handler method receives for one packet. `Data` points at the decoded payload inside
// the receive buffer and is valid only during the call; a method may set `Result` to a
// finished packet, which is sent back on the same connection.
struct TPacketMessage {
    uint32_t Command = 0;
    TPacketInfo* Info = nullptr;
    uint8_t* Data = nullptr;
    std::unique_ptr<TDataStream> Result;
};

// Carries one method per command code; packets with a code it has no method for are
// ignored and get no reply.
class PacketHandler {
public:
    using Method = std::function<void(TPacketMessage&)>;
    virtual ~PacketHandler() = default;

    void SetMethod(uint32_t command, Method method);
    // Runs the method for message.Command, if there is one.
    void Dispatch(TPacketMessage& message);

private:
    std::vector<std::pair<uint32_t, Method>> methods_;
};

// The receive side's fixed buffer and the count of bytes kept from earlier reads (always
// the front of an incomplete packet).
inline constexpr size_t kReceiveBufferSize = 65536;
struct ReceiveBuffer {
    std::array<uint8_t, kReceiveBufferSize> Data;
    size_t RecvCount = 0;
};

// The offset of the first packet start within `count` bytes: a 0xDD that begins the magic
// with a whole 8-byte header behind it, or a 0xDD near the end whose remaining bytes agree
// with the magic (the front of a header still arriving). nullopt when there is none.
std::optional<size_t> FindPacketStart(const uint8_t* data, size_t count);

// Reads everything the connection has, dispatches every complete packet in order, sends
// each reply before the next packet is handled, and keeps the front of an incomplete
// packet for the next call. Bytes before a packet start are skipped silently; bytes with
// no packet start behind them are logged ("Bad data: ...") and dropped. A header whose
// length is below 8 does not start a packet: its bytes count as unframed.
void ReceivePackets(PacketSocket& socket, ReceiveBuffer& buffer, PacketHandler& handler);

// Decodes the payload of the complete packet at `packet` in place, hands it to the
// handler's method and returns the method's reply (none when it set no Result).
std::unique_ptr<TDataStream> DispatchPacket(PacketSocket& socket, uint8_t* packet,
                                            PacketHandler& handler);

// The peer text of the "Bad data" line; empty unless a callback is installed.
using PacketPeerText = std::function<std::string(PacketSocket&)>;
void SetPacketPeerText(PacketPeerText callback);

}  // namespace vx::wire
