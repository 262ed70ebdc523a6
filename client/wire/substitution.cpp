/*
 * Applies one fixed 256-entry lookup to each byte, transforming buffers in place byte for byte.
 */
#include "client/wire/substitution.h"

namespace vx::wire {
namespace {

constexpr uint8_t kTable[256] =
#include "client/wire/substitution_table.inc"
    ;

}  // namespace

uint8_t SubstituteByte(uint8_t value) {
    return kTable[value];
}

void Substitute(uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes[i] = kTable[bytes[i]];
}

}  // namespace vx::wire
