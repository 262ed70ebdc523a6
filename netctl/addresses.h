#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "route/traffic_counters.h"

// IPv4 addresses and network interfaces as the rest of the program sees them. Addresses are
// 32-bit values in network byte order throughout; their text form is dotted decimal.
namespace vx::netctl {

using IPv4Address = uint32_t;  // network byte order

// One item of an interface list: the text is the interface name ("eth0", "tun0").
struct InterfaceItem {
    std::string text;
    uint32_t index = 0;
};
using InterfaceList = std::vector<InterfaceItem>;

// Starts and stops the socket library. Calls are counted; StopSockets without a matching
// StartSockets fails with kWsaNotinitialised. StartSockets fails when the kernel offers no
// IPv4 sockets to this process.
Status StartSockets();
Status StopSockets();

// Dotted decimal text of an address.
std::string IPToStr(IPv4Address address);
// The address of dotted text; 0xFFFFFFFF for text that is not an address (the same value
// as "255.255.255.255"). Accepts the classic forms "a", "a.b", "a.b.c" and hex/octal parts.
IPv4Address StrToIP(std::string_view text);
// Exact comparison of the two 32-bit values.
bool SameAddress(IPv4Address a, IPv4Address b);

// Appends one item per interface, ordered by interface index. The list is not cleared.
void ListInterfaces(InterfaceList& list);
// The interface's IPv4 address; with several, the last in the address table sorted by
// address; 0 when it has none or does not exist.
IPv4Address IfIndexToAddress(uint32_t ifIndex);
// Index of the first interface (in list order) whose address text equals `address`
// exactly; 0 when none.
uint32_t IfIndexByAddress(std::string_view address);
// Fills speed and counters from the interface's row; leaves `counters` exactly as passed
// when the interface does not exist or the table cannot be read.
void GetInterfaceTraffic(uint32_t ifIndex, TrafficCounters& counters);

}  // namespace vx::netctl
