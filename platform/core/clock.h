#pragma once

#include <cstdint>

namespace vx {

// Milliseconds since boot as a 32-bit counter that wraps after about 49.7 days, from
// CLOCK_MONOTONIC. Every tick reading of the system goes through here.
uint32_t TickCount();

// Tests replace the clock; nullptr restores the real one. Not for production code.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource source);

}  // namespace vx
