#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/result.h"

// The IPv4 routing table of the kernel (main table, unicast routes) in the row form the
// route table manager works with. Addresses and masks are in network byte order.
namespace vx::iphelper {

// Route types and protocols in the numbering the callers use.
inline constexpr uint32_t kRouteTypeDirect = 3;    // on-link: the next hop is our own address
inline constexpr uint32_t kRouteTypeIndirect = 4;  // through a gateway
inline constexpr uint32_t kRouteProtoOther = 1;
inline constexpr uint32_t kRouteProtoLocal = 2;    // made by the kernel for an address
inline constexpr uint32_t kRouteProtoNetMgmt = 3;  // a static route
inline constexpr uint32_t kNoMetric = 0xFFFFFFFF;

// One routing-table row: fourteen 32-bit fields.
struct ForwardRow {
    uint32_t destination = 0;
    uint32_t mask = 0;
    uint32_t policy = 0;
    uint32_t nextHop = 0;
    uint32_t ifIndex = 0;
    uint32_t type = 0;
    uint32_t protocol = 0;
    uint32_t age = 0;
    uint32_t nextHopAs = 0;
    uint32_t metric1 = 0;
    uint32_t metric2 = kNoMetric;
    uint32_t metric3 = kNoMetric;
    uint32_t metric4 = kNoMetric;
    uint32_t metric5 = kNoMetric;
};
static_assert(sizeof(ForwardRow) == 56);

// The table sorted by destination, mask, metric and interface. A route without a gateway
// reports as next hop the interface address it was given as preferred source, else the
// interface's first address, so that a row read back names the route it was added as.
Result<std::vector<ForwardRow>> GetForwardTable();

// Adds a route; 0 on success, else the kernel's errno (EEXIST when it exists already).
// A direct route (type 3) whose next hop is an address of the interface, or 0, becomes an
// on-link route of that interface with that address as preferred source; any other next
// hop is a gateway.
ErrorCode CreateForwardEntry(const ForwardRow& row);

// Deletes the route that GetForwardTable reports as `row` (destination, mask, next hop,
// interface and metric 1 must match); ESRCH when there is none.
ErrorCode DeleteForwardEntry(const ForwardRow& row);

// The interface the kernel would send a packet to `address` through; the kernel's errno
// when it has no route (ENETUNREACH).
Result<uint32_t> GetBestInterface(uint32_t address);

// Whether the kernel refuses routes whose metric is below the metric of their interface.
// Linux has no metric per interface and accepts any route metric: always false here.
bool RefusesMetricBelowInterface();

}  // namespace vx::iphelper
