#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/net/iphelper_routes.h"

// Host routes through the VPN interface: reading the routing table, adding and deleting
// routes, keeping the persistent-route values in step, and finding the lowest metric an
// interface accepts. Addresses and masks are in network byte order.
namespace vx::netctl {

// The program's copy of one routing-table row.
struct RouteEntry {
    uint32_t destination = 0;
    uint32_t mask = 0;
    uint32_t nextHop = 0;
    uint32_t ifIndex = 0;
    uint32_t metric = 0;
};
static_assert(sizeof(RouteEntry) == 20);

// The caller owns the entries; FreeRouteTable releases them.
using RouteTable = std::vector<RouteEntry>;

// Returned when no interface is known for a route or no row matched a deletion.
inline constexpr ErrorCode kNoRoute = 0xFFFFFFFF;

// Where persistent routes are remembered in the registry store, and the data of each value.
inline constexpr const char* kPersistentRoutesKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\PersistentRoutes";
inline constexpr const char* kPersistentRouteData = "\n";

// Destination of the short-lived routes that probe the lowest accepted metric (192.0.2.254,
// from a range that is never routed on the internet). Every successful trial is followed
// by DeleteRoutes for it on that interface, which removes every route to it there.
uint32_t MetricProbeAddress();

// Clears the list, then appends one entry per row of the table (empty when unreadable).
void ReadRouteTable(RouteTable& table);
void FreeRouteTable(RouteTable& table);

// Adds a direct, static route; 0 on success, else the platform's error. With `persistent`
// a successful add also writes the persistent-route value.
ErrorCode AddRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t ifIndex,
                   uint32_t metric, bool persistent);

// The call the program uses: interface 0 is found for the next hop, metric 0 or 1 becomes
// the lowest metric the interface accepts. kNoRoute when no interface is known.
ErrorCode AddHostRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t ifIndex,
                       uint32_t metric, bool persistent);

// Deletes every route to `destination` (any mask) on `ifIndex` (0 = every interface) and
// its persistent-route value; the result of the last deletion, kNoRoute when none matched.
ErrorCode DeleteRoutes(uint32_t destination, uint32_t ifIndex);

// The lowest metric from 1 to 100 the kernel accepts for a route through `ifIndex`.
uint32_t ProbeMinimumMetric(uint32_t nextHop, uint32_t ifIndex);

// "destination,mask,next hop,metric", addresses dotted, metric decimal.
std::string PersistentRouteName(uint32_t destination, uint32_t mask, uint32_t nextHop,
                                uint32_t metric);
void WritePersistentRoute(std::string_view name, std::string_view data);
bool DeletePersistentRoute(std::string_view name);

// The routing calls of the platform, replaceable so the metric search can be shown
// against a kernel that refuses low metrics.
class RoutePlatform {
public:
    virtual ~RoutePlatform() = default;
    virtual Result<std::vector<iphelper::ForwardRow>> GetForwardTable() = 0;
    virtual ErrorCode CreateForwardEntry(const iphelper::ForwardRow& row) = 0;
    virtual ErrorCode DeleteForwardEntry(const iphelper::ForwardRow& row) = 0;
    virtual Result<uint32_t> GetBestInterface(uint32_t address) = 0;
    virtual bool RefusesMetricBelowInterface() = 0;
};
// nullptr restores the kernel's. Not for production code.
void SetRoutePlatformForTesting(RoutePlatform* platform);

}  // namespace vx::netctl
