// The route monitor's pass at 10,000 routes and 1,000 destinations (settled: nothing to
// change, the usual pass), alone and with the register read from its file; and the work of
// a routed program's report of a new destination: one register write, one route add,
// against a table of 10,000 routes.
#include <benchmark/benchmark.h>

#include "app/destinations/destination_service.h"
#include "app/destinations/route_monitor.h"
#include "tests/app/destinations/fake_route_table.h"
#include "tests/support/temp_env.h"

namespace {

constexpr uint32_t kTun = 7;
constexpr uint32_t kNextHop = 0x0600080A;  // 10.8.0.6
constexpr int kRoutes = 10000;
constexpr int kDestinations = 1000;

uint32_t Address(uint32_t i) {
    return 0x0100000B + (i << 8);  // 11.x.y.1 in network order, distinct for every i
}

// 1,000 host routes on the tunnel for the destinations, the rest elsewhere.
void FillTable(vx::test::FakeRouteTable& routes) {
    for (uint32_t i = 0; i < kRoutes; ++i) {
        const bool tunnel = i < kDestinations;
        routes.rows.push_back({tunnel ? Address(i) : Address(i) + 1, 0xFFFFFFFF,
                               tunnel ? kNextHop : 0x0101A8C0, tunnel ? kTun : 2, 1});
    }
}

void BM_MonitorPass(benchmark::State& state) {
    vx::test::FakeRouteTable routes;
    FillTable(routes);
    std::vector<uint32_t> wanted;
    for (uint32_t i = 0; i < kDestinations; ++i) wanted.push_back(Address(kDestinations - 1 - i));
    vx::app::RouteMonitor monitor(
        routes, kTun, kNextHop, [&] { return wanted; }, [] {});
    for (auto _ : state) benchmark::DoNotOptimize(monitor.RunPass());
    if (routes.adds != 0 || routes.deletes != 0)
        state.SkipWithError("the settled pass changed the table");
}
BENCHMARK(BM_MonitorPass)->Unit(benchmark::kMicrosecond);

void BM_MonitorPassWithRegister(benchmark::State& state) {
    vx::test::TempDir dir;
    vx::test::FakeRouteTable routes;
    FillTable(routes);
    vx::app::DestinationService service(dir.File("Vexalon.dat"), dir.File("Vexalon.ini"), routes);
    service.setMonitorPeriod(std::nullopt);
    service.setConnected(true);
    vx::app::DestinationRegister reg(dir.File("Vexalon.dat"));
    std::vector<uint32_t> addresses;
    for (uint32_t i = 0; i < kDestinations; ++i) addresses.push_back(Address(i));
    reg.Write(vx::app::kGameDestinations, "Game", addresses);
    service.StartRouteMonitor("10.8.0.6", kTun);
    for (auto _ : state) benchmark::DoNotOptimize(service.monitor()->RunPass());
    if (routes.adds != 0 || routes.deletes != 0)
        state.SkipWithError("the settled pass changed the table");
}
BENCHMARK(BM_MonitorPassWithRegister)->Unit(benchmark::kMicrosecond);

// Reads a fixed table and only counts additions, so every call adds one route.
class CountingTable : public vx::app::RouteTableAccess {
public:
    void Read(vx::netctl::RouteTable& table) override { table = rows; }
    vx::ErrorCode AddHostRoute(uint32_t, uint32_t, uint32_t) override {
        ++adds;
        return 0;
    }
    vx::ErrorCode DeleteRoutes(uint32_t, uint32_t) override { return 0; }
    vx::netctl::RouteTable rows;
    int64_t adds = 0;
};

void BM_AddressReported(benchmark::State& state) {
    vx::test::TempDir dir;
    vx::test::FakeRouteTable filled;
    FillTable(filled);
    CountingTable routes;
    routes.rows = filled.rows;
    vx::app::DestinationService service(dir.File("Vexalon.dat"), dir.File("Vexalon.ini"), routes);
    service.setMonitorPeriod(std::nullopt);
    service.setHooks({});
    service.StartRouteMonitor("10.8.0.6", kTun);
    // Fresh addresses past the table's; the register keeps at most 200 of them, the size of
    // a game's destinations.
    uint32_t next = kRoutes;
    for (auto _ : state) {
        if (service.AddressReported(Address(next++), "Game") != 1)
            state.SkipWithError("not routed");
        if (next % 200 == 0) {
            state.PauseTiming();
            service.EraseDestKind(vx::app::kGameDestinations);
            state.ResumeTiming();
        }
    }
    state.counters["route_adds"] = static_cast<double>(routes.adds);
}
BENCHMARK(BM_AddressReported)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
