/*
 * Tests the netd wire format, in which Encode turns a Message into a frame of a four-byte length
 * prefix followed by a body. BodyLengthOf reads that prefix and bounds it, and DecodeBody turns a
 * body back into a Message or an error text. Builder functions supply one message for each kind;
 * the tests round-trip them, cut them at every shorter length, damage them by hand, and overfill
 * them. Every decode goes through DecodeExact, which copies the body into a heap block of exactly
 * its size so that a read past its end shows up under the sanitizers.
 */
#include "platform/netd/netd_wire.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vx::netd {
namespace {

// The quote and backslash in the password must come back unchanged, without any escaping.
Message DialRequest() {
    Message m;
    m.kind = Kind::kDial;
    m.entry = "VPN";
    m.node = "10.231.0.2";
    m.port = 1194;
    m.strategy = 2;
    m.user = "gamer";
    m.password = "s3cret \"quoted\\";
    return m;
}

// Fills every reply field, including a connection with an empty path, so that empty text is also
// round-tripped.
Message ListReply() {
    Message m;
    m.kind = Kind::kReply;
    m.error = 0;
    m.handle = 7;
    m.state = 0x2000;
    m.stateError = 800;
    m.device = "vxl00000007";
    m.localAddress = "10.8.0.2";
    m.serverAddress = "10.231.0.2";
    m.connections = {{7, "VPN", "vxl00000007", "/usr/lib/vexalon/VEXALON.CFG"},
                     {9, "vpn", "vxl00000009", ""}};
    return m;
}

Message RouteRequest(Kind kind) {
    Message m;
    m.kind = kind;
    m.route = {0x0100000A, 0xFFFFFFFF, 0x0200080A, 5, 3, 3, 1};
    return m;
}

Message WithHandle(Kind kind, uint32_t handle) {
    Message m;
    m.kind = kind;
    m.handle = handle;
    return m;
}

Message Progress() {
    Message m;
    m.kind = Kind::kProgress;
    m.handle = 3;
    m.state = 5;
    m.error = 691;
    return m;
}

// The status request carries 0xFFFFFFFF so that all 32 bits of a handle must survive, and the list
// request has only its kind set.
std::vector<Message> EveryKind() {
    return {DialRequest(),
            WithHandle(Kind::kHangUp, 2),
            WithHandle(Kind::kStatus, 0xFFFFFFFF),
            WithHandle(Kind::kProjection, 3),
            Message{.kind = Kind::kList},
            RouteRequest(Kind::kAddRoute),
            RouteRequest(Kind::kDeleteRoute),
            ListReply(),
            Progress()};
}

// Decodes a body from a heap block of exactly its size, so that a read past its end is
// caught by the sanitizer builds.
Decoded DecodeExact(const std::vector<uint8_t>& frame, size_t from, size_t size) {
    // A zero size still allocates one byte so block.get() is a usable pointer, but DecodeBody is
    // told the size is 0 and must not read that byte.
    auto block = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    std::copy(frame.begin() + static_cast<ptrdiff_t>(from),
              frame.begin() + static_cast<ptrdiff_t>(from + size), block.get());
    return DecodeBody(block.get(), size);
}

TEST(NetdWire, EveryKindReadsBackAsWritten) {
    for (const Message& m : EveryKind()) {
        SCOPED_TRACE(static_cast<int>(m.kind));
        const auto frame = Encode(m);
        // At least the four prefix bytes plus the version and kind bytes that every body starts
        // with.
        ASSERT_GE(frame.size(), 6u);
        // The prefix announces exactly the bytes that follow it.
        EXPECT_EQ(BodyLengthOf(frame.data()), frame.size() - 4);
        const Decoded d = DecodeExact(frame, 4, frame.size() - 4);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.message, m);
    }
}

// The decoded message equals a plain hang-up, so the node was dropped as well as the password.
TEST(NetdWire, OnlyTheFieldsOfTheKindTravel) {
    // A password set by mistake on a hang-up request never leaves the process.
    Message hangUp = WithHandle(Kind::kHangUp, 4);
    hangUp.password = "never-sent";
    hangUp.node = "1.2.3.4";
    const auto frame = Encode(hangUp);
    const std::string bytes(frame.begin(), frame.end());
    // The raw bytes are searched directly, so the secret is absent from the frame itself and not
    // merely skipped when decoding.
    EXPECT_EQ(bytes.find("never-sent"), std::string::npos);
    const Decoded d = DecodeExact(frame, 4, frame.size() - 4);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.message, WithHandle(Kind::kHangUp, 4));
}

// Every body is cut at each length from 0 to one byte short, and each cut must fail with an error
// text.
TEST(NetdWire, EveryShortenedMessageIsRefusedWithoutReadingPastIt) {
    for (const Message& m : EveryKind()) {
        const auto frame = Encode(m);
        const size_t body = frame.size() - 4;
        for (size_t size = 0; size < body; ++size) {
            SCOPED_TRACE(std::to_string(static_cast<int>(m.kind)) + " cut to " +
                         std::to_string(size));
            const Decoded d = DecodeExact(frame, 4, size);
            EXPECT_FALSE(d.ok);
            EXPECT_FALSE(d.error.empty());
            // Even a cut that falls inside or after the password yields no partial password.
            EXPECT_TRUE(d.message.password.empty());
        }
    }
}

// The edits show the layout: body byte 0 is the version and byte 1 the kind.
TEST(NetdWire, MalformedBodiesAreRefusedWithTheReason) {
    const auto hangUp = Encode(WithHandle(Kind::kHangUp, 2));
    const std::vector<uint8_t> hangUpBody(hangUp.begin() + 4, hangUp.end());
    auto withTrailer = hangUpBody;
    withTrailer.push_back(0);
    auto wrongVersion = hangUpBody;
    wrongVersion[0] = 2;
    auto unknownKind = hangUpBody;
    unknownKind[1] = 0x42;
    // A dial whose entry text announces more than the longest text.
    const std::vector<uint8_t> longText = {1, 1, 0x04, 0x01};
    // A dial whose entry text announces more bytes than follow.
    const std::vector<uint8_t> textPastEnd = {1, 1, 0x00, 0x05, 'V', 'P', 'N'};
    // A reply announcing more connections than any list holds.
    std::vector<uint8_t> manyConnections = {1, 0x81, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4 * 3; ++i) manyConnections.push_back(0);  // handle, states
    for (int i = 0; i < 3; ++i) manyConnections.insert(manyConnections.end(), {0, 0});
    // The final bytes finish a reply body whose connection count is 65, one over the limit the
    // reason names.
    manyConnections.insert(manyConnections.end(), {0, 0, 0, 65});

    const struct {
        const char* name;
        std::vector<uint8_t> body;
        const char* reason;
    } cases[] = {
        {"empty", {}, "ends early"},
        {"trailing byte", withTrailer, "bytes after its last field"},
        {"version 2", wrongVersion, "unsupported message version 2"},
        {"kind 0x42", unknownKind, "unknown message kind 66"},
        {"text of 1025 bytes", longText, "longer than 1024"},
        {"text past the end", textPastEnd, "ends early"},
        {"65 connections", manyConnections, "longer than 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four zero bytes stand where the prefix would be, so the body starts at offset 4 as in a
        // real frame.
        std::vector<uint8_t> frame(4);
        frame.insert(frame.end(), c.body.begin(), c.body.end());
        const Decoded d = DecodeExact(frame, 4, c.body.size());
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
    }
}

// Encode cuts overlong text to kMaxText and the list to kMaxConnections, so even a 5000-byte text
// and 100 connections make a frame that decodes.
TEST(NetdWire, OverlongFieldsAreCutSoTheFrameStillDecodes) {
    Message m = ListReply();
    m.text = std::string(5000, 'x');
    m.connections.resize(100, {1, std::string(2000, 'e'), "d", "p"});
    const auto frame = Encode(m);
    // A non-zero length means the cut frame stays within kMaxBody.
    ASSERT_NE(BodyLengthOf(frame.data()), 0u);
    const Decoded d = DecodeExact(frame, 4, frame.size() - 4);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.message.text.size(), kMaxText);
    ASSERT_EQ(d.message.connections.size(), kMaxConnections);
    EXPECT_EQ(d.message.connections.back().entry.size(), kMaxText);
}

// Lengths from 1 to kMaxBody are returned as announced; 0 comes back both for an announced 0 and
// for anything over kMaxBody.
TEST(NetdWire, LengthPrefixOutsideTheLimitsIsRefused) {
    const struct {
        uint32_t announced;
        size_t expected;
    } cases[] = {
        {0, 0},
        {1, 1},
        {static_cast<uint32_t>(kMaxBody), kMaxBody},
        {static_cast<uint32_t>(kMaxBody) + 1, 0},
        {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        // The prefix is big-endian, most significant byte first.
        const uint8_t prefix[4] = {
            static_cast<uint8_t>(c.announced >> 24), static_cast<uint8_t>(c.announced >> 16),
            static_cast<uint8_t>(c.announced >> 8), static_cast<uint8_t>(c.announced)};
        EXPECT_EQ(BodyLengthOf(prefix), c.expected) << c.announced;
    }
}

}  // namespace
}  // namespace vx::netd
