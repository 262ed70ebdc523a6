/*
 * Tests TDataStream, a byte buffer with a read and write position: fixed-size fields are
 * little-endian, strings carry a 16-bit length prefix, reads past the end yield zero, packets get
 * an 8-byte header that Encode leaves clear while substituting the rest, and a stream attached to
 * a message's memory neither writes to nor frees it.
 */
#include "client/wire/data_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/wire/packet_stream.h"
#include "client/wire/substitution.h"

namespace vx::wire {
namespace {

// Copies the whole stored content, whatever the current position.
std::vector<uint8_t> Bytes(const wire::TDataStream& s) {
    return {s.Memory(), s.Memory() + s.Size()};
}

TEST(DataStream, FieldsAreLittleEndian) {
    wire::TDataStream s;
    s.WriteByte(0xAB);
    s.WriteWord(0x1234);
    s.WriteInteger(-2);
    s.WriteInt64(0x0102030405060708);
    // -2 as a 32-bit integer is FE FF FF FF; every field starts with its lowest byte.
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07,
                                              0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    s.SetPosition(0);
    EXPECT_EQ(s.ReadByte(), 0xAB);
    EXPECT_EQ(s.ReadWord(), 0x1234);
    EXPECT_EQ(s.ReadInteger(), -2);
    EXPECT_EQ(s.ReadInt64(), 0x0102030405060708);
}

TEST(DataStream, StringsCarryAWordLengthAndNoTerminator) {
    struct Case {
        size_t length;
    } cases[] = {{0}, {1}, {300}, {65535}};
    for (const auto& c : cases) {
        std::string text(c.length, 'q');
        wire::TDataStream s;
        s.WriteString(text);
        ASSERT_EQ(s.Size(), 2 + c.length);
        EXPECT_EQ(s.Memory()[0], c.length & 0xFF);
        EXPECT_EQ(s.Memory()[1], c.length >> 8);
        s.SetPosition(0);
        EXPECT_EQ(s.ReadString(), text);
        EXPECT_EQ(s.Remaining(), 0u);
    }
    // The length word keeps 16 bits, and exactly that many bytes follow.
    wire::TDataStream s;
    s.WriteString(std::string(65537, 'z'));
    // 65537 cut to 16 bits is 1, so the length word says 1 and only one 'z' is written.
    EXPECT_EQ(s.Size(), 2u + 1u);
}

TEST(DataStream, ReadsPastTheEndGiveZero) {
    uint8_t payload[] = {0x05, 0x01};
    auto s = wire::TDataStream::CreateOnBuffer(payload, sizeof payload, 0);
    EXPECT_EQ(s.ReadByte(), 5);
    // Only the byte 0x01 remains, so the integer reads as 1 with its missing upper bytes taken as
    // zero.
    EXPECT_EQ(s.ReadInteger(), 1) << "the byte that is there, the rest zero";
    EXPECT_EQ(s.ReadWord(), 0);
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadString(), "");

    uint8_t truncated[] = {0x05, 0x00, 'a', 'b'};
    auto t = wire::TDataStream::CreateOnBuffer(truncated, sizeof truncated, 0);
    // The length word claims 5 but only 'a' and 'b' follow; the string ends at the buffer's end.
    EXPECT_EQ(t.ReadString(), "ab");
    EXPECT_EQ(t.ReadByte(), 0);
}

TEST(DataStream, PacketHeaderAndEncoding) {
    auto empty = wire::TDataStream::CreatePacket(1001);
    // The header takes the first eight bytes, so writing begins at 8.
    EXPECT_EQ(empty->Position(), 8u);
    empty->Encode(true);
    // Magic DD CC BB AA, then the total length 8 as a word, then command 1001 = 0x03E9 as a word.
    EXPECT_EQ(Bytes(*empty), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA, 8, 0, 0xE9, 0x03}));

    auto packet = wire::TDataStream::CreatePacket(1002);
    packet->WriteString("ab");
    packet->SetPosition(3);
    packet->Encode(true);
    EXPECT_EQ(packet->Position(), 3u) << "encoding keeps the position";
    auto bytes = Bytes(*packet);
    ASSERT_EQ(bytes.size(), 12u);
    // 8 header bytes, 2 length bytes and "ab" make 12.
    EXPECT_EQ(bytes[4], 12);
    EXPECT_EQ(bytes[0], 0xDD) << "the header stays clear";
    // Byte 8 is the low byte of the string length 2, now substituted.
    EXPECT_EQ(bytes[8], wire::SubstituteByte(2));
    EXPECT_EQ(bytes[10], wire::SubstituteByte('a'));
    packet->Decode(true);
    EXPECT_EQ(packet->Memory()[10], 'a');
    EXPECT_EQ(packet->Memory()[4], 12);

    wire::TDataStream whole;
    whole.WriteWord(0x0102);
    // With false the whole buffer is substituted, as no header is kept clear.
    whole.Encode(false);
    EXPECT_EQ(Bytes(whole),
              (std::vector<uint8_t>{wire::SubstituteByte(2), wire::SubstituteByte(1)}));
}

TEST(DataStream, AttachedStreamNeitherWritesNorFreesTheViewedMemory) {
    uint8_t buffer[16] = {1, 2, 3, 4};
    std::vector<uint8_t> before(buffer, buffer + 16);
    {
        wire::TPacketInfo info{nullptr, 4};
        wire::TPacketMessage message;
        message.Info = &info;
        message.Data = buffer;
        // The stream covers the 4 bytes at Data that Info's length announces.
        auto s = wire::TDataStream::CreateOnMessage(message);
        EXPECT_TRUE(s.Attached());
        EXPECT_EQ(s.Size(), 4u);
        EXPECT_EQ(s.ReadInteger(), 0x04030201);
        s.SetPosition(0);
        s.WriteInteger(0x7F7F7F7F);
    }
    // The write of 0x7F7F7F7F must not have reached the buffer.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), before);

    // A null buffer gives an unattached, empty stream despite the size 10 passed.
    auto none = wire::TDataStream::CreateOnBuffer(nullptr, 10, 3);
    EXPECT_FALSE(none.Attached());
    EXPECT_EQ(none.Size(), 0u);
}

}  // namespace
}  // namespace vx::wire
