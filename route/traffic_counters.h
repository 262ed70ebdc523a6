#pragma once

#include <cstdint>

namespace vx {

// Filled from one interface's counters (or, in proxy mode, from what the provider reports).
// The interface counters are 32-bit octet counts widened to 64 bits, so totals taken from
// an interface wrap at 4 GiB exactly as the kernel's low 32 bits do.
struct TrafficCounters {
    uint64_t linkSpeed = 0;  // bits per second, low 32 bits only
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
};
static_assert(sizeof(TrafficCounters) == 24);

}  // namespace vx
