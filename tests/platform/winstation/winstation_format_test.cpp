/*
 * Pins three formats: the fixed-size wire packet, the rule on which user may deliver to which, and
 * the text record of a window. Each is checked by round trips and by damaged inputs that must be
 * refused.
 */
#include <gtest/gtest.h>

#include "platform/winstation/winstation_records.h"
#include "platform/winstation/winstation_wire.h"

namespace vx::win::detail {
namespace {

TEST(WireFormat, RoundTripsEveryKindAndRejectsForeignPackets) {
    for (WireKind kind : {WireKind::kPost, WireKind::kSend, WireKind::kReply, WireKind::kRefused}) {
        // wParam 0xFFFFFFFF checks that all 32 bits come back.
        WireMessage sent{kind, 0x00010203, 7025, 0xFFFFFFFF, 0x0100007F, 99};
        uint8_t packet[kWireSize];
        EncodeWire(sent, packet);
        auto got = DecodeWire(packet, sizeof packet);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->kind, kind);
        EXPECT_EQ(got->window, sent.window);
        EXPECT_EQ(got->message, sent.message);
        EXPECT_EQ(got->wParam, sent.wParam);
        EXPECT_EQ(got->lParam, sent.lParam);
        EXPECT_EQ(got->sequence, sent.sequence);
    }
    // One byte larger, so the decoder can be offered kWireSize + 1 bytes; the cast lets EncodeWire
    // fill the first kWireSize. Decoding accepts only exactly kWireSize bytes and a non-null
    // buffer.
    uint8_t packet[kWireSize + 1] = {};
    EncodeWire(WireMessage{WireKind::kPost, 1, 2, 3, 4, 5},
               reinterpret_cast<uint8_t(&)[kWireSize]>(packet));
    EXPECT_FALSE(DecodeWire(packet, kWireSize - 1));
    EXPECT_FALSE(DecodeWire(packet, kWireSize + 1));
    EXPECT_FALSE(DecodeWire(nullptr, kWireSize));
    uint8_t badKind[kWireSize];
    EncodeWire(WireMessage{WireKind::kPost, 1, 2, 3, 4, 5}, badKind);
    // Byte 4 is taken as the kind: neither 9 nor 0 may decode.
    badKind[4] = 9;
    EXPECT_FALSE(DecodeWire(badKind, kWireSize));
    badKind[4] = 0;
    EXPECT_FALSE(DecodeWire(badKind, kWireSize));
    uint8_t badMagic[kWireSize];
    EncodeWire(WireMessage{WireKind::kPost, 1, 2, 3, 4, 5}, badMagic);
    // One flipped bit in the first byte is enough for a packet to count as foreign.
    badMagic[0] ^= 0x20;
    EXPECT_FALSE(DecodeWire(badMagic, kWireSize));
}

// Delivery is allowed within one user and from root. Root as receiver accepts nothing from other
// users, e.g. 65534 -> 0 is refused.
TEST(DeliveryRule, OwnUserAndRootOnly) {
    struct Case {
        uint32_t sender, receiver;
        bool allowed;
    };
    const Case cases[] = {
        {1000, 1000, true},  {0, 1000, true},   {0, 0, true},
        {1001, 1000, false}, {65534, 0, false}, {1000, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayDeliver(c.sender, c.receiver), c.allowed) << c.sender << "->" << c.receiver;
}

TEST(RecordFormat, TextsWithAnyBytesSurvive) {
    // The texts hold '=', backslashes, a newline and a carriage return, all of which must survive
    // escaping.
    WindowRecord record{
        "Class=With\\Odd", "line one\nline two\r\\n=", 4242, 123456789012ull, 4243, true};
    auto decoded = DecodeRecord(EncodeRecord(record));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->className, record.className);
    EXPECT_EQ(decoded->title, record.title);
    EXPECT_EQ(decoded->processId, 4242u);
    EXPECT_EQ(decoded->processStart, 123456789012ull);
    EXPECT_EQ(decoded->threadId, 4243u);
    EXPECT_TRUE(decoded->visible);

    WindowRecord empty{"c", "", 1, 0, 1, false};
    auto emptyTitle = DecodeRecord(EncodeRecord(empty));
    ASSERT_TRUE(emptyTitle);
    EXPECT_EQ(emptyTitle->title, "");
}

TEST(RecordFormat, DamagedRecordsAreRejected) {
    const std::string good = EncodeRecord(WindowRecord{"c", "t", 10, 20, 30, false});
    ASSERT_TRUE(DecodeRecord(good));
    // pid 0 counts as no owner, visible accepts only 0 or 1, the last line needs its newline, and
    // an overlong pid is refused.
    const char* damaged[] = {
        "",
        "class=c\ntitle=t\npid=10\nstart=20\nthread=30\n",                // no visible flag
        "class=c\ntitle=t\npid=x\nstart=20\nthread=30\nvisible=0\n",      // pid not a number
        "class=c\ntitle=t\npid=0\nstart=20\nthread=30\nvisible=0\n",      // no owner
        "class=c\ntitle=t\\q\npid=10\nstart=20\nthread=30\nvisible=0\n",  // unknown escape
        "class=c\ntitle=t\\\npid=10\nstart=20\nthread=30\nvisible=0\n",   // escape at the end
        "class=c\ntitle=t\npid=10\nstart=20\nthread=30\nvisible=2\n",
        "class=c\ntitle=t\npid=10\nstart=20\nthread=30\nvisible=0",  // cut short
        "class=c\ntitle=t\npid=99999999999\nstart=20\nthread=30\nvisible=0\n",
    };
    for (const char* text : damaged) EXPECT_FALSE(DecodeRecord(text)) << text;
    // Keys of later versions are skipped.
    EXPECT_TRUE(DecodeRecord(good + "style=128\n"));
}

}  // namespace
}  // namespace vx::win::detail
