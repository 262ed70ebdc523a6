/*
 * Implements TDataStream, a little-endian typed cursor over either its own growing vector or
 * borrowed memory. Every read goes through Read and so is clipped to the bytes remaining. Every
 * write goes through Write, which ignores attached streams and grows the owned vector as needed.
 * To send a packet, a caller builds it with CreatePacket, writes the payload, then calls
 * Encode(true) to patch the length and substitute the payload. To receive one, CreateOnMessage
 * views a payload that has already been decoded in the receive buffer.
 */
#include "client/wire/data_stream.h"

#include <algorithm>
#include <cstring>

#include "client/wire/packet_stream.h"
#include "client/wire/substitution.h"

namespace vx::wire {

std::unique_ptr<TDataStream> TDataStream::CreatePacket(uint16_t command) {
    auto stream = std::make_unique<TDataStream>();
    // The header is the magic, a length of 0 that SetPacketLength patches later, and the command,
    // which leaves the position at 8. Reserving 64 bytes avoids regrowth for small packets.
    stream->owned_.reserve(64);
    stream->WriteInteger(static_cast<int32_t>(kPacketMagic));
    stream->WriteWord(0);
    stream->WriteWord(command);
    return stream;
}

TDataStream TDataStream::CreateOnBuffer(uint8_t* memory, size_t size, size_t position) {
    TDataStream stream;
    // With null memory, `size` and `position` are ignored and the result is an empty owning
    // stream.
    if (memory != nullptr) {
        stream.view_ = memory;
        stream.viewSize_ = size;
        stream.position_ = position;
    }
    return stream;
}

TDataStream TDataStream::CreateOnMessage(const TPacketMessage& message) {
    size_t length = message.Info != nullptr ? message.Info->DataLength : 0;
    // An empty payload still views the receive buffer, so the stream never owns it.
    static uint8_t none = 0;
    return CreateOnBuffer(message.Data != nullptr ? message.Data : &none, length, 0);
}

size_t TDataStream::Read(void* buffer, size_t size) {
    // The position advances only by the bytes actually copied, so a position already past the end
    // stays where it is.
    size_t count = std::min(size, Remaining());
    if (count > 0)
        std::memcpy(buffer, Memory() + position_, count);
    position_ += count;
    return count;
}

uint64_t TDataStream::ReadLittleEndian(size_t width) {
    // The bytes are zero-filled so that missing ones read as zero: a 2-byte read with only 0x34
    // left gives 0x0034.
    uint8_t bytes[8] = {};
    Read(bytes, width);
    uint64_t value = 0;
    // The value is assembled from the highest byte down, so the bytes 34 12 give 0x1234.
    for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

uint8_t TDataStream::ReadByte() {
    return static_cast<uint8_t>(ReadLittleEndian(1));
}
uint16_t TDataStream::ReadWord() {
    return static_cast<uint16_t>(ReadLittleEndian(2));
}
int32_t TDataStream::ReadInteger() {
    return static_cast<int32_t>(ReadLittleEndian(4));
}
int64_t TDataStream::ReadInt64() {
    return static_cast<int64_t>(ReadLittleEndian(8));
}

std::string TDataStream::ReadString() {
    uint16_t length = ReadWord();
    // If 5 bytes are announced but only 3 remain, those 3 are returned and the position ends at
    // Size().
    size_t count = std::min<size_t>(length, Remaining());
    std::string text(reinterpret_cast<const char*>(Memory()) + position_, count);
    position_ += count;
    return text;
}

void TDataStream::Write(const void* data, size_t size) {
    if (Attached() || size == 0)
        return;
    // Writing after SetPosition(earlier) overwrites in place. A position past the end leaves a
    // zero-filled gap, because resize value-initializes the new bytes.
    if (position_ + size > owned_.size())
        owned_.resize(position_ + size);
    std::memcpy(owned_.data() + position_, data, size);
    position_ += size;
}

void TDataStream::WriteLittleEndian(uint64_t value, size_t width) {
    uint8_t bytes[8];
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Write(bytes, width);
}

void TDataStream::WriteByte(uint8_t value) {
    WriteLittleEndian(value, 1);
}
void TDataStream::WriteWord(uint16_t value) {
    WriteLittleEndian(value, 2);
}
void TDataStream::WriteInteger(int32_t value) {
    WriteLittleEndian(static_cast<uint32_t>(value), 4);
}
void TDataStream::WriteInt64(int64_t value) {
    WriteLittleEndian(static_cast<uint64_t>(value), 8);
}

void TDataStream::WriteString(std::string_view text) {
    // The length is truncated to 16 bits and only that many bytes are written, so prefix and data
    // agree: a 70000-byte text writes 4464 and 4464 bytes.
    auto length = static_cast<uint16_t>(text.size());
    WriteWord(length);
    Write(text.data(), length);
}

void TDataStream::SetPacketLength() {
    if (Size() < kPacketHeaderSize)
        return;
    // A size of 65536 or more wraps, so 65536 is stored as 0.
    auto length = static_cast<uint16_t>(Size());
    Memory()[4] = static_cast<uint8_t>(length);
    Memory()[5] = static_cast<uint8_t>(length >> 8);
}

void TDataStream::Encode(bool header) {
    if (header)
        SetPacketLength();
    Decode(header);
}

void TDataStream::Decode(bool header) {
    size_t from = header ? kPacketHeaderSize : 0;
    if (Size() > from)
        Substitute(Memory() + from, Size() - from);
}

}  // namespace vx::wire
