/*
 * Keeps one node's probe counters behind its own lock so probe threads can record while the window
 * thread reads. Each measurement serial resets the counters, and any outcome tagged with an older
 * serial is ignored.
 */
#include "app/nodes/route_node.h"

#include <algorithm>

namespace vx::app {

void RouteObj::StartMeasurement(uint64_t serial) {
    std::lock_guard guard(lock_);
    serial_ = serial;
    counters_ = NodeCounters{};
    counters_.average = kUntestedAverage;
}

void RouteObj::RecordProbe(uint64_t serial, std::optional<uint32_t> roundTripMs) {
    std::lock_guard guard(lock_);
    if (serial != serial_)
        return;
    ++counters_.probes;
    if (roundTripMs) {
        ++counters_.replies;
        counters_.totalTime += static_cast<int32_t>(std::min(*roundTripMs, kProbeTimeoutMs));
    } else {
        ++counters_.lost;
        counters_.totalTime += static_cast<int32_t>(kProbeTimeoutMs);
    }
}

NodeCounters RouteObj::UpdateAverage() {
    std::lock_guard guard(lock_);
    if (counters_.probes > 0)
        counters_.average = counters_.totalTime / counters_.probes;
    return counters_;
}

NodeCounters RouteObj::Counters() const {
    std::lock_guard guard(lock_);
    return counters_;
}

}  // namespace vx::app
