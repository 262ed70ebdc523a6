#include "provider/report_dest.h"

#include <arpa/inet.h>

#include <atomic>

#include "platform/core/clock.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/route_window.h"

namespace vx::provider {

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr uint16_t kNameServicePort = 53;

// Recent datagram reports: a small table indexed by a hash of the address, each slot the
// address and the tick of its report. A lost race only costs one extra report.
constexpr size_t kRecentSlots = 64;
std::atomic<uint64_t> recent[kRecentSlots];

size_t SlotOf(uint32_t address) {
    return static_cast<size_t>((address * 2654435761u) >> 26) % kRecentSlots;
}

}  // namespace

bool IsUnreportedDest(uint32_t address, uint16_t portNetworkOrder) {
    return portNetworkOrder == htons(kNameServicePort) || address == kBroadcast;
}

bool IsLocalDest(uint32_t address) {
    // Every 127.x.y.z is this machine (Debian names the host 127.0.1.1, the stub resolver
    // listens on 127.0.0.53): no node can reach them for the program.
    return address == 0 || (ntohl(address) >> 24) == 127;
}

bool ReportDest(uint32_t address) {
    if (IsLocalDest(address))
        return true;
    const win::Handle window = SpeedWindow();
    if (window == 0)
        return false;
    return win::SendMessage(window, WM_ROUTE_ADDDEST, 0, address) == 1;
}

void ReportDatagramDest(uint32_t address) {
    std::atomic<uint64_t>& slot = recent[SlotOf(address)];
    const uint32_t now = TickCount();
    const uint64_t seen = slot.load(std::memory_order_relaxed);
    if (seen != 0 && static_cast<uint32_t>(seen >> 32) == address &&
        now - static_cast<uint32_t>(seen) < kDatagramReportMs) {
        return;
    }
    ReportDest(address);
    slot.store(static_cast<uint64_t>(address) << 32 | now, std::memory_order_relaxed);
}

}  // namespace vx::provider
