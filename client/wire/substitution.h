#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::wire {

// The service's byte substitution: a fixed permutation that is its own inverse and moves
// every byte, so one pass obscures and a second pass restores. Packets and data files
// exchanged with the service are readable only with the same table.
void Substitute(uint8_t* bytes, size_t length);
uint8_t SubstituteByte(uint8_t value);

}  // namespace vx::wire
