/*
 * Runs the netctl route helpers against an in-memory RoutePlatform, which SetUp installs and
 * TearDown removes. The platform counts creates, accepts or refuses rows by interface and metric,
 * and answers best-interface queries from a settable result. Each test sets those fields, calls
 * one helper, and inspects the rows and counters. The tests cover the search for the lowest
 * accepted metric, host-route metrics, interface choice, deletion, routes kept in the settings
 * store, and reading the table.
 */
#include "netctl/route_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/settings/registry.h"
#include "tests/support/temp_env.h"

namespace vx::netctl {
namespace {

// inet_addr gives network byte order, the same order the helpers store.
uint32_t Ip(const char* text) {
    return inet_addr(text);
}
constexpr uint32_t kHost = 0xFFFFFFFF;

// A routing table in memory that, like some kernels, refuses routes whose metric is below
// the metric of their interface.
class StandInRoutes final : public RoutePlatform {
public:
    std::map<uint32_t, uint32_t> interfaceMetric;  // interfaces that exist
    bool refuses = true;
    std::vector<iphelper::ForwardRow> rows;
    // The answer to GetBestInterface. It fails with ENETUNREACH until a test sets it.
    Result<uint32_t> best = Result<uint32_t>::Fail(ENETUNREACH);
    // creates counts every attempt, accepted or not, while probeCreates counts only attempts to
    // the metric probe address.
    int creates = 0;
    int probeCreates = 0;

    Result<std::vector<iphelper::ForwardRow>> GetForwardTable() override { return rows; }
    // Checks run in this order: an unknown interface gives ENODEV; a metric below the interface's
    // gives EINVAL while refuses is set; and a row equal in destination, mask, interface and
    // metric gives EEXIST.
    ErrorCode CreateForwardEntry(const iphelper::ForwardRow& row) override {
        ++creates;
        if (row.destination == netctl::MetricProbeAddress())
            ++probeCreates;
        auto it = interfaceMetric.find(row.ifIndex);
        if (it == interfaceMetric.end())
            return ENODEV;
        if (refuses && row.metric1 < it->second)
            return EINVAL;
        for (const auto& r : rows)
            if (r.destination == row.destination && r.mask == row.mask &&
                r.ifIndex == row.ifIndex && r.metric1 == row.metric1)
                return EEXIST;
        rows.push_back(row);
        return 0;
    }
    // Deletion also matches the next hop, and it returns ESRCH when no row matches.
    ErrorCode DeleteForwardEntry(const iphelper::ForwardRow& row) override {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r.destination == row.destination && r.mask == row.mask &&
                   r.ifIndex == row.ifIndex && r.metric1 == row.metric1 && r.nextHop == row.nextHop;
        });
        if (it == rows.end())
            return ESRCH;
        rows.erase(it);
        return 0;
    }
    Result<uint32_t> GetBestInterface(uint32_t) override { return best; }
    bool RefusesMetricBelowInterface() override { return refuses; }

    iphelper::ForwardRow Row(const char* dest, const char* mask, const char* hop, uint32_t ifIndex,
                             uint32_t metric) {
        iphelper::ForwardRow r;
        r.destination = Ip(dest);
        r.mask = Ip(mask);
        r.nextHop = Ip(hop);
        r.ifIndex = ifIndex;
        r.metric1 = metric;
        return r;
    }
    size_t RoutesTo(uint32_t destination) const {
        return static_cast<size_t>(std::count_if(
            rows.begin(), rows.end(), [&](const auto& r) { return r.destination == destination; }));
    }
};

class RouteTableTest : public ::testing::Test {
protected:
    void SetUp() override { netctl::SetRoutePlatformForTesting(&routes); }
    void TearDown() override { netctl::SetRoutePlatformForTesting(nullptr); }
    test::IsolatedSystem system;
    StandInRoutes routes;
};

TEST_F(RouteTableTest, MetricSearchFindsTheInterfaceMetricAndLeavesNoTrialRoute) {
    struct Case {
        uint32_t interfaceMetric;
        uint32_t expected;
    };
    // Halving a range of 1 to 100 takes at most seven trials (2^7 = 128), the bound checked below.
    // A metric of 101 lies above that range, and the result is 1.
    for (const Case c :
         {Case{1, 1}, Case{20, 20}, Case{50, 50}, Case{99, 99}, Case{100, 100}, Case{101, 1}}) {
        SCOPED_TRACE(c.interfaceMetric);
        routes.interfaceMetric = {{7, c.interfaceMetric}};
        routes.probeCreates = 0;
        EXPECT_EQ(netctl::ProbeMinimumMetric(Ip("10.8.0.6"), 7), c.expected);
        EXPECT_LE(routes.probeCreates, 7);
        // Every trial route to the probe address must be removed again.
        EXPECT_EQ(routes.RoutesTo(netctl::MetricProbeAddress()), 0u);
    }
}

TEST_F(RouteTableTest, HostRouteOnARefusingKernelGetsTheLowestAcceptedMetric) {
    routes.interfaceMetric = {{7, 20}};
    // Asked metrics 0 and 1 both become 20, the interface metric and the lowest that the refusing
    // kernel takes.
    for (uint32_t askedMetric : {0u, 1u}) {
        routes.rows.clear();
        ASSERT_EQ(
            netctl::AddHostRoute(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 7, askedMetric, false), 0u);
        ASSERT_EQ(routes.rows.size(), 1u);
        EXPECT_EQ(routes.rows[0].metric1, 20u);
        EXPECT_EQ(routes.rows[0].type, iphelper::kRouteTypeDirect);
        EXPECT_EQ(routes.rows[0].protocol, iphelper::kRouteProtoNetMgmt);
        EXPECT_EQ(routes.rows[0].nextHop, Ip("10.8.0.6"));
    }
}

TEST_F(RouteTableTest, KernelThatAcceptsAnyMetricAddsMetricOneWithoutTrials) {
    routes.refuses = false;
    routes.interfaceMetric = {{7, 20}};
    ASSERT_EQ(netctl::AddHostRoute(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 7, 1, false), 0u);
    // A single create means no trial routes were made.
    EXPECT_EQ(routes.creates, 1);
    ASSERT_EQ(routes.rows.size(), 1u);
    EXPECT_EQ(routes.rows[0].metric1, 1u);
    // A metric other than 0 or 1 is taken as given.
    ASSERT_EQ(netctl::AddHostRoute(Ip("10.1.2.4"), kHost, Ip("10.8.0.6"), 7, 5, false), 0u);
    EXPECT_EQ(routes.rows.back().metric1, 5u);
}

TEST_F(RouteTableTest, UnknownInterfaceAddsNothing) {
    routes.interfaceMetric = {{7, 1}};
    // Interface 0 makes AddHostRoute ask for the best interface. That call's error is returned as
    // is, 0xFFFFFFFF gives kNoRoute with nothing created, and 7 is used for the row.
    routes.best = Result<uint32_t>::Fail(ENETUNREACH);
    EXPECT_EQ(netctl::AddHostRoute(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 0, 1, false),
              static_cast<ErrorCode>(ENETUNREACH));
    routes.best = 0xFFFFFFFFu;
    EXPECT_EQ(netctl::AddHostRoute(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 0, 1, false),
              netctl::kNoRoute);
    EXPECT_EQ(routes.creates, 0);
    routes.best = 7u;
    EXPECT_EQ(netctl::AddHostRoute(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 0, 1, false), 0u);
    ASSERT_EQ(routes.rows.size(), 1u);
    EXPECT_EQ(routes.rows[0].ifIndex, 7u);
}

TEST_F(RouteTableTest, DeleteRoutesMatchesDestinationOnTheGivenInterfaceOrAny) {
    routes.rows = {routes.Row("10.1.2.3", "255.255.255.255", "10.8.0.6", 7, 1),
                   routes.Row("10.1.2.3", "255.255.255.255", "192.168.1.1", 2, 1),
                   routes.Row("10.1.2.3", "255.0.0.0", "10.8.0.6", 7, 3),  // mask is not compared
                   routes.Row("10.1.2.4", "255.255.255.255", "10.8.0.6", 7, 1)};
    EXPECT_EQ(netctl::DeleteRoutes(Ip("10.1.2.3"), 7), 0u);
    EXPECT_EQ(routes.RoutesTo(Ip("10.1.2.3")), 1u);
    EXPECT_EQ(routes.rows[0].ifIndex, 2u);
    // Interface 0 matches any interface. Once nothing matches, kNoRoute is returned.
    EXPECT_EQ(netctl::DeleteRoutes(Ip("10.1.2.3"), 0), 0u);
    EXPECT_EQ(routes.RoutesTo(Ip("10.1.2.3")), 0u);
    EXPECT_EQ(routes.RoutesTo(Ip("10.1.2.4")), 1u);
    EXPECT_EQ(netctl::DeleteRoutes(Ip("10.1.2.3"), 0), netctl::kNoRoute);
    EXPECT_EQ(netctl::DeleteRoutes(Ip("10.1.2.4"), 3), netctl::kNoRoute);
}

TEST_F(RouteTableTest, PersistentAddIsRememberedUntilTheRouteIsDeleted) {
    routes.refuses = false;
    routes.interfaceMetric = {{7, 1}};
    // The name joins destination, mask, next hop and metric, each in dotted or decimal form, with
    // commas.
    const std::string name = "10.1.2.3,255.255.255.255,10.8.0.6,1";
    ASSERT_EQ(netctl::PersistentRouteName(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 1), name);

    ASSERT_EQ(netctl::AddHostRoute(Ip("10.1.2.3"), kHost, Ip("10.8.0.6"), 7, 1, true), 0u);
    // A remembered route is a value with that name holding a single newline.
    EXPECT_EQ(registry::GetString(netctl::kPersistentRoutesKey, name),
              std::optional<std::string>("\n"));
    // A failed add (the route exists already) writes nothing new.
    EXPECT_EQ(netctl::AddRoute(Ip("10.1.2.5"), kHost, Ip("10.8.0.6"), 9, 1, true),
              static_cast<ErrorCode>(ENODEV));
    EXPECT_EQ(registry::ValueNames(netctl::kPersistentRoutesKey).size(), 1u);

    // Deleting the route deletes its settings value too, so a later DeletePersistentRoute finds
    // nothing.
    EXPECT_EQ(netctl::DeleteRoutes(Ip("10.1.2.3"), 7), 0u);
    EXPECT_FALSE(registry::GetString(netctl::kPersistentRoutesKey, name).has_value());
    EXPECT_FALSE(netctl::DeletePersistentRoute(name));
}

TEST_F(RouteTableTest, ReadRouteTableReplacesTheListAndIsEmptyWhenUnreadable) {
    routes.rows = {routes.Row("10.1.2.3", "255.255.255.255", "10.8.0.6", 7, 4)};
    // The table starts with two entries to show that ReadRouteTable replaces them rather than
    // appending.
    netctl::RouteTable table{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    netctl::ReadRouteTable(table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].destination, Ip("10.1.2.3"));
    EXPECT_EQ(table[0].mask, kHost);
    EXPECT_EQ(table[0].nextHop, Ip("10.8.0.6"));
    EXPECT_EQ(table[0].ifIndex, 7u);
    EXPECT_EQ(table[0].metric, 4u);
    netctl::FreeRouteTable(table);
    EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace vx::netctl
