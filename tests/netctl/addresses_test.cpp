/*
 * Checks the netctl address helpers inside an isolated test system: text-to-address parsing and
 * back, exact address comparison, the start/stop count of the socket layer, lookups in the
 * machine's interface tables, and the link-speed conversion. Each test calls one helper and
 * compares the result with inet_addr or fixed numbers, so addresses are kept in network byte order
 * throughout.
 */
#include "netctl/addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/core/error_text.h"
#include "platform/net/iphelper_tables.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

class AddressesTest : public ::testing::Test {
    test::IsolatedSystem system_;
};

TEST_F(AddressesTest, StrToIPFollowsTheClassicParser) {
    struct Case {
        const char* text;
        const char* expected;  // dotted form of the expected value
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},
        {"10.1", "10.0.0.1"},      // a.b: b fills the low 24 bits
        {"0x7f.1", "127.0.0.1"},   // hex parts
        {"010.0.0.1", "8.0.0.1"},  // octal parts
        {"not an address", "255.255.255.255"},
        {"", "255.255.255.255"},
        {"1.2.3.256", "255.255.255.255"},
        {"1.2.3.4.5", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(netctl::StrToIP(c.text), inet_addr(c.expected)) << c.text;
        EXPECT_EQ(netctl::IPToStr(netctl::StrToIP(c.text)), c.expected) << c.text;
    }
    // An invalid text cannot be told from the broadcast address.
    EXPECT_EQ(netctl::StrToIP("x"), netctl::StrToIP("255.255.255.255"));
    // 0xFFFFFFFF is the failure value, and it reads the same in either byte order.
    EXPECT_EQ(netctl::StrToIP("x"), 0xFFFFFFFFu);
}

TEST_F(AddressesTest, StrToIPRejectsTextWithAnEmbeddedZero) {
    using namespace std::string_view_literals;
    // The sv literal keeps the zero byte and the junk inside the view's length, so the whole view
    // is parsed and rejected.
    EXPECT_EQ(netctl::StrToIP("1.2.3.4\0junk"sv), 0xFFFFFFFFu);
    // Only the first seven characters lie inside the view, so the trailing letters are never read.
    EXPECT_EQ(netctl::StrToIP(std::string_view("1.2.3.4junk", 7)),
              inet_addr("1.2.3.4"));  // a view is not a C string
}

TEST_F(AddressesTest, IPToStrReadsNetworkOrder) {
    uint32_t address = htonl(0xC0A80114);
    EXPECT_EQ(netctl::IPToStr(address), "192.168.1.20");
    EXPECT_EQ(netctl::IPToStr(0), "0.0.0.0");
}

TEST_F(AddressesTest, SameAddressIsExact) {
    EXPECT_TRUE(netctl::SameAddress(netctl::StrToIP("10.0.0.1"), netctl::StrToIP("10.0.0.1")));
    EXPECT_FALSE(netctl::SameAddress(netctl::StrToIP("10.0.0.1"),
                                     netctl::StrToIP("10.0.0.2")));  // same network
}

// Starts and stops are counted. Two starts allow two stops, and a third stop fails with the
// not-initialised code.
TEST_F(AddressesTest, StopSocketsWithoutStartFails) {
    ASSERT_TRUE(netctl::StartSockets());
    ASSERT_TRUE(netctl::StartSockets());
    EXPECT_TRUE(netctl::StopSockets());
    EXPECT_TRUE(netctl::StopSockets());
    Status extra = netctl::StopSockets();
    EXPECT_FALSE(extra);
    EXPECT_EQ(extra.error(), kWsaNotinitialised);
}

TEST_F(AddressesTest, UnknownInterfaceAndAddressGiveEmptyResults) {
    // Reads the tables of the machine; sends nothing.
    TrafficCounters counters{11, 22, 33};
    // 0x7FFFFFF0 is used as an index no interface has. The counters must come back unchanged, not
    // zeroed.
    netctl::GetInterfaceTraffic(0x7FFFFFF0, counters);
    EXPECT_EQ(counters.linkSpeed, 11u);
    EXPECT_EQ(counters.bytesSent, 22u);
    EXPECT_EQ(counters.bytesReceived, 33u);
    EXPECT_EQ(netctl::IfIndexToAddress(0x7FFFFFF0), 0u);
    EXPECT_EQ(netctl::IfIndexByAddress("203.0.113.254"), 0u);  // documentation range, nobody's
    EXPECT_EQ(netctl::IfIndexByAddress("127.0.0.1 "), 0u);     // exact text comparison
}

TEST_F(AddressesTest, ListInterfacesAppendsInIndexOrder) {
    // The list starts with one entry to show that ListInterfaces appends rather than replaces.
    netctl::InterfaceList list{{"kept", 999}};
    netctl::ListInterfaces(list);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].text, "kept");
    // Ordering is checked only among the appended entries, skipping the kept one with index 999.
    for (size_t i = 2; i < list.size(); ++i) EXPECT_LT(list[i - 1].index, list[i].index);
    bool loopback = false;
    for (const auto& item : list) loopback = loopback || item.text == "lo";
    EXPECT_TRUE(loopback);
}

// Mbps become bits per second: 100 gives 100000000, and 4294 gives 4294000000, just under 2^32.
// 10000 would be 10^10, so it saturates to 0xFFFFFFFF, while -1 and 0 give 0.
TEST_F(AddressesTest, LinkSpeedSaturatesAtThirtyTwoBits) {
    EXPECT_EQ(iphelper::SpeedFromMbps(-1), 0u);  // unknown
    EXPECT_EQ(iphelper::SpeedFromMbps(0), 0u);
    EXPECT_EQ(iphelper::SpeedFromMbps(100), 100000000u);
    EXPECT_EQ(iphelper::SpeedFromMbps(4294), 4294000000u);
    EXPECT_EQ(iphelper::SpeedFromMbps(10000), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vx
