#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx::wire {

struct TPacketMessage;

// Packet framing: a clear 8-byte header (magic, total length, command), then the payload,
// every byte of it substituted. Integers are little-endian.
inline constexpr uint32_t kPacketMagic = 0xAABBCCDD;
inline constexpr size_t kPacketHeaderSize = 8;
inline constexpr size_t kMaxPacketSize = 65535;

// A typed memory stream for packets and the remembered-login file. An owning stream grows
// as it is written; an attached stream views memory it does not own (a received payload)
// and is only read, never grown or freed.
//
// Reads past the end yield zero (a truncated string yields the bytes that are there) and
// leave the position at the end, so a short packet parses to defined values.
class TDataStream {
public:
    // An empty owning stream.
    TDataStream() = default;
    // An owning stream holding the packet header (magic, length 0, command), position 8.
    static std::unique_ptr<TDataStream> CreatePacket(uint16_t command);
    // A stream viewing `size` bytes at `memory` from `position`; with no memory, an empty
    // owning stream.
    static TDataStream CreateOnBuffer(uint8_t* memory, size_t size, size_t position);
    // A stream viewing the decoded payload of a received packet, position 0.
    static TDataStream CreateOnMessage(const TPacketMessage& message);

    TDataStream(TDataStream&&) noexcept = default;
    TDataStream& operator=(TDataStream&&) noexcept = default;
    TDataStream(const TDataStream&) = delete;
    TDataStream& operator=(const TDataStream&) = delete;

    bool Attached() const { return view_ != nullptr; }
    uint8_t* Memory() { return view_ != nullptr ? view_ : owned_.data(); }
    const uint8_t* Memory() const { return view_ != nullptr ? view_ : owned_.data(); }
    size_t Size() const { return view_ != nullptr ? viewSize_ : owned_.size(); }
    size_t Position() const { return position_; }
    void SetPosition(size_t position) { position_ = position; }
    size_t Remaining() const { return position_ < Size() ? Size() - position_ : 0; }
    std::string_view Bytes() const { return {reinterpret_cast<const char*>(Memory()), Size()}; }

    uint8_t ReadByte();
    uint16_t ReadWord();
    int32_t ReadInteger();
    int64_t ReadInt64();
    std::string ReadString();
    // Copies up to `size` bytes; returns how many were there.
    size_t Read(void* buffer, size_t size);

    // Writes grow an owning stream; on an attached stream they change nothing.
    void WriteByte(uint8_t value);
    void WriteWord(uint16_t value);
    void WriteInteger(int32_t value);
    void WriteInt64(int64_t value);
    // The low 16 bits of the length, then exactly that many bytes of the text.
    void WriteString(std::string_view text);
    void Write(const void* data, size_t size);

    // Stores the size (low 16 bits) in the header's length field.
    void SetPacketLength();
    // With `header`: SetPacketLength, then substitutes bytes 8 to the end; without it,
    // substitutes the whole stream. The position is kept.
    void Encode(bool header);
    // The same substitution without touching the length field.
    void Decode(bool header);

private:
    uint64_t ReadLittleEndian(size_t width);
    void WriteLittleEndian(uint64_t value, size_t width);

    std::vector<uint8_t> owned_;
    uint8_t* view_ = nullptr;
    size_t viewSize_ = 0;
    size_t position_ = 0;
};

}  // namespace vx::wire
