#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"

// The interface and address tables of the kernel (rtnetlink) in the row form the address
// helpers work with. Addresses and masks are in network byte order.
namespace vx::iphelper {

struct InterfaceRow {
    uint32_t index = 0;
    std::string name;
    uint32_t speed = 0;  // bits per second; 0 when the link reports none
    // The low 32 bits of the kernel's octet counters: callers expect counters that wrap
    // at 4 GiB.
    uint32_t inOctets = 0;
    uint32_t outOctets = 0;
};

struct AddressRow {
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t index = 0;
};

// Every interface, sorted by index; the kernel's errno when the table cannot be read.
Result<std::vector<InterfaceRow>> GetIfTable();
// Every IPv4 address, sorted by address (in dotted order), then interface index.
Result<std::vector<AddressRow>> GetIpAddrTable();

// Link speed in bits per second from the driver's Mbit/s figure, saturated to 32 bits;
// 0 for an unknown speed.
uint32_t SpeedFromMbps(int64_t mbps);

}  // namespace vx::iphelper
