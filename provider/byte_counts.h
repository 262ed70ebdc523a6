#pragma once

#include <cstddef>
#include <cstdint>

// Byte counts of a routed process on their way to the main window (WM_ROUTE_SENT and
// WM_ROUTE_RECV). A message per socket call would add a kernel round trip to every send of
// the game and wake the main window for every packet; counts are gathered instead and posted
// as sums at most every kCountPostMs, the rest when a socket is closed or shut down. The main
// window adds up what it gets, so its totals are the same.
namespace vx::provider {

inline constexpr uint32_t kCountPostMs = 50;

// `message` is WM_ROUTE_SENT or WM_ROUTE_RECV.
void CountBytes(uint32_t message, size_t count);
// Posts whatever is gathered.
void FlushCounts();

}  // namespace vx::provider
