// The routing table against the kernel, inside a client namespace of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "netctl/addresses.h"
#include "netctl/route_table.h"
#include "platform/net/iphelper_routes.h"
#include "platform/settings/registry.h"
#include "tests/support/netd_service.h"
#include "tests/support/netns_pair.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

// An all-ones mask makes a host route, which matches one destination address exactly.
constexpr uint32_t kHost = 0xFFFFFFFF;

// True when any entry has this destination, next hop, interface and metric with a host mask; a
// wider route to the same destination, such as the /24 below, does not count.
bool HasRoute(const netctl::RouteTable& table, uint32_t destination, uint32_t nextHop,
              uint32_t ifIndex, uint32_t metric) {
    return std::any_of(table.begin(), table.end(), [&](const netctl::RouteEntry& e) {
        return e.destination == destination && e.mask == kHost && e.nextHop == nextHop &&
               e.ifIndex == ifIndex && e.metric == metric;
    });
}

// Each test gets a new namespace pair with a second client interface. TearDown releases the scope
// before the pair it was made from, the reverse of the order SetUp builds them in.
class RouteTableNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A non-empty answer names the missing tools and skips the test rather than failing it.
        if (auto missing = test::MissingForNamespaces({"ip"}); !missing.empty())
            GTEST_SKIP() << missing;
        pair = std::make_unique<test::NetnsPair>();
        ASSERT_TRUE(pair->ok());
        // A second interface of the client side, for routes on more than one interface.
        ASSERT_EQ(pair->InClient("ip link add vxd type veth peer name vxd2"), 0);
        ASSERT_EQ(pair->InClient("ip link set vxd2 up"), 0);
        // This gives vxd an address of its own, so host routes can name it as their on-link next
        // hop.
        ASSERT_EQ(pair->InClient("ip addr add 10.232.0.1/24 dev vxd"), 0);
        ASSERT_EQ(pair->InClient("ip link set vxd up"), 0);
        scope = std::make_unique<test::NetnsScope>(pair->client());
        ASSERT_TRUE(scope->ok());
        // if_nametoindex answers 0 for an unknown name, which the asserts below reject.
        veth = if_nametoindex("vxc");
        dummy = if_nametoindex("vxd");
        ASSERT_NE(veth, 0u);
        ASSERT_NE(dummy, 0u);
        // The client's own address is what later tests pass as the next hop of a route with no
        // gateway.
        own = netctl::StrToIP(test::NetnsPair::kClientAddress);
    }
    void TearDown() override {
        scope.reset();
        pair.reset();
    }

    test::IsolatedSystem system;
    std::unique_ptr<test::NetnsPair> pair;
    std::unique_ptr<test::NetnsScope> scope;
    uint32_t veth = 0, dummy = 0, own = 0;
};

// A next hop equal to the interface's own address is shown by the kernel as "scope link" with no
// "via". The table still reads it back with that address as the next hop.
TEST_F(RouteTableNetnsTest, HostRouteThroughOwnAddressIsOnLinkAndReadsBackAsAdded) {
    const uint32_t dest = netctl::StrToIP("10.77.0.5");
    // With false as the last argument, nothing goes under the persistent routes key (compare the
    // test with true).
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, own, veth, 1, false), 0u);
    const std::string shown = pair->ClientRoutes("10.77.0.5");
    EXPECT_NE(shown.find("dev vxc"), std::string::npos) << shown;
    EXPECT_NE(shown.find("scope link"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("via"), std::string::npos) << shown;
    EXPECT_NE(shown.find("metric 1"), std::string::npos) << shown;

    netctl::RouteTable table;
    netctl::ReadRouteTable(table);
    EXPECT_TRUE(HasRoute(table, dest, own, veth, 1));
    // The same route again is refused by the kernel.
    EXPECT_EQ(netctl::AddHostRoute(dest, kHost, own, veth, 1, false),
              static_cast<ErrorCode>(EEXIST));

    // A return of 0 means the route was deleted.
    EXPECT_EQ(netctl::DeleteRoutes(dest, veth), 0u);
    EXPECT_TRUE(pair->ClientRoutes("10.77.0.5").empty());
    ReadRouteTable(table);
    EXPECT_FALSE(HasRoute(table, dest, own, veth, 1));
}

// Interface 0 leaves the choice to the route code, and the table reads back vxc's index with the
// gateway as next hop.
TEST_F(RouteTableNetnsTest, OtherNextHopIsAGateway) {
    const uint32_t dest = netctl::StrToIP("10.77.0.6");
    const uint32_t gateway = netctl::StrToIP(test::NetnsPair::kNodeAddress);
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, gateway, 0, 5, false),
              0u);  // interface found for the gateway
    const std::string shown = pair->ClientRoutes("10.77.0.6");
    EXPECT_NE(shown.find("via 10.231.0.2 dev vxc"), std::string::npos) << shown;
    netctl::RouteTable table;
    netctl::ReadRouteTable(table);
    EXPECT_TRUE(HasRoute(table, dest, gateway, veth, 5));
    // Interface 0 deletes the destination's routes on every interface.
    EXPECT_EQ(netctl::DeleteRoutes(dest, 0), 0u);
    EXPECT_TRUE(pair->ClientRoutes("10.77.0.6").empty());
}

// The route code uses the best-interface lookup's error as its own answer, and the unchanged table
// size shows that no route was half added.
TEST_F(RouteTableNetnsTest, UnreachableNextHopReturnsTheBestInterfaceErrorAndAddsNothing) {
    netctl::RouteTable before, after;
    netctl::ReadRouteTable(before);
    const uint32_t unreachable = netctl::StrToIP("10.55.0.1");
    auto best = iphelper::GetBestInterface(unreachable);
    ASSERT_FALSE(best.ok());
    EXPECT_EQ(best.error(), static_cast<ErrorCode>(ENETUNREACH));
    EXPECT_EQ(netctl::AddHostRoute(netctl::StrToIP("10.77.0.7"), kHost, unreachable, 0, 1, false),
              best.error());
    ReadRouteTable(after);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(pair->ClientRoutes("10.77.0.7").empty());
}

// Two host routes to one destination, on two interfaces, plus a /24 on vxc that covers it.
TEST_F(RouteTableNetnsTest, DeleteRoutesOnOneInterfaceOrAll) {
    const uint32_t dest = netctl::StrToIP("10.77.0.8");
    const uint32_t dummyOwn = netctl::StrToIP("10.232.0.1");
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, own, veth, 1, false), 0u);
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, dummyOwn, dummy, 2, false), 0u);
    ASSERT_EQ(netctl::AddRoute(netctl::StrToIP("10.77.0.0"), netctl::StrToIP("255.255.255.0"), own,
                               veth, 3, false),
              0u);

    // Deleting on one interface leaves the other interface's route in place.
    EXPECT_EQ(netctl::DeleteRoutes(dest, dummy), 0u);
    netctl::RouteTable table;
    netctl::ReadRouteTable(table);
    EXPECT_TRUE(HasRoute(table, dest, own, veth, 1));
    EXPECT_FALSE(HasRoute(table, dest, dummyOwn, dummy, 2));

    // The route is added again so that the delete on every interface has two routes to remove.
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, dummyOwn, dummy, 2, false), 0u);
    EXPECT_EQ(netctl::DeleteRoutes(dest, 0), 0u);
    EXPECT_TRUE(pair->ClientRoutes("10.77.0.8").empty());
    // A route to another destination that covers this one is not touched.
    EXPECT_FALSE(pair->ClientRoutes("10.77.0.0/24").empty());
    // With nothing left to delete, the answer is kNoRoute rather than 0.
    EXPECT_EQ(netctl::DeleteRoutes(dest, 0), netctl::kNoRoute);
    // The /24 exists only on vxc, so asking for it on vxd finds nothing.
    EXPECT_EQ(netctl::DeleteRoutes(netctl::StrToIP("10.77.0.0"), dummy), netctl::kNoRoute);
}

// The probe answers 1 without any trial route: none shows up in the client's routes at
// 192.0.2.254.
TEST_F(RouteTableNetnsTest, LinuxTakesAnyMetricSoNoTrialRoutes) {
    EXPECT_FALSE(iphelper::RefusesMetricBelowInterface());
    EXPECT_EQ(netctl::ProbeMinimumMetric(own, veth), 1u);
    const uint32_t dest = netctl::StrToIP("10.77.0.9");
    // A metric of 0 is shown by the kernel as metric 1.
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, own, veth, 0, false), 0u);
    EXPECT_NE(pair->ClientRoutes("10.77.0.9").find("metric 1"), std::string::npos);
    EXPECT_TRUE(pair->ClientRoutes("192.0.2.254").empty());
    EXPECT_EQ(netctl::DeleteRoutes(dest, veth), 0u);
}

// The value's name joins destination, mask, next hop and metric with commas. The next hop is the
// address the route reads back with, not an empty gateway.
TEST_F(RouteTableNetnsTest, PersistentOnLinkRouteNamesItsValueAsItReadsBack) {
    const uint32_t dest = netctl::StrToIP("10.77.0.10");
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, own, veth, 1, true), 0u);
    const std::string name = "10.77.0.10,255.255.255.255,10.231.0.1,1";
    EXPECT_EQ(registry::GetString(netctl::kPersistentRoutesKey, name),
              std::optional<std::string>("\n"));
    EXPECT_EQ(netctl::DeleteRoutes(dest, veth), 0u);
    EXPECT_FALSE(registry::GetString(netctl::kPersistentRoutesKey, name).has_value());
}

// Without privilege the same calls go to the network service, which reads as root does
// but changes routes only on the tunnels of its own connections (none here); with no
// service to ask, they fail at once with the connection's error.
TEST_F(RouteTableNetnsTest, WithoutPrivilegeChangesGoToTheServiceWhichKeepsToItsTunnels) {
    test::TestGroup group;
    ASSERT_TRUE(group.ok());
    test::TempDir dir;
    // These folders are opened so the unprivileged test user can reach the config, the root and
    // the socket.
    for (const std::string& folder : {dir.path(), system.root(), system.runtimeDir()})
        chmod(folder.c_str(), 0755);
    test::WriteTextFile(dir.path() + "VEXALON.CFG", "[VPN]\nCaFile=ca.crt\n");
    const std::string socket = system.runtimeDir() + "netd.sock";
    // This points the route calls of the unprivileged user at the service socket.
    setenv("VEXALON_NETD_SOCKET", socket.c_str(), 1);
    const uint32_t dest = netctl::StrToIP("10.77.0.9");
    const auto routed = [&] {
        netctl::RouteTable table;
        netctl::ReadRouteTable(table);
        return HasRoute(table, dest, own, veth, 1);
    };

    // Returns 0 only if the route is absent, the call answers `expected`, and the route is still
    // absent. Codes 1 to 3 name the step that failed.
    const auto asMember = [&](ErrorCode expected) {
        return test::RunAsUser(test::TestUserId(), group.gid(), [&] {
            if (routed())
                return 1;
            if (netctl::AddHostRoute(dest, kHost, own, veth, 1, false) != expected)
                return 2;
            if (routed())
                return 3;
            return 0;
        });
    };
    // ENOENT because the socket file does not exist before the service starts.
    EXPECT_EQ(asMember(ENOENT), 0);  // no socket yet
    {
        // The service lives only for this block, so it is stopped before the root call below.
        test::NetdProcess netd(socket, dir.path() + "VEXALON.CFG", group.name());
        ASSERT_TRUE(netd.ready()) << netd.Output();
        // EPERM: the service refuses a route off its own tunnels.
        EXPECT_EQ(asMember(EPERM), 0);
    }
    // Taken out of the environment once the service is gone, since later calls in this process
    // would otherwise still see it.
    unsetenv("VEXALON_NETD_SOCKET");
    // As root the same route is added directly.
    ASSERT_EQ(netctl::AddHostRoute(dest, kHost, own, veth, 1, false), 0u);
    EXPECT_TRUE(routed());
}

}  // namespace
}  // namespace vx
