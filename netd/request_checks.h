#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/netd/netd_wire.h"

// What the service accepts from a caller before anything reaches OpenVPN or the routing
// table. Each check gives the reason for a refusal, empty when the request may go on.
namespace vx::netd {

// A dial: the node address is a host name or an IP address and nothing else, the port
// 1..65535, the strategy 1, 2 or 3, the account without line breaks and short enough to be
// passed whole.
std::string CheckDial(const Message& request);

// A route change: a host route (mask 255.255.255.255) on one of `ownInterfaces`, the tun
// interfaces of the service's own connections.
std::string CheckRoute(const RouteFields& route, const std::vector<uint32_t>& ownInterfaces);

}  // namespace vx::netd
