// Echo probes from a client namespace to a node namespace of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "netctl/addresses.h"
#include "netctl/icmp_probe.h"
#include "platform/net/icmp.h"
#include "tests/support/netns_pair.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Copying the record's leading bytes into an EchoReply avoids reading the byte buffer through a
// struct pointer, which could be misaligned.
icmp::EchoReply Head(const netctl::EchoReplyRecord& record) {
    icmp::EchoReply head;
    std::memcpy(&head, record, sizeof(head));
    return head;
}

// Echo requests that reach the node side, seen by a raw socket opened there.
class NodeCapture {
public:
    // A socket stays in the namespace it was created in, so the raw socket keeps seeing the node
    // side after the scope ends. If entering the namespace fails, fd_ stays -1 and ok() is false.
    explicit NodeCapture(const std::string& node) {
        test::NetnsScope inside(node);
        if (inside.ok())
            fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    ~NodeCapture() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    struct Request {
        uint32_t destination;
        std::string payload;
    };
    // The echo requests that arrive within `wait`.
    std::vector<Request> Requests(milliseconds wait) {
        std::vector<Request> seen;
        const auto end = Clock::now() + wait;
        for (;;) {
            // The poll timeout is recomputed on each turn from what remains before the deadline.
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return seen;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an error goes round again, and the deadline check ends the loop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            uint8_t packet[2048];
            const ssize_t got = recv(fd_, packet, sizeof(packet), 0);
            // Anything shorter than an IP header plus an ICMP header is skipped.
            if (got < static_cast<ssize_t>(sizeof(iphdr) + sizeof(icmphdr)))
                continue;
            iphdr ip;
            std::memcpy(&ip, packet, sizeof(ip));
            // ihl counts 32-bit words: an ihl of 5 gives a 20-byte header, and the ICMP type is
            // the byte right after it.
            const size_t header = static_cast<size_t>(ip.ihl) * 4;
            // Other ICMP types are skipped, so only echo requests are collected.
            if (packet[header] != ICMP_ECHO)
                continue;
            const auto* data = reinterpret_cast<const char*>(packet + header + sizeof(icmphdr));
            // The payload is what follows the 8-byte ICMP header, up to the received length.
            seen.push_back(
                {ip.daddr, std::string(data, static_cast<size_t>(got) - header - sizeof(icmphdr))});
        }
    }

private:
    int fd_ = -1;
};

class IcmpNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = test::MissingForNamespaces({"ip", "sysctl"}); !missing.empty())
            GTEST_SKIP() << missing;
        pair = std::make_unique<test::NetnsPair>();
        ASSERT_TRUE(pair->ok());
        // Everything not on the link goes to the node side (the limited broadcast too).
        ASSERT_EQ(pair->InClient("ip route add default via 10.231.0.2"), 0);
        scope = std::make_unique<test::NetnsScope>(pair->client());
        ASSERT_TRUE(scope->ok());
        // A 0xAB fill means the zeros checked later past the echoed data must have been written by
        // the probe itself.
        std::memset(record, 0xAB, sizeof(record));
    }
    void TearDown() override {
        scope.reset();
        pair.reset();
    }
    void AllowDatagramSockets(bool allow) {
        // The sysctl range "0 2147483647" lets every group open ICMP datagram sockets; "1 0" is an
        // empty range, so no group can and the probe must use a raw socket.
        ASSERT_EQ(pair->InClient(std::string("sysctl -w net.ipv4.ping_group_range=") +
                                 (allow ? "'0 2147483647'" : "'1 0'")),
                  0);
    }

    test::IsolatedSystem system;
    std::unique_ptr<test::NetnsPair> pair;
    std::unique_ptr<test::NetnsScope> scope;
    netctl::EchoReplyRecord record;
};

TEST_F(IcmpNetnsTest, AnsweredProbeFillsTheRecordOverEitherSocketKind) {
    for (bool datagram : {true, false}) {
        SCOPED_TRACE(datagram ? "ICMP datagram socket" : "raw socket");
        AllowDatagramSockets(datagram);
        std::memset(record, 0xAB, sizeof(record));
        ASSERT_TRUE(
            netctl::PingAddress(netctl::StrToIP(test::NetnsPair::kNodeAddress), record, 1000));
        const icmp::EchoReply head = Head(record);
        EXPECT_EQ(head.address, netctl::StrToIP(test::NetnsPair::kNodeAddress));
        EXPECT_EQ(head.status, icmp::kStatusSuccess);
        EXPECT_LT(head.roundTripTime, 1000u);
        // RoundTripTime must agree with the round-trip field of the record's head.
        EXPECT_EQ(netctl::RoundTripTime(record), head.roundTripTime);
        // The echoed data must be the full payload, which the next check compares with "Please
        // reply".
        ASSERT_EQ(head.dataSize, netctl::kEchoPayload.size());
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(record) + head.dataOffset, head.dataSize),
            "Please reply");
        // Nothing written past the echoed data.
        for (size_t i = head.dataOffset + head.dataSize; i < sizeof(record); ++i)
            ASSERT_EQ(record[i], 0) << i;
    }
}

TEST_F(IcmpNetnsTest, UnansweredProbeFailsAfterTheTimeOutWithZeroRoundTrip) {
    // The node now answers no echo requests, so every probe waits out its whole timeout.
    ASSERT_EQ(pair->InNode("sysctl -w net.ipv4.icmp_echo_ignore_all=1"), 0);
    for (uint32_t timeout : {300u, 1000u}) {
        SCOPED_TRACE(timeout);
        std::memset(record, 0xAB, sizeof(record));
        const auto start = Clock::now();
        EXPECT_FALSE(netctl::PingHost(test::NetnsPair::kNodeAddress, record, timeout));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        // 20 ms of slack below the timeout and 500 ms above it allow for timer and scheduling
        // delay.
        EXPECT_GE(took, timeout - 20);
        EXPECT_LT(took, timeout + 500);
        EXPECT_EQ(netctl::RoundTripTime(record), 0u);
    }
}

TEST_F(IcmpNetnsTest, EmptyTextSendsNothingAndANameProbesTheLimitedBroadcast) {
    NodeCapture capture(pair->node());
    ASSERT_TRUE(capture.ok());

    // The 300 ms capture window shows that no request left for the empty text.
    EXPECT_FALSE(netctl::PingHost("", record, 1000));
    EXPECT_TRUE(capture.Requests(milliseconds(300)).empty());

    // A name is not resolved: it converts to the value of text that is no address.
    netctl::PingHost("node1.vexalon.example", record, 200);
    // The 500 ms window covers the probe's 200 ms timeout; the probe's result is not checked, only
    // the packet it sent.
    const auto seen = capture.Requests(milliseconds(500));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].destination, 0xFFFFFFFFu);
    EXPECT_EQ(seen[0].payload, "Please reply");
}

TEST_F(IcmpNetnsTest, UnroutableAddressFailsAtOnce) {
    ASSERT_EQ(pair->InClient("ip route del default"), 0);
    const auto start = Clock::now();
    EXPECT_FALSE(netctl::PingAddress(netctl::StrToIP("10.99.0.1"), record, 2000));
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), 1000);
    EXPECT_EQ(netctl::RoundTripTime(record), 0u);
}

}  // namespace
}  // namespace vx
