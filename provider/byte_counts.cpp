#include "provider/byte_counts.h"

#include <atomic>

#include "platform/core/clock.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/route_window.h"

namespace vx::provider {

namespace {

std::atomic<uint64_t> pendingSent{0};
std::atomic<uint64_t> pendingReceived{0};
std::atomic<uint32_t> lastPost{0};
std::atomic<bool> posted{false};

void PostSum(win::Handle window, uint32_t message, std::atomic<uint64_t>& pending) {
    uint64_t sum = pending.exchange(0, std::memory_order_relaxed);
    while (sum != 0) {
        const uint32_t part = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
        if (!win::PostMessage(window, message, 0, part)) {
            // A full queue loses nothing: the rest goes with the next post.
            pending.fetch_add(sum, std::memory_order_relaxed);
            return;
        }
        sum -= part;
    }
}

}  // namespace

void CountBytes(uint32_t message, size_t count) {
    if (count == 0)
        return;
    (message == WM_ROUTE_SENT ? pendingSent : pendingReceived)
        .fetch_add(count, std::memory_order_relaxed);
    FlushCountsIfDue();
}

void FlushCountsIfDue() {
    if (pendingSent.load(std::memory_order_relaxed) == 0 &&
        pendingReceived.load(std::memory_order_relaxed) == 0) {
        return;
    }
    const uint32_t now = TickCount();
    uint32_t last = lastPost.load(std::memory_order_relaxed);
    // The first count goes out at once; later ones when the interval has passed, by whichever
    // thread wins the claim.
    if (posted.load(std::memory_order_relaxed) && now - last < kCountPostMs)
        return;
    if (!lastPost.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return;
    posted.store(true, std::memory_order_relaxed);
    FlushCounts();
}

void FlushCounts() {
    const win::Handle window = SpeedWindow();
    if (window == 0) {
        // Nobody to tell: nothing piles up either.
        pendingSent.store(0, std::memory_order_relaxed);
        pendingReceived.store(0, std::memory_order_relaxed);
        return;
    }
    PostSum(window, WM_ROUTE_SENT, pendingSent);
    PostSum(window, WM_ROUTE_RECV, pendingReceived);
}

}  // namespace vx::provider
