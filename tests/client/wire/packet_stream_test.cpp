/*
 * Tests ReceivePackets, the loop that reads bytes from a PacketSocket into a ReceiveBuffer, finds
 * packets by the magic DD CC BB AA and their length word, and hands each whole one to the
 * PacketHandler method set for its command. A scripted socket delivers the bytes queued for each
 * call, and a recording handler writes each packet, and the socket each sent reply, into one event
 * list, so the order of receiving and sending is checked. Cases cover packets split or joined
 * across reads, garbage before, between and after packets, commands with no method, and more data
 * than the buffer holds; bytes left over are read from RecvCount.
 */
#include "client/wire/packet_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/client/log_capture.h"

namespace vx::wire {
namespace {

// Encoded packet bytes, as a sender puts them on the wire.
std::string Packet(uint16_t command, const std::string& payload) {
    // Write adds the payload without a length word, and the recording handler shows it back
    // unchanged after decoding, as in "7:alpha".
    auto s = wire::TDataStream::CreatePacket(command);
    s->Write(payload.data(), payload.size());
    s->Encode(true);
    return std::string(s->Bytes());
}

// A header claiming `length` bytes, followed by nothing.
std::string Header(uint16_t length, uint16_t command) {
    // The magic lowest byte first, then length and command as little-endian words; the bytes are
    // not encoded.
    std::string h = "\xDD\xCC\xBB\xAA";
    h += static_cast<char>(length & 0xFF);
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(command & 0xFF);
    h += static_cast<char>(command >> 8);
    return h;
}

// Delivers what the test queued, in one read notification per call.
class ScriptedSocket : public PacketSocket {
public:
    explicit ScriptedSocket(std::vector<std::string>& events) : events_(events) {}
    // Reports all queued bytes as available; Receive hands out at most `size` of them and removes
    // them from the queue.
    int64_t BytesAvailable() override { return static_cast<int64_t>(pending.size()); }
    int64_t Receive(uint8_t* buffer, size_t size) override {
        size_t n = size < pending.size() ? size : pending.size();
        pending.copy(reinterpret_cast<char*>(buffer), n);
        pending.erase(0, n);
        return static_cast<int64_t>(n);
    }
    void Send(const uint8_t* data, size_t size) override {
        // Records the command from header bytes 6 and 7 and the total size, such as "send 200 of
        // 12" for a reply holding "ok": 8 header bytes, 2 length bytes and 2 characters.
        events_.push_back("send " + std::to_string(data[6] | (data[7] << 8)) + " of " +
                          std::to_string(size));
    }
    std::string pending;

private:
    std::vector<std::string>& events_;
};

// Records every packet of commands 7 and 100 as "command:payload"; 100 is answered with a
// packet of command 200.
class RecordingHandler : public PacketHandler {
public:
    explicit RecordingHandler(std::vector<std::string>& events) {
        // The lambda holds `events` by reference, so the list must outlive the handler; Deliver
        // keeps both in one scope.
        auto record = [&events](wire::TPacketMessage& m) {
            auto s = wire::TDataStream::CreateOnMessage(m);
            events.push_back(std::to_string(m.Command) + ":" + std::string(s.Bytes()));
        };
        SetMethod(7, record);
        SetMethod(100, [record](wire::TPacketMessage& m) {
            record(m);
            // The reply is left in m.Result, and the framing case below expects it sent before the
            // next packet is handled.
            m.Result = wire::TDataStream::CreatePacket(200);
            m.Result->WriteString("ok");
            m.Result->Encode(true);
        });
    }
};

struct Delivery {
    std::vector<std::string> events;
    std::string log;
    // Bytes still held in the receive buffer after the last read.
    size_t kept = 0;
};

Delivery Deliver(const std::vector<std::string>& reads) {
    Delivery run;
    test::LogCapture log;
    ScriptedSocket socket(run.events);
    RecordingHandler handler(run.events);
    // One buffer serves all reads of a run, so a partial packet from one read completes on the
    // next.
    auto buffer = std::make_unique<wire::ReceiveBuffer>();
    for (const auto& read : reads) {
        // Each read appends to what the socket still holds and runs one receive pass.
        socket.pending += read;
        wire::ReceivePackets(socket, *buffer, handler);
    }
    run.log = log.NewLines();
    run.kept = buffer->RecvCount;
    return run;
}

using Events = std::vector<std::string>;

TEST(ReceivePackets, FramingCases) {
    const std::string a = Packet(7, "alpha");
    const std::string b = Packet(7, std::string("b\0b", 3));
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        Events events;
        size_t kept;
    } cases[] = {
        {"two packets in one read", {a + b}, {"7:alpha", std::string("7:b\0b", 5)}, 0},
        {"length 8 gives an empty payload", {Packet(7, "")}, {"7:"}, 0},
        {"garbage before a start is skipped", {"xy\xDD\xCCzz" + a}, {"7:alpha"}, 0},
        {"a code without a method is ignored", {Packet(9, "x") + a}, {"7:alpha"}, 0},
        {"a header shorter than 8 is no packet", {Header(5, 7) + a}, {"7:alpha"}, 0},
        {"an incomplete packet is kept", {a + b.substr(0, 9)}, {"7:alpha"}, 9},
        {"the front of a magic at the end is kept",
         {a + "\xDD\xCC", b.substr(2)},
         {"7:alpha", std::string("7:b\0b", 5)},
         0},
        {"a reply is sent before the next packet",
         {Packet(100, "q") + a},
         {"100:q", "send 200 of 12", "7:alpha"},
         0},
    };
    // Skipped leading garbage, commands without a method and short headers must all pass without a
    // log line.
    for (const auto& c : cases) {
        Delivery run = Deliver(c.reads);
        EXPECT_EQ(run.events, c.events) << c.what;
        EXPECT_EQ(run.kept, c.kept) << c.what;
        EXPECT_EQ(run.log, "") << c.what;
    }
}

TEST(ReceivePackets, SplitAnywhereIsHeldUntilComplete) {
    const std::string p = Packet(7, "split me");
    // Every cut from 1 to size - 1 is tried, so the split falls inside the magic, the length word,
    // the command and the payload.
    for (size_t cut = 1; cut < p.size(); ++cut) {
        Delivery run = Deliver({p.substr(0, cut), p.substr(cut)});
        EXPECT_EQ(run.events, Events{"7:split me"}) << "cut at " << cut;
        EXPECT_EQ(run.log, "") << "cut at " << cut;
    }
    Delivery three = Deliver({p.substr(0, 2), p.substr(2, 3), p.substr(5)});
    EXPECT_EQ(three.events, Events{"7:split me"});
}

TEST(ReceivePackets, BytesWithoutAStartAreLoggedAndDropped) {
    const std::string a = Packet(7, "alpha");  // 13 bytes
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        Events events;
        const char* line;
    } cases[] = {
        {"garbage after the last packet", {a + "junk"}, {"7:alpha"}, "Bad data:  Start=13, End=17"},
        {"only garbage", {"abc"}, {}, "Bad data:  Start=0, End=3"},
        {"a lone header shorter than 8", {Header(3, 7)}, {}, "Bad data:  Start=0, End=8"},
        {"a magic-like start that is not one",
         {a + std::string("\xDD\xCC\x00\x00\x00", 5)},
         {"7:alpha"},
         "Bad data:  Start=13, End=18"},
    };
    // Start and End are buffer offsets of the dropped bytes; in the last case DD CC is followed by
    // 00, so no magic can start there and all five bytes go, giving End=18.
    for (const auto& c : cases) {
        Delivery run = Deliver(c.reads);
        EXPECT_EQ(run.events, c.events) << c.what;
        EXPECT_NE(run.log.find(std::string("Error: ") + c.line + "\r\n"), std::string::npos)
            << c.what << ": " << run.log;
        // After logging, nothing is kept for the next read.
        EXPECT_EQ(run.kept, 0u) << c.what;
    }
    // The connection goes on: the next read starts from an empty buffer.
    Delivery after = Deliver({"junk", a});
    EXPECT_EQ(after.events, Events{"7:alpha"});
}

// A packet of the greatest length, starting behind other data, moves to the buffer's front
// and completes there; more bytes than the buffer holds are read in several rounds.
TEST(ReceivePackets, LargePacketsAndMoreDataThanTheBufferHolds) {
    // 65535 - 8 payload bytes bring the packet to the largest length a 16-bit length word can
    // hold.
    std::string big(65535 - 8, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    const std::string small = Packet(7, "s");
    const std::string large = Packet(7, big);
    ASSERT_EQ(large.size(), 65535u);
    // The large packet starts behind the small one and is only partly present in the first read.
    Delivery run = Deliver({small + large.substr(0, 40000), large.substr(40000) + small});
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[1], "7:" + big);
    EXPECT_EQ(run.events[2], "7:s");

    std::string many;
    Events expected;
    // Each payload is its own number, so a lost, repeated or reordered packet shows in the
    // comparison.
    for (int i = 0; i < 20000; ++i) {
        std::string payload = std::to_string(i);
        many += Packet(7, payload);
        expected.push_back("7:" + payload);
    }
    // The total is more than twice kReceiveBufferSize, and Deliver makes a single receive call, so
    // that call must refill the buffer several times.
    ASSERT_GT(many.size(), wire::kReceiveBufferSize * 2);
    EXPECT_EQ(Deliver({many}).events, expected);
}

TEST(FindPacketStart, NeedsTheMagic) {
    const uint8_t data[] = {0x00, 0xDD, 0xCC, 0xBB, 0x00, 0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 0};
    // The DD CC BB at 1 is followed by 00, so the first full magic is at 5.
    EXPECT_EQ(wire::FindPacketStart(data, sizeof data), 5u);
    EXPECT_EQ(wire::FindPacketStart(data, 4), 1u) << "a magic cut by the end may still be one";
    EXPECT_EQ(wire::FindPacketStart(data, 5), std::nullopt) << "DD CC BB 00 is no magic";
    EXPECT_EQ(wire::FindPacketStart(data, 0), std::nullopt);
    // A null pointer gives no start, whatever length is passed.
    EXPECT_EQ(wire::FindPacketStart(nullptr, 10), std::nullopt);
}

}  // namespace
}  // namespace vx::wire
