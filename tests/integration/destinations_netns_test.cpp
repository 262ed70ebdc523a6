// Destinations against the kernel's routing table, inside a client namespace of the test's
// own with a tun interface standing in for the VPN's: a reported address gets its host
// route on the tun, a foreign route there goes in the monitor's next pass, and removing the
// name takes the route away. The passes run on the test's thread, the one in the namespace.
#include <gtest/gtest.h>
#include <net/if.h>

#include "app/destinations/destination_service.h"
#include "netctl/addresses.h"
#include "tests/support/netns_pair.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

constexpr const char* kTun = "vxt0";
constexpr const char* kTunAddress = "10.8.0.6";

class DestinationsNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = test::MissingForNamespaces({"ip"}); !missing.empty())
            GTEST_SKIP() << missing;
        pair = std::make_unique<test::NetnsPair>();
        ASSERT_TRUE(pair->ok());
        ASSERT_EQ(pair->InClient(std::string("ip tuntap add dev ") + kTun + " mode tun"), 0);
        ASSERT_EQ(pair->InClient(std::string("ip addr add ") + kTunAddress + "/32 dev " + kTun), 0);
        ASSERT_EQ(pair->InClient(std::string("ip link set ") + kTun + " up"), 0);
        scope = std::make_unique<test::NetnsScope>(pair->client());
        ASSERT_TRUE(scope->ok());
        tun = if_nametoindex(kTun);
        ASSERT_NE(tun, 0u);
    }
    void TearDown() override {
        service.reset();
        scope.reset();
        pair.reset();
    }

    test::IsolatedSystem system;
    test::TempDir dir;
    std::unique_ptr<test::NetnsPair> pair;
    std::unique_ptr<test::NetnsScope> scope;
    std::unique_ptr<DestinationService> service;
    uint32_t tun = 0;
};

TEST_F(DestinationsNetnsTest, ReportedAddressIsRoutedOnTheTunUntilItsNameIsRemoved) {
    service =
        std::make_unique<DestinationService>(dir.File("Vexalon.dat"), dir.File("Vexalon.ini"));
    service->setMonitorPeriod(std::nullopt);
    DestinationService::Hooks hooks;
    hooks.broadcast = [] {};
    service->setHooks(hooks);
    service->setConnected(true);
    service->StartRouteMonitor(kTunAddress, tun);

    EXPECT_EQ(service->AddressReported(netctl::StrToIP("10.77.1.1"), "Legends"), 1u);
    const std::string routed = pair->ClientRoutes("10.77.1.1");
    EXPECT_NE(routed.find(std::string("dev ") + kTun), std::string::npos) << routed;

    // Another program's route on the tun to an address nobody registered.
    ASSERT_EQ(pair->InClient(std::string("ip route add 10.77.2.2 dev ") + kTun), 0);
    ASSERT_NE(service->monitor(), nullptr);
    EXPECT_TRUE(service->monitor()->RunPass());
    EXPECT_TRUE(pair->ClientRoutes("10.77.2.2").empty());
    EXPECT_FALSE(pair->ClientRoutes("10.77.1.1").empty()) << "a registered one stays";
    EXPECT_TRUE(service->monitor()->undeletable().empty());

    EXPECT_TRUE(service->DelDest("Legends", false));
    EXPECT_TRUE(service->monitor()->RunPass());
    EXPECT_TRUE(pair->ClientRoutes("10.77.1.1").empty());
    EXPECT_FALSE(service->monitor()->RunPass()) << "nothing left to change";
}

}  // namespace
}  // namespace vx::app
