#pragma once

#include <cstdint>

// How the hooks tell the main program where a routed process is about to send traffic.
namespace vx::provider {

// 0.0.0.0 and the whole loopback network 127.0.0.0/8 (network order).
bool IsLocalDest(uint32_t address);

// Whether the main program takes the IPv4 destination (network order) over. Local
// destinations count as taken over without asking, so they are never tunnelled either; without a
// main window nothing is asked and nothing is taken over. Otherwise WM_ROUTE_ADDDEST is sent and
// awaited.
bool ReportDest(uint32_t address);

// ReportDest for datagrams, whose answer is not used: each destination is reported at most
// once per kDatagramReportMs, so a stream of datagrams to one server does not wait for the
// main program before every packet. The main program keeps what it was told for far longer.
inline constexpr uint32_t kDatagramReportMs = 1000;
void ReportDatagramDest(uint32_t address);

// Destinations never reported: the name service port and the broadcast address.
bool IsUnreportedDest(uint32_t address, uint16_t portNetworkOrder);

}  // namespace vx::provider
