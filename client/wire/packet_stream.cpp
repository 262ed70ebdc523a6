/*
 * Turns the connection's raw bytes into framed packets and dispatches each packet to a per-command
 * method. ReceivePackets fills a fixed ReceiveBuffer from the socket and scans for the magic with
 * FindPacketStart. It hands every complete packet to DispatchPacket, which decodes the payload in
 * place and calls PacketHandler::Dispatch. Any reply is sent before the next packet is dispatched.
 * The front of an incomplete packet is moved to the start of the buffer, and RecvCount carries it
 * over to the next read.
 */
#include "client/wire/packet_stream.h"

#include <cstdio>
#include <cstring>

#include "client/wire/substitution.h"
#include "route/log.h"

namespace vx::wire {
namespace {

// These are the bytes of kPacketMagic in little-endian wire order.
constexpr uint8_t kMagicBytes[4] = {0xDD, 0xCC, 0xBB, 0xAA};

PacketPeerText& PeerTextCallback() {
    // One callback is shared by every socket.
    static PacketPeerText callback;
    return callback;
}

uint16_t PacketLength(const uint8_t* packet) {
    return static_cast<uint16_t>(packet[4] | (packet[5] << 8));
}

void LogBadData(PacketSocket& socket, size_t start, size_t end) {
    std::string peer = PeerTextCallback() ? PeerTextCallback()(socket) : std::string();
    char line[160];
    std::snprintf(line, sizeof line, "Bad data: %.100s Start=%zu, End=%zu", peer.c_str(), start,
                  end);
    WriteLog(LogLevel::Error, line);
}

}  // namespace

// Commands are kept in a linear list; setting a command that is already present replaces its
// method.
void PacketHandler::SetMethod(uint32_t command, Method method) {
    for (auto& entry : methods_) {
        if (entry.first == command) {
            entry.second = std::move(method);
            return;
        }
    }
    methods_.emplace_back(command, std::move(method));
}

void PacketHandler::Dispatch(TPacketMessage& message) {
    for (auto& entry : methods_) {
        if (entry.first == message.Command) {
            // An empty Method still claims its command, so that command gets no reply.
            if (entry.second)
                entry.second(message);
            return;
        }
    }
}

void SetPacketPeerText(PacketPeerText callback) {
    PeerTextCallback() = std::move(callback);
}

std::optional<size_t> FindPacketStart(const uint8_t* data, size_t count) {
    if (data == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        if (data[i] != kMagicBytes[0])
            continue;
        size_t tail = count - i;
        // Near the end only the bytes that are present are compared, so DD CC as the last two
        // bytes counts as a start.
        size_t compare = tail < 4 ? tail : 4;
        if (std::memcmp(data + i, kMagicBytes, compare) == 0)
            return i;
    }
    return std::nullopt;
}

std::unique_ptr<TDataStream> DispatchPacket(PacketSocket& socket, uint8_t* packet,
                                            PacketHandler& handler) {
    TPacketInfo info;
    info.Socket = &socket;
    // The length field includes the 8-byte header, and ReceivePackets has already ensured it is at
    // least 8.
    info.DataLength = PacketLength(packet) - kPacketHeaderSize;
    uint8_t* payload = packet + kPacketHeaderSize;
    Substitute(payload, info.DataLength);

    TPacketMessage message;
    message.Command = static_cast<uint32_t>(packet[6] | (packet[7] << 8));
    message.Info = &info;
    message.Data = payload;
    handler.Dispatch(message);
    // Info points at the local info, so it is cleared before that object goes away.
    message.Info = nullptr;
    return std::move(message.Result);
}

void ReceivePackets(PacketSocket& socket, ReceiveBuffer& buffer, PacketHandler& handler) {
    uint8_t* data = buffer.Data.data();
    while (true) {
        size_t room = kReceiveBufferSize - buffer.RecvCount;
        int64_t available = socket.BytesAvailable();
        if (available <= 0 || room == 0)
            return;
        size_t want =
            static_cast<uint64_t>(available) < room ? static_cast<size_t>(available) : room;
        int64_t received = socket.Receive(data + buffer.RecvCount, want);
        if (received <= 0)
            return;
        // `got` never exceeds `want`, which keeps `total` within the buffer.
        size_t got = static_cast<uint64_t>(received) < want ? static_cast<size_t>(received) : want;
        size_t total = buffer.RecvCount + got;

        size_t pos = 0;   // end of the last packet handled
        size_t scan = 0;  // where the search for the next start goes on
        bool keep = false;
        while (true) {
            size_t length = 0;
            auto found = FindPacketStart(data + scan, total - scan);
            if (!found)
                break;
            size_t start = scan + *found;
            // With a partial header the packet length is still unknown, so the bytes are kept from
            // `start` onward.
            if (start + kPacketHeaderSize > total) {
                keep = true;
            } else {
                length = PacketLength(data + start);
                if (length < kPacketHeaderSize) {
                    // Not a header after all; look further, its bytes stay unframed.
                    scan = start + 1;
                    continue;
                }
                // If the header is whole but the body is not, for example a length of 20 with 12
                // bytes present from start, the bytes are kept as well.
                keep = start + length > total;
            }
            if (keep) {
                // Any bytes before the kept start are dropped here without being logged.
                if (start > 0)
                    std::memmove(data, data + start, total - start);
                buffer.RecvCount = total - start;
                break;
            }
            auto reply = DispatchPacket(socket, data + start, handler);
            if (reply)
                socket.Send(reply->Memory(), reply->Size());
            pos = start + length;
            scan = pos;
        }
        // A kept fragment means more bytes are needed, so the reading loop continues.
        if (keep)
            continue;
        // For example, with a total of 20, a 12-byte packet at 0 and 8 bytes holding no start, the
        // line "Bad data: ... Start=12, End=20" is logged and those bytes are dropped.
        if (pos != total)
            LogBadData(socket, pos, total);
        buffer.RecvCount = 0;
    }
}

}  // namespace vx::wire
