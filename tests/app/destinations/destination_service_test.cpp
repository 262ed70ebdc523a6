// Registering destinations with their routes, the answer to a routed program's report, the
// removal by name with the disconnect after the last, the list while disconnected and the
// change told to every main window.
#include <gtest/gtest.h>

#include "app/destinations/controller_hooks.h"
#include "app/destinations/destination_service.h"
#include "client/wire/address_text.h"
#include "netctl/addresses.h"
#include "platform/settings/profile.h"
#include "route/messages.h"
#include "tests/app/destinations/fake_route_table.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

constexpr uint32_t kTun = 7;
uint32_t A(const char* text) {
    return netctl::StrToIP(text);
}

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() {
        service.setMonitorPeriod(std::nullopt);  // passes only by hand
        DestinationService::Hooks hooks;
        hooks.postLog = [this](int level, const std::string& text) {
            log.push_back(std::to_string(level) + " " + text);
        };
        hooks.balloon = [this](const std::string& text, int) { balloons.push_back(text); };
        hooks.disconnect = [this] { ++disconnects; };
        hooks.broadcast = [this] { ++broadcasts; };
        hooks.flushFile = [this](const std::string& file) {
            flushed.push_back(file);
            return flushWorks;
        };
        service.setHooks(hooks);
    }
    void Connect() {
        service.setConnected(true);
        service.StartRouteMonitor("10.8.0.6", kTun);
    }
    std::string RegisterFile() { return dir.File("Vexalon.dat"); }

    test::TempDir dir;
    test::FakeRouteTable routes;
    // Before the service: its end flushes what reports left.
    std::vector<std::string> flushed;
    bool flushWorks = true;
    DestinationService service{RegisterFile(), dir.File("Vexalon.ini"), routes};
    std::vector<std::string> log, balloons;
    int disconnects = 0;
    int broadcasts = 0;
};

TEST_F(ServiceTest, NothingIsRegisteredWhileDisconnected) {
    EXPECT_FALSE(service.AddDest(kGameDestinations, "Legends", "1.1.1.1"));
    EXPECT_EQ(service.AddressReported(A("1.1.1.1"), "Legends"), 0u);
    EXPECT_EQ(service.CountDests(), 0u);
    EXPECT_TRUE(profile::SectionNames(RegisterFile()).empty());
    EXPECT_EQ(routes.adds, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(broadcasts, 0);
}

TEST_F(ServiceTest, ReportedAddressIsRegisteredAndRoutedOncePerConnection) {
    Connect();
    EXPECT_EQ(service.AddressReported(A("1.1.1.1"), "Legends"), 1u);
    EXPECT_EQ(routes.Routes(A("1.1.1.1"), kTun), 1u);
    EXPECT_EQ(routes.adds, 1);
    EXPECT_EQ(
        profile::ReadString(RegisterFile(), "servers.0", wire::EncodeAddress(A("1.1.1.1")), ""),
        "Legends");
    EXPECT_EQ(log, std::vector<std::string>{"1 已经加速Legends:1.1.1.1"});
    EXPECT_EQ(balloons.size(), 1u);
    EXPECT_EQ(broadcasts, 1);

    // The same address again this connection: answered 0, nothing written or added.
    EXPECT_EQ(service.AddressReported(A("1.1.1.1"), "Legends"), 0u);
    EXPECT_EQ(routes.adds, 1);
    EXPECT_EQ(service.CountDests(), 1u);

    // An address routed on any interface already counts as routed, without a new route.
    routes.rows.push_back({A("2.2.2.2"), 0xFFFFFFFF, A("192.168.1.1"), 2, 1});
    EXPECT_EQ(service.AddressReported(A("2.2.2.2"), "Legends"), 1u);
    EXPECT_EQ(routes.adds, 1);

    // A route the kernel refuses: answered 0, so the program is not told it is routed.
    routes.unaddable = {A("3.3.3.3")};
    EXPECT_EQ(service.AddressReported(A("3.3.3.3"), "Legends"), 0u);

    // A new connection accepts the address again.
    service.StopRouteMonitor();
    Connect();
    EXPECT_EQ(service.AddressReported(A("1.1.1.1"), "Legends"), 1u);
}

// A report's register line is written at once (the monitor and every other reader see it)
// but put on the disk by the monitor's next pass, and again by the one after when that
// failed; registrations made outside reports are flushed as they are written.
TEST_F(ServiceTest, AReportsWriteIsFlushedByTheNextMonitorPass) {
    Connect();
    ASSERT_TRUE(service.AddDest(kVoiceDestinations, "Voice", "3.3.3.3"));
    ASSERT_NE(service.monitor(), nullptr);
    service.monitor()->RunPass();
    EXPECT_TRUE(flushed.empty()) << "an ordinary registration leaves nothing to flush";

    EXPECT_EQ(service.AddressReported(A("1.1.1.1"), "Legends"), 1u);
    EXPECT_TRUE(flushed.empty()) << "the routed program does not wait for the disk";
    EXPECT_EQ(
        profile::ReadString(RegisterFile(), "servers.0", wire::EncodeAddress(A("1.1.1.1")), ""),
        "Legends");
    flushWorks = false;
    service.monitor()->RunPass();
    EXPECT_EQ(flushed, std::vector<std::string>{RegisterFile()});
    EXPECT_EQ(routes.Routes(A("1.1.1.1"), kTun), 1u) << "the pass wants the reported address";
    flushWorks = true;
    service.monitor()->RunPass();
    EXPECT_EQ(flushed.size(), 2u) << "a failed flush is tried again";
    service.monitor()->RunPass();
    EXPECT_EQ(flushed.size(), 2u) << "nothing left to flush";

    // A report just before the hang-up is flushed as the monitor stops.
    EXPECT_EQ(service.AddressReported(A("2.2.2.2"), "Legends"), 1u);
    service.StopRouteMonitor();
    EXPECT_EQ(flushed.size(), 3u);
}

// The proxy mode connects without a VPN interface: destinations are registered and listed,
// but nothing is routed, and the answer 0 sends the connection through the proxy.
TEST_F(ServiceTest, WithoutAVpnInterfaceNothingIsRouted) {
    routes.rows.push_back({A("9.9.9.9"), 0xFFFFFFFF, 0, 0, 1});
    service.setConnected(true);
    service.StartRouteMonitor("", 0);
    EXPECT_EQ(service.AddressReported(A("1.1.1.1"), "Legends"), 0u);
    EXPECT_TRUE(service.IsDestRegistered(kGameDestinations, "Legends"));
    EXPECT_EQ(service.Rows().size(), 1u);
    ASSERT_NE(service.monitor(), nullptr);
    EXPECT_FALSE(service.monitor()->RunPass());
    EXPECT_EQ(routes.adds, 0);
    EXPECT_EQ(routes.deletes, 0);
}

TEST_F(ServiceTest, ControllerHooksAnswerTheReportWithTheRunningGamesName) {
    DestinationHooks hooks = DestinationHooksFor(service, [] { return std::string("Legends"); });
    hooks.startRouteMonitor("10.8.0.6", kTun);
    EXPECT_EQ(hooks.addDestination(A("1.1.1.1")), 1u);
    EXPECT_EQ(hooks.registeredDestinations(), std::vector<uint32_t>{A("1.1.1.1")});
    EXPECT_TRUE(service.IsDestRegistered(kGameDestinations, "legends"));
    hooks.stopRouteMonitor();
    EXPECT_FALSE(service.monitorRunning());
}

TEST_F(ServiceTest, RemovingNamesDisconnectsWhenTheLastGoes) {
    Connect();
    ASSERT_TRUE(service.AddDest(kGameDestinations, "Legends", "1.1.1.1;2.2.2.2"));
    ASSERT_TRUE(service.AddDest(kVoiceDestinations, "Voice", "3.3.3.3"));
    ASSERT_TRUE(service.AddDest(kVoiceDestinations, "legends", "4.4.4.4"));
    ASSERT_EQ(service.CountDests(), 4u);
    log.clear();

    EXPECT_TRUE(service.DelDest("LEGENDS", true));
    EXPECT_EQ(disconnects, 0) << "Voice is still registered";
    EXPECT_EQ(service.CountDests(), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"2 已经停止加速LEGENDS"});
    // The monitor's next pass takes the removed addresses' routes away.
    ASSERT_NE(service.monitor(), nullptr);
    service.monitor()->RunPass();
    for (const char* gone : {"1.1.1.1", "2.2.2.2", "4.4.4.4"})
        EXPECT_EQ(routes.Routes(A(gone), kTun), 0u) << gone;
    EXPECT_EQ(routes.Routes(A("3.3.3.3"), kTun), 1u);

    EXPECT_FALSE(service.DelDest("Nobody", false));
    EXPECT_TRUE(service.DelDest("Voice", true));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(service.CountDests(), 0u);
}

TEST_F(ServiceTest, RemovingEverythingIsLoggedOnce) {
    Connect();
    ASSERT_TRUE(service.AddDest(kGameDestinations, "Legends", "1.1.1.1"));
    ASSERT_TRUE(service.AddDest(kVoiceDestinations, "Voice", "3.3.3.3"));
    log.clear();
    const int before = broadcasts;
    EXPECT_TRUE(service.DelAllDests());
    EXPECT_EQ(log, std::vector<std::string>{"0 停止加速所有网址"});
    EXPECT_EQ(broadcasts, before + 1);
    EXPECT_EQ(service.CountDests(), 0u);
}

TEST_F(ServiceTest, ListIsEmptyWhileDisconnectedThoughTheFileHoldsDestinations) {
    Connect();
    ASSERT_TRUE(service.AddDest(kGameDestinations, "Legends", "1.1.1.1;2.2.2.2"));
    ASSERT_EQ(service.Rows().size(), 1u);
    EXPECT_EQ(service.Rows()[0].addresses, "1.1.1.1; 2.2.2.2");
    service.setConnected(false);
    EXPECT_TRUE(service.Rows().empty());
    EXPECT_TRUE(service.RegisteredAddresses().empty());
    EXPECT_EQ(service.CountDests(), 2u);
}

TEST_F(ServiceTest, TestAddressesOfTheSettingsAreRegistered) {
    const std::string settings = dir.File("Vexalon.ini");
    ASSERT_TRUE(
        profile::WriteString(settings, "TestAddr", "Probe one", wire::EncodeAddress(A("7.7.7.7"))));
    ASSERT_TRUE(profile::WriteString(settings, "TestAddr", "Broken", "garbage"));
    Connect();
    service.AddTestDests();
    EXPECT_TRUE(service.IsDestRegistered(kGameDestinations, "Probe one"));
    EXPECT_FALSE(service.IsDestRegistered(kGameDestinations, "Broken"));
    EXPECT_EQ(routes.Routes(A("7.7.7.7"), kTun), 1u);
}

// The change reaches a main window of another process, whatever the case of its class, and
// no window of another class.
TEST(BroadcastTest, ReachesEveryMainWindowOfAnyProcess) {
    test::IsolatedSystem system;
    const std::string vxwin = test::BinDir() + "vxwin";
    test::ChildProcess main({vxwin, "listen", "tvxlmainform", "main", "--count", "1"}, {}, {},
                            true);
    test::ChildProcess other({vxwin, "listen", "TVXLMainFormX", "other", "--count", "1"}, {}, {},
                             true);
    ASSERT_TRUE(test::WaitUntil([&] {
        return main.Output().find("ready") != std::string::npos &&
               other.Output().find("ready") != std::string::npos;
    }));
    BroadcastDestsChanged();
    EXPECT_EQ(main.Wait(std::chrono::seconds(10)), 0);
    EXPECT_NE(main.Output().find("message=" + std::to_string(WM_DESTS_CHANGED)), std::string::npos)
        << main.Output();
    EXPECT_EQ(other.Output().find("message="), std::string::npos) << other.Output();
}

}  // namespace
}  // namespace vx::app
