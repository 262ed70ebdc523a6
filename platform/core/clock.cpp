/*
 * Returns milliseconds from CLOCK_MONOTONIC cut to 32 bits, or the result of a function a test
 * installed, read from an atomic pointer on each call.
 */
#include "platform/core/clock.h"

#include <atomic>
#include <ctime>

namespace vx {

namespace {
std::atomic<TickSource> g_tickSource{nullptr};

uint32_t RealTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits of the millisecond count, so readings wrap to 0 after 4294967296 ms.
    return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t TickCount() {
    TickSource source = g_tickSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() : RealTickCount();
}

void SetTickSourceForTesting(TickSource source) {
    g_tickSource.store(source);
}

}  // namespace vx
