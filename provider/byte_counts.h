#pragma once

#include <cstddef>
#include <cstdint>

// Byte counts of a routed process on their way to the main window (WM_ROUTE_SENT and
// WM_ROUTE_RECV). A message per socket call would add a kernel round trip to every send of
// the game and wake the main window for every packet; counts are gathered instead and posted
// as sums at most every kCountPostMs; what is left goes out with the route window thread's
// regular flush and when the module unloads. The main window adds up what it gets, so its
// totals are the same.
namespace vx::provider {

inline constexpr uint32_t kCountPostMs = 50;

// `message` is WM_ROUTE_SENT or WM_ROUTE_RECV.
void CountBytes(uint32_t message, size_t count);
// Posts what is gathered when the last post lies kCountPostMs back (or none was made yet):
// a program that opens and closes connections in quick succession wakes the main window
// once per interval, not twice per connection.
void FlushCountsIfDue();
// Posts whatever is gathered.
void FlushCounts();

}  // namespace vx::provider
