// The route monitor's pass against a table in memory, and its thread.
#include <gtest/gtest.h>

#include <atomic>

#include "app/destinations/route_monitor.h"
#include "netctl/addresses.h"
#include "tests/app/destinations/fake_route_table.h"
#include "tests/support/child_process.h"

namespace vx::app {
namespace {

constexpr uint32_t kTun = 7;
constexpr uint32_t kEth = 2;
uint32_t A(const char* text) {
    return netctl::StrToIP(text);
}

class MonitorTest : public ::testing::Test {
protected:
    void Route(const char* destination, uint32_t ifIndex, const char* mask = "255.255.255.255") {
        routes.rows.push_back({A(destination), A(mask), A("10.8.0.6"), ifIndex, 1});
    }

    test::FakeRouteTable routes;
    std::vector<uint32_t> wanted;
    std::atomic<int> broadcasts{0};
    RouteMonitor monitor{routes, kTun, A("10.8.0.6"), [this] { return wanted; },
                         [this] { ++broadcasts; }};
};

TEST_F(MonitorTest, PassMakesTheInterfaceCarryExactlyTheWantedDestinations) {
    Route("1.1.1.1", kTun);                   // wanted, kept
    Route("9.9.9.9", kTun);                   // foreign: deleted
    Route("9.9.9.9", kTun, "255.255.255.0");  // the same destination, once more
    Route("8.8.8.8", kTun);                   // foreign, but the kernel refuses
    Route("5.5.5.5", kEth);                   // other interface: never touched
    routes.undeletable = {A("8.8.8.8")};
    wanted = {A("1.1.1.1"), A("2.2.2.2"), A("5.5.5.5"), A("2.2.2.2")};

    EXPECT_TRUE(monitor.RunPass());
    EXPECT_EQ(broadcasts, 1);
    EXPECT_EQ(routes.Routes(A("9.9.9.9"), kTun), 0u);
    EXPECT_EQ(routes.Routes(A("8.8.8.8"), kTun), 1u);
    EXPECT_EQ(routes.Routes(A("1.1.1.1"), kTun), 1u);
    EXPECT_EQ(routes.Routes(A("2.2.2.2"), kTun), 1u) << "added once, listed twice";
    EXPECT_EQ(routes.Routes(A("5.5.5.5"), kTun), 1u) << "a route elsewhere is not the VPN's";
    EXPECT_EQ(routes.Routes(A("5.5.5.5"), kEth), 1u);
    EXPECT_EQ(routes.deletes, 2) << "one deletion per destination";
    EXPECT_EQ(monitor.undeletable(), std::set<uint32_t>{A("8.8.8.8")});
    for (const netctl::RouteEntry& row : routes.rows) {
        if (row.destination == A("2.2.2.2")) {
            EXPECT_EQ(row.nextHop, A("10.8.0.6"));
        }
    }

    // Settled: the refused route is left alone, nothing changes, nobody is told.
    EXPECT_FALSE(monitor.RunPass());
    EXPECT_EQ(routes.deletes, 2);
    EXPECT_EQ(broadcasts, 1);

    // A destination no longer wanted loses its route in the next pass.
    wanted = {A("1.1.1.1")};
    EXPECT_TRUE(monitor.RunPass());
    EXPECT_EQ(routes.Routes(A("2.2.2.2"), kTun), 0u);
    EXPECT_EQ(routes.Routes(A("5.5.5.5"), kTun), 0u);
}

TEST_F(MonitorTest, FailedAdditionIsTriedAgainEveryPass) {
    routes.unaddable = {A("4.4.4.4")};
    wanted = {A("4.4.4.4")};
    EXPECT_TRUE(monitor.RunPass());
    EXPECT_TRUE(monitor.RunPass());
    EXPECT_EQ(routes.adds, 2);
    routes.unaddable.clear();
    EXPECT_TRUE(monitor.RunPass());
    EXPECT_FALSE(monitor.RunPass());
    EXPECT_EQ(routes.Routes(A("4.4.4.4"), kTun), 1u);
}

TEST_F(MonitorTest, RunningMonitorDeletesAForeignRouteAndStopsPromptly) {
    wanted = {A("1.1.1.1")};
    monitor.Start(std::chrono::milliseconds(20));
    ASSERT_TRUE(test::WaitUntil([&] { return routes.Routes(A("1.1.1.1"), kTun) == 1; }));
    {
        std::lock_guard guard(routes.lock);
        routes.rows.push_back({A("9.9.9.9"), 0xFFFFFFFF, A("10.8.0.6"), kTun, 1});
    }
    ASSERT_TRUE(test::WaitUntil([&] { return routes.Routes(A("9.9.9.9"), kTun) == 0; }));
    EXPECT_EQ(routes.Routes(A("1.1.1.1"), kTun), 1u);
    // Stopping does not wait out the period (the test's time-out would end it otherwise).
    RouteMonitor slow{routes, kTun, A("10.8.0.6"), [this] { return wanted; }, [] {}};
    slow.Start(std::chrono::hours(1));
    slow.Stop();
}

}  // namespace
}  // namespace vx::app
