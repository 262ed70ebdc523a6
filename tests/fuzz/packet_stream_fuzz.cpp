// Feeds arbitrary bytes through the receive loop in reads of varying size and parses every
// packet with the field reads the client and the development server use.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "client/wire/packet_stream.h"

namespace {

// The first input bytes choose the read sizes; the rest is the stream.
class FuzzSocket : public vx::wire::PacketSocket {
public:
    FuzzSocket(const uint8_t* sizes, size_t sizeCount, const uint8_t* data, size_t size)
        : sizes_(sizes), sizeCount_(sizeCount), data_(data), size_(size) {}
    bool Exhausted() const { return offset_ >= size_; }
    // Makes the next slice of the stream readable, as one read notification would.
    void NextRead() {
        size_t slice = sizeCount_ ? size_t{sizes_[round_++ % sizeCount_]} * 97 + 1 : size_;
        limit_ = offset_ + slice < size_ ? offset_ + slice : size_;
    }
    int64_t BytesAvailable() override { return static_cast<int64_t>(limit_ - offset_); }
    int64_t Receive(uint8_t* buffer, size_t size) override {
        size_t n = size < limit_ - offset_ ? size : limit_ - offset_;
        std::memcpy(buffer, data_ + offset_, n);
        offset_ += n;
        return static_cast<int64_t>(n);
    }
    void Send(const uint8_t* data, size_t size) override {
        // Touch every byte so a reply built over freed or foreign memory shows up.
        for (size_t i = 0; i < size; ++i) sink_ ^= data[i];
    }

private:
    const uint8_t* sizes_;
    size_t sizeCount_;
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    size_t limit_ = 0;
    size_t round_ = 0;
    uint8_t sink_ = 0;
};

class ParsingHandler : public vx::wire::PacketHandler {
public:
    ParsingHandler() {
        SetMethod(1001, [](vx::wire::TPacketMessage& m) {
            auto s = vx::wire::TDataStream::CreateOnMessage(m);
            uint8_t result = s.ReadByte();
            s.ReadString();
            s.ReadByte();
            s.ReadString();
            s.ReadString();
            if (result == 0) {
                uint16_t n = s.ReadWord();
                for (uint16_t i = 0; i < n && s.Remaining() > 0; ++i) {
                    s.ReadString();
                    s.ReadWord();
                }
            }
        });
        SetMethod(1003, [](vx::wire::TPacketMessage& m) {
            auto s = vx::wire::TDataStream::CreateOnMessage(m);
            std::string name = s.ReadString();
            s.ReadInteger();
            m.Result = vx::wire::TDataStream::CreatePacket(1002);
            m.Result->WriteWord(1);
            m.Result->WriteString(name);
            m.Result->WriteWord(0);
            m.Result->Encode(true);
        });
        SetMethod(1005, [](vx::wire::TPacketMessage& m) {
            auto s = vx::wire::TDataStream::CreateOnMessage(m);
            s.ReadInt64();
            s.ReadInt64();
            s.ReadInteger();
            s.ReadInteger();
            unsigned k = s.ReadByte();
            for (unsigned i = 0; i < k; ++i) s.ReadInteger();
            s.ReadString();
            s.ReadString();
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t sizeCount = data[0] % 8;
    if (size < 1 + sizeCount)
        return 0;
    FuzzSocket socket(data + 1, sizeCount, data + 1 + sizeCount, size - 1 - sizeCount);
    ParsingHandler handler;
    auto buffer = std::make_unique<vx::wire::ReceiveBuffer>();
    while (!socket.Exhausted()) {
        socket.NextRead();
        vx::wire::ReceivePackets(socket, *buffer, handler);
        if (buffer->RecvCount >= vx::wire::kReceiveBufferSize)
            __builtin_trap();
    }
    return 0;
}
