// Interface helpers against a network namespace the test makes for itself: the test process
// moves into a fresh namespace, builds its interfaces with ip(8), and moves back at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netctl/addresses.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace";
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home_, 0);
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare: " << errno;
        Run("ip link set lo up");
        // A tun interface whose other end is this test: what the kernel routes into it
        // is read here, what the test writes arrives as received traffic.
        tun_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(tun_, 0);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strcpy(request.ifr_name, "vx0");
        ASSERT_EQ(ioctl(tun_, TUNSETIFF, &request), 0);
        Run("ip addr add 10.77.0.9/24 dev vx0");
        Run("ip addr add 10.77.0.5/24 dev vx0");  // added later, sorts earlier
        Run("ip link set vx0 up");
        Run("ip link add vx1 type ifb");  // no address
    }
    void TearDown() override {
        if (tun_ >= 0)
            close(tun_);
        if (home_ >= 0) {
            // The namespace goes away with its last member.
            EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
            close(home_);
        }
    }
    static void Run(const std::string& command) {
        ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
    }
    static uint32_t Index(const char* name) { return if_nametoindex(name); }

    int home_ = -1;
    int tun_ = -1;
    test::IsolatedSystem system_;
};

// Sends `count` datagrams of `size` bytes to `to` and, when `receive`, reads them back on
// a socket bound there.
void SendDatagrams(const char* to, int count, size_t size, bool receive) {
    int in = -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(47011);
    target.sin_addr.s_addr = inet_addr(to);
    if (receive) {
        in = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_EQ(bind(in, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    }
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    std::string payload(size, 'v');
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(sendto(out, payload.data(), size, 0, reinterpret_cast<sockaddr*>(&target),
                         sizeof target),
                  static_cast<ssize_t>(size));
        if (receive) {
            char buffer[2048];
            ASSERT_EQ(recv(in, buffer, sizeof buffer, 0), static_cast<ssize_t>(size));
        }
    }
    close(out);
    if (in >= 0)
        close(in);
}

// An IPv4 datagram of `size` bytes in all from 10.77.0.200 to 10.77.0.9, as the tun device
// delivers it to the kernel.
std::string InboundPacket(size_t size) {
    std::string packet(size, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(packet.data());
    bytes[0] = 0x45;
    bytes[2] = static_cast<uint8_t>(size >> 8);
    bytes[3] = static_cast<uint8_t>(size);
    bytes[8] = 64;  // time to live
    bytes[9] = 17;  // UDP
    uint32_t from = inet_addr("10.77.0.200"), to = inet_addr("10.77.0.9");
    std::memcpy(bytes + 12, &from, 4);
    std::memcpy(bytes + 16, &to, 4);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    bytes[10] = static_cast<uint8_t>(~sum >> 8);
    bytes[11] = static_cast<uint8_t>(~sum);
    bytes[20] = 0x9C;  // source port 40000
    bytes[21] = 0x40;
    bytes[22] = 0x9C;  // destination port 40001
    bytes[23] = 0x41;
    bytes[24] = static_cast<uint8_t>((size - 20) >> 8);
    bytes[25] = static_cast<uint8_t>(size - 20);
    return packet;
}

TEST_F(NamespaceTest, InterfacesMapToTheirLastSortedAddress) {
    netctl::InterfaceList list;
    netctl::ListInterfaces(list);
    ASSERT_EQ(list.size(), 3u);  // lo, vx0, vx1
    EXPECT_EQ(list[0].text, "lo");
    EXPECT_EQ(list[0].index, 1u);
    EXPECT_EQ(list[1].text, "vx0");
    EXPECT_EQ(list[1].index, Index("vx0"));

    EXPECT_EQ(netctl::IfIndexToAddress(Index("vx0")), netctl::StrToIP("10.77.0.9"));
    EXPECT_EQ(netctl::IfIndexToAddress(Index("vx1")), 0u);
    EXPECT_EQ(netctl::IfIndexByAddress("10.77.0.9"), Index("vx0"));
    // Only the winning address of an interface is found by text.
    EXPECT_EQ(netctl::IfIndexByAddress("10.77.0.5"), 0u);
    EXPECT_EQ(netctl::IfIndexByAddress("127.0.0.1"), 1u);
    // Interfaces without an address answer to the all-zero text; the first one wins.
    EXPECT_EQ(netctl::IfIndexByAddress("0.0.0.0"), Index("vx1"));
    EXPECT_EQ(netctl::IfIndexByAddress("10.77.0.1"), 0u);
}

TEST_F(NamespaceTest, TrafficCountersFollowRealTraffic) {
    TrafficCounters loBefore, tunBefore;
    netctl::GetInterfaceTraffic(1, loBefore);
    netctl::GetInterfaceTraffic(Index("vx0"), tunBefore);

    SendDatagrams("127.0.0.1", 20, 1000, true);
    SendDatagrams("10.77.0.200", 10, 500, false);  // leaves through the tun interface
    // The tun driver counts a packet as sent when its reader takes it; the interface's own
    // IPv6 chatter may come in between.
    int ours = 0;
    for (int reads = 0; ours < 10 && reads < 100; ++reads) {
        pollfd ready{tun_, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 2000), 1);
        char buffer[2048];
        if (read(tun_, buffer, sizeof buffer) == 528)
            ++ours;
    }
    ASSERT_EQ(ours, 10);
    std::string inbound = InboundPacket(300);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(write(tun_, inbound.data(), inbound.size()), 300);

    TrafficCounters lo, tunNow;
    netctl::GetInterfaceTraffic(1, lo);
    netctl::GetInterfaceTraffic(Index("vx0"), tunNow);
    EXPECT_GE(lo.bytesSent - loBefore.bytesSent, 20u * 1000);
    EXPECT_GE(lo.bytesReceived - loBefore.bytesReceived, 20u * 1000);
    EXPECT_GE(tunNow.bytesSent - tunBefore.bytesSent, 10u * 528);  // with IP and UDP headers
    EXPECT_EQ(tunNow.bytesReceived - tunBefore.bytesReceived, 4u * 300);
}

TEST_F(NamespaceTest, LinkSpeedAndMissingInterface) {
    TrafficCounters tun;
    netctl::GetInterfaceTraffic(Index("vx0"), tun);
    // The tun driver reports 10 Mbit/s in older kernels and 10 Gbit/s in newer ones; the
    // latter does not fit the 32-bit speed and saturates.
    EXPECT_TRUE(tun.linkSpeed == 10000000u || tun.linkSpeed == 0xFFFFFFFFu) << tun.linkSpeed;
    TrafficCounters ifb;
    netctl::GetInterfaceTraffic(Index("vx1"), ifb);
    EXPECT_EQ(ifb.linkSpeed, 0u);  // no speed reported

    TrafficCounters untouched{7, 8, 9};
    netctl::GetInterfaceTraffic(Index("vx1") + 100, untouched);
    EXPECT_EQ(untouched.linkSpeed, 7u);
    EXPECT_EQ(untouched.bytesSent, 8u);
    EXPECT_EQ(untouched.bytesReceived, 9u);
}

}  // namespace
}  // namespace vx
